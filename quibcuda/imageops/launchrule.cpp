/*
 * Finds the exact integer ceiling of a square root and adds one, for sizing square launches.
 */
#include "quibcuda/imageops/launchrule.h"

#include <cmath>

uint32_t squareSideFor(uint64_t n) {
    // The double root is only a first guess that the loops correct: n = 10 starts at 3, rises to 4
    // and returns 5.
    uint64_t side = uint64_t(std::sqrt(double(n)));
    while (side * side < n) ++side;
    while (side > 0 && (side - 1) * (side - 1) >= n) --side;
    return uint32_t(side + 1);
}
