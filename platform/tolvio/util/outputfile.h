#pragma once
// Buffered output of the scan writers through TolvPlatform::SafeFileWriter: a temporary
// file beside the target, renamed over it only when everything was written and synced. Any
// failure is reported once to the diagnostics; commit() then removes the temporary file and
// leaves the target untouched.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posix/safefile.h"
#include "platform/tolvio/util/diagnostics.h"

namespace TolvIO {

class OutputFile {
public:
    // Writes of at least `bufferSize` bytes go straight to the file: a writer that converts
    // its data in blocks small enough to stay in the processor's cache passes a smaller size
    // than its blocks, so the data is not copied once more through memory.
    explicit OutputFile(Diagnostics& diag, size_t bufferSize = kBufferSize)
        : m_diag(diag), m_file(bufferSize) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(const std::string& path);
    void write(const void* data, size_t n);
    void write(const std::string& s) { write(s.data(), s.size()); }
    // Overwrites bytes already written.
    void writeAt(uint64_t offset, const void* data, size_t n);
    uint64_t position() const { return m_file.position(); }
    bool ok() const { return m_file.ok(); }
    // Records a failure found by the caller (e.g. data that the format cannot hold).
    bool fail(const std::string& what);
    // Flushes, syncs, closes and renames; false (with a log line) when anything failed.
    bool commit();

private:
    static constexpr size_t kBufferSize = size_t(4) << 20;
    // Logs the writer's first failure, once.
    bool report();

    Diagnostics& m_diag;
    TolvPlatform::SafeFileWriter m_file;  // discards an uncommitted file when destroyed
    bool m_reported = false;
};

}  // namespace TolvIO
