/*
 * Gathers the characters written to the stream in mLine and logs them as one line when a line feed
 * arrives.
 */
#include "tolvcore/utils/omlogstreambuffer.h"

#include "tolvcore/utils/log.h"

OMLogStreamBuffer::OMLogStreamBuffer() {
    setp(nullptr, nullptr);
}

OMLogStreamBuffer::~OMLogStreamBuffer() = default;

int OMLogStreamBuffer::overflow(int c) {
    // End-of-file carries no character; not_eof gives a value that reports success.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (c != '\n') {
        mLine.push_back(static_cast<char>(c));
        return 1;
    }
    TOLV_LOG(0, mLine);
    mLine.clear();
    return 1;
}
