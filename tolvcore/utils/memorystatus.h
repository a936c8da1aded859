#pragma once

#include <cstdint>

namespace TolvCore {

// Available and total physical memory in bytes (from /proc/meminfo); false, with both
// outputs 0, when they cannot be read. Any thread may call it.
bool getMemoryStatus(std::uint64_t* available, std::uint64_t* total);

// The memory budget the user gave the program (the point-cloud cache budget) in bytes; 0,
// the value at start, means none. The application sets it at start-up and whenever the
// user changes it; any thread may read it.
void setMemoryBudget(std::uint64_t bytes);
std::uint64_t memoryBudget();

// The most memory one large piece of data read from a file may take: the smaller of the
// memory budget and the machine's available memory, each where there is one. UINT64_MAX
// when there is neither.
std::uint64_t usableMemory();
// The same from given figures (budget 0: none; available only when availableKnown).
std::uint64_t usableMemory(std::uint64_t budget, bool availableKnown, std::uint64_t available);

}  // namespace TolvCore
