#pragma once

// Test control of the simulated CUDA runtime: how many devices there are and what they are
// like, and which calls fail. Until configure() is called (and again after reset()) the
// simulator behaves like a machine without a CUDA driver.

#include "platform/cudart/sim/cudasimruntime.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace CudaSim {

struct DeviceConfig {
    std::string name = "Simulated GPU";
    int major = 7;
    int minor = 5;
    size_t totalMemory = size_t(1) << 30;
    int maxThreadsPerBlock = 1024;
    int maxThreadsDim[3] = {1024, 1024, 64};
    int maxGridSize[3] = {2147483647, 65535, 65535};
    int multiProcessorCount = 4;
    int clockRate = 1590000;  // kHz, what cudaDevAttrClockRate reports
    int pciDomain = 0;
    int pciBus = -1;  // -1: the device ordinal + 1
    int pciDevice = 0;
    // What cudaOccupancyMaxPotentialBlockSize answers on this device.
    int occupancyBlockSize = 1024;
    int occupancyMinGridSize = 8;
    // The architecture the device code reports when it runs here (major * 100 + minor * 10);
    // 0 means the build holds no kernel image for the device: launches fail with
    // cudaErrorNoKernelImageForDevice.
    int codeArch = 750;
};

// No driver: every call returns cudaErrorInsufficientDriver. Forgets faults and counters;
// memory still allocated stays valid host memory but is no longer counted.
void reset();
// A driver with these devices (none: cudaGetDeviceCount returns cudaErrorNoDevice). Every
// thread's current device becomes 0 and its last error cudaSuccess.
void configure(const std::vector<DeviceConfig>& devices);
// The seed of the order in which launches run blocks and interleave the threads of a block;
// configure() sets the default seed, so a test sees the same order every run.
void setScheduleSeed(uint64_t seed);
// What cudaRuntimeGetVersion and cudaDriverGetVersion report (defaults 13000 and 13000).
void setVersions(int runtime, int driver);

// The allocation after `skip` further successful ones on the device fails once with the error.
void failAllocation(int device, int skip = 0, cudaError_t error = cudaErrorMemoryAllocation);
// The copy (cudaMemcpy, cudaMemcpy2D) after `skip` further successful ones on the device fails
// once with the error, copying nothing.
void failCopy(int device, int skip = 0, cudaError_t error = cudaErrorLaunchFailure);
// Every launch of the named kernel on the device (-1: any) fails with the error instead of
// running. A sticky error spoils the device: every later call on it returns the error.
void failKernel(const std::string& kernel, int device, cudaError_t error, bool sticky);
// The device can no longer be used: cudaSetDevice of it and every call on it return the error.
void failDevice(int device, cudaError_t error);

// Texture objects created and not yet destroyed.
int liveTextures();

// How many times the named kernel ran (any device) since configure().
int launchCount(const std::string& kernel);
// Bytes allocated and not yet freed on the device, and the number of live allocations.
size_t bytesInUse(int device);
size_t liveAllocations();

// For kernel code: the architecture of the device code on the device running the kernel.
int deviceCodeArch();

}  // namespace CudaSim
