#pragma once

#include <cstdint>

namespace TolvCore {

// The current instant of the monotonic clock in nanoseconds: the start instant for
// elapsedSeconds.
std::int64_t nowNanoseconds();

// Seconds since `start` (a value of nowNanoseconds()). The clock never goes backwards.
double elapsedSeconds(const std::int64_t& start);

}  // namespace TolvCore
