#pragma once

#include <cstdint>

namespace TolvCore {

// Byte-order helpers. Persistent data is little-endian; a big-endian host reverses every
// multi-byte value it reads or writes.
class Endian {
public:
    static constexpr bool hostIsLittleEndian() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }

    // Reverses the order of the size bytes at data. A size other than 2, 4 or 8 is
    // reported ("Size must be 2, 4 or 8.") and the bytes are reversed all the same.
    static void swapBytes(int size, void* data);
    // The same check once, then reverses the bytes of each of the count elements.
    static void swapArray(int elementSize, int64_t count, void* data);
};

}  // namespace TolvCore
