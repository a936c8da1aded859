/*
 * Loads the NVML library at run time, starts and stops it, and finds the NVML handle for a CUDA
 * device. A non-null mModule means loaded, and every failure in init returns it to null, which is
 * the state isLoaded reports. Entry points are resolved by name through symbol(), so nothing links
 * against NVML. The library path is shared by all instances under its own mutex and is read at
 * each load.
 */
#include "quibcuda/nvml/nvmlutilsimpl.h"

#include "platform/cudart/cudart.h"
#include "tolvcore/utils/log.h"

#include <dlfcn.h>

#include <mutex>

namespace {

std::mutex gPathMutex;
std::string gLibraryPath;  // guarded by gPathMutex; empty: the system's library

}  // namespace

NvmlUtilsImpl::~NvmlUtilsImpl() {
    // A failed init has already unloaded the library, so nvmlShutdown is not called for an
    // nvmlInit that did not succeed.
    if (!mModule) return;
    auto shutdown = reinterpret_cast<Nvml::ShutdownFn>(symbol("nvmlShutdown"));
    if (!shutdown || shutdown() != Nvml::kSuccess) {
        // The log never throws; a destructor cannot let it try.
        TolvCore::Log& log = TolvCore::theLog();
        log.begin(0);
        log << "Shutdown NVML error!";
        log << "";
        log.end(true);
    }
    // Unloading comes last because the shutdown entry point lives in the library.
    unload();
}

void NvmlUtilsImpl::setLibraryPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gPathMutex);
    gLibraryPath = path;
}

bool NvmlUtilsImpl::loadLibrary() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(gPathMutex);
        // The path is copied under the lock, so dlopen runs without holding it.
        path = gLibraryPath.empty() ? "libnvidia-ml.so.1" : gLibraryPath;
    }
    // Drops a handle from an earlier load, which would otherwise be overwritten and never closed.
    unload();
    // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
    // the library's symbols out of later symbol resolution.
    mModule = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return mModule != nullptr;
}

bool NvmlUtilsImpl::init() {
    // A machine without the library ends here with no log line.
    if (!loadLibrary()) return false;
    auto nvmlInit = reinterpret_cast<Nvml::InitFn>(symbol("nvmlInit"));
    if (!nvmlInit) {
        TOLV_LOG(0, "Init NVML function error!");
        unload();
        return false;
    }
    const Nvml::Return status = nvmlInit();
    if (status != Nvml::kSuccess) {
        TOLV_LOG(0, "Init NVML failed! [error " << int(status) << "]");
        unload();
        return false;
    }
    return true;
}

void* NvmlUtilsImpl::symbol(const char* name) const {
    return mModule ? dlsym(mModule, name) : nullptr;
}

bool NvmlUtilsImpl::getDeviceHandle(int cudaDevice, Nvml::Device* handle, int cudaCount) const {
    if (cudaDevice < 0 || cudaDevice >= cudaCount) return false;
    cudaDeviceProp prop;
    if (cudaGetDeviceProperties(&prop, cudaDevice) != cudaSuccess) return false;
    auto byIndex = reinterpret_cast<Nvml::GetHandleByIndexFn>(symbol("nvmlDeviceGetHandleByIndex"));
    auto pciInfo = reinterpret_cast<Nvml::GetPciInfoFn>(symbol("nvmlDeviceGetPciInfo"));
    if (!byIndex || !pciInfo) return false;
    // The bus number alone is not unique on machines with several PCI domains.
    for (int i = 0; i < cudaCount; ++i) {
        // CUDA and NVML may number devices differently, so CUDA device 0 can be NVML index 1; each
        // index is therefore compared by PCI location.
        Nvml::Device device = nullptr;
        Nvml::PciInfo pci{};
        // An index that cannot be queried is skipped, so one failing device does not hide the
        // others.
        if (byIndex(unsigned(i), &device) != Nvml::kSuccess) continue;
        if (pciInfo(device, &pci) != Nvml::kSuccess) continue;
        if (pci.domain == unsigned(prop.pciDomainID) && pci.bus == unsigned(prop.pciBusID) &&
            pci.device == unsigned(prop.pciDeviceID)) {
            *handle = device;
            return true;
        }
    }
    return false;
}

void NvmlUtilsImpl::unload() {
    if (mModule) dlclose(mModule);
    // Null makes a second unload harmless and lets symbol() return null.
    mModule = nullptr;
}
