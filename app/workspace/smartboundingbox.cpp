/*
 * Computes a scan's bounding box from the points whose distance to the scanner is not an outlier,
 * so a few stray returns do not inflate it.
 */
#include "app/workspace/smartboundingbox.h"

#include "tolvcore/math/robuststatistics.h"

#include <cmath>
#include <vector>

TolvOmbrin::Scan::BoundingBox computeSmartBoundingBox(const Eigen::Matrix3Xd& points,
                                                      const Eigen::Matrix4d& pose) {
    // Points and pose must share one frame, as the translation is subtracted directly.
    const Eigen::Vector3d s = pose.block<3, 1>(0, 3);
    const Eigen::Index n = points.cols();
    Eigen::VectorXd distances(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double dx = points(0, i) - s.x();
        const double dy = points(1, i) - s.y();
        const double dz = points(2, i) - s.z();
        distances[i] = std::sqrt(dx * dx + (dy * dy + dz * dz));
    }
    const std::vector<int> inliers =
        TolvCore::madInliers(distances, 5.2, nullptr, 2.220446049250313e-16, nullptr);

    TolvOmbrin::Scan::BoundingBox box;
    if (inliers.empty()) {
        for (int a = 0; a < 3; ++a) box.center[a] = s[a];
        return box;
    }
    // Starting from a real inlier avoids an artificial initial extent.
    Eigen::Vector3d lo = points.col(inliers.front());
    Eigen::Vector3d hi = lo;
    for (const int i : inliers) {
        lo = lo.cwiseMin(points.col(i));
        hi = hi.cwiseMax(points.col(i));
    }
    for (int a = 0; a < 3; ++a) {
        // Inliers with x from 2 to 6 give centre 4 and size 4.
        box.center[a] = (lo[a] + hi[a]) * 0.5;
        box.size[a] = hi[a] - lo[a];
    }
    box.orientation = {{0.0, 0.0, 0.0, 1.0}};
    return box;
}
