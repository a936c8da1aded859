#include "platform/posix/safefile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posixfile.h"

namespace TolvPlatform {
namespace {

std::string errnoText(int error) {
    return std::strerror(error);
}

bool isFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Six characters from [0-9a-z], drawn from the kernel's random source, mixed with a counter
// so that names differ even if that source fails.
std::string uniqueSuffix() {
    static std::atomic<uint64_t> counter{0};
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != ssize_t(sizeof bits))
        bits = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull;
    bits ^= counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s(6, '0');
    for (char& c : s) {
        c = digits[bits % 36];
        bits /= 36;
    }
    return s;
}

// `name` cut to at most `size` bytes, never inside a UTF-8 sequence.
std::string cutName(const std::string& name, size_t size) {
    if (name.size() <= size) return name;
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) --size;
    return name.substr(0, size);
}

// Splits a path into its folder ("." when it has none) and the name inside it.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        folder = ".";
        name = path;
    } else {
        folder = slash == 0 ? "/" : path.substr(0, slash);
        name = path.substr(slash + 1);
    }
}

}  // namespace

std::string fileKindName(unsigned mode) {
    if (S_ISREG(mode)) return "a regular file";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISLNK(mode)) return "a symbolic link";
    return "a special file";
}

// ---- SafeFileWriter ----

SafeFileWriter::SafeFileWriter(size_t bufferSize) : m_bufferSize(bufferSize ? bufferSize : 1) {}

SafeFileWriter::~SafeFileWriter() {
    discard();
}

bool SafeFileWriter::open(const std::string& target, TargetLinks links) {
    discard();
    m_error.clear();
    m_target.clear();
    m_targetName.clear();
    m_buffer.clear();
    m_written = 0;
    m_ok = true;
    if (target.empty()) return fail("no file name was given");

    // Find the file that will be replaced: the target itself, or the file its link names.
    std::string resolved = target;
    struct stat st;
    bool exists = false;
    if (::lstat(target.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) && links == TargetLinks::Refuse)
            return fail("it is a symbolic link, not a regular file");
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(target.c_str(), nullptr);
            if (!real) {
                const int error = errno;
                return fail(error == ENOENT ? "it is a link to a file that does not exist"
                                            : "cannot follow its link: " + errnoText(error));
            }
            resolved = real;
            std::free(real);
            if (::stat(resolved.c_str(), &st) != 0)
                return fail("cannot check the file its link names: " + errnoText(errno));
        }
        if (!S_ISREG(st.st_mode))
            return fail("it is " + fileKindName(st.st_mode) + ", not a regular file");
        exists = true;
    } else if (errno != ENOENT) {
        return fail("cannot check it: " + errnoText(errno));
    }

    std::string folder;
    splitPath(resolved, folder, m_targetName);
    if (m_targetName.empty() || m_targetName == "." || m_targetName == "..")
        return fail("it does not name a file");
    m_folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_folderFd < 0) return fail("cannot open its folder: " + errnoText(errno));
    m_target = resolved;

    // The temporary name is the target's, cut where needed so the suffix fits NAME_MAX.
    long nameMax = ::fpathconf(m_folderFd, _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = NAME_MAX;
    static const char kTag[] = ".tmp";
    const size_t suffixSize = sizeof kTag - 1 + 6;
    const std::string stem = cutName(m_targetName, size_t(nameMax) - suffixSize);
    // A new file gets the umask's permissions; a replaced one keeps its permission bits
    // (set below; set-id bits are not carried over to new content).
    const mode_t createMode = exists ? 0600 : 0666;
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && m_fd < 0 && error == EEXIST; ++attempt) {
        m_temporaryName = stem + kTag + uniqueSuffix();
        m_fd = ::openat(m_folderFd, m_temporaryName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        error = m_fd < 0 ? errno : 0;
    }
    if (m_fd < 0) {
        m_temporaryName.clear();
        closeAll();
        return fail("cannot create a temporary file beside it: " + errnoText(error));
    }
    m_temporary = folder == "/" ? "/" + m_temporaryName : folder + "/" + m_temporaryName;
    if (exists) {
        // Best effort: only a privileged process can hand a file to another owner.
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
            (void)::fchown(m_fd, st.st_uid, st.st_gid);
        if (::fchmod(m_fd, st.st_mode & 0777) != 0) {
            const std::string reason =
                "cannot give the temporary file the permissions of the old one: " +
                errnoText(errno);
            discard();
            return fail(reason);
        }
    }
    return true;
}

