#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace TolvOmbrin {

// A plane a x + b y + c z + d = 0 fitted to a small point set (3 x n doubles), by least
// squares or robustly by least median of squares. One model per fit; not shared.
class PlaneModel {
public:
    PlaneModel();

    // The plane through three points; false (coefficients unchanged) when they are
    // degenerate, |(p1 - p0) x (p2 - p0)| < 2^-52.
    bool fitThreePoints(const Eigen::Vector3d& p0, const Eigen::Vector3d& p1,
                        const Eigen::Vector3d& p2);
    // Least squares: the unit normal is the eigenvector of the smallest eigenvalue of the
    // scatter about the centroid.
    void fitLeastSquares(const Eigen::MatrixXd& points);
    // Squared distances of the points to the plane.
    void squaredResiduals(const Eigen::MatrixXd& points, std::vector<double>& residuals) const;
    // Robust fit with a repeatable sampler (MT19937 seeded with 5489 on every call); returns
    // the inliers and leaves the plane in coefficients. Fewer than four points: no fit.
    std::vector<int32_t> fitLeastMedianOfSquares(const Eigen::MatrixXd& points,
                                                 double thresholdFactor);

    Eigen::VectorXd coefficients;  // a, b, c, d
    std::vector<int32_t> inliers;
    double inlierThreshold = 0.0;  // squared distance
    int32_t maxIterations = 0;
};

}  // namespace TolvOmbrin
