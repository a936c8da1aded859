#pragma once

// The CPU image of the image library: typed pixels with interleaved channels,
// several planes, a per-image undefined value, and a pixel buffer shared by an
// atomic reference count (copies are made and dropped on several threads at once).
// Images travel by value; copies and plane views share the buffer, clone() is the
// deep copy. The pixels themselves are not guarded.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <new>
#include <stdexcept>
#include <string>

#include "quibcuda/quibimage/quibcolour.h"

// Thrown before any pixel memory is allocated when an image exceeds the size limits:
// rows (height * depth) and row bytes must fit in 32 bits, the total stays below 256 GiB.
class quib_image_size_exception : public std::runtime_error {
public:
    quib_image_size_exception(uint64_t rows, uint64_t rowBytes, uint64_t totalBytes);
    static std::string makeText(uint64_t rows, uint64_t rowBytes, uint64_t totalBytes);
};

// The library's exception for a refused host allocation (raised by callers that test
// free memory themselves; the image allocation below throws std::bad_alloc instead).
class host_memory_exception : public std::runtime_error {
public:
    explicit host_memory_exception(const std::string& message) : std::runtime_error(message) {}
};

// Asks the kernel to back a large pixel array with huge pages where it can: a new
// 10000 x 5000 image then costs a few hundred page faults instead of tens of thousands.
void adviseLargeAllocation(void* data, size_t bytes);

// Reports the failed element check of QuibImage::atChecked (log + assertion report).
void reportQuibImageAccessFailure(const char* file, int line);

template <typename T>
class QuibDeviceImage;

template <typename T>
class QuibImage {
public:
    static constexpr uint64_t kMaxRows = 0xFFFFFFFFull;
    static constexpr uint64_t kMaxRowBytes = 0xFFFFFFFFull;
    static constexpr uint64_t kMaxTotalBytes = 0x3FFFFFFFFFull;

    QuibImage() = default;

    // A new owning image; the pixels are not initialised.
    QuibImage(uint32_t width, uint32_t height, uint32_t depth, uint32_t channels, T undefined)
        : mUndefined(undefined),
          mWidth(width),
          mHeight(height),
          mDepth(depth),
          mChannels(channels) {
        checkAllocation();
        T* buffer = allocateHost(elementCount());
        adoptBuffer(buffer);
    }

    // copy false: a non-owning image over data (no check, no allocation).
    // copy true: an owning deep copy of the first width*height*depth*channels elements.
    QuibImage(T* data, uint32_t width, uint32_t height, uint32_t depth, uint32_t channels,
              bool copy, T undefined)
        : mUndefined(undefined),
          mWidth(width),
          mHeight(height),
          mDepth(depth),
          mChannels(channels) {
        if (!copy) {
            mBuffer = mPixels = data;
            return;
        }
        checkAllocation();
        const uint64_t n = elementCount();
        T* buffer = allocateHost(n);
        if (n) std::memcpy(buffer, data, n * sizeof(T));
        adoptBuffer(buffer);
    }

    // Downloads a device image into a new owning image (quibcuda/deviceimage/quibdeviceimage.h).
    explicit QuibImage(const QuibDeviceImage<T>& device);

    // Reads a ".qbx" file (float images only); an empty image on any failure.
    explicit QuibImage(const std::string& path);

    QuibImage(const QuibImage& other)
        : mBuffer(other.mBuffer),
          mPixels(other.mPixels),
          mRefCount(other.mRefCount),
          mUndefined(other.mUndefined),
          mWidth(other.mWidth),
          mHeight(other.mHeight),
          mDepth(other.mDepth),
          mChannels(other.mChannels),
          mOwner(other.mOwner) {
        if (mOwner && mRefCount) mRefCount->fetch_add(1, std::memory_order_relaxed);
    }

