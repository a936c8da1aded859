#pragma once

#include <ext/stdio_filebuf.h>

#include <istream>
#include <memory>
#include <string>

namespace TolvPlatform {

// A seekable std::istream over a regular file opened with openRegularFileForReading, so a
// FIFO or device at the path is refused before a byte is read instead of blocking.
class RegularFileStream : public std::istream {
public:
    RegularFileStream() : std::istream(nullptr) { setstate(std::ios::badbit); }
    // Opens at once; check with good() or error().
    explicit RegularFileStream(const std::string& path);

    // Why the file could not be opened; empty when it is open.
    const std::string& error() const { return m_error; }

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;  // owns the descriptor
    std::string m_error;
};

}  // namespace TolvPlatform
