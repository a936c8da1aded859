/*
 * Copies bytes between caller memory and a borrowed buffer, advancing one shared position. Reads
 * and writes need a successful open in a matching mode, and reopening needs a close first.
 */
#include "tolvcore/inputoutput/bufferio.h"

#include <algorithm>
#include <cstring>

#include "tolvcore/utils/log.h"

namespace TolvCore {

bool BufferIO::open(uint64_t size, void* data, int mode) {
    if (mMode != Closed) {
        TOLV_ASSERT(false, "Buffer is already open.");
        return false;
    }
    if (!data || size == 0 || mode < Reading || mode > WritingSwapped) {
        TOLV_ASSERT(false, "Failed to open buffer.");
        return false;
    }
    mData = static_cast<unsigned char*>(data);
    mSize = size;
    mPosition = 0;
    mMode = mode;
    return true;
}

void BufferIO::close() {
    if (mMode == Closed) return;
    mData = nullptr;
    mSize = 0;
    mPosition = 0;
    mMode = Closed;
}

bool BufferIO::read(uint64_t n, void* destination) {
    if (mMode != Reading && mMode != ReadingSwapped) return false;
    // Comparing with the remainder avoids overflow in position plus n. With size 10 and position
    // 8, a read of 4 leaves position 10.
    if (n > remaining()) {
        mPosition = mSize;
        return false;
    }
    if (n == 0) return true;
    unsigned char* out = static_cast<unsigned char*>(destination);
    std::memcpy(out, mData + mPosition, n);
    mPosition += n;
    if (mMode == ReadingSwapped && n > 1) std::reverse(out, out + n);
    return true;
}

bool BufferIO::write(uint64_t n, const void* source) {
    if (mMode != Writing && mMode != WritingSwapped) return false;
    if (n > remaining()) {
        mPosition = mSize;
        return false;
    }
    if (n == 0) return true;
    unsigned char* out = mData + mPosition;
    std::memcpy(out, source, n);
    mPosition += n;
    // Reverses the copy inside the buffer, so source stays unchanged: 01 02 03 04 is stored as 04
    // 03 02 01.
    if (mMode == WritingSwapped && n > 1) std::reverse(out, out + n);
    return true;
}

}  // namespace TolvCore