    QuibImage& operator=(const QuibImage& other) {
        if (this == &other) return *this;
        // Join the new buffer before leaving the old one, so assigning an image on the
        // same buffer never frees it in between.
        if (other.mOwner && other.mRefCount)
            other.mRefCount->fetch_add(1, std::memory_order_relaxed);
        release();
        mBuffer = other.mBuffer;
        mPixels = other.mPixels;
        mRefCount = other.mRefCount;
        mUndefined = other.mUndefined;
        mWidth = other.mWidth;
        mHeight = other.mHeight;
        mDepth = other.mDepth;
        mChannels = other.mChannels;
        mOwner = other.mOwner;
        return *this;
    }

    ~QuibImage() { release(); }

    // Leaves the buffer: the last owning image frees it, a non-owning image frees
    // nothing. The image is empty afterwards, so a second release (or the destructor
    // after an explicit release) never lowers the count again.
    void release() {
        if (mOwner && mRefCount && mRefCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete[] mBuffer;
            delete mRefCount;
        }
        mBuffer = nullptr;
        mPixels = nullptr;
        mRefCount = nullptr;
        mUndefined = T(0);
        mWidth = mHeight = mDepth = mChannels = 0;
        mOwner = false;
    }

    // A new owning image holding a copy of this image's view.
    QuibImage clone() const {
        QuibImage copy(mWidth, mHeight, mDepth, mChannels, mUndefined);
        const uint64_t n = elementCount();
        if (n) std::memcpy(copy.mPixels, mPixels, n * sizeof(T));
        return copy;
    }

    // A view of planes z .. z + count - 1 sharing this buffer; the caller keeps
    // z + count <= mDepth.
    QuibImage planes(uint32_t z, uint32_t count) const {
        QuibImage view(*this);
        view.mDepth = count;
        view.mPixels = mPixels + planeElements() * z;
        return view;
    }

    // Address of element (x, y, z, channel), without a bounds test.
    T* at(uint32_t x, uint32_t y, uint32_t z, uint32_t channel) const {
        return mPixels + (((uint64_t(z) * mHeight + y) * mWidth + x) * mChannels + channel);
    }

    // Address of element (x, y, z, channel) after a bounds test. A failed test is
    // reported and std::out_of_range thrown, so no element outside is ever touched.
    T* atChecked(uint32_t x, uint32_t y, uint32_t z, uint32_t channel) const {
        if (!(x < mWidth && y < mHeight && z < mDepth && channel < mChannels)) {
            reportQuibImageAccessFailure(__FILE__, __LINE__);
            throw std::out_of_range(
                "x < mWidth && y < mHeight && z < mDepth && channel < mChannels");
        }
        return at(x, y, z, channel);
    }

    // Sets every element of the view.
    void fill(T value) {
        const uint64_t n = elementCount();
        for (uint64_t i = 0; i < n; ++i) mPixels[i] = value;
    }

    // Bilinear sample of one channel of one plane (float images); coordinates are
    // clamped to the image, a coordinate on the last column or row reads only it.
    float sampleBilinear(float x, float y, uint32_t plane, uint32_t channel) const {
        const float fx = x < 0.0f ? 0.0f : (x < float(mWidth - 1) ? x : float(mWidth - 1));
        const float fy = y < 0.0f ? 0.0f : (y < float(mHeight - 1) ? y : float(mHeight - 1));
        const uint32_t x0 = uint32_t(fx);
        const uint32_t y0 = uint32_t(fy);
        const float dx = fx - float(x0);
        const float dy = fy - float(y0);
        const uint32_t x1 = dx > 0.0f ? x0 + 1 : x0;
        const uint32_t y1 = dy > 0.0f ? y0 + 1 : y0;
        const float p00 = float(*at(x0, y0, plane, channel));
        const float p10 = float(*at(x1, y0, plane, channel));
        const float p01 = float(*at(x0, y1, plane, channel));
        const float p11 = float(*at(x1, y1, plane, channel));
        return ((p00 + p11 - p01 - p10) * dy + (p10 - p00)) * dx + p00 + (p01 - p00) * dy;
    }

