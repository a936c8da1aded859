/*
 * Gathers characters into a line and logs it at each line feed; empty lines are dropped.
 */
#include "app/scanfiles/scanlogstream.h"

#include "tolvcore/utils/log.h"

// The base is built before mBuffer, so it starts without a buffer and in a bad state; rdbuf
// attaches the buffer and clears that state.
ScanLogStream::ScanLogStream(int level) : std::ostream(nullptr), mBuffer(level) {
    rdbuf(&mBuffer);
}

ScanLogStream::~ScanLogStream() {
    // Logs a last line that had no line feed.
    mBuffer.flushLine();
}

void ScanLogStream::Buffer::flushLine() {
    if (mLine.empty()) return;
    TOLV_LOG(mLevel, mLine);
    mLine.clear();
}

ScanLogStream::Buffer::int_type ScanLogStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (traits_type::to_char_type(c) == '\n')
        flushLine();
    else
        mLine.push_back(traits_type::to_char_type(c));
    return c;
}

// A flush does not end a line: only a line feed does.
int ScanLogStream::Buffer::sync() {
    return 0;
}