size_t SafeFileWriter::writeFully(const char* data, size_t size, const uint64_t* offset) {
    size_t done = 0;
    while (m_ok && done < size) {
        const ssize_t n = offset ? ::pwrite(m_fd, data + done, size - done, off_t(*offset + done))
                                 : ::write(m_fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail("write failed: " + errnoText(n < 0 ? errno : ENOSPC));
            break;
        }
        done += size_t(n);
    }
    return done;
}

bool SafeFileWriter::write(const void* data, size_t size) {
    if (!m_ok || m_fd < 0) return false;
    const char* p = static_cast<const char*>(data);
    if (m_buffer.size() + size > m_bufferSize && !flush()) return false;
    if (size >= m_bufferSize) {
        m_written += writeFully(p, size, nullptr);
        return m_ok;
    }
    if (m_buffer.capacity() < m_bufferSize) m_buffer.reserve(m_bufferSize);
    m_buffer.insert(m_buffer.end(), p, p + size);
    return true;
}

bool SafeFileWriter::flush() {
    if (!m_ok || m_fd < 0) return false;
    m_written += writeFully(m_buffer.data(), m_buffer.size(), nullptr);
    m_buffer.clear();
    return m_ok;
}

bool SafeFileWriter::writeAt(uint64_t offset, const void* data, size_t size) {
    if (!flush()) return false;
    if (offset > m_written || size > m_written - offset)
        return fail("internal error: a rewrite past the end of the file");
    writeFully(static_cast<const char*>(data), size, &offset);
    return m_ok;
}

bool SafeFileWriter::fail(const std::string& reason) {
    if (m_ok || m_error.empty()) m_error = reason;
    m_ok = false;
    return false;
}

bool SafeFileWriter::commit() {
    if (m_fd < 0) {
        if (m_error.empty()) m_error = "no file is open for writing";
        return false;
    }
    flush();
    if (m_ok && ::fsync(m_fd) != 0) fail("cannot sync it to disk: " + errnoText(errno));
    const int closed = ::close(m_fd);
    const int closeError = errno;
    m_fd = -1;
    if (m_ok && closed != 0) fail("closing it failed: " + errnoText(closeError));
    // The target may have changed kind while we wrote; a rename must not replace a FIFO
    // or a device that appeared in the meantime.
    struct stat st;
    if (m_ok && ::fstatat(m_folderFd, m_targetName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode))
        fail("it became " + fileKindName(st.st_mode) + " while it was written");
    if (m_ok &&
        ::renameat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_targetName.c_str()) != 0)
        fail("cannot rename the temporary file over it: " + errnoText(errno));
    if (!m_ok) {
        discard();
        return false;
    }
    m_temporaryName.clear();
    m_temporary.clear();
    // The rename is durable only once the folder is synced. Some file systems cannot sync
    // a folder (EINVAL); there the rename is as durable as it gets.
    if (::fsync(m_folderFd) != 0 && errno != EINVAL && errno != EROFS)
        fail("it was replaced, but its folder could not be synced to disk: " + errnoText(errno));
    closeAll();
    return m_ok;
}

void SafeFileWriter::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporaryName.empty() && m_folderFd >= 0)
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    m_temporaryName.clear();
    m_temporary.clear();
    m_buffer.clear();
    closeAll();
}

void SafeFileWriter::closeAll() {
    if (m_folderFd >= 0) ::close(m_folderFd);
    m_folderFd = -1;
}

// ---- Reading ----

