#pragma once

// The few NVML records and entry-point types we use, declared here from NVML's published
// ABI (the library is loaded at run time; there is no NVML header in the build).

namespace Nvml {

struct DeviceRecord;
using Device = DeviceRecord*;  // nvmlDevice_t: an opaque handle

using Return = int;  // nvmlReturn_t; 0 is success
constexpr Return kSuccess = 0;

// nvmlPciInfo_t as "nvmlDeviceGetPciInfo" fills it, with room to spare at the end.
struct PciInfo {
    char busId[16];
    unsigned int domain;
    unsigned int bus;
    unsigned int device;
    unsigned int pciDeviceId;
    unsigned int pciSubSystemId;
    unsigned char reserved[76];
};

// nvmlMemory_t
struct Memory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};

// nvmlUtilization_t
struct Utilization {
    unsigned int gpu;
    unsigned int memory;
};

constexpr int kTemperatureGpu = 0;     // NVML_TEMPERATURE_GPU
constexpr int kThresholdShutdown = 0;  // NVML_TEMPERATURE_THRESHOLD_SHUTDOWN
constexpr int kThresholdSlowdown = 1;  // NVML_TEMPERATURE_THRESHOLD_SLOWDOWN

using InitFn = Return (*)();
using ShutdownFn = Return (*)();
using GetHandleByIndexFn = Return (*)(unsigned int, Device*);
using GetPciInfoFn = Return (*)(Device, PciInfo*);
using GetFanSpeedFn = Return (*)(Device, unsigned int*);
using GetTemperatureFn = Return (*)(Device, int, unsigned int*);
using GetTemperatureThresholdFn = Return (*)(Device, int, unsigned int*);
using GetUtilizationRatesFn = Return (*)(Device, Utilization*);
using GetMemoryInfoFn = Return (*)(Device, Memory*);

}  // namespace Nvml
