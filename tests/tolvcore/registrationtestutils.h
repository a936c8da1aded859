#pragma once

// Helpers shared by the tests of the registration mathematics.

#include "tests/support/bunny.h"
#include "tests/support/logcapture.h"
#include "tests/support/shareddata.h"

#include <Eigen/Core>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace TolvTest {

// Uniform random points in [lo, hi]^rows, reproducible from the seed.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> randomPoints(int rows, int cols,
                                                              std::uint32_t seed, double lo = -1.0,
                                                              double hi = 1.0) {
    std::mt19937 engine(seed);
    Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> m(rows, cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            m(i, j) = static_cast<T>(lo + (hi - lo) * (engine() / 4294967296.0));
    return m;
}

}  // namespace TolvTest
