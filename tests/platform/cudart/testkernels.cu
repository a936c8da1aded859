#include "platform/cudart/devicecode.h"

#include "testkernels.h"

__global__ void BlockSumsKernel(const int* values, int* sums) {
    __shared__ int partial[256];
    const unsigned t = threadIdx.x;
    partial[t] = values[blockIdx.x * blockDim.x + t];
    __syncthreads();
    // Tree reduction: every level needs all writes of the level before it.
    for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2) {
        if (t < stride) partial[t] += partial[t + stride];
        __syncthreads();
    }
    if (t == 0) sums[blockIdx.x] = partial[0];
}

__global__ void AddOneKernel(float* data, int n) {
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i < n) data[i] += 1.0f;
}

__global__ void ReportArchKernel(int* arch) {
    *arch = TOLV_DEVICE_ARCH;
}

cudaError_t launchBlockSums(const int* values, int* sums, unsigned blocks, unsigned blockSize) {
    TOLV_LAUNCH(BlockSumsKernel, blocks, blockSize)(values, sums);
    return cudaGetLastError();
}

cudaError_t launchAddOne(float* data, int n, unsigned blocks, unsigned blockSize) {
    TOLV_LAUNCH(AddOneKernel, blocks, blockSize)(data, n);
    return cudaGetLastError();
}

cudaError_t launchReportArch(int* arch) {
    TOLV_LAUNCH(ReportArchKernel, 1, 1)(arch);
    return cudaGetLastError();
}
