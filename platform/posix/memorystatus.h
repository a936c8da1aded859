#pragma once

#include <cstdint>
#include <string>

namespace TolvPlatform {

// Physical memory from /proc/meminfo: total is MemTotal, available is MemAvailable (on
// kernels without it, MemFree + Buffers + Cached). False, with both outputs 0, when the
// figures cannot be read.
bool readMemoryStatus(std::uint64_t* available, std::uint64_t* total);

// The same from the text of a meminfo file (values in kB, given in bytes).
bool parseMemoryInfo(const std::string& text, std::uint64_t* available, std::uint64_t* total);

}  // namespace TolvPlatform
