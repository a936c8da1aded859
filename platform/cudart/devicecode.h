#pragma once

// Include this first in a kernel source (.cu). The same source builds with nvcc for the GPU
// and with the host compiler against the simulator, which runs every thread of a block as a
// host thread so that __syncthreads() is a real barrier.
//
//   TOLV_LAUNCH(kernel, grid, block)(arguments...);   // in place of kernel<<<grid, block>>>
//   TOLV_LAUNCH_SHARED(kernel, grid, block, bytes)(arguments...);  // <<<grid, block, bytes>>>
//   TOLV_DYNAMIC_SHARED(float, name);                 // in a kernel: its dynamic shared array
//   TOLV_DEVICE_ARCH                                  // architecture of the running device code

#if defined(__CUDACC__)
#include <cuda_runtime.h>
#define TOLV_LAUNCH(kernel, grid, block) kernel<<<(grid), (block)>>>
#define TOLV_LAUNCH_SHARED(kernel, grid, block, bytes) kernel<<<(grid), (block), (bytes)>>>
#define TOLV_DYNAMIC_SHARED(type, name) extern __shared__ type name[]
#if defined(__CUDA_ARCH__)
#define TOLV_DEVICE_ARCH __CUDA_ARCH__
#else
#define TOLV_DEVICE_ARCH 0
#endif
#else
#include "platform/cudart/sim/cudasimkernel.h"
#endif
