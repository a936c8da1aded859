/*
 * Wraps one file descriptor whose size is taken once at open(), and that size bounds each later
 * read. Reads carry their own offset through pread, so they share no file position.
 */
#include "platform/tolvio/util/binaryfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/safefile.h"

namespace TolvIO {

BinaryFile::~BinaryFile() {
    close();
}

bool BinaryFile::open(const std::string& path) {
    close();
    m_fd = TolvPlatform::openRegularFileForReading(path, &m_error);
    if (m_fd < 0) return false;
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        // The message is built before close(), which could change errno; close() leaves m_error
        // alone, so the reason survives.
        m_error = std::string("cannot check it: ") + std::strerror(errno);
        close();
        return false;
    }
    m_size = static_cast<uint64_t>(st.st_size);
    return true;
}

void BinaryFile::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_size = 0;
}

bool BinaryFile::read(uint64_t offset, void* dst, size_t n) const {
    if (m_fd < 0 || !contains(offset, n)) return false;
    char* p = static_cast<char*>(dst);
    while (n > 0) {
        // pread may deliver fewer bytes than asked, so the loop goes on from there. Zero means the
        // file ended before the size recorded at open().
        ssize_t got = ::pread(m_fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

void BinaryFile::adviseSequential() const {
    if (m_fd >= 0) ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace TolvIO
