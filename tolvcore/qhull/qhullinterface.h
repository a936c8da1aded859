#pragma once

#include <Eigen/Core>

#include <vector>

namespace TolvCore {

// Convex hulls through the qhull library. qhull runs one hull at a time: every call goes
// through one process-wide lock, so callers on several threads simply wait for each other.
class QHullInterface {
public:
    // Copies the d x N coordinates (one point per column) and computes their hull vertices.
    // Fewer than d + 1 points or fewer than 2 rows is reported ("Invalid coords in
    // QHullInterface") and leaves the index list empty.
    explicit QHullInterface(const Eigen::MatrixXd& coords);

    // The column numbers of the hull's vertices, in qhull's vertex-list order; empty for
    // bad input or when qhull fails (for example on points that all lie in one plane).
    static std::vector<int> computeAndGetCHullIdx(const Eigen::MatrixXd& coords);

    const Eigen::MatrixXd& coordinates() const { return mCoords; }
    const std::vector<int>& hullIndices() const { return mIndices; }

private:
    Eigen::MatrixXd mCoords;
    std::vector<int> mIndices;
};

}  // namespace TolvCore
