#pragma once
// Read-only file with positioned reads; every read is checked against the file size.

#include <cstddef>
#include <cstdint>
#include <string>

namespace TolvIO {

class BinaryFile {
public:
    BinaryFile() = default;
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    // Opens a regular file without ever blocking (a FIFO or device is refused before a
    // byte is read); false with the reason in error().
    bool open(const std::string& path);
    void close();
    uint64_t size() const { return m_size; }
    // True when [offset, offset + n) lies inside the file.
    bool contains(uint64_t offset, uint64_t n) const {
        return offset <= m_size && n <= m_size - offset;
    }
    // Reads exactly n bytes at offset; false when outside the file or on an I/O error.
    bool read(uint64_t offset, void* dst, size_t n) const;
    // Hints sequential access from offset (read-ahead).
    void adviseSequential() const;
    // Why the last open() failed, e.g. "it is a FIFO, not a regular file".
    const std::string& error() const { return m_error; }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_error;
};

}  // namespace TolvIO
