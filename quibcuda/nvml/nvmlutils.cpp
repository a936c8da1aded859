/*
 * Answers questions about live device state by calling NVML entry points under one process-wide
 * mutex. instance() must run first; until then, and after reset() or a failed start, queries
 * return false. Each query locks, zeroes its outputs and passes a lambda to withDevice, which
 * turns the CUDA ordinal into an NVML handle. The lambda then looks up its entry point by name,
 * calls it and converts the result.
 */
#include "quibcuda/nvml/nvmlutils.h"

#include "quibcuda/nvml/nvmlutilsimpl.h"

#include "platform/cudart/cudart.h"

#include <memory>

std::mutex nvmlMutex;

namespace {

// Owns the instance, while gCurrent is a plain pointer to the same object; the two are set and
// cleared together under the mutex.
std::shared_ptr<NvmlUtilsImpl> gInstance;  // guarded by nvmlMutex
NvmlUtilsImpl* gCurrent = nullptr;         // guarded by nvmlMutex; what the queries read

// Runs one query: outputs already zeroed; the device's handle found; the caller holds
// nvmlMutex.
template <class Query>
bool withDevice(int cudaDevice, Query query) {
    // After a failed start the instance exists but holds no library, so both conditions are
    // needed.
    if (!gCurrent || !gCurrent->isLoaded()) return false;
    // The CUDA device count bounds both the accepted ordinals and the NVML indices searched for a
    // match.
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) return false;
    Nvml::Device handle = nullptr;
    if (!gCurrent->getDeviceHandle(cudaDevice, &handle, count)) return false;
    return query(*gCurrent, handle);
}

}  // namespace

void NvmlUtils::instance() {
    std::lock_guard<std::mutex> lock(nvmlMutex);
    if (gCurrent) return;
    gInstance = std::make_shared<NvmlUtilsImpl>();
    gCurrent = gInstance.get();
    gCurrent->init();  // a failure leaves an instance without a library, for good
}

// Takes no lock itself: the caller already holds nvmlMutex, and a std::mutex must not be locked
// twice by one thread.
NvmlUtilsImpl* NvmlUtils::current() {
    return gCurrent;
}

void NvmlUtils::reset() {
    std::shared_ptr<NvmlUtilsImpl> old;
    {
        std::lock_guard<std::mutex> lock(nvmlMutex);
        // The swap moves ownership into the local, so the mutex covers only the pointer exchange.
        // Queries that lock afterwards find gCurrent null and return false.
        old.swap(gInstance);
        gCurrent = nullptr;
    }
    old.reset();  // shuts down outside the mutex, as at process exit
}

bool NvmlUtils::getFanSpeed(int device, float* percent) {
    std::lock_guard<std::mutex> lock(nvmlMutex);
    // Zeroing comes before any step that can fail, so a false return leaves 0 and not an old
    // reading. A null output is accepted; the return value then only tells whether the reading is
    // available.
    if (percent) *percent = 0.0f;
    return withDevice(device, [&](const NvmlUtilsImpl& nvml, Nvml::Device handle) {
        auto fn = reinterpret_cast<Nvml::GetFanSpeedFn>(nvml.symbol("nvmlDeviceGetFanSpeed"));
        unsigned int value = 0;
        // The symbol is null when the loaded library lacks this entry point, which counts as an
        // unavailable value.
        if (!fn || fn(handle, &value) != Nvml::kSuccess) return false;
        if (percent) *percent = float(value);
        return true;
    });
}

bool NvmlUtils::getTemperature(int device, float* celsius) {
    std::lock_guard<std::mutex> lock(nvmlMutex);
    if (celsius) *celsius = 0.0f;
    return withDevice(device, [&](const NvmlUtilsImpl& nvml, Nvml::Device handle) {
        auto fn = reinterpret_cast<Nvml::GetTemperatureFn>(nvml.symbol("nvmlDeviceGetTemperature"));
        unsigned int value = 0;
        // The sensor argument is fixed to the GPU sensor, and NVML's whole degrees are widened to
        // float.
        if (!fn || fn(handle, Nvml::kTemperatureGpu, &value) != Nvml::kSuccess) return false;
        if (celsius) *celsius = float(value);
        return true;
    });
}

bool NvmlUtils::getTemperatureThreshold(int device, int kind, float* celsius) {
    std::lock_guard<std::mutex> lock(nvmlMutex);
    if (celsius) *celsius = 0.0f;
    return withDevice(device, [&](const NvmlUtilsImpl& nvml, Nvml::Device handle) {
        auto fn = reinterpret_cast<Nvml::GetTemperatureThresholdFn>(
            nvml.symbol("nvmlDeviceGetTemperatureThreshold"));
        unsigned int value = 0;
        // kind goes to NVML unchanged; the 0 and 1 that callers pass equal kThresholdShutdown and
        // kThresholdSlowdown.
        if (!fn || fn(handle, kind, &value) != Nvml::kSuccess) return false;
        if (celsius) *celsius = float(value);
        return true;
    });
}

bool NvmlUtils::getUtilizationRates(int device, float* percent) {
    std::lock_guard<std::mutex> lock(nvmlMutex);
    if (percent) *percent = 0.0f;
    return withDevice(device, [&](const NvmlUtilsImpl& nvml, Nvml::Device handle) {
        auto fn = reinterpret_cast<Nvml::GetUtilizationRatesFn>(
            nvml.symbol("nvmlDeviceGetUtilizationRates"));
        Nvml::Utilization value{};
        if (!fn || fn(handle, &value) != Nvml::kSuccess) return false;
        // NVML fills in two rates, and only the GPU one is passed on; the memory rate is dropped.
        if (percent) *percent = float(value.gpu);
        return true;
    });
}

bool NvmlUtils::getMemoryInfo(int device, int* freeMemory, int* totalMemory, bool inMegabytes) {
    std::lock_guard<std::mutex> lock(nvmlMutex);
    if (freeMemory) *freeMemory = 0;
    if (totalMemory) *totalMemory = 0;
    return withDevice(device, [&](const NvmlUtilsImpl& nvml, Nvml::Device handle) {
        auto fn = reinterpret_cast<Nvml::GetMemoryInfoFn>(nvml.symbol("nvmlDeviceGetMemoryInfo"));
        Nvml::Memory value{};
        if (!fn || fn(handle, &value) != Nvml::kSuccess) return false;
        // NVML reports bytes, and the division below rounds down: 8589934592 bytes become 8192 in
        // MiB or 8388608 in KiB.
        const unsigned long long unit = inMegabytes ? 1048576ull : 1024ull;
        if (freeMemory) *freeMemory = int(value.free / unit);
        if (totalMemory) *totalMemory = int(value.total / unit);
        return true;
    });
}
