/*
 * Stores, loads and resamples one-bit-per-pixel masks. Loading reads one integer to tell the two
 * stored forms apart, then loadRaw takes the bytes as they are while loadRunLength rebuilds them
 * from runs counted down the columns. Both check the declared size against the stream's contents
 * before they change the mask, because get and set index the bytes without a bounds check. The
 * resampling methods build a new mask and keep their source coordinates inside the image for the
 * same reason.
 */
#include "tolvdax/camera/bitmask.h"

#include <climits>
#include <cmath>

#include "tolvcore/objectsystems/instream.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/utils/log.h"

namespace TolvDax {

namespace {

// Rounds half away from zero in single precision; a value outside the int range (or NaN)
// gives the smallest int, as the processor's conversion does.
int32_t roundFloat(float v) {
    // For example, 2.5 becomes floor(3.0) = 3 and -2.5 becomes ceil(-3.0) = -3.
    const float r = v > 0.0f ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
    // The negated test also catches NaN, for which every comparison is false. float(INT_MAX)
    // rounds up to 2^31, so the upper comparison has to be strict.
    if (!(r >= float(INT_MIN) && r < float(INT_MAX))) return INT_MIN;
    return int32_t(r);
}

// Each side is limited before the product is formed, so the 64-bit product cannot overflow.
bool validSize(int64_t width, int64_t height) {
    return width >= 0 && height >= 0 && width <= BitMask::kMaxPixels &&
           height <= BitMask::kMaxPixels && width * height <= BitMask::kMaxPixels;
}

}  // namespace

// The row length and the bit storage are computed from the members, already limited to 0 or more,
// which relies on the order in which the members are declared.
BitMask::BitMask(int32_t w, int32_t h)
    : width(w > 0 ? w : 0),
      height(h > 0 ? h : 0),
      bytesPerRow(bytesPerRowFor(width)),
      bits(size_t(bytesPerRow) * size_t(height), 0) {}

// Counts the runs that loadRunLength would need for this mask. One column of unset, set, set has
// the runs 1 and 2; if its first pixel were set too, an empty unset run would come first, giving 0
// and 3.
int32_t BitMask::runCount() const {
    // Pixels column by column; the state before the first pixel counts as unset.
    int64_t n = 1;
    bool previous = false;
    for (int32_t x = 0; x < width; ++x)
        for (int32_t y = 0; y < height; ++y) {
            const bool current = get(x, y);
            n += current != previous;
            previous = current;
        }
    return int32_t(n);
}

// The fixed parts are four 4-byte integers for the raw form and three for the run-length form. A
// 10 x 4 mask has 2 bytes per row and takes 16 + 8 = 24 bytes raw.
int32_t BitMask::getSerializedSize(bool runLength) const {
    if (runLength) return 12 + 4 * runCount();
    const int64_t bytes = int64_t(bytesPerRow) * height;
    return int32_t(16 + (bytes > 0 ? bytes : 0));
}

void BitMask::save(TolvCore::OutStream& stream) const {
    stream.writeInt32(-1);
    stream.writeInt32(width);
    stream.writeInt32(height);
    stream.writeInt32(bytesPerRow);
    const int64_t bytes = int64_t(bytesPerRow) * height;
    if (bytes > 0) stream.writeBytes(bytes, bits.data());
}

bool BitMask::load(TolvCore::InStream& stream) {
    int32_t first = 0;
    if (!stream.readInt32(first)) return false;
    // A width cannot be negative, so -1 is free to mark the raw form.
    const bool ok = first == -1 ? loadRaw(stream) : loadRunLength(stream, first);
    if (!ok) {
        *this = BitMask();
        stream.fail();
    }
    return ok;
}

bool BitMask::loadRaw(TolvCore::InStream& stream) {
    int32_t w = 0, h = 0, stride = 0;
    if (!stream.readInt32(w) || !stream.readInt32(h) || !stream.readInt32(stride)) return false;
    // The stored row length is only trusted when it is the one the width needs: every
    // later access computes offsets from it.
    if (!validSize(w, h) || stride != bytesPerRowFor(w)) {
        TOLV_LOG(1, "BitMask::load warning: invalid mask size " << w << " x " << h
                                                                << ", bytes per row " << stride);
        return false;
    }
    const int64_t count = int64_t(stride) * h;
    // Asked before the allocation, so a damaged size is refused without reserving memory for it.
    if (!stream.canRead(count, 1)) return false;
    std::vector<uint8_t> read(size_t(count), 0);
    if (!stream.readBytes(count, read.data())) return false;
    // The members change only after all bytes were read, and together, so that they always
    // describe the same storage.
    width = w;
    height = h;
    bytesPerRow = stride;
    bits.swap(read);
    return true;
}

bool BitMask::loadRunLength(TolvCore::InStream& stream, int32_t w) {
    int32_t h = 0, n = 0;
    if (!stream.readInt32(h) || !stream.readInt32(n)) return false;
    if (!validSize(w, h) || n < 1) {
        TOLV_LOG(1, "BitMask::load warning: invalid mask size " << w << " x " << h << ", " << n
                                                                << " runs");
        return false;
    }
    std::vector<int32_t> runs;
    if (!stream.readArray(n, runs)) return false;
    int64_t covered = 0;
    for (int32_t run : runs) {
        // A negative run could never equal the pixel counter below and would also falsify the sum.
        if (run < 0) return false;
        covered += run;
    }
    // The runs must describe every pixel; this also bounds the allocation by the stream.
    const int64_t pixels = int64_t(w) * h;
    // Runs that reach past the last pixel are accepted; the surplus is not used.
    if (covered < pixels) {
        TOLV_LOG(1, "BitMask::load warning: the runs cover " << covered << " of " << pixels
                                                             << " pixels");
        return false;
    }

    BitMask mask(w, h);
    // Counts the pixels already taken from run k. Runs alternate between unset and set, beginning
    // with unset, so the runs 0 and 3 flip the state before the first pixel and set three pixels.
    int64_t p = 0;
    size_t k = 0;
    bool isSet = false;
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) {
            // Zero-length runs in the middle flip the state twice.
            while (k < runs.size() && p == runs[k]) {
                p = 0;
                ++k;
                isSet = !isSet;
            }
            if (isSet) mask.set(x, y, true);
            ++p;
        }
    *this = std::move(mask);
    return true;
}

