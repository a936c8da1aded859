/*
 * Allocates and frees raw device memory, turning a refused allocation into an exception that
 * states how much was asked for and how much was free. Both allocators check the runtime's error
 * quietly first, then hand a failure to one function that builds the message.
 */
#include "quibcuda/deviceimage/devicememory.h"

#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/nvml/nvmlutils.h"

#include "platform/cudart/cudart.h"

#include <cstdint>
#include <stdexcept>

namespace {

// Free memory of the current device in bytes (whole KiB), 0 when nothing can tell.
uint64_t currentDeviceFreeBytes() {
    const int device = getCurrentCudaDevice();
    NvmlUtils::instance();
    int freeKb = 0;
    if (NvmlUtils::getMemoryInfo(device, &freeKb, nullptr, false)) return uint64_t(freeKb) * 1024;
    const int previous = getCurrentCudaDevice();
    size_t freeBytes = 0;
    size_t totalBytes = 0;
    uint64_t result = 0;
    // Dividing and multiplying back drops the part below a whole KiB, matching the unit of the
    // NVML answer: 10000 bytes become 9216.
    if (setCudaDevice(device) && cudaMemGetInfo(&freeBytes, &totalBytes) == cudaSuccess)
        result = uint64_t(freeBytes) / 1024 * 1024;
    (void)cudaGetLastError();
    setCudaDevice(previous);
    return result;
}

[[noreturn]] void throwAllocationFailure(cudaError_t error, uint64_t requested) {
    const std::string text = cudaGetErrorString(error);
    throw device_memory_exception(text + " (device alloc failed) [" + std::to_string(requested) +
                                  "] [" + std::to_string(currentDeviceFreeBytes()) + "]");
}

}  // namespace

void* allocateDeviceBuffer(size_t bytes) {
    void* pointer = nullptr;
    const cudaError_t error = cudaMalloc(&pointer, bytes);
    try {
        // Clears the runtime's error before the free memory is queried; its plain exception is
        // replaced by one carrying the sizes.
        checkCudaError(error, false);
    } catch (const std::runtime_error&) {
        throwAllocationFailure(error, bytes);
    }
    return pointer;
}

void* allocateDeviceBufferPitched(size_t rowBytes, size_t rows, size_t* pitch) {
    void* pointer = nullptr;
    const cudaError_t error = cudaMallocPitch(&pointer, pitch, rowBytes, rows);
    try {
        checkCudaError(error, false);
    } catch (const std::runtime_error&) {
        throwAllocationFailure(error, uint64_t(rowBytes) * rows);
    }
    return pointer;
}

void deviceFree(void* pointer) {
    // A failed cudaFree is dropped and not thrown, which matters because the destructor of
    // QuibDeviceImage gets here through release.
    if (pointer) (void)cudaFree(pointer);
}

void throwDeviceCopyError(cudaError_t error) {
    checkCudaError(error, true);
    throw std::runtime_error(cudaGetErrorString(error));  // not reached: error is a failure
}
