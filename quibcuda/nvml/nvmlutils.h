#pragma once

#include <mutex>

class NvmlUtilsImpl;

// Guards every NVML call, the instance pointer and the creation of the instance.
extern std::mutex nvmlMutex;

// Live device state through NVML, loaded at run time. Queries name a device by its CUDA
// ordinal, zero every output they were given first and return false when NVML, the device
// or the value is unavailable. They never throw.
class NvmlUtils {
public:
    // Creates the process-wide instance and initialises NVML, once; a failed start is final.
    static void instance();
    // The instance, or null before instance(); read only while nvmlMutex is held.
    static NvmlUtilsImpl* current();
    // Shuts NVML down and forgets the instance, so that the next instance() starts afresh.
    // For the end of the process and for tests.
    static void reset();

    static bool getFanSpeed(int device, float* percent);
    static bool getTemperature(int device, float* celsius);
    // kind 0: shutdown, 1: slowdown temperature.
    static bool getTemperatureThreshold(int device, int kind, float* celsius);
    static bool getUtilizationRates(int device, float* percent);
    // Free and total memory in MiB (inMegabytes) or KiB.
    static bool getMemoryInfo(int device, int* freeMemory, int* totalMemory, bool inMegabytes);
};
