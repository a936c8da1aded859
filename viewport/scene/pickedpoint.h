#pragma once

#include <Eigen/Core>

namespace TolvOmbrin {
class Scan;
}

// A scan point found by a pick, in world coordinates (double precision).
struct PickedPoint {
    TolvOmbrin::Scan* scan = nullptr;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
};

// A ray in world coordinates; point(t) = origin + t * direction (direction of any length).
struct WorldRay {
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    Eigen::Vector3d direction = Eigen::Vector3d::UnitX();

    Eigen::Vector3d point(double t) const { return origin + t * direction; }
};
