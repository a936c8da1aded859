#pragma once

#include "tolvcore/nanoflann/nanoflanneigen.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace TolvCore {

// Pairwise iterative closest point: aligns a moving cloud (the source) onto a fixed one
// (the target). Each iteration pairs every source point with its nearest target point,
// keeps the trustworthy pairs (automatic median band or a fixed cut-off, optionally a
// normal test and a random subset), solves the absolute orientation of the kept pairs and
// composes the increment into `transform`, until the mean squared pair distance stops
// changing.
//
// The caller sets the parameters, calls run() and reads the results. One object must not
// be used by two threads at once; run() spreads the nearest-neighbour search, and the other
// passes over all points when they are large, over the OpenMP team. Results do not depend
// on the number of threads, and the random subsets repeat from run to run (MT19937 seeded
// with 5489 in every iteration).
class Icp {
public:
    Icp();

    // target 3 x N, source 3 x M (N, M >= 3); normals 3 x N and 3 x M unit vectors, or any
    // other shape to switch the normal test off. None of the inputs is changed.
    void run(const Eigen::MatrixXd& target, const Eigen::MatrixXd& source,
             const Eigen::MatrixXf& targetNormals, const Eigen::MatrixXf& sourceNormals);

    // For every source point moved by `transform`: the squared distance to its nearest
    // point of `tree` and that point's column. Both outputs are resized to the source's
    // column count.
    void findCorrespondences(const NFPointCloud<double>& tree, const Eigen::MatrixXd& source,
                             std::vector<double>& sqDistances, std::vector<int>& nearest) const;

    // How well the source, moved by `transform`, agrees with `tree` at a cut-off: the mean
    // over the source points of min(d^2, maxSqDistance), d the distance to the nearest point
    // of the tree (a point without a finite distance counts as maxSqDistance). Iterations
    // with that fixed cut-off never raise it, so it compares poses by what a run at that
    // cut-off aims for. maxSqDistance itself when there is nothing to compare.
    double truncatedError(const NFPointCloud<double>& tree, const Eigen::MatrixXd& source,
                          double maxSqDistance) const;

    // p <- L p + t with L the top-left 3 x 3 block of `transform`, t its translation.
    void transformPoints(Eigen::MatrixXd& points) const;

    // Ascending indices whose distance (square root of the squared distance) lies within
    // 3.5 median absolute deviations (plus the machine epsilon) of the median distance.
    std::vector<int> automaticInliers(const std::vector<double>& sqDistances) const;

    // The selected source indices whose normal, rotated by `transform`, makes an angle
    // below maxNormalAngle with the normal of its nearest target point.
    std::vector<int> filterByNormals(const std::vector<int>& selected,
                                     const std::vector<int>& nearest,
                                     const Eigen::MatrixXf& targetNormals,
                                     const Eigen::MatrixXf& sourceNormals) const;

    Eigen::MatrixXd transform;        // result, 4 x 4: carries the source onto the target
    int maxIterations = 100;          // upper bound on iterations
    double epsilon = 1e-10;           // stop when the error changes by no more than this
    bool relativeEpsilon = false;     // epsilon is a share of the error, not an amount
    double maxSqDistance = 0.0;       // pair cut-off without automatic inliers; <= 0: none
    double scale = 1.0;               // result: product of the increments' scales
    double error = 0.0;               // result: mean squared pair distance, last iteration
    int inlierCount = 0;              // result: pairs selected in the last iteration
    bool estimateScale = true;        // similarity (true) or rigid (false) increments
    bool useAutomaticInliers = true;  // median band instead of maxSqDistance
    int maxCorrespondences = 0;       // > 0: random subset of this size feeds the solver
    double maxNormalAngle = 90.0;     // degrees; the test runs only for 0 < angle < 180

private:
    // The source in a space-filling-curve order, so that consecutive queries of one thread
    // walk the same branches of the kd-tree and find their points in cache.
    struct SpatialOrder {
        Eigen::Matrix<double, 3, Eigen::Dynamic> points;  // source columns in curve order
        std::vector<int> columns;                         // curve position -> source column
    };
    static SpatialOrder makeSpatialOrder(const Eigen::MatrixXd& source);

    // Working memory of the inlier selection, kept across the iterations of a run.
    struct SelectionBuffers {
        std::vector<double> distances;      // per source column: distance, then deviation
        std::vector<std::uint64_t> counts;  // histogram of `distances` by their top bits
        std::vector<double> bucket;
        bool ordered = true;  // no NaN and no negative value among `distances`
    };
    static void selectAutomaticInliers(const std::vector<double>& sqDistances,
                                       SelectionBuffers& buffers, std::vector<int>& inliers);
    // The selection from distances and counts as the search leaves them.
    static void finishAutomaticInliers(SelectionBuffers& buffers, std::vector<int>& inliers);
    // The 6 x K pair matrix (target point over moved source point) of the chosen source
    // columns, in the order given.
    void fillPairs(const Eigen::MatrixXd& target, const Eigen::MatrixXd& source,
                   const std::vector<int>& nearest, const std::vector<int>& chosen,
                   double* pairs) const;
    // The pairs of the whole selection, made in its order with each partner read from the
    // tree (`columnPositions` as left by the search). Also the sums of the chosen squared
    // distances by blocks, for their mean.
    void fillSelectedPairs(const NFPointCloud<double>& tree, const Eigen::MatrixXd& target,
                           const Eigen::MatrixXd& source,
                           const std::vector<std::uint32_t>& columnPositions,
                           const std::vector<int>& chosen, double* pairs,
                           const std::vector<double>& sqDistances,
                           std::vector<double>& errorSums) const;
    // For every source point moved by `transform`, searched in curve order: the squared
    // distance to the nearest target point, per source column, and that point's tree
    // position, per curve position. With `warm`, `positions` holds the previous call's for
    // the same order and each search starts from that match's distance. With
    // `columnPositions`, the matches' tree positions per source column too; with `nearest`,
    // the matches as the target's column numbers; with `selection`, the distances and
    // their counts for finishAutomaticInliers.
    void searchAlongCurve(const NFPointCloud<double>& tree, const SpatialOrder& order,
                          std::vector<std::uint32_t>& positions, bool warm,
                          std::vector<double>& sqDistances,
                          std::vector<std::uint32_t>* columnPositions, std::vector<int>* nearest,
                          SelectionBuffers* selection) const;
};

}  // namespace TolvCore
