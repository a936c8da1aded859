/*
 * Creates files exclusively, picks a temporary folder and works inside a folder through a held
 * descriptor. OpenFolder resolves its path once; after that its methods look up names relative to
 * m_fd and do not follow a link found there. The File records that regularFiles returns are the
 * expected state removeRegularFile compares against before it unlinks. A failed open leaves m_fd
 * at -1 with the reason in m_error, and child passes that reason on.
 */
#include "platform/posix/posixfile.h"

#include "platform/posix/safefile.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TolvPlatform {

bool createNewFile(const std::string& path, int* error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error) *error = errno;
        return false;
    }
    ::close(fd);
    if (error) *error = 0;
    return true;
}

namespace {

bool isFolder(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string temporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string folder;
    if (isFolder(env))
        folder = env;
    else if (isFolder("/tmp"))
        folder = "/tmp";
    else
        return std::string();
    // isFolder refuses null and empty strings, so folder has at least one character and back() is
    // defined.
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace TolvPlatform

namespace TolvPlatform {

namespace {

std::string errorText(int error) {
    return std::strerror(error);
}

}  // namespace

OpenFolder::OpenFolder(const std::string& path) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) m_error = "cannot open it: " + errorText(errno);
}

OpenFolder::~OpenFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : m_fd(other.m_fd), m_error(std::move(other.m_error)) {
    // The source must give up the descriptor, or both destructors would close the same number,
    // which could by then belong to another open file.
    other.m_fd = -1;
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    // On self-assignment the close below would shut the very descriptor being kept.
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = other.m_fd;
        m_error = std::move(other.m_error);
        other.m_fd = -1;
    }
    return *this;
}

OpenFolder OpenFolder::child(const std::string& name) const {
    OpenFolder folder;
    if (m_fd < 0) {
        folder.m_error = m_error;
        return folder;
    }
    folder.m_fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder.m_fd < 0) {
        // Saved first because the fstatat below may overwrite errno, and the message must report
        // why the open failed.
        const int error = errno;
        struct stat st;
        if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            folder.m_error = "it is " + fileKindName(st.st_mode) + ", not a folder";
        else
            folder.m_error = "cannot open it: " + errorText(error);
    }
    return folder;
}

bool OpenFolder::isLink(const std::string& name, std::string* target) const {
    struct stat st;
    if (m_fd < 0 || ::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(st.st_mode))
        return false;
    if (target) {
        char text[4096];
        const ssize_t n = ::readlinkat(m_fd, name.c_str(), text, sizeof text);
        // readlinkat adds no terminating null, so the length comes from n. A failed read gives an
        // empty target, and text beyond 4096 bytes is cut off.
        target->assign(text, n > 0 ? size_t(n) : 0);
    }
    return true;
}

std::vector<OpenFolder::File> OpenFolder::regularFiles() const {
    std::vector<File> files;
    if (m_fd < 0) return files;
    // The listing gets a descriptor of its own: closedir closes it.
    const int listing = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return files;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return files;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st;
        // This also drops "." and "..", which are folders, and an entry that vanished since
        // readdir returned it.
        if (::fstatat(m_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        files.push_back({entry->d_name, std::uint64_t(st.st_size), unsigned(st.st_uid),
                         unsigned(st.st_nlink)});
    }
    ::closedir(dir);
    // readdir promises no order, so sorting makes the result repeatable.
    std::sort(files.begin(), files.end(),
              [](const File& a, const File& b) { return a.name < b.name; });
    return files;
}

bool OpenFolder::removeRegularFile(const File& file, std::string* error) const {
    struct stat st;
    if (m_fd < 0 || ::fstatat(m_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (error) *error = m_fd < 0 ? m_error : errorText(errno);
        return false;
    }
    // A file listed with 100 bytes that has since grown to 120 is kept, as is one that gained a
    // hard link.
    if (!S_ISREG(st.st_mode) || std::uint64_t(st.st_size) != file.size ||
        unsigned(st.st_uid) != file.owner || unsigned(st.st_nlink) != file.links) {
        if (error) *error = "it changed while it was looked at";
        return false;
    }
    if (::unlinkat(m_fd, file.name.c_str(), 0) != 0) {
        if (error) *error = errorText(errno);
        return false;
    }
    return true;
}

}  // namespace TolvPlatform
