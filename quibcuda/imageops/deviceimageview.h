#pragma once

// What a kernel receives of a device image: the pointer to its first element, the undefined
// value, the sizes and the row pitch. A plain record (copied bit for bit into every thread),
// unlike the image handle, whose copies count references on the host.

#include "quibcuda/deviceimage/quibdeviceimage.h"

#include <cstdint>

#if !defined(__CUDACC__) && !defined(__host__)
#define __host__
#define __device__
#endif

template <typename T>
struct DeviceImageView {
    T* mData;
    T mUndefined;
    uint32_t mWidth;
    uint32_t mHeight;
    uint32_t mDepth;
    uint32_t mChannels;
    uint32_t mPitch;  // bytes

    // Element (x, y, channel c) of plane z.
    __host__ __device__ T* at(uint32_t x, uint32_t y, uint32_t c, uint32_t z = 0) const {
        return reinterpret_cast<T*>(reinterpret_cast<char*>(mData) +
                                    (uint64_t(z) * mHeight + y) * mPitch) +
               uint64_t(x) * mChannels + c;
    }
};

template <typename T>
DeviceImageView<T> viewOf(const QuibDeviceImage<T>& image) {
    return DeviceImageView<T>{image.mData,  image.mUndefined, image.mWidth, image.mHeight,
                              image.mDepth, image.mChannels,  image.mPitch};
}
