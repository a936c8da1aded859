/*
 * Binds device memory as CUDA textures and prepares images that cannot be bound as they are. Both
 * factories fill a resource descriptor, share one sampling descriptor and hand the created handle
 * to a move-only owner that destroys it. The memory itself is not owned, so it must outlive the
 * texture object. For two-dimensional binding, callers first pass the image through
 * textureReadyCopy, which tests it with textureReady.
 */
#include "quibcuda/imageops/textureobject.h"

#include "quibcuda/cuda/cudautils.h"

namespace {

cudaTextureDesc pointSampledClamped() {
    cudaTextureDesc d = {};
    d.addressMode[0] = cudaAddressModeClamp;
    d.addressMode[1] = cudaAddressModeClamp;
    d.addressMode[2] = cudaAddressModeClamp;
    d.filterMode = cudaFilterModePoint;
    d.readMode = cudaReadModeElementType;
    // Coordinates are in texels, not 0..1, so kernels can address elements by index.
    d.normalizedCoords = 0;
    return d;
}

}  // namespace

TextureObject TextureObject::pitch2D(const float* data, size_t width, size_t height, size_t pitch) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypePitch2D;
    r.res.pitch2D.devPtr = const_cast<float*>(data);
    r.res.pitch2D.desc = cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindFloat);
    r.res.pitch2D.width = width;
    r.res.pitch2D.height = height;
    r.res.pitch2D.pitchInBytes = pitch;
    const cudaTextureDesc d = pointSampledClamped();
    TextureObject t;
    checkCudaError(cudaCreateTextureObject(&t.mHandle, &r, &d, nullptr), true);
    return t;
}

TextureObject TextureObject::linear(const float* data, size_t count, int channels) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    // Integer division rounds the address down to a multiple of 512. Address 4624 binds at 4608,
    // 16 bytes early: offset 4 for one-channel texels, 1 for four-channel ones. The division below
    // drops a remainder, so data must lie a whole number of texels after the aligned address.
    const uintptr_t aligned = address / kTextureAlignment * kTextureAlignment;
    const size_t texel = sizeof(float) * size_t(channels);
    TextureObject t;
    t.mOffset = int((address - aligned) / texel);
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypeLinear;
    r.res.linear.devPtr = reinterpret_cast<void*>(aligned);
    r.res.linear.desc = channels == 4
                            ? cudaCreateChannelDesc(32, 32, 32, 32, cudaChannelFormatKindFloat)
                            : cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindFloat);
    // The skipped texels count towards the size; without them the last offset() texels of the
    // wanted range would lie outside the texture.
    r.res.linear.sizeInBytes = (size_t(t.mOffset) + count) * texel;
    const cudaTextureDesc d = pointSampledClamped();
    checkCudaError(cudaCreateTextureObject(&t.mHandle, &r, &d, nullptr), true);
    return t;
}

TextureObject::TextureObject(TextureObject&& other) noexcept
    : mHandle(other.mHandle), mOffset(other.mOffset) {
    // Zero marks the source as empty, so its destructor does not destroy the handle that now
    // belongs to this object.
    other.mHandle = 0;
}

TextureObject::~TextureObject() {
    if (mHandle) (void)cudaDestroyTextureObject(mHandle);
}

bool textureReady(const QuibDeviceImage<float>& image) {
    if (image.mPitch % kTexturePitchAlignment != 0) return false;
    const uintptr_t start = reinterpret_cast<uintptr_t>(image.mData);
    const uint64_t plane = uint64_t(image.mHeight) * image.mPitch;
    // Later planes start at multiples of the plane size, so that must be aligned too. Height 3 at
    // pitch 256 gives 768 bytes, which puts plane 1 off a 512 boundary; with a single plane this
    // does not matter.
    return start % kTextureAlignment == 0 && (image.mDepth < 2 || plane % kTextureAlignment == 0);
}

QuibDeviceImage<float> textureReadyCopy(const QuibDeviceImage<float>& image) {
    // The returned handle here refers to the same pixels as the argument, so writing through it
    // changes the original.
    if (image.isEmpty() || textureReady(image)) return image;
    QuibDeviceImage<float> copy(image.mWidth, image.mHeight, image.mDepth, image.mChannels,
                                image.mUndefined, true);
    const size_t rowBytes = size_t(image.rowBytesUnpadded());
    // Planes follow one another at height times pitch, so one copy treats them all as a single
    // tall image.
    const size_t rows = size_t(image.mHeight) * image.mDepth;
    if (rowBytes && rows)
        checkCudaError(cudaMemcpy2D(copy.mData, copy.mPitch, image.mData, image.mPitch, rowBytes,
                                    rows, cudaMemcpyDeviceToDevice),
                       true);
    return copy;
}
