/*
 * Turns steady-clock readings into durations; a single reading has no calendar meaning.
 */
#include "tolvcore/math/timing.h"

#include <chrono>

namespace TolvCore {

std::int64_t nowNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double elapsedSeconds(const std::int64_t& start) {
    // Subtracting as integers first keeps nanoseconds that a double could round away.
    return static_cast<double>(nowNanoseconds() - start) / 1e9;
}

}  // namespace TolvCore