BitMask BitMask::remapped(const float* table, size_t count) const {
    BitMask result(width, height);
    const size_t plane = size_t(width) * size_t(height);
    if (!table || count < 2 * plane) {
        TOLV_ASSERT(false, "Invalid input.");
        return result;
    }
    const float* columns = table;
    const float* rows = table + plane;
    // Wraps around for an empty mask, but then the loops below do not run.
    const uint32_t lastColumn = uint32_t(width - 1);
    const uint32_t lastRow = uint32_t(height - 1);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = size_t(x) + size_t(y) * size_t(width);
            // A rounded -1 turns into 4294967295, which is above lastColumn and so becomes the
            // last column; the smallest int that roundFloat gives for NaN ends there too.
            uint32_t sx = uint32_t(roundFloat(columns[i]));
            uint32_t sy = uint32_t(roundFloat(rows[i]));
            if (sx > lastColumn) sx = lastColumn;
            if (sy > lastRow) sy = lastRow;
            result.set(x, y, get(int32_t(sx), int32_t(sy)));
        }
    return result;
}

BitMask BitMask::resized(int32_t newWidth, int32_t newHeight) const {
    if (newWidth == width && newHeight == height) return *this;
    BitMask result(newWidth, newHeight);
    if (result.width == 0 || result.height == 0) return result;
    // Source pixels per result pixel. From width 4 to width 2 the factor is 2, so result columns 0
    // and 1 sample source columns 0 and 2.
    const float sx = float(width) / float(result.width);
    const float sy = float(height) / float(result.height);
    for (int32_t y = 0; y < result.height; ++y) {
        const int32_t row = roundFloat(sy * float(y));
        // Rounding can lead past the last row, where get must not be called; the result row then
        // stays clear.
        if (row < 0 || row >= height) continue;
        for (int32_t x = 0; x < result.width; ++x) {
            const int32_t column = roundFloat(sx * float(x));
            if (column >= 0 && column < width && get(column, row)) result.set(x, y, true);
        }
    }
    return result;
}

}  // namespace TolvDax
