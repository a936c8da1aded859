/*
 * Wraps the CUDA runtime so that a failed call becomes either an exception or a harmless default.
 * The memory and synchronise wrappers pass an error code to checkCudaError, which logs the device
 * state and throws. For reporting, selectCudaDevices parses the list and calls logCudaDevice,
 * which gathers properties, memory and the probed architecture before writing its lines. The
 * current device is state shared by code on the calling thread, so functions that switch it to ask
 * about another device ask for the previous one again afterwards.
 */
#include "quibcuda/cuda/cudautils.h"

#include "quibcuda/cuda/cudadevicestate.h"
#include "quibcuda/cuda/runtimecapabilitieskernel.h"
#include "quibcuda/nvml/nvmlutils.h"

#include "tolvcore/utils/log.h"

#include <mutex>
#include <sstream>
#include <stdexcept>

namespace {

// Free and total memory of the device in MiB: NVML first, else the runtime on that device.
void deviceMemoryMb(int device, int* freeMb, int* totalMb) {
    NvmlUtils::instance();
    if (NvmlUtils::getMemoryInfo(device, freeMb, totalMb, true)) return;
    *freeMb = 0;
    *totalMb = 0;
    // cudaMemGetInfo answers for the current device only, so the caller's device is remembered
    // here and requested again after the query.
    const int previous = getCurrentCudaDevice();
    size_t freeBytes = 0;
    size_t totalBytes = 0;
    if (setCudaDevice(device) && cudaMemGetInfo(&freeBytes, &totalBytes) == cudaSuccess) {
        *freeMb = int(freeBytes / 1048576);
        *totalMb = int(totalBytes / 1048576);
    }
    setCudaDevice(previous);
}

// "major.minor" of a runtime or driver version number (10020 gives 10.2).
std::string versionText(int v) {
    return std::to_string(v / 1000) + "." + std::to_string((v % 100) / 10);
}

// Says once per process that this build has no CUDA runtime of its own.
void noteCpuOnlyBuild() {
#if !defined(TOLV_CUDA_RUNTIME)
    static std::once_flag once;
    std::call_once(once, [] {
        if (getCudaDeviceCount() == 0)
            TOLV_LOG(0, "This build has no CUDA support: computation runs on the CPU only.");
    });
#endif
}

}  // namespace

void checkCudaError(cudaError_t error, bool verbose) {
    if (error == cudaSuccess) return;
    (void)cudaGetLastError();
    // The text comes from the argument and is copied here, so neither clearing the last error nor
    // the queries below can change what is thrown.
    const std::string text = cudaGetErrorString(error);
    int device = -1;
    if (verbose && cudaGetDevice(&device) == cudaSuccess && device != -1) {
        NvmlUtils::instance();
        const std::string state = CudaDeviceState(device).text();
        TOLV_LOG(0, state);
    }
    if (verbose) TOLV_LOG(0, "*** ERROR *** (" << text << ")");
    throw std::runtime_error(text);
}

void safeCudaFree(void* pointer) {
    checkCudaError(cudaFree(pointer), true);
}

void* safeCudaMalloc(size_t bytes) {
    void* pointer = nullptr;
    checkCudaError(cudaMalloc(&pointer, bytes), true);
    return pointer;
}

void safeCudaMemcpyToHost(void* destination, const void* source, size_t bytes) {
    checkCudaError(cudaMemcpy(destination, source, bytes, cudaMemcpyDeviceToHost), true);
}

void safeCudaMemcpyToDevice(void* destination, const void* source, size_t bytes) {
    checkCudaError(cudaMemcpy(destination, source, bytes, cudaMemcpyHostToDevice), true);
}

void safeCudaDeviceSynchronize() {
    (void)cudaDeviceSynchronize();
    // The last error also covers failures recorded before the wait, such as a refused kernel
    // launch, which the wait's own result need not show.
    checkCudaError(cudaGetLastError(), true);
}

int getCurrentCudaDevice() {
    int device = -1;
    return cudaGetDevice(&device) == cudaSuccess ? device : -1;
}

int getCudaDeviceCount() {
    // Without a driver the runtime leaves the output untouched: test the result.
    int count = 0;
    return cudaGetDeviceCount(&count) == cudaSuccess ? count : 0;
}

