#pragma once

#include <Eigen/Core>

#include <limits>

// The 3D view hands positions to the renderer in single precision, relative to an origin of
// its own: a number beyond the largest float cannot be placed, and a scan farther than that
// from the others of its project cannot be drawn beside them.
namespace PlacementBound {

constexpr double kLargest = double(std::numeric_limits<float>::max());

// Whether every entry is a finite number within the bound.
inline bool fits(const Eigen::Matrix4d& m) {
    return m.allFinite() && m.cwiseAbs().maxCoeff() <= kLargest;
}

}  // namespace PlacementBound
