#include "platform/cudart/devicecode.h"

#include "quibcuda/cuda/runtimecapabilitieskernel.h"

// Built for sm_75 with compute_75 code that newer GPUs compile at load, so a newer device
// reports 750 too.
__global__ void RuntimeCapabilitiesCudaKernel(int* result) {
    if (threadIdx.x == 0 && blockIdx.x == 0) *result = TOLV_DEVICE_ARCH;
}

cudaError_t launchRuntimeCapabilitiesKernel(int* buffer) {
    TOLV_LAUNCH(RuntimeCapabilitiesCudaKernel, 1, 1)(buffer);
    return cudaGetLastError();
}
