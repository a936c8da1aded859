#pragma once

// The device twin of QuibImage<T>: typed planes of interleaved channels in the memory of the
// CUDA device that was current when the image was made. Handles share the allocation through
// a plain (non-atomic) count, so an image and its copies belong to one thread at a time.
// Kernels take the record by value and read mData, mUndefined, the sizes and mPitch.

#include "quibcuda/deviceimage/devicememory.h"
#include "quibcuda/quibimage/quibimage.h"

#include "platform/cudart/cudart.h"
#include "tolvcore/utils/log.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

class quib_device_image_size_exception : public std::runtime_error {
public:
    quib_device_image_size_exception(uint64_t rowBytes, uint64_t rows, uint64_t totalBytes)
        : std::runtime_error("quib device image - size exceeds the allowable limit - " +
                             std::to_string(rowBytes) + " x " + std::to_string(rows) + " [" +
                             std::to_string(totalBytes) + "]") {}
};

template <typename T>
class QuibDeviceImage {
public:
    static constexpr uint64_t kMaxRows = 0xFFFFFFFFull;
    static constexpr uint64_t kMaxRowBytes = 0xFFFFFFFFull;
    static constexpr uint64_t kMaxTotalBytes = 0x3FFFFFFFFFull;

    QuibDeviceImage() = default;

    QuibDeviceImage(uint32_t width, uint32_t height, uint32_t depth, uint32_t channels, T undefined,
                    bool pitched)
        : mUndefined(undefined),
          mWidth(width),
          mHeight(height),
          mDepth(depth),
          mChannels(channels) {
        allocate(pitched);
    }

    // Uploads a host image with one copy.
    QuibDeviceImage(const QuibImage<T>& host, bool pitched)
        : mUndefined(host.mUndefined),
          mWidth(host.mWidth),
          mHeight(host.mHeight),
          mDepth(host.mDepth),
          mChannels(host.mChannels) {
        allocate(pitched);
        const size_t rowBytes = rowBytesUnpadded();
        const size_t rows = size_t(mHeight) * mDepth;
        if (!mData || rows == 0 || rowBytes == 0) return;
        const cudaError_t copied =
            pitched ? cudaMemcpy2D(mData, mPitch, host.mPixels, rowBytes, rowBytes, rows,
                                   cudaMemcpyHostToDevice)
                    : cudaMemcpy(mData, host.mPixels, rowBytes * rows, cudaMemcpyHostToDevice);
        if (copied != cudaSuccess) {
            release();
            throwDeviceCopyError(copied);
        }
    }

    QuibDeviceImage(const QuibDeviceImage& other)
        : mBase(other.mBase),
          mData(other.mData),
          mRefCount(other.mRefCount),
          mUndefined(other.mUndefined),
          mWidth(other.mWidth),
          mHeight(other.mHeight),
          mDepth(other.mDepth),
          mChannels(other.mChannels),
          mPitch(other.mPitch) {
        if (mRefCount) mRefCount->fetch_add(1, std::memory_order_relaxed);
    }

    QuibDeviceImage& operator=(const QuibDeviceImage& other) {
        if (this == &other) return *this;
        // Join the new allocation first, so assigning a handle of the same allocation never
        // frees it in between.
        if (other.mRefCount) other.mRefCount->fetch_add(1, std::memory_order_relaxed);
        release();
        mBase = other.mBase;
        mData = other.mData;
        mRefCount = other.mRefCount;
        mUndefined = other.mUndefined;
        mWidth = other.mWidth;
        mHeight = other.mHeight;
        mDepth = other.mDepth;
        mChannels = other.mChannels;
        mPitch = other.mPitch;
        return *this;
    }

    ~QuibDeviceImage() { release(); }

    // Leaves the allocation; the last handle frees it. The sizes stay.
    void release() {
        if (!mRefCount) return;
        if (mRefCount->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            if (mBase) deviceFree(mBase);
            delete mRefCount;
        }
        mBase = nullptr;
        mData = nullptr;
        mRefCount = nullptr;
    }