int openRegularFileForReading(const std::string& path, std::string* error, TargetLinks links) {
    const bool noFollow = links == TargetLinks::Refuse;
    const int fd =
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) {
        const int openError = errno;
        // A socket cannot be opened at all (ENXIO); name what is there instead.
        struct stat st;
        if (error) {
            const int checked = noFollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st);
            if (checked == 0 && !S_ISREG(st.st_mode))
                *error = "it is " + fileKindName(st.st_mode) + ", not a regular file";
            else
                *error = errnoText(openError);
        }
        return -1;
    }
    struct stat st;
    std::string reason;
    if (::fstat(fd, &st) != 0)
        reason = "cannot check it: " + errnoText(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "it is " + fileKindName(st.st_mode) + ", not a regular file";
    else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
            reason = "cannot set it to blocking reads: " + errnoText(errno);
    }
    if (!reason.empty()) {
        ::close(fd);
        if (error) *error = reason;
        return -1;
    }
    if (error) error->clear();
    return fd;
}

std::FILE* openRegularFileStream(const std::string& path, std::string* error) {
    const int fd = openRegularFileForReading(path, error);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        if (error) *error = errnoText(errno);
        ::close(fd);
    }
    return file;
}

int createExclusiveFile(const std::string& path, std::string* error, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode_t(mode & 0777));
    const int openError = errno;
    if (error) *error = fd < 0 ? errnoText(openError) : std::string();
    errno = openError;
    return fd;
}

// ---- The private temporary folder ----

namespace {

// Set once under the mutex; never destroyed, so the exit handler can still read them.
struct PrivateFolder {
    std::string path;  // ends in '/'; empty when none could be made
    dev_t device = 0;
    ino_t inode = 0;
    pid_t owner = 0;  // a forked child that exits must not remove its parent's folder
};

std::mutex g_privateFolderMutex;
PrivateFolder* g_privateFolder = nullptr;

void removePrivateFolder() {
    const PrivateFolder* folder = g_privateFolder;
    if (!folder || folder->path.empty() || folder->owner != ::getpid()) return;
    // Only the folder we made: not whatever may have been put at its path since.
    struct stat st;
    if (::lstat(folder->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_dev != folder->device || st.st_ino != folder->inode)
        return;
    // remove_all does not follow links, so nothing outside the folder is touched.
    std::error_code ec;
    std::filesystem::remove_all(folder->path, ec);
}

// The user's cache folder, made if missing (mode 0700), or "" when there is none.
std::string userCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/' && isFolder(xdg)) return xdg;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/' || !isFolder(home)) return std::string();
    const std::string cache = std::string(home) + "/.cache";
    if (!isFolder(cache)) ::mkdir(cache.c_str(), 0700);
    return isFolder(cache) ? cache : std::string();
}

}  // namespace

std::string privateTemporaryFolder() {
    std::lock_guard<std::mutex> lock(g_privateFolderMutex);
    if (g_privateFolder) return g_privateFolder->path;
    auto* folder = new PrivateFolder;
    for (std::string base : {userCacheFolder(), temporaryFolder()}) {
        if (base.empty()) continue;
        if (base.back() != '/') base += '/';
        std::string pattern = base + "tolv-XXXXXX";
        if (!::mkdtemp(&pattern[0])) continue;
        struct stat st;
        if (::lstat(pattern.c_str(), &st) != 0 || ::chmod(pattern.c_str(), 0700) != 0) {
            ::rmdir(pattern.c_str());
            continue;
        }
        folder->path = pattern + "/";
        folder->device = st.st_dev;
        folder->inode = st.st_ino;
        folder->owner = ::getpid();
        break;
    }
    g_privateFolder = folder;
    if (!folder->path.empty()) std::atexit(removePrivateFolder);
    return folder->path;
}

std::string privateTemporaryFileName(const std::string& extension) {
    static std::atomic<unsigned long> counter{0};
    if (extension.find('/') != std::string::npos || extension.find('\0') != std::string::npos)
        return std::string();
    const std::string folder = privateTemporaryFolder();
    if (folder.empty()) return std::string();
    char number[32];
    std::snprintf(number, sizeof number, "file%06lu", counter.fetch_add(1) + 1);
    std::string name = folder + number;
    if (!extension.empty() && extension[0] != '.') name += '.';
    return name + extension;
}

}  // namespace TolvPlatform
