#include "platform/tolvio/util/outputfile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace TolvIO {
namespace {
constexpr size_t kBufferSize = 4 << 20;
std::atomic<unsigned> s_counter{0};
}  // namespace

OutputFile::~OutputFile() {
    discard();
}

bool OutputFile::open(const std::string& path) {
    discard();
    m_path = path;
    m_tempPath = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(++s_counter);
    m_fd = ::open(m_tempPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_ok = false;
        return m_diag.fail(std::string("cannot create file: ") + std::strerror(errno));
    }
    m_ok = true;
    m_written = 0;
    m_buffer.clear();
    m_buffer.reserve(kBufferSize);
    return true;
}

void OutputFile::write(const void* data, size_t n) {
    if (!m_ok) return;
    const char* p = static_cast<const char*>(data);
    if (m_buffer.size() + n > kBufferSize) flush();
    if (n >= kBufferSize) {
        m_written += writeFully(p, n);
        return;
    }
    m_buffer.insert(m_buffer.end(), p, p + n);
}

void OutputFile::flush() {
    m_written += writeFully(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
}

size_t OutputFile::writeFully(const char* p, size_t n, const uint64_t* offset) {
    size_t done = 0;
    while (m_ok && done < n) {
        const ssize_t w =
            offset ? ::pwrite(m_fd, p + done, n - done, static_cast<off_t>(*offset + done))
                   : ::write(m_fd, p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            fail(std::string("write failed: ") + std::strerror(errno));
            break;
        }
        done += static_cast<size_t>(w);
    }
    return done;
}

void OutputFile::writeAt(uint64_t offset, const void* data, size_t n) {
    flush();
    if (!m_ok) return;
    if (offset + n > m_written) {
        fail("internal error: rewrite past the end of the file");
        return;
    }
    writeFully(static_cast<const char*>(data), n, &offset);
}

bool OutputFile::fail(const std::string& what) {
    if (m_ok) m_diag.fail(what);
    m_ok = false;
    return false;
}

bool OutputFile::commit() {
    if (m_fd < 0) return false;
    flush();
    if (m_ok && ::close(m_fd) != 0)
        fail(std::string("close failed: ") + std::strerror(errno));
    else if (!m_ok)
        ::close(m_fd);
    m_fd = -1;
    if (m_ok && std::rename(m_tempPath.c_str(), m_path.c_str()) != 0)
        fail(std::string("cannot rename the temporary file: ") + std::strerror(errno));
    if (!m_ok) {
        ::unlink(m_tempPath.c_str());
        m_tempPath.clear();
        return false;
    }
    m_tempPath.clear();
    return true;
}

void OutputFile::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
    m_tempPath.clear();
}

}  // namespace TolvIO
