#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCore>
#include <cstdint>
#include <memory>
#include <vector>

#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/sba/lmoptimizerbase.h"

namespace TolvCore {
class ProgressBar;
}

namespace TolvSBA {

// One correspondence: a point of the source view and its nearest point in the target
// view (targetPoint −1 when it has none).
struct BundleCorrespondence {
    std::int64_t sourceView = 0;
    std::int64_t sourcePoint = 0;
    std::int64_t targetView = 0;
    std::int64_t targetPoint = -1;
};

// Refines the rigid poses of several views at once. Every ordered pair (j, k) with
// neighbours(j, k) > 0 matches the points of view j against view k; a view that is
// the first member of some pair is free (its 7 parameters qx, qy, qz, qw, tx, ty, tz
// are optimised), every other view stays put. Poses map view coordinates into the
// common frame (x_w = R·x + t) and are written back in place into the caller's
// sequence. SparseLM drives it.
//
// Counts: the correspondence count and the Jacobian row count are 64-bit, so large
// scan sets cannot overflow them; the Jacobian uses 64-bit sparse indices. More free
// views than a 16-bit block index holds are refused (not ready).
//
// Threads: owned and driven by the one thread that runs SparseLM; computeResiduals and
// the Jacobian assembly spread their loops over OpenMP teams that only read the shared
// state and write their own entries.
class ICPBundleOptimizer : public LMOptimizerBase {
public:
    using Jacobian = Eigen::SparseMatrix<double, Eigen::ColMajor, std::int64_t>;
    using KdTree = TolvCore::NFPointCloud<double>;

    ICPBundleOptimizer(int mode, const std::vector<Eigen::MatrixXd>* points,
                       const std::vector<Eigen::MatrixXf>* normals,
                       std::vector<Eigen::MatrixXd>* poses, const Eigen::MatrixXi* neighbours,
                       double distanceThreshold, double normalAngleDegrees, int maxMatches,
                       TolvCore::ProgressBar* progress);
    ~ICPBundleOptimizer() override;

    ICPBundleOptimizer(const ICPBundleOptimizer&) = delete;
    ICPBundleOptimizer& operator=(const ICPBundleOptimizer&) = delete;

    // Fills `residuals` (correspondenceCount entries) and returns the error: the mean
    // distance of the matched correspondences (automatic inliers, NaN without any), or
    // with a distance threshold the mean over all of them with unmatched ones counted as
    // the threshold. With `search` the correspondences are searched again.
    virtual double computeResiduals(Eigen::VectorXd& residuals, bool search);
    // Adds a step of 7 entries per free view, in view order.
    virtual void updateParameters(const Eigen::VectorXd& step);
    virtual void saveParameters();
    virtual void restoreParameters();
    // Sum over the free views of the Euclidean norm of their 7 parameters.
    virtual double parametersNorm() const;

    // Chooses the correspondence behind each Jacobian row (at most maxMatches per pair).
    void selectJacobianRows();
    // residualRows × 7·(free views) Jacobian of the residuals of the chosen rows.
    void buildJacobian(Jacobian& jacobian) const;
    // The same matrix transposed (7·(free views) × residualRows), which is how it is
    // assembled: one column per row of J, filled in parallel.
    void buildJacobianTranspose(Jacobian& transposed) const;
    // N = JᵀJ (dense, 7·(free views) square) and g = −Jᵀ·rowResiduals (one residual per
    // Jacobian row), straight from J's rows as buildJacobian computes them, without forming
    // J. The rows are summed in fixed blocks added in block order: the same result on any
    // number of threads.
    void accumulateNormalEquations(const Eigen::VectorXd& rowResiduals, Eigen::MatrixXd& normal,
                                   Eigen::VectorXd& gradient) const;
    // Derivative of the distance of Jacobian row `row` with respect to the source point
    // in the target view's own frame (central differences, step 1e-4).
    void pointDerivative(std::int64_t row, double& dx, double& dy, double& dz) const;
    // Nearest point of view targetView to a point of sourceView; returns the distance.
    double findCorrespondence(std::int64_t sourceView, std::int64_t sourcePoint,
                              std::int64_t targetView, std::int64_t& targetPoint,
                              std::vector<double>& distanceBuffer,
                              std::vector<std::int64_t>& indexBuffer) const;

    // Pose (4×4) to (qx, qy, qz, qw, tx, ty, tz) and back; quaternionToRotation divides
    // by the squared norm of q when the mode is greater than 0.
    static Eigen::VectorXd rtToParameters(const Eigen::MatrixXd& pose);
    Eigen::MatrixXd quaternionToRotation(const Eigen::VectorXd& parameters) const;

    int mode;
    const std::vector<Eigen::MatrixXd>* points;
    const std::vector<Eigen::MatrixXf>* normals;
    std::vector<Eigen::MatrixXd>* poses;
    const Eigen::MatrixXi* neighbours;
    double distanceThreshold;
    double normalCosThreshold;
    int maxMatches;
    TolvCore::ProgressBar* progress;

    std::vector<Eigen::VectorXd> parameters;
    std::vector<Eigen::MatrixXd> inversePoses;
    std::vector<Eigen::MatrixXd> worldPoints;
    std::vector<BundleCorrespondence> correspondences;
    std::vector<std::int64_t> rowIndex;
    std::vector<std::int16_t> blockIndex;
    int parametersPerView = 7;
    std::int64_t residualRows = 0;
    std::int64_t correspondenceCount = 0;
    std::vector<std::unique_ptr<KdTree>> kdTrees;
    bool ready = false;

private:
    struct PairBlock {
        int sourceView, targetView;
        std::int64_t firstCorrespondence, firstRow, pointCount, rowCount;
    };
    // A stretch of one pair's correspondences along its source view's curve order, the unit
    // of work of the search: places [begin, end) of the curve.
    struct SearchChunk {
        std::size_t pair;
        std::int64_t begin, end;
    };

    // Per pair: the rotation derivatives of both views and what the target side needs.
    struct PairTerms {
        Eigen::Matrix3d rk, rkHat, dSource[4], dTarget[4];
        Eigen::Vector3d tk;
        std::int64_t sourceColumn, targetColumn;
        bool targetFree;
    };
    std::vector<PairTerms> pairTerms() const;
    // The 7 entries of Jacobian row `row` for the source view, then (when the target view
    // is free) the 7 for the target view. The row's correspondence must have a target.
    void jacobianRow(const PairTerms& terms, std::int64_t row, double values[14]) const;

    void construct(const std::vector<Eigen::MatrixXd>* poseInput);
    void updateView(std::size_t view);
    Eigen::Vector3d sourceInTargetFrame(const BundleCorrespondence& c) const;

    std::vector<PairBlock> pairs;  // the ordered pairs in the fixed order, with their offsets
    int freeViews = 0;
    // Per source view: its columns along a space-filling curve (empty for other views).
    std::vector<std::vector<int>> curveOrder;
    std::vector<SearchChunk> searchChunks;
    // Per correspondence, by its pair block and curve place: the tree position of the last
    // match found, which bounds the next search (kNoCurveMatch before the first). Only a
    // starting bound: any earlier match gives the same result, so it is not saved.
    std::vector<std::uint32_t> matchPositions;

    std::vector<Eigen::MatrixXd> savedPoses;
    std::vector<Eigen::MatrixXd> savedInversePoses;
    std::vector<Eigen::VectorXd> savedParameters;
    std::vector<std::int64_t> savedTargets;  // each correspondence's targetPoint
};

}  // namespace TolvSBA
