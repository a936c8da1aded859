#pragma once

#include <cstdint>
#include <vector>

// Load of one NVIDIA GPU. Values whose flag bit is clear could not be read and are 0.
struct GpuStatus {
    enum Flag { MemoryValid = 1, UtilisationValid = 2, FanValid = 4, TemperatureValid = 8 };

    int flags = 0;
    std::int64_t memoryFreeMB = 0;
    std::int64_t memoryTotalMB = 0;
    double memoryUsedPercent = 0.0;
    double utilisationPercent = 0.0;
    double fanPercent = 0.0;
    double temperaturePercent = 0.0;  // of the device's shutdown temperature
};

// One snapshot of the machine's load. MB is bytes shifted right by 20. A value that could
// not be read stays 0.
struct SystemInfo {
    std::uint64_t processPrivateMB = 0;  // resident anonymous memory plus swapped-out memory
    double processMemoryPercent = 0.0;
    std::uint64_t physAvailMB = 0;
    std::uint64_t physTotalMB = 0;
    double physUsedPercent = 0.0;
    std::uint64_t virtualAvailMB = 0;  // available memory plus free swap
    std::uint64_t virtualTotalMB = 0;  // physical memory plus swap
    double processCpuPercent = 0.0;    // this process over all processors, since the last sample
    double totalCpuPercent = 0.0;      // the whole machine, since the last sample
    std::uint64_t diskFreeMB = 0;      // free to the user on the temporary folder's volume
    std::uint64_t diskTotalMB = 0;
    double diskUsedPercent = 0.0;
    std::vector<GpuStatus> gpus;  // one per CUDA device, in device order
};