    // The size test made before every allocation; throws quib_image_size_exception.
    void checkAllocation() const {
        const uint64_t rows = uint64_t(mHeight) * mDepth;
        const uint64_t rowBytes =
            saturatingProduct(uint64_t(mWidth) * mChannels, uint64_t(sizeof(T)));
        if (rows > kMaxRows || rowBytes > kMaxRowBytes)
            throw quib_image_size_exception(rows, rowBytes, saturatingProduct(rows, rowBytes));
        const uint64_t total = rowBytes * rows;
        if (total > kMaxTotalBytes) throw quib_image_size_exception(rows, rowBytes, total);
    }

    // A plain array of n uninitialised elements; throws std::bad_alloc on failure.
    static T* allocateHost(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        T* data = new T[n];
        adviseLargeAllocation(data, n * sizeof(T));
        return data;
    }

    // .qbx stream I/O (float images only).
    bool write(std::ostream& stream) const;
    void read(std::istream& stream);

    // Drawing on plane 0 (float images only). setPixel writes the colour (its gray value on a
    // one-channel image; channels 0-2 on a three- or four-channel one) and skips pixels
    // outside the image. drawLine is Xiaolin Wu's anti-aliased line between two pixels,
    // drawCircle an anti-aliased outline; both blend with what is there, capped at the
    // colour's maximum.
    void setPixel(int x, int y, const QuibColour& colour);
    void drawLine(int x0, int y0, int x1, int y1, const QuibColour& colour);
    void drawCircle(int x, int y, int radius, const QuibColour& colour);

    uint64_t elementCount() const { return uint64_t(mWidth) * mHeight * mDepth * mChannels; }
    uint64_t planeElements() const { return uint64_t(mWidth) * mHeight * mChannels; }
    uint64_t rowElements() const { return uint64_t(mWidth) * mChannels; }
    bool isEmpty() const { return elementCount() == 0; }

    uint32_t width() const { return mWidth; }
    uint32_t height() const { return mHeight; }
    uint32_t depth() const { return mDepth; }
    uint32_t channels() const { return mChannels; }
    T undefined() const { return mUndefined; }
    T* data() const { return mPixels; }
    int refCount() const { return mRefCount ? mRefCount->load() : 0; }

    // Members in declaration order; public so that low-level code (file formats,
    // device transfers) can reach them, as the image library's own code does.
    T* mBuffer = nullptr;  // first element of the counted allocation
    T* mPixels = nullptr;  // first element of this view (a later plane in a plane view)
    std::atomic<int>* mRefCount = nullptr;  // owners of mBuffer; null when empty or non-owning
    T mUndefined = T(0);                    // the value that flags a pixel without data
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mDepth = 0;
    uint32_t mChannels = 0;
    bool mOwner = false;  // this image holds one reference on mBuffer

private:
    // Makes this image the one owner of buffer (from allocateHost); frees the buffer and
    // throws std::bad_alloc when the reference count cannot be allocated.
    void adoptBuffer(T* buffer) {
        mRefCount = new (std::nothrow) std::atomic<int>(1);
        if (!mRefCount) {
            delete[] buffer;
            throw std::bad_alloc();
        }
        mBuffer = mPixels = buffer;
        mOwner = true;
    }

    static uint64_t saturatingProduct(uint64_t a, uint64_t b) {
        if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
        return a * b;
    }
};

// .qbx I/O exists for float images only.
template <>
QuibImage<float>::QuibImage(const std::string& path);
template <>
bool QuibImage<float>::write(std::ostream& stream) const;
template <>
void QuibImage<float>::read(std::istream& stream);
template <>
void QuibImage<float>::setPixel(int x, int y, const QuibColour& colour);
template <>
void QuibImage<float>::drawLine(int x0, int y0, int x1, int y1, const QuibColour& colour);
template <>
void QuibImage<float>::drawCircle(int x, int y, int radius, const QuibColour& colour);

// Writes image to the ".qbx" file at the UTF-8 path through a temporary file and a
// rename; false when anything fails (the old file is then left as it was). A symbolic link
// at the path is refused, never followed.
bool saveQbxImage(const QuibImage<float>& image, const std::string& path);
