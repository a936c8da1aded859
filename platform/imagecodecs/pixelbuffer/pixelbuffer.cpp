/*
 * Manages the memory of a pixel block and turns images by quarter turns. allocate() drops the old
 * contents first and sets the dimensions only once the memory is there, so a failed call leaves an
 * empty buffer. Row addresses follow from those dimensions, which discardRows() and rotateInto()
 * rely on. rotatedClockwise() allocates a second buffer and lets rotateInto() fill it from the
 * first.
 */
#include "platform/imagecodecs/pixelbuffer/pixelbuffer.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace ImageCodecs {

size_t sampleBytes(SampleType type) {
    switch (type) {
        case SampleType::UInt8:
            return 1;
        case SampleType::UInt16:
            return 2;
        case SampleType::Float32:
            return 4;
    }
    return 1;
}

void adviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    const uintptr_t huge = uintptr_t(2) << 20;
    // Four huge pages of 2 MiB make 8 MiB the smallest size worth advising.
    if (!data || bytes < 4 * huge) return;
    // The start is rounded up and the end down: a buffer from 3 MiB to 13 MiB is advised from 4
    // MiB to 12 MiB. The call is only a hint, so its result is ignored.
    const uintptr_t begin = (uintptr_t(data) + huge - 1) & ~(huge - 1);
    const uintptr_t end = (uintptr_t(data) + bytes) & ~(huge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

bool PixelBuffer::allocate(uint32_t width, uint32_t height, uint32_t channels, SampleType type) {
    clear();
    // All factors are below 2^32 and the sample size below 8, so the products below
    // cannot overflow 64 bits before the limit test.
    const uint64_t pixelBytes = uint64_t(channels) * sampleBytes(type);
    const uint64_t row = pixelBytes * width;
    if (row > 0xFFFFFFFFull) return false;
    // row and height both fit in 32 bits here, so this product fits in 64.
    const uint64_t total = row * height;
    if (total > 0x3FFFFFFFFFull || total > uint64_t(SIZE_MAX)) return false;
    // A zero-sized image still gets one byte, so that empty() tells it from a failed allocation.
    mData.reset(new (std::nothrow) unsigned char[total ? size_t(total) : 1]);
    if (!mData) return false;
    adviseHugePages(mData.get(), size_t(total));
    mWidth = width;
    mHeight = height;
    mChannels = channels;
    mType = type;
    return true;
}

void PixelBuffer::discardRows(uint32_t first, uint32_t count) {
    if (!mData || count == 0 || first >= mHeight) return;
    // Comparing with mHeight - first avoids the overflow that first + count could have.
    if (count > mHeight - first) count = mHeight - first;
    static const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = uintptr_t(row(first));
    const uintptr_t to = from + uintptr_t(rowBytes()) * count;
    // Rounding inwards spares neighbouring rows that share the first or last page. With 4096-byte
    // pages, addresses 5000 to 13000 give back only 8192 to 12288.
    const uintptr_t begin = (from + page - 1) & ~(page - 1);
    const uintptr_t end = to & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void PixelBuffer::clear() {
    mData.reset();
    mWidth = mHeight = mChannels = 0;
    mType = SampleType::UInt8;
}

namespace {

// Copies every pixel of `in` to its place in `out` after quarterTurns clockwise turns.
// N is the pixel size in bytes when it is known at compile time (0: use `pixel`).
template <size_t N>
void rotateInto(const PixelBuffer& in, PixelBuffer& out, int quarterTurns, size_t pixel) {
    const size_t px = N ? N : pixel;
    const uint32_t ow = out.width();
    const uint32_t oh = out.height();
    const uint32_t iw = in.width();
    const uint32_t ih = in.height();
    // Walk the destination row by row so the writes stay sequential; the source
    // pixel of destination (x, y) depends on the turn.
    for (uint32_t y = 0; y < oh; ++y) {
        unsigned char* dst = out.row(y);
        for (uint32_t x = 0; x < ow; ++x, dst += px) {
            uint32_t sx, sy;
            // A 3 x 2 image turned once becomes 2 x 3: destination (0, 0) takes source (0, 1), the
            // bottom left pixel, and (1, 0) takes (0, 0).
            switch (quarterTurns) {
                case 1:  // 90 degrees clockwise
                    sx = y;
                    sy = ih - 1 - x;
                    break;
                case 2:
                    sx = iw - 1 - x;
                    sy = ih - 1 - y;
                    break;
                case 3:  // 270 degrees clockwise
                    sx = iw - 1 - y;
                    sy = x;
                    break;
                default:
                    sx = x;
                    sy = y;
                    break;
            }
            // With N set, the copy has a constant size that the compiler can reduce to a few
            // moves.
            std::memcpy(dst, in.row(sy) + size_t(sx) * px, N ? N : pixel);
        }
    }
}

}  // namespace

PixelBuffer PixelBuffer::rotatedClockwise(int quarterTurns) const {
    // Keeps the value in 0 to 3: 5 turns become 1, and -1 becomes 3.
    quarterTurns &= 3;
    PixelBuffer out;
    const bool swap = quarterTurns == 1 || quarterTurns == 3;
    if (!out.allocate(swap ? mHeight : mWidth, swap ? mWidth : mHeight, mChannels, mType))
        return out;
    switch (pixelBytes()) {
        case 3:
            rotateInto<3>(*this, out, quarterTurns, 3);
            break;
        case 4:
            rotateInto<4>(*this, out, quarterTurns, 4);
            break;
        case 6:
            rotateInto<6>(*this, out, quarterTurns, 6);
            break;
        case 12:
            rotateInto<12>(*this, out, quarterTurns, 12);
            break;
        default:
            rotateInto<0>(*this, out, quarterTurns, pixelBytes());
            break;
    }
    return out;
}

}  // namespace ImageCodecs
