/*
 * Maps a bubble view's path to its thumbnail's path, replacing the tail of an overlong name with a
 * hash of the whole name. The result depends only on the path and the folder's name limit, while a
 * set shared under a mutex limits the log to one message per path.
 */
#include "app/projectfiles/bubbleviewthumbnailpath.h"

#include "tolvcore/utils/log.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <unordered_set>

#include <unistd.h>

namespace {

// The longest file name the file system holding the folder takes.
size_t nameLimit(const std::string& folder) {
    // pathconf gives -1 for a folder it cannot query or that has no limit; NAME_MAX then stands
    // in.
    const long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? size_t(limit) : size_t(NAME_MAX);
}

// 64-bit FNV-1a: the same name gives the same hash in every run.
uint64_t nameHash(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        // Without the unsigned cast, bytes above 0x7F could be sign-extended and change the hash.
        h ^= uint64_t(static_cast<unsigned char>(c));
        h *= 1099511628211ull;
    }
    return h;
}

// Whether the byte starts a UTF-8 character (is no continuation byte).
bool startsCharacter(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

}  // namespace

std::string bubbleViewThumbnailPath(const std::string& bubbleViewPath) {
    static const char kSuffix[] = "_thumbnail.qbx";
    const size_t slash = bubbleViewPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string folder = bubbleViewPath.substr(0, nameStart);
    const std::string name = bubbleViewPath.substr(nameStart);
    const size_t limit = nameLimit(folder);
    if (name.size() + sizeof kSuffix - 1 <= limit) return bubbleViewPath + kSuffix;

    char hash[18];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(nameHash(name)));
    // The 17 bytes are "~" and 16 digits: a limit of 255 leaves 255 - 14 - 17 = 224 for the name.
    const size_t room = limit > sizeof kSuffix - 1 + 17 ? limit - (sizeof kSuffix - 1) - 17 : 0;
    size_t cut = std::min(room, name.size());
    while (cut > 0 && !startsCharacter(name[cut])) --cut;
    const std::string shorter = folder + name.substr(0, cut) + hash + kSuffix;

    static std::mutex mutex;
    static std::unordered_set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(bubbleViewPath).second)
        TOLV_LOG(1, "The thumbnail of '" << bubbleViewPath << "' is kept as '" << shorter
                                         << "': the full name would be longer than the " << limit
                                         << " bytes its file system allows.");
    return shorter;
}
