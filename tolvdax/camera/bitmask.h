#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TolvCore {
class InStream;
class OutStream;
}  // namespace TolvCore

namespace TolvDax {

// A binary image of one bit per pixel: pixel (x, y) is bit (x mod 8) of byte
// y * bytesPerRow + x / 8, least significant bit first; padding bits at the end of a row
// are 0. The default mask is empty (0 x 0). A plain value: copied by value, stored inside
// the records of its owner (a camera) through the stream's primitive reads and writes.
class BitMask {
public:
    BitMask() = default;
    // A mask of the size with every bit clear. Negative sizes count as 0.
    BitMask(int32_t width, int32_t height);

    // The largest pixel count a stored mask may declare (2^31 - 1 bits, 256 MiB): a damaged
    // record cannot make a load allocate more.
    static const int64_t kMaxPixels = 0x7FFFFFFF;

    // Bytes in a stream: the raw form (16 + bytesPerRow * height) or the run-length form
    // (12 + 4 * number of runs).
    int32_t getSerializedSize(bool runLength) const;
    // Writes the raw form: -1, width, height, bytesPerRow, then the bytes.
    void save(TolvCore::OutStream& stream) const;
    // Reads either form, chosen by the first integer (-1: raw, else the run-length form's
    // width). A record that cannot describe a mask (negative or huge sizes, a bytesPerRow
    // other than the width needs, negative runs, runs that do not cover every pixel, more
    // bytes than the stream holds) fails the stream and leaves the mask empty. False then.
    bool load(TolvCore::InStream& stream);

    // A mask of the same size sampled through a table of 2 * width * height floats: first
    // the plane of source columns, then the plane of source rows (x + y * width in each).
    // Coordinates are rounded half away from zero and limited to the last column or row by
    // an unsigned comparison, so a negative one takes the last. With a shorter table
    // "Invalid input." is reported and the result is all clear.
    BitMask remapped(const float* table, size_t count) const;
    // A mask of the new size by nearest-neighbour sampling; a copy when the size is equal.
    BitMask resized(int32_t newWidth, int32_t newHeight) const;

    bool get(int32_t x, int32_t y) const {
        return (bits[size_t(y) * size_t(bytesPerRow) + size_t(x >> 3)] >> (x & 7)) & 1u;
    }
    void set(int32_t x, int32_t y, bool value) {
        uint8_t& byte = bits[size_t(y) * size_t(bytesPerRow) + size_t(x >> 3)];
        const uint8_t bit = uint8_t(1u << (x & 7));
        byte = value ? uint8_t(byte | bit) : uint8_t(byte & ~bit);
    }
    // True when the mask has exactly the size (the test of whether a camera uses it).
    bool hasSize(int32_t w, int32_t h) const { return width == w && height == h; }
    bool operator==(const BitMask& other) const {
        return width == other.width && height == other.height && bytesPerRow == other.bytesPerRow &&
               bits == other.bits;
    }
    bool operator!=(const BitMask& other) const { return !(*this == other); }

    // Bytes a row of the width takes: width / 8 rounded up.
    static int32_t bytesPerRowFor(int32_t width) { return width > 0 ? (width + 7) / 8 : 0; }

    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
    std::vector<uint8_t> bits;  // bytesPerRow * height bytes, row 0 first

private:
    bool loadRaw(TolvCore::InStream& stream);
    bool loadRunLength(TolvCore::InStream& stream, int32_t storedWidth);
    int32_t runCount() const;
};

}  // namespace TolvDax
