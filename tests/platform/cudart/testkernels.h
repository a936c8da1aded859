#pragma once

#include "platform/cudart/cudart.h"

// Small kernels that exercise the simulator's execution model; the sources compile with nvcc
// too. Each launcher returns the launch's error (cudaGetLastError).

// sums[b] = sum of values[b * blockSize .. (b + 1) * blockSize) through shared memory and
// __syncthreads; blockSize at most 256.
cudaError_t launchBlockSums(const int* values, int* sums, unsigned blocks, unsigned blockSize);
// data[i] += 1 for i < n, one thread per element.
cudaError_t launchAddOne(float* data, int n, unsigned blocks, unsigned blockSize);
// Reverses each block's part of in[0, n) into out; threads past n return at once.
cudaError_t launchReverseInBlocks(const int* in, int* out, int n, unsigned blocks,
                                  unsigned blockSize);
// *arch = the running device code's architecture.
cudaError_t launchReportArch(int* arch);
// out[i] = tex2D(texture, xy[2i], xy[2i + 1]) for i < n, one thread.
cudaError_t launchTextureReads(cudaTextureObject_t texture, const float* xy, float* out, int n);
// out[i] = tex1Dfetch(texture, first + i) for i < n, one thread.
cudaError_t launchTextureFetches(cudaTextureObject_t texture, int first, float* out, int n);
// *sum += 1 by every thread of blocks x blockSize, with atomicAdd.
cudaError_t launchAtomicCount(float* sum, unsigned blocks, unsigned blockSize);
// The block sums of launchBlockSums with the barriers left out between the reduction steps
// (the warp-synchronous shortcut that races on current GPUs).
cudaError_t launchBlockSumsWithoutBarriers(const int* values, int* sums, unsigned blocks,
                                           unsigned blockSize);

// Kernels with the faults that only concurrent threads and blocks show; each launcher returns
// the launch's error.
// The first `written` threads of each block write their shared slot (their global index),
// then every thread reads its mirror slot into out; blockSize at most 256.
cudaError_t launchMirrorThroughShared(int* out, unsigned written, unsigned blocks,
                                      unsigned blockSize);
// *sum += 1 by every thread of blocks x blockSize, a plain read, add and write.
cudaError_t launchPlainCount(float* sum, unsigned blocks, unsigned blockSize);
// Even threads meet one __syncthreads(), odd threads another.
cudaError_t launchDivergentBarrier(int* out, unsigned blockSize);
// out[0] = 1 and out[b] = out[b - 1] + 1: each block reads what the block before it wrote.
cudaError_t launchChainAcrossBlocks(int* out, unsigned blocks, unsigned blockSize);
