#pragma once

#include <Eigen/Core>

// Whether x, y and z are all finite numbers (neither infinite nor NaN).
bool isFinite(const Eigen::Vector3d& v);
