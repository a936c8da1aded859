#pragma once

// Helpers shared by the tests of the registration mathematics.

#include "tests/support/bunny.h"
#include "tests/support/logcapture.h"
#include "tests/support/shareddata.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>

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

// A rotation by `degrees` about `axis` followed by `shift`.
inline Eigen::Matrix4d motion(double degrees, const Eigen::Vector3d& axis,
                              const Eigen::Vector3d& shift) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
    m.topRightCorner<3, 1>() = shift;
    return m;
}

inline Eigen::MatrixXd applied(const Eigen::Matrix4d& m, const Eigen::MatrixXd& p) {
    return (m.topLeftCorner<3, 3>() * p).colwise() + m.topRightCorner<3, 1>();
}

// A smooth bumpy patch of side x side points over the unit square, dense enough for ICP to
// lock on.
inline Eigen::MatrixXd surface(int side) {
    Eigen::MatrixXd p(3, Eigen::Index(side) * side);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double x = (i + 0.37 * ((j * 7) % 3)) / side,
                         y = (j + 0.21 * ((i * 5) % 4)) / side;
            p.col(Eigen::Index(i) * side + j) << x, y,
                0.2 * std::sin(4.0 * x) * std::cos(3.0 * y) + 0.3 * x * x;
        }
    return p;
}

}  // namespace TolvTest