bool setCudaDevice(int device) {
    // Without a driver the count is 0, so every ordinal is refused here before the runtime is
    // asked to switch.
    if (device < 0 || device > getCudaDeviceCount() - 1) return false;
    if (getCurrentCudaDevice() == device) return true;
    return cudaSetDevice(device) == cudaSuccess;
}

int queryRuntimeCapabilities() {
    int r = 0;
    int* buffer = nullptr;
    // Without a buffer there is nothing to launch; the failed allocation's error is cleared
    // so the next launcher does not report it as its own.
    if (cudaMalloc(&buffer, sizeof(int)) != cudaSuccess) {
        (void)cudaGetLastError();
        return 0;
    }
    // A failed upload or launch ends the chain with r still 0; only a failed download needs the
    // reset, since r may then be unreliable.
    if (cudaMemcpy(buffer, &r, sizeof(int), cudaMemcpyHostToDevice) == cudaSuccess &&
        launchRuntimeCapabilitiesKernel(buffer) == cudaSuccess &&
        cudaMemcpy(&r, buffer, sizeof(int), cudaMemcpyDeviceToHost) != cudaSuccess)
        r = 0;
    (void)cudaFree(buffer);
    (void)cudaGetLastError();
    return r;
}

void logCudaDevice(int device) {
    const int count = getCudaDeviceCount();
    cudaDeviceProp prop{};
    const bool known =
        device >= 0 && device < count && cudaGetDeviceProperties(&prop, device) == cudaSuccess;
    // A failed query may leave prop partly written; clearing it makes the limits below print as
    // zeros.
    if (!known) prop = cudaDeviceProp{};
    int runtime = 0;
    if (cudaRuntimeGetVersion(&runtime) != cudaSuccess) runtime = 0;
    int driver = 0;
    if (cudaDriverGetVersion(&driver) != cudaSuccess) driver = 0;
    int freeMb = 0;
    int totalMb = 0;
    deviceMemoryMb(device, &freeMb, &totalMb);

    const int previous = getCurrentCudaDevice();
    // The probe reports on the current device, so it runs only after a successful switch; a result
    // of 0 later prints as 0.0.
    const int r = setCudaDevice(device) ? queryRuntimeCapabilities() : 0;
    setCudaDevice(previous);

    // Ordinals are shown from 1: device 0 of 2 logs 1/2.
    TOLV_LOG(0, "CUDA device : " << device + 1 << "/" << count);
    TOLV_LOG(0, "CUDA device name : " << (known ? std::string(prop.name) : "unknown"));
    TOLV_LOG(0, "CUDA runtime version : " << versionText(runtime));
    TOLV_LOG(0, "CUDA driver version : " << versionText(driver));
    TOLV_LOG(0, "CUDA free memory : " << freeMb);
    TOLV_LOG(0, "CUDA total memory : " << totalMb);
    TOLV_LOG(0, "CUDA blocks properties : " << prop.maxGridSize[0] << "x" << prop.maxGridSize[1]
                                            << "x" << prop.maxGridSize[2]);
    TOLV_LOG(0, "CUDA threads properties : "
                    << prop.maxThreadsDim[0] << "x" << prop.maxThreadsDim[1] << "x"
                    << prop.maxThreadsDim[2] << " (max " << prop.maxThreadsPerBlock << ")");
    TOLV_LOG(0, "CUDA capabilities : " << prop.major << "." << prop.minor);
    TOLV_LOG(0, "CUDA runtime capabilities : " << (r < 100 ? 0 : r / 100) << "."
                                               << (r < 100 ? 0 : r % 100));
}

// The list is split at whitespace, and tokens without a leading integer or with an ordinal outside
// 0 to count - 1 are dropped silently. With two devices, "1 x 5 0" logs device 1, then device 0; a
// repeated ordinal is logged again.
void selectCudaDevices(const std::string& deviceList) {
    noteCpuOnlyBuild();
    const int count = getCudaDeviceCount();
    std::istringstream tokens(deviceList);
    std::string token;
    bool any = false;
    while (tokens >> token) {
        int device = 0;
        try {
            device = std::stoi(token);
        } catch (const std::exception&) {
            continue;
        }
        if (device < 0 || device >= count) continue;
        if (!any) TOLV_LOG(0, "Selected CUDA device(s): ");
        any = true;
        logCudaDevice(device);
    }
    if (!any) TOLV_LOG(0, "No CUDA device selected. Computation will run on CPU.");
}
