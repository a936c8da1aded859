#pragma once

#include <cstdint>

namespace TolvCore {

// A byte buffer over memory owned by someone else, read or written front to back.
// Modes 3 and 4 reverse the bytes of every value read or written (single values only:
// a block read or written in these modes is reversed as a whole).
class BufferIO {
public:
    enum Mode { Closed = 0, Reading = 1, Writing = 2, ReadingSwapped = 3, WritingSwapped = 4 };

    BufferIO() = default;
    BufferIO(const BufferIO&) = delete;
    BufferIO& operator=(const BufferIO&) = delete;

    // Fails with "Buffer is already open." when open, and with "Failed to open buffer."
    // when data is none, size is 0 or the mode is not 1 to 4.
    bool open(uint64_t size, void* data, int mode);
    // Forgets data, size, position and mode.
    void close();

    // When fewer than n bytes remain: position to the end, destination untouched, false.
    bool read(uint64_t n, void* destination);
    // When fewer than n bytes remain: position to the end, nothing written, false.
    bool write(uint64_t n, const void* source);

    void moveToEnd() { mPosition = mSize; }
    bool isOpen() const { return mMode != Closed; }
    int mode() const { return mMode; }
    uint64_t size() const { return mSize; }
    uint64_t position() const { return mPosition; }
    uint64_t remaining() const { return mSize - mPosition; }
    const unsigned char* data() const { return mData; }

private:
    unsigned char* mData = nullptr;  // not owned
    uint64_t mSize = 0;
    uint64_t mPosition = 0;  // never beyond mSize
    int mMode = Closed;
};

}  // namespace TolvCore
