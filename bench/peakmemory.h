#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// Resident memory of the benchmark process, from /proc/self/status.
namespace BenchMemory {

// A "Vm...:" field in bytes ("VmRSS:" the resident size, "VmHWM:" its peak); -1 if absent.
inline int64_t statusField(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, std::strlen(name), name) == 0)
            return std::strtoll(line.c_str() + std::strlen(name), nullptr, 10) * 1024;
    return -1;
}

// Starts the peak over at the current resident size.
inline void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace BenchMemory
