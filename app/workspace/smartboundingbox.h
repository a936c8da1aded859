#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <Eigen/Core>

// The axis-aligned box of a scan's points without those unusually far from or near to the
// scanner: a point is kept when its distance from the scanner (the pose's translation)
// lies within 5.2 MAD (plus 2^-52) of the median distance. With no inlier at all (no
// points, or only NaN distances) the result is a zero-size box at the scanner position.
TolvOmbrin::Scan::BoundingBox computeSmartBoundingBox(const Eigen::Matrix3Xd& points,
                                                      const Eigen::Matrix4d& pose);
