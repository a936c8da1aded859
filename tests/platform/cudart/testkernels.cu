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

// Threads past n return before the barrier; the others still meet there. Reverses each
// block's part of the input through shared memory; blocks of at most 256 threads.
__global__ void ReverseInBlockKernel(const int* in, int* out, int n) {
    __shared__ int tile[256];
    const int i = int(blockIdx.x * blockDim.x + threadIdx.x);
    if (i >= n) return;
    tile[threadIdx.x] = in[i];
    __syncthreads();
    const int first = int(blockIdx.x * blockDim.x);
    const int valid = n - first < int(blockDim.x) ? n - first : int(blockDim.x);
    out[i] = tile[valid - 1 - int(threadIdx.x)];  // written by another thread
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

cudaError_t launchReverseInBlocks(const int* in, int* out, int n, unsigned blocks,
                                  unsigned blockSize) {
    TOLV_LAUNCH(ReverseInBlockKernel, blocks, blockSize)(in, out, n);
    return cudaGetLastError();
}

cudaError_t launchReportArch(int* arch) {
    TOLV_LAUNCH(ReportArchKernel, 1, 1)(arch);
    return cudaGetLastError();
}

__global__ void TextureReadKernel(cudaTextureObject_t texture, const float* xy, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = tex2D<float>(texture, xy[2 * i], xy[2 * i + 1]);
}

__global__ void TextureFetchKernel(cudaTextureObject_t texture, int first, float* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = tex1Dfetch<float>(texture, first + i);
}

__global__ void AtomicCountKernel(float* sum) {
    atomicAdd(sum, 1.0f);
}

cudaError_t launchTextureReads(cudaTextureObject_t texture, const float* xy, float* out, int n) {
    TOLV_LAUNCH(TextureReadKernel, 1, 1)(texture, xy, out, n);
    return cudaGetLastError();
}

cudaError_t launchTextureFetches(cudaTextureObject_t texture, int first, float* out, int n) {
    TOLV_LAUNCH(TextureFetchKernel, 1, 1)(texture, first, out, n);
    return cudaGetLastError();
}

cudaError_t launchAtomicCount(float* sum, unsigned blocks, unsigned blockSize) {
    TOLV_LAUNCH(AtomicCountKernel, blocks, blockSize)(sum);
    return cudaGetLastError();
}

__global__ void UnsyncedBlockSumsKernel(const int* values, int* sums) {
    __shared__ int partial[256];
    const unsigned t = threadIdx.x;
    partial[t] = values[blockIdx.x * blockDim.x + t];
    __syncthreads();
    for (unsigned stride = blockDim.x / 2; stride > 0; stride /= 2)
        if (t < stride) partial[t] += partial[t + stride];  // no barrier between the steps
    if (t == 0) sums[blockIdx.x] = partial[0];
}

cudaError_t launchBlockSumsWithoutBarriers(const int* values, int* sums, unsigned blocks,
                                           unsigned blockSize) {
    TOLV_LAUNCH(UnsyncedBlockSumsKernel, blocks, blockSize)(values, sums);
    return cudaGetLastError();
}

__global__ void MirrorThroughSharedKernel(int* out, unsigned written) {
    __shared__ int tile[256];
    const unsigned t = threadIdx.x;
    const unsigned i = blockIdx.x * blockDim.x + t;
    if (t < written) tile[t] = int(i);
    __syncthreads();
    out[i] = tile[blockDim.x - 1 - t];
}

cudaError_t launchMirrorThroughShared(int* out, unsigned written, unsigned blocks,
                                      unsigned blockSize) {
    TOLV_LAUNCH(MirrorThroughSharedKernel, blocks, blockSize)(out, written);
    return cudaGetLastError();
}

__global__ void PlainCountKernel(float* sum) {
    *sum += 1.0f;
}

cudaError_t launchPlainCount(float* sum, unsigned blocks, unsigned blockSize) {
    TOLV_LAUNCH(PlainCountKernel, blocks, blockSize)(sum);
    return cudaGetLastError();
}

__global__ void DivergentBarrierKernel(int* out) {
    __shared__ int tile[256];
    const unsigned t = threadIdx.x;
    if (t % 2 == 0) {
        tile[t] = 1;
        __syncthreads();
    } else {
        __syncthreads();
        tile[t] = 2;
    }
    __syncthreads();
    out[t] = tile[t ^ 1u];
}

cudaError_t launchDivergentBarrier(int* out, unsigned blockSize) {
    TOLV_LAUNCH(DivergentBarrierKernel, 1, blockSize)(out);
    return cudaGetLastError();
}

__global__ void ChainAcrossBlocksKernel(int* out) {
    if (threadIdx.x != 0) return;
    const unsigned b = blockIdx.x;
    out[b] = b == 0 ? 1 : out[b - 1] + 1;
}

cudaError_t launchChainAcrossBlocks(int* out, unsigned blocks, unsigned blockSize) {
    TOLV_LAUNCH(ChainAcrossBlocksKernel, blocks, blockSize)(out);
    return cudaGetLastError();
}