    // A view of planes z .. z + count - 1 of this allocation.
    QuibDeviceImage planes(uint32_t z, uint32_t count) const {
        if (!(uint64_t(z) + count <= mDepth)) {
            TOLV_ASSERT(false, "z + count <= mDepth");
            throw std::out_of_range("z + count <= mDepth");
        }
        QuibDeviceImage view(*this);
        view.mDepth = count;
        if (view.mData) view.mData = mData + uint64_t(z) * mHeight * (mPitch / sizeof(T));
        return view;
    }

    // The size test made before every allocation (pitched rows are counted padded to
    // 512 bytes); throws quib_device_image_size_exception.
    void checkAllocation(bool pitched) const {
        const uint64_t s = sizeof(T);
        uint64_t width = mWidth;
        const uint64_t step = 512 / s;
        if (pitched && width % step != 0) width = (width / step + 1) * step;
        const uint64_t rows = uint64_t(mHeight) * mDepth;
        // Products in 128 bits: channels x padded width x 8 alone may pass 2^64.
        const unsigned __int128 rowBytes = (unsigned __int128)mChannels * width * s;
        const unsigned __int128 total = rowBytes * rows;
        if (rows > kMaxRows || rowBytes > kMaxRowBytes || total > kMaxTotalBytes)
            throw quib_device_image_size_exception(saturate(rowBytes), rows, saturate(total));
    }

    uint64_t rowBytesUnpadded() const { return uint64_t(mChannels) * mWidth * sizeof(T); }
    int refCount() const { return mRefCount ? mRefCount->load() : 0; }
    bool isEmpty() const { return mBase == nullptr; }

    // Fields in the order the device code and the host image share.
    T* mBase = nullptr;                     // start of the device allocation
    T* mData = nullptr;                     // first element of this image (a later plane in a view)
    std::atomic<int>* mRefCount = nullptr;  // host count of the handles sharing mBase
    T mUndefined = T(0);
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mDepth = 0;
    uint32_t mChannels = 0;
    uint32_t mPitch = 0;  // bytes from one row to the next

private:
    static uint64_t saturate(unsigned __int128 v) {
        return v > UINT64_MAX ? UINT64_MAX : uint64_t(v);
    }

    // Checks the size, then allocates; the count exists only once the block does, so a
    // refused image leaks nothing.
    void allocate(bool pitched) {
        checkAllocation(pitched);
        const uint64_t rowBytes = rowBytesUnpadded();
        const uint64_t rows = uint64_t(mHeight) * mDepth;
        void* block = nullptr;
        if (pitched) {
            size_t pitch = 0;
            block = allocateDeviceBufferPitched(size_t(rowBytes), size_t(rows), &pitch);
            mPitch = uint32_t(pitch);
        } else {
            block = allocateDeviceBuffer(size_t(rowBytes * rows));
            mPitch = uint32_t(rowBytes);
        }
        try {
            mRefCount = new std::atomic<int>(1);
        } catch (...) {
            deviceFree(block);
            throw;
        }
        mBase = mData = static_cast<T*>(block);
    }
};

// The download: a new owning host image with the device image's pixels.
template <typename T>
QuibImage<T>::QuibImage(const QuibDeviceImage<T>& device)
    : mUndefined(device.mUndefined),
      mWidth(device.mWidth),
      mHeight(device.mHeight),
      mDepth(device.mDepth),
      mChannels(device.mChannels) {
    checkAllocation();
    T* buffer = allocateHost(elementCount());
    adoptBuffer(buffer);
    const size_t rowBytes = size_t(mWidth) * mChannels * sizeof(T);
    const size_t rows = size_t(mHeight) * mDepth;
    if (!device.mData || !rowBytes || !rows) return;
    const cudaError_t copied = cudaMemcpy2D(mPixels, rowBytes, device.mData, device.mPitch,
                                            rowBytes, rows, cudaMemcpyDeviceToHost);
    if (copied != cudaSuccess) {
        // Pixels that never arrived are not an image: free them and report the copy.
        release();
        throwDeviceCopyError(copied);
    }
}
