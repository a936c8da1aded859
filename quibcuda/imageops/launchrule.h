#pragma once

// The launch shape of the image and feature kernels. The block comes from the occupancy
// calculator for the kernel on the calling thread's current device: (B / 32, 32) for its
// block size B; 1 x 1 when there is no valid current device, when the query fails, or when
// it answers fewer than 32 threads (a kernel that cannot run at all), so that the launch
// itself reports the problem. The grid covers width x height with at most one spare block
// in each direction.

#include "platform/cudart/cudart.h"
#include "quibcuda/cuda/cudautils.h"

#include <algorithm>
#include <cstdint>

// ((width + 1 + bx) / bx, (height + 1 + by) / by).
inline dim3 gridCovering(dim3 block, uint32_t width, uint32_t height) {
    return dim3((width + 1 + block.x) / block.x, (height + 1 + block.y) / block.y, 1);
}

// The square that gives n work items one thread each: side ceil(sqrt(n)) + 1.
uint32_t squareSideFor(uint64_t n);

template <class Kernel>
dim3 blockShapeFor(Kernel kernel) {
    const int device = getCurrentCudaDevice();
    if (device < 0 || device > getCudaDeviceCount() - 1) return dim3(1, 1, 1);
    int minGrid = 0;
    int block = 0;
    if (cudaOccupancyMaxPotentialBlockSize(&minGrid, &block, kernel, 0, 0) != cudaSuccess) {
        (void)cudaGetLastError();  // the query's own error; the launch reports its own
        return dim3(1, 1, 1);
    }
    if (block < 32) return dim3(1, 1, 1);
    return dim3(unsigned(std::min(block / 32, 1024)), 32, 1);
}
