#pragma once

// A texture object over device memory, destroyed with its owner. Linear textures may start
// anywhere: the pointer is aligned down to the device's texture alignment and offset() tells
// how many elements the wanted start lies after the bound one. Two-dimensional textures need
// an aligned start and pitch (see textureReady). Creation failures throw std::runtime_error.

#include "platform/cudart/cudart.h"
#include "quibcuda/deviceimage/quibdeviceimage.h"

#include <cstddef>
#include <cstdint>

// What texture memory asks of every device we build for.
constexpr size_t kTextureAlignment = 512;
constexpr size_t kTexturePitchAlignment = 32;

class TextureObject {
public:
    // One-channel float texels, point filtered and clamped, over width x height at pitch.
    static TextureObject pitch2D(const float* data, size_t width, size_t height, size_t pitch);
    // count texels of `channels` floats (1 or 4) from data; reads past them give 0.
    static TextureObject linear(const float* data, size_t count, int channels);

    TextureObject(TextureObject&& other) noexcept;
    TextureObject& operator=(TextureObject&&) = delete;
    TextureObject(const TextureObject&) = delete;
    TextureObject& operator=(const TextureObject&) = delete;
    ~TextureObject();

    cudaTextureObject_t handle() const { return mHandle; }
    // Texels between the bound start and the wanted one (linear textures).
    int offset() const { return mOffset; }

private:
    TextureObject() = default;
    cudaTextureObject_t mHandle = 0;
    int mOffset = 0;
};

// True when every plane of the image can be bound as a two-dimensional texture.
bool textureReady(const QuibDeviceImage<float>& image);
// The image itself when it is texture ready, else a pitched copy of it.
QuibDeviceImage<float> textureReadyCopy(const QuibDeviceImage<float>& image);
