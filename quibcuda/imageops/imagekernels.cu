#include "platform/cudart/devicecode.h"

#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/imageops/deviceimageview.h"
#include "quibcuda/imageops/imagekernels.h"
#include "quibcuda/imageops/launchrule.h"
#include "quibcuda/imageops/textureobject.h"

#include <cmath>

using FloatView = DeviceImageView<float>;

// ---- kernels ---------------------------------------------------------------------------------

__global__ void TransposeCudaKernel(FloatView source, FloatView destination) {
    const uint32_t x = blockIdx.x * blockDim.x + threadIdx.x;
    const uint32_t y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= source.mWidth || y >= source.mHeight || source.mChannels == 0) return;
    for (uint32_t c = 0; c < source.mChannels; ++c) *destination.at(y, x, c) = *source.at(x, y, c);
}

__global__ void HalfResizeCudaKernel(FloatView source, FloatView output) {
    const uint32_t x = blockIdx.x * blockDim.x + threadIdx.x;
    const uint32_t y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= output.mWidth || y >= output.mHeight || output.mChannels == 0) return;
    for (uint32_t c = 0; c < output.mChannels; ++c)
        *output.at(x, y, c) = *source.at(2 * x, 2 * y, c);
}

__global__ void ScaleKernel(FloatView image, float offset, float factor) {
    const uint32_t x = blockIdx.x * blockDim.x + threadIdx.x;
    const uint32_t y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= image.mWidth || y >= image.mHeight) return;
    for (uint32_t c = 0; c < image.mChannels; ++c) {
        float* v = image.at(x, y, c);
        if (*v == image.mUndefined) continue;
        const float shifted = *v + offset;
        *v = shifted * factor;
    }
}

__global__ void SetConstantCudaKernel(FloatView image, float value) {
    const uint32_t x = blockIdx.x * blockDim.x + threadIdx.x;
    const uint32_t y = blockIdx.y * blockDim.y + threadIdx.y;
    if (x >= image.mWidth || y >= image.mHeight) return;
    for (uint32_t c = 0; c < image.mChannels; ++c) *image.at(x, y, c) = value;
}

// Every thread helps to copy the weights into shared memory before any bounds test, then
// the block meets at the barrier.
__device__ void loadWeights(float* weights, const FloatView& kernel) {
    const uint32_t count = kernel.mWidth * kernel.mHeight;
    const uint32_t step = blockDim.x * blockDim.y;
    for (uint32_t i = threadIdx.y * blockDim.x + threadIdx.x; i < count; i += step)
        weights[i] = *kernel.at(i % kernel.mWidth, i / kernel.mWidth, 0);
    __syncthreads();
}

template <bool kSkipUndefined>
__device__ void convolvePixel(cudaTextureObject_t texture, const float* weights,
                              const FloatView& source, const FloatView& kernel,
                              const FloatView& destination) {
    const int x = int(blockIdx.x * blockDim.x + threadIdx.x);
    const int y = int(blockIdx.y * blockDim.y + threadIdx.y);
    if (x >= int(destination.mWidth) || y >= int(destination.mHeight) || source.mChannels == 0)
        return;
    const int kw = int(kernel.mWidth);
    const int kh = int(kernel.mHeight);
    const int channels = int(source.mChannels);
    const int x0 = x - kw / 2;
    const int y0 = y - kh / 2;
    for (int c = 0; c < channels; ++c) {
        if (kSkipUndefined &&
            tex2D<float>(texture, float(x * channels + c), float(y)) == source.mUndefined)
            continue;
        float sum = 0.0f;
        for (int ky = 0; ky < kh; ++ky)
            for (int kx = 0; kx < kw; ++kx) {
                const float v =
                    tex2D<float>(texture, float((x0 + kx) * channels + c), float(y0 + ky));
                if (kSkipUndefined && v == source.mUndefined) continue;
                sum = fmaf(weights[ky * kw + kx], v, sum);
            }
        *destination.at(uint32_t(x), uint32_t(y), uint32_t(c)) = sum;
    }
}

__global__ void ConvoluteCudaKernel(cudaTextureObject_t texture, FloatView source, FloatView kernel,
                                    FloatView destination) {
    TOLV_DYNAMIC_SHARED(float, sharedKernel);
    loadWeights(sharedKernel, kernel);
    convolvePixel<true>(texture, sharedKernel, source, kernel, destination);
}

__global__ void ConvoluteNoUndetCudaKernel(cudaTextureObject_t texture, FloatView source,
                                           FloatView kernel, FloatView destination) {
    TOLV_DYNAMIC_SHARED(float, sharedKernel);
    loadWeights(sharedKernel, kernel);
    convolvePixel<false>(texture, sharedKernel, source, kernel, destination);
}

