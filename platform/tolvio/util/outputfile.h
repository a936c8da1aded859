#pragma once
// Buffered output to a temporary file beside the target, renamed over the target only when
// everything was written. Any failure is remembered; commit() then removes the temporary
// file and leaves the target untouched.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

class OutputFile {
public:
    explicit OutputFile(Diagnostics& diag) : m_diag(diag) {}
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path);
    void write(const void* data, size_t n);
    void write(const std::string& s) { write(s.data(), s.size()); }
    // Overwrites bytes already written (flushes first).
    void writeAt(uint64_t offset, const void* data, size_t n);
    uint64_t position() const { return m_written + m_buffer.size(); }
    bool ok() const { return m_ok; }
    // Records a failure found by the caller (e.g. data that the format cannot hold).
    bool fail(const std::string& what);
    // Flushes, closes and renames; false (with a log line) when anything failed.
    bool commit();

private:
    void flush();
    void discard();
    // Writes all n bytes at the file position, or with pwrite at *offset when given,
    // retrying interrupted and short writes; a failure is recorded. Returns the bytes written.
    size_t writeFully(const char* p, size_t n, const uint64_t* offset = nullptr);

    Diagnostics& m_diag;
    std::string m_path;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_ok = false;
    uint64_t m_written = 0;
    std::vector<char> m_buffer;
};

}  // namespace TolvIO
