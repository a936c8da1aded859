#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace TolvCore {
class AbsoluteOrientation;
}

// What one RANSAC search did, for log lines, tests and benchmarks.
struct RansacReport {
    int iterations = 0;  // trials whose model was scored
    int budget = 0;      // the iteration budget when the search ended
    bool refitted = false;
    bool stoppedEarly = false;  // a sample could not be completed within the draw limit
};

// The rigid transform that best explains the 6 x N correspondences (rows 0-2 target, 3-5
// source) among outliers: RANSAC over 3-point samples with a truncated quadratic score,
// an adaptive trial budget (at most maxIterations) and a final refit on the best model's
// inliers. The draws come from a Mersenne Twister seeded with 5489 on every call, so equal
// input gives an equal result. On return the solver holds the transform and `inliers` the
// columns whose squared residual is below squaredThreshold (ascending); N of 3 or less
// gives no inliers and leaves the solver's transform as it was.
void estimateRigidTransformRansac(TolvCore::AbsoluteOrientation& solver, std::vector<int>& inliers,
                                  const Eigen::MatrixXd& correspondences, double squaredThreshold,
                                  int maxIterations, RansacReport* report = nullptr);

// The same search from another generator seed, for tests that need other draw sequences.
void estimateRigidTransformRansacSeeded(TolvCore::AbsoluteOrientation& solver,
                                        std::vector<int>& inliers,
                                        const Eigen::MatrixXd& correspondences,
                                        double squaredThreshold, int maxIterations, uint32_t seed,
                                        RansacReport* report = nullptr);
