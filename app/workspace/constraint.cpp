/*
 * Links both points back to their constraint and provides the unset position.
 */
#include "app/workspace/constraint.h"

#include <limits>

Constraint::Constraint() {
    for (auto& p : points) p.owner = this;
}

// NaN is unequal even to itself, so test for it with isnan, not ==.
Eigen::Vector3d Constraint::unsetPosition() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return Eigen::Vector3d(nan, nan, nan);
}
