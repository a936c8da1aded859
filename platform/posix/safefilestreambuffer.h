#pragma once

#include <streambuf>

#include "platform/posix/safefile.h"

namespace TolvPlatform {

// A std::streambuf that hands everything to a SafeFileWriter, for code that writes to a
// std::ostream. The writer buffers; this adds no buffer of its own. A failed write makes
// the stream fail; commit() on the writer still decides whether the file is replaced.
class SafeFileStreamBuffer : public std::streambuf {
public:
    explicit SafeFileStreamBuffer(SafeFileWriter& writer) : m_writer(writer) {}

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        return m_writer.write(&byte, 1) ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* data, std::streamsize size) override {
        return size > 0 && m_writer.write(data, size_t(size)) ? size : 0;
    }
    int sync() override { return m_writer.ok() ? 0 : -1; }

private:
    SafeFileWriter& m_writer;  // not owned; outlives the buffer
};

}  // namespace TolvPlatform
