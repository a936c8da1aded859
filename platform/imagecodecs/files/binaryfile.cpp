/*
 * Moves whole files between disk and memory for the codecs and cuts extensions off paths. Reading
 * sizes one buffer from the open descriptor and fills it in a loop; writing leaves the replacing
 * to SafeFileWriter.
 */
#include "platform/imagecodecs/files/binaryfile.h"

#include "platform/imagecodecs/pixelbuffer/pixelbuffer.h"
#include "platform/posix/safefile.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageCodecs {

bool BinaryFile::readRegularFile(const std::string& path, FileBytes& bytes) {
    bytes.clear();
    const int fd = TolvPlatform::openRegularFileForReading(path, nullptr);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > uint64_t(SIZE_MAX)) {
        ::close(fd);
        return false;
    }
    const size_t size = size_t(st.st_size);
    // An empty file still gets one byte, so data is non-null after a successful read and null here
    // can only mean that memory ran out.
    bytes.data.reset(new (std::nothrow) unsigned char[size ? size : 1]);
    if (!bytes.data) {
        ::close(fd);
        return false;
    }
    adviseHugePages(bytes.data.get(), size);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes.data.get() + done, size - done);
        // A signal can interrupt the read before any byte arrives; that is no end of file, so try
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // A file that shrank while being read is cut to what was there.
    bytes.size = done;
    return true;
}

bool BinaryFile::writeReplacing(const std::string& path, const void* data, size_t size) {
    TolvPlatform::SafeFileWriter file;
    return file.open(path) && file.write(data, size) && file.commit();
}

std::string BinaryFile::extension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "/a.b/c" gives "", while "/a/c.tar.gz"
    // gives ".gz".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return path.substr(dot);
}

}  // namespace ImageCodecs
