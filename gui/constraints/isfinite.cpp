/*
 * Tests a vector's coordinates in turn, stopping at the first non-finite one.
 */
#include "gui/constraints/isfinite.h"

#include <cmath>

bool isFinite(const Eigen::Vector3d& v) {
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}
