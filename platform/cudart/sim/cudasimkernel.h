#pragma once

// Device-code shim for kernels compiled by the host compiler against the simulator. A launch
// runs one host thread per thread of a block, so __syncthreads() is a real barrier; those
// threads take the blocks one after another, and launches are serialised over the process,
// which lets __shared__ arrays be plain statics.

#include "platform/cudart/sim/cudasim.h"
#include "platform/cudart/sim/cudasimruntime.h"

#include <functional>
#include <tuple>
#include <utility>

#define __global__
#define __device__
#define __host__
#define __forceinline__ inline
#define __shared__ static

void __syncthreads();

namespace CudaSim {

// The running kernel thread's indexes and the launch's sizes.
const uint3& threadIndex();
const uint3& blockIndex();
const uint3& blockSize();
const uint3& gridSize();

// Runs body once per thread of the grid on the calling thread's current device, or records
// the launch error as the runtime would (see cudaGetLastError).
void launchKernel(const char* name, dim3 grid, dim3 block, const std::function<void()>& body);

template <class... P>
class KernelLauncher {
public:
    KernelLauncher(void (*kernel)(P...), const char* name, dim3 grid, dim3 block)
        : mKernel(kernel), mName(name), mGrid(grid), mBlock(block) {}

    template <class... A>
    void operator()(A&&... arguments) const {
        // Every thread gets its own copy of the parameters, as on the device.
        const std::tuple<P...> parameters(std::forward<A>(arguments)...);
        void (*kernel)(P...) = mKernel;
        launchKernel(mName, mGrid, mBlock, [kernel, &parameters] {
            std::tuple<P...> copy = parameters;
            std::apply(kernel, copy);
        });
    }

private:
    void (*mKernel)(P...);
    const char* mName;
    dim3 mGrid;
    dim3 mBlock;
};

template <class... P>
KernelLauncher<P...> makeKernelLauncher(void (*kernel)(P...), const char* name, dim3 grid,
                                        dim3 block) {
    return KernelLauncher<P...>(kernel, name, grid, block);
}

}  // namespace CudaSim

#define TOLV_LAUNCH(kernel, grid, block) \
    ::CudaSim::makeKernelLauncher(kernel, #kernel, dim3(grid), dim3(block))
#define TOLV_DEVICE_ARCH (::CudaSim::deviceCodeArch())
#define threadIdx (::CudaSim::threadIndex())
#define blockIdx (::CudaSim::blockIndex())
#define blockDim (::CudaSim::blockSize())
#define gridDim (::CudaSim::gridSize())
