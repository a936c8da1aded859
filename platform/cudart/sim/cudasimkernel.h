#pragma once

// Device-code shim for kernels compiled by the host compiler against the simulator. A launch
// runs the threads of a block interleaved (they hand over at __syncthreads() and at random
// points between, down to the loads and stores in sources given to tolv_sim_kernel_sources),
// the blocks one after another in a shuffled order, and launches are serialised over the
// process, which lets __shared__ arrays be statics: the linker gathers them in one section,
// which the simulator poisons before every block.

#include "platform/cudart/sim/cudasim.h"
#include "platform/cudart/sim/cudasimruntime.h"

#include <functional>
#include <array>
#include <tuple>
#include <type_traits>
#include <utility>

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline
#define __shared__ static __attribute__((section("tolv_sim_shared")))

// A barrier for the threads of a block. Its place in the source names it: threads of a block
// that wait at different __syncthreads() fail the launch (a device would hang or mix them).
#define __syncthreads() ::CudaSim::syncThreads(__FILE__, __LINE__)

// Atomic float addition on device memory (a compare-and-swap loop on the host).
float atomicAdd(float* address, float value);

namespace CudaSim {

void syncThreads(const char* file, int line);

// The running kernel thread's indexes and the launch's sizes.
const uint3& threadIndex();
const uint3& blockIndex();
const uint3& blockSize();
const uint3& gridSize();

// Runs body once per thread of the grid on the calling thread's current device, or records
// the launch error as the runtime would (see cudaGetLastError). pointers are the kernel's
// pointer parameters: each must be null or point into device memory.
void launchKernel(const char* name, dim3 grid, dim3 block, const std::function<void()>& body,
                  size_t sharedBytes = 0, const void* const* pointers = nullptr,
                  size_t pointerCount = 0);

template <class T>
const void* pointerParameter(const T& parameter) {
    if constexpr (std::is_pointer_v<T>)
        return static_cast<const void*>(parameter);
    else
        return nullptr;
}
// The dynamic shared memory of the running launch (sharedBytes of TOLV_LAUNCH_SHARED).
void* dynamicSharedMemory();

template <class... P>
class KernelLauncher {
public:
    KernelLauncher(void (*kernel)(P...), const char* name, dim3 grid, dim3 block,
                   size_t sharedBytes)
        : mKernel(kernel), mName(name), mGrid(grid), mBlock(block), mSharedBytes(sharedBytes) {}

    template <class... A>
    void operator()(A&&... arguments) const {
        // Every thread gets its own copy of the parameters, as on the device.
        const std::tuple<P...> parameters(std::forward<A>(arguments)...);
        void (*kernel)(P...) = mKernel;
        const std::array<const void*, sizeof...(P)> pointers = std::apply(
            [](const auto&... p) {
                return std::array<const void*, sizeof...(P)>{pointerParameter(p)...};
            },
            parameters);
        launchKernel(
            mName, mGrid, mBlock,
            [kernel, &parameters] {
                std::tuple<P...> copy = parameters;
                std::apply(kernel, copy);
            },
            mSharedBytes, pointers.data(), pointers.size());
    }

private:
    void (*mKernel)(P...);
    const char* mName;
    dim3 mGrid;
    dim3 mBlock;
    size_t mSharedBytes;
};

template <class... P>
KernelLauncher<P...> makeKernelLauncher(void (*kernel)(P...), const char* name, dim3 grid,
                                        dim3 block, size_t sharedBytes = 0) {
    return KernelLauncher<P...>(kernel, name, grid, block, sharedBytes);
}

// Texture reads of the running kernel: element (x, y) of a two-dimensional texture (point
// filtered, coordinates clamped) and element i of a linear one (0 outside its range).
float textureRead2D(cudaTextureObject_t texture, float x, float y);
float4 textureFetch1D4(cudaTextureObject_t texture, int i);
float textureFetch1D(cudaTextureObject_t texture, int i);

template <class T>
struct TextureReader;
template <>
struct TextureReader<float> {
    static float read2D(cudaTextureObject_t t, float x, float y) { return textureRead2D(t, x, y); }
    static float fetch(cudaTextureObject_t t, int i) { return textureFetch1D(t, i); }
};
template <>
struct TextureReader<float4> {
    static float4 fetch(cudaTextureObject_t t, int i) { return textureFetch1D4(t, i); }
};

}  // namespace CudaSim

template <class T>
T tex2D(cudaTextureObject_t texture, float x, float y) {
    return CudaSim::TextureReader<T>::read2D(texture, x, y);
}
template <class T>
T tex1Dfetch(cudaTextureObject_t texture, int i) {
    return CudaSim::TextureReader<T>::fetch(texture, i);
}

#define TOLV_LAUNCH(kernel, grid, block) \
    ::CudaSim::makeKernelLauncher(kernel, #kernel, dim3(grid), dim3(block))
#define TOLV_LAUNCH_SHARED(kernel, grid, block, bytes) \
    ::CudaSim::makeKernelLauncher(kernel, #kernel, dim3(grid), dim3(block), size_t(bytes))
#define TOLV_DYNAMIC_SHARED(type, name) \
    type* const name = static_cast<type*>(::CudaSim::dynamicSharedMemory())
#define TOLV_DEVICE_ARCH (::CudaSim::deviceCodeArch())
#define threadIdx (::CudaSim::threadIndex())
#define blockIdx (::CudaSim::blockIndex())
#define blockDim (::CudaSim::blockSize())
#define gridDim (::CudaSim::gridSize())
