/*
 * Works out how much memory the program may use. A process-wide budget is set and read through an
 * atomic, and the platform reports what is available. usableMemory() without arguments passes both
 * to the overload that only calculates.
 */
#include "tolvcore/utils/memorystatus.h"

#include "platform/posix/memorystatus.h"

#include <algorithm>
#include <atomic>

namespace TolvCore {

namespace {
// 0 means no budget. Relaxed access is enough, as no other data depends on this value.
std::atomic<std::uint64_t> gMemoryBudget{0};
}  // namespace

bool getMemoryStatus(std::uint64_t* available, std::uint64_t* total) {
    return TolvPlatform::readMemoryStatus(available, total);
}

void setMemoryBudget(std::uint64_t bytes) {
    gMemoryBudget.store(bytes, std::memory_order_relaxed);
}

std::uint64_t memoryBudget() {
    return gMemoryBudget.load(std::memory_order_relaxed);
}

std::uint64_t usableMemory(std::uint64_t budget, bool availableKnown, std::uint64_t available) {
    // The smaller known limit wins: budget 8 with 5 available gives 5. With neither known the
    // result is UINT64_MAX, so callers must not add to it unchecked.
    std::uint64_t usable = budget > 0 ? budget : UINT64_MAX;
    if (availableKnown) usable = std::min(usable, available);
    return usable;
}

std::uint64_t usableMemory() {
    std::uint64_t available = 0, total = 0;
    const bool known = getMemoryStatus(&available, &total);
    return usableMemory(memoryBudget(), known, available);
}

}  // namespace TolvCore
