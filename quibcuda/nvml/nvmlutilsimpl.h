#pragma once

#include "quibcuda/nvml/nvmltypes.h"

#include <string>

// The loaded NVML library. One instance per process, created by NvmlUtils::instance and
// used only while nvmlMutex is held.
class NvmlUtilsImpl {
public:
    NvmlUtilsImpl() = default;
    ~NvmlUtilsImpl();  // "nvmlShutdown", then unloads
    NvmlUtilsImpl(const NvmlUtilsImpl&) = delete;
    NvmlUtilsImpl& operator=(const NvmlUtilsImpl&) = delete;

    // loadLibrary, then "nvmlInit"; logs and unloads when NVML is there but will not start.
    bool init();
    // Loads "libnvidia-ml.so.1" (or the file named by setLibraryPath) into the handle.
    bool loadLibrary();
    bool isLoaded() const { return mModule != nullptr; }

    // An entry point by name, looked up at every use; null when missing or not loaded.
    void* symbol(const char* name) const;

    // The NVML device of a CUDA device, matched by PCI domain, bus and device number among
    // the first cudaCount NVML indices. The caller holds nvmlMutex.
    bool getDeviceHandle(int cudaDevice, Nvml::Device* handle, int cudaCount) const;

    // The library file loaded by instances created from now on (tests load a fake); empty
    // restores the system's NVML.
    static void setLibraryPath(const std::string& path);

private:
    void unload();

    void* mModule = nullptr;  // dlopen handle; null when not loaded
};