// ---- launchers -------------------------------------------------------------------------------

void TransposeCuda(QuibDeviceImage<float> source, QuibDeviceImage<float> destination) {
    const dim3 block = blockShapeFor(TransposeCudaKernel);
    const dim3 grid = gridCovering(block, source.mWidth, source.mHeight);
    for (uint32_t z = 0; z < source.mDepth; ++z) {
        TOLV_LAUNCH(TransposeCudaKernel, grid, block)
        (viewOf(source.planes(z, 1)), viewOf(destination.planes(z, 1)));
        safeCudaDeviceSynchronize();
    }
}

QuibDeviceImage<float> HalfResizeCuda(QuibDeviceImage<float> source) {
    if (source.mWidth < 2 || source.mHeight < 2) return QuibDeviceImage<float>();
    QuibDeviceImage<float> output(source.mWidth / 2, source.mHeight / 2, source.mDepth,
                                  source.mChannels, source.mUndefined, false);
    const dim3 block = blockShapeFor(HalfResizeCudaKernel);
    const dim3 grid = gridCovering(block, output.mWidth, output.mHeight);
    for (uint32_t z = 0; z < source.mDepth; ++z) {
        TOLV_LAUNCH(HalfResizeCudaKernel, grid, block)
        (viewOf(source.planes(z, 1)), viewOf(output.planes(z, 1)));
        safeCudaDeviceSynchronize();
    }
    return output;
}

void ScaleCuda(QuibDeviceImage<float> image, float offset, float factor) {
    const dim3 block = blockShapeFor(ScaleKernel);
    const dim3 grid = gridCovering(block, image.mWidth, image.mHeight);
    for (uint32_t z = 0; z < image.mDepth; ++z) {
        TOLV_LAUNCH(ScaleKernel, grid, block)(viewOf(image.planes(z, 1)), offset, factor);
        safeCudaDeviceSynchronize();
    }
}

void SetConstantCuda(QuibDeviceImage<float> image, float value) {
    const dim3 block = blockShapeFor(SetConstantCudaKernel);
    const dim3 grid = gridCovering(block, image.mWidth, image.mHeight);
    for (uint32_t z = 0; z < image.mDepth; ++z) {
        TOLV_LAUNCH(SetConstantCudaKernel, grid, block)(viewOf(image.planes(z, 1)), value);
        safeCudaDeviceSynchronize();
    }
}

void ConvoluteCuda(QuibDeviceImage<float> source, QuibDeviceImage<float> kernel,
                   QuibDeviceImage<float>& destination, bool checkUndefined) {
    if (destination.mWidth != source.mWidth || destination.mHeight != source.mHeight ||
        destination.mDepth != source.mDepth || destination.mChannels != source.mChannels)
        destination = QuibDeviceImage<float>(source.mWidth, source.mHeight, source.mDepth,
                                             source.mChannels, -1.0f, true);
    destination.mUndefined = source.mUndefined;
    SetConstantCuda(destination, source.mUndefined);
    if (source.mDepth == 0 || source.mChannels == 0 || kernel.isEmpty()) return;
    // Texture memory needs aligned planes: a linear source is read through a pitched copy.
    const QuibDeviceImage<float> readable = textureReadyCopy(source);
    const size_t sharedBytes = size_t(kernel.mWidth) * kernel.mHeight * sizeof(float);
    const dim3 block = checkUndefined ? blockShapeFor(ConvoluteCudaKernel)
                                      : blockShapeFor(ConvoluteNoUndetCudaKernel);
    const dim3 grid = gridCovering(block, source.mWidth, source.mHeight);
    for (uint32_t z = 0; z < source.mDepth; ++z) {
        const QuibDeviceImage<float> plane = readable.planes(z, 1);
        const TextureObject texture = TextureObject::pitch2D(
            plane.mData, size_t(plane.mWidth) * plane.mChannels, plane.mHeight, plane.mPitch);
        const FloatView out = viewOf(destination.planes(z, 1));
        if (checkUndefined) {
            TOLV_LAUNCH_SHARED(ConvoluteCudaKernel, grid, block, sharedBytes)
            (texture.handle(), viewOf(plane), viewOf(kernel), out);
        } else {
            TOLV_LAUNCH_SHARED(ConvoluteNoUndetCudaKernel, grid, block, sharedBytes)
            (texture.handle(), viewOf(plane), viewOf(kernel), out);
        }
        safeCudaDeviceSynchronize();
    }
}
