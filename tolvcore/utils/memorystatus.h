#pragma once

#include <cstdint>

namespace TolvCore {

// Available and total physical memory in bytes (from /proc/meminfo); false, with both
// outputs 0, when they cannot be read. Any thread may call it.
bool getMemoryStatus(std::uint64_t* available, std::uint64_t* total);

}  // namespace TolvCore
