#pragma once

// A plain block of decoded pixels: interleaved channels, rows top to bottom, no
// padding. The decoders of this folder fill it; the image library wraps it without
// copying. Owns its memory; moves cheaply, never copies implicitly.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ImageCodecs {

enum class SampleType { UInt8, UInt16, Float32 };

// Bytes of one sample of the given type.
size_t sampleBytes(SampleType type);

// Asks the kernel to back a large, not yet touched buffer with huge pages, so that
// filling it takes a few hundred page faults instead of one per 4 KiB. Only the whole
// huge pages inside the range are affected; small buffers are left alone.
void adviseHugePages(void* data, size_t bytes);

class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(PixelBuffer&&) = default;
    PixelBuffer& operator=(PixelBuffer&&) = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    // Allocates width x height pixels of `channels` samples, uninitialised. Returns
    // false (and leaves the buffer empty) when the size overflows, exceeds 256 GiB or
    // the memory cannot be had.
    bool allocate(uint32_t width, uint32_t height, uint32_t channels, SampleType type);
    void clear();

    bool empty() const { return !mData; }
    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    uint32_t channels() const { return mChannels; }
    SampleType type() const { return mType; }
    size_t pixelBytes() const { return size_t(mChannels) * sampleBytes(mType); }
    size_t rowBytes() const { return size_t(mWidth) * pixelBytes(); }
    size_t sizeBytes() const { return rowBytes() * mHeight; }

    unsigned char* data() { return mData.get(); }
    const unsigned char* data() const { return mData.get(); }
    unsigned char* row(uint32_t y) { return mData.get() + rowBytes() * y; }
    const unsigned char* row(uint32_t y) const { return mData.get() + rowBytes() * y; }

    // Gives the memory of rows first .. first + count - 1 back to the system (the whole
    // pages inside them); their contents are lost. For buffers that are consumed top
    // to bottom, so that the memory in use does not add up with the consumer's.
    void discardRows(uint32_t first, uint32_t count);

    // A new buffer with the pixels turned clockwise by quarterTurns * 90 degrees
    // (0 to 3; 1 and 3 exchange width and height). Empty when memory runs out.
    PixelBuffer rotatedClockwise(int quarterTurns) const;

private:
    std::unique_ptr<unsigned char[]> mData;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mChannels = 0;
    SampleType mType = SampleType::UInt8;
};

}  // namespace ImageCodecs
