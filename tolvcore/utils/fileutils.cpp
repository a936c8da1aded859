/*
 * Converts text between UTF-8 and UTF-16, tidies path strings and wraps a few file calls.
 * utf8ToWide() validates and decodes bytes before appendCodePoint() writes them, and wideToUtf8()
 * joins surrogates before appendUtf8() does the reverse. fileExtension() relies on
 * normalizePath(), and toNativePath() on wideToUtf8(). The functions share no state.
 */
#include "tolvcore/utils/fileutils.h"

#include "platform/posix/posixfile.h"

#include <system_error>

#include <sys/types.h>
#include <unistd.h>

namespace TolvCore {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Expects a code point up to 0x10FFFF, so that both halves stay in their surrogate ranges. U+1F600
// minus 0x10000 is 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
void appendCodePoint(std::u16string& out, char32_t cp) {
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// The first byte carries the length and the top bits, each later byte six more bits. U+20AC takes
// the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool isSeparator(char c) {
    return c == '/';
}

}  // namespace

std::u16string utf8ToWide(const std::string& text) {
    std::u16string out;
    // One unit per byte is enough: even a four-byte sequence yields only two units.
    out.reserve(text.size());
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        // Length of the sequence and the allowed range of its second byte (which rules out
        // overlong forms, surrogates and code points above U+10FFFF).
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0F;
            if (b == 0xE0)
                low = 0xA0;
            else if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07;
            if (b == 0xF0)
                low = 0x90;
            else if (b == 0xF4)
                high = 0x8F;
        } else {
            // Stray continuation bytes, C0, C1 and F5 to FF end up here. None of them can begin a
            // sequence, so each is replaced alone.
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        int taken = 1;
        bool valid = true;
        for (; taken < length; ++taken) {
            if (i + taken >= n) {
                valid = false;
                break;
            }
            const unsigned char c = s[i + taken];
            // Only the second byte has the narrowed range. ED A0 fails here because A0 is above
            // 9F, so an encoded surrogate is never decoded.
            const unsigned char lo = taken == 1 ? low : 0x80;
            const unsigned char hi = taken == 1 ? high : 0xBF;
            if (c < lo || c > hi) {
                valid = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!valid) {
            // The bytes that began a valid prefix are replaced together by one U+FFFD.
            out.push_back(kReplacement);
            // taken counts the first byte and the accepted ones, but not the byte that failed,
            // which is looked at again as a new start. E2 82 41 gives one U+FFFD, moves on by 2
            // and then yields "A". It is at least 1, so the loop always advances.
            i += taken;
            continue;
        }
        appendCodePoint(out, cp);
        i += length;
    }
    return out;
}

std::string wideToUtf8(const std::u16string& text) {
    std::string out;
    // Only a starting size: a single unit can need three bytes.
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Undoes the split of appendCodePoint(): D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            appendUtf8(out, cp);
            // The low surrogate was used up with the high one; without this step it would be seen
            // again as unpaired.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::FILE* openFileUtf8(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    return std::fopen(path, mode);
}

std::int64_t fileSize(std::FILE* file) {
    if (!file) return 0;
    std::int64_t size = 0;
    // A stream that cannot seek fails here and keeps size 0. An ftello() error is -1 and is
    // dropped by the test for a positive end.
    if (::fseeko(file, 0, SEEK_END) == 0) {
        const off_t end = ::ftello(file);
        if (end > 0) size = end;
    }
    std::rewind(file);
    return size;
}

std::string tempDirectory() {
    return TolvPlatform::temporaryFolder();
}

std::string normalizePath(const std::string& path) {
    std::string prefix;
    size_t start = 0;
    if (path.size() >= 2 &&
        ((path[0] == '\\' && path[1] == '\\') || (path[0] == '/' && path[1] == '/'))) {
        // The prefix is copied as given, so a leading pair of backslashes stays backslashes while
        // later ones are turned into slashes.
        prefix = path.substr(0, 2);
        start = 2;
    }
    std::string out = prefix;
    out.reserve(path.size());
    // Comparing with the last character written, not the last one read, also merges mixed runs:
    // "a\/b" becomes "a/b".
    for (size_t i = start; i < path.size(); ++i) {
        const char c = path[i] == '\\' ? '/' : path[i];
        if (isSeparator(c) && out.size() > prefix.size() && isSeparator(out.back())) continue;
        out.push_back(c);
    }
    // The length test keeps "/" from becoming an empty path.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::string fileExtension(const std::string& path) {
    const std::string normalized = normalizePath(path);
    const size_t dot = normalized.rfind('.');
    // Position 0 refers to the whole path, not to the file name: ".rc" has no extension, but
    // "a/.rc" gives ".rc".
    if (dot == std::string::npos || dot == 0) return std::string();
    return normalized.substr(dot);
}

bool fileExists(const std::string& path) {
    std::error_code error;
    // The overload with an error code reports failure through the type instead of throwing. It
    // follows symbolic links, so a link to a missing target counts as missing.
    const auto status = std::filesystem::status(std::filesystem::path(path), error);
    const auto type = status.type();
    return type != std::filesystem::file_type::not_found &&
           type != std::filesystem::file_type::none && type != std::filesystem::file_type::unknown;
}

std::string pathToUtf8(const std::filesystem::path& path) {
    return path.string();
}

std::filesystem::path toNativePath(const std::u16string& path) {
    return std::filesystem::path(wideToUtf8(path));
}

std::string makeSafeFileName(const std::string& name) {
    std::string out = name;
    // Working byte by byte is fine for UTF-8, since the bytes of multi-byte characters are 0x80 or
    // above and match no case. Different names can end up equal: "a?" and "aa" both give "aa".
    for (char& c : out) {
        switch (c) {
            case '/':
            case '\\':
                c = '_';
                break;
            case '?':
                c = 'a';
                break;
            case '*':
                c = 'b';
                break;
            case '#':
                c = 'c';
                break;
            case '<':
                c = 'd';
                break;
            case '>':
                c = 'e';
                break;
            case '"':
                c = 'f';
                break;
            case ':':
                c = 'g';
                break;
            default:
                break;
        }
    }
    return out;
}

void closeHandle(OsHandle& handle) {
    if (handle == kNoHandle) return;
    ::close(handle);
    // Reset whatever close() returned: the system may soon reuse the number, and a second close
    // would then hit someone else's file.
    handle = kNoHandle;
}

}  // namespace TolvCore
