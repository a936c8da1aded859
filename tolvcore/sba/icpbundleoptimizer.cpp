/*
 * Aligns several point sets at once: each view has seven parameters (quaternion x, y, z, w, then
 * translation), and closest-point distances between neighbouring views drive least-squares steps
 * on them. construct builds pairs, kd-trees and cached world points. After that computeResiduals
 * matches points, selectJacobianRows picks rows, buildJacobian or accumulateNormalEquations forms
 * the linear system, and updateParameters applies a step. saveParameters and restoreParameters
 * bracket a step that may be rejected. Poses, inverse poses and world points must describe the
 * same state, which updateView maintains. Views that are never a source stay fixed.
 */
#include "tolvcore/sba/icpbundleoptimizer.h"

#include <Eigen/LU>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <exception>
#include <random>

#include "tolvcore/math/curvesearch.h"
#include "tolvcore/math/robuststatistics.h"
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace TolvSBA {

namespace {

using Matrix3 = Eigen::Matrix3d;
using Vector3 = Eigen::Vector3d;

// R(q) for q = (x, y, z, w): ‖q‖² times a rotation.
Matrix3 rotationOf(double x, double y, double z, double w) {
    // The off-diagonal signs are the transpose of the common textbook formula; rtToParameters and
    // the derivatives below follow the same convention and must change with it. For q = (0, 0, 1,
    // 1) the second column is (2, 0, 0): the y axis turns onto x, scaled by ‖q‖² = 2.
    Matrix3 r;
    r(0, 0) = w * w + x * x - y * y - z * z;
    r(1, 1) = w * w - x * x + y * y - z * z;
    r(2, 2) = w * w - x * x - y * y + z * z;
    r(0, 1) = 2 * (w * z + x * y);
    r(0, 2) = 2 * (x * z - w * y);
    r(1, 0) = 2 * (x * y - w * z);
    r(1, 2) = 2 * (y * z + w * x);
    r(2, 0) = 2 * (w * y + x * z);
    r(2, 1) = 2 * (y * z - w * x);
    return r;
}

// The derivatives of the normalised rotation R̂(q) = R(q)/‖q‖² with respect to
// qx, qy, qz, qw: dR̂/dq_a = (dR/dq_a)/‖q‖² − R(q)·2q_a/‖q‖⁴.
void normalisedRotationDerivatives(const Eigen::VectorXd& p, Matrix3 d[4]) {
    const double x = p[0], y = p[1], z = p[2], w = p[3];
    // Must not be zero: the quotient rule below divides by it and by its square.
    const double n2 = x * x + y * y + z * z + w * w;
    const Matrix3 r = rotationOf(x, y, z, w);
    // dR/dq_a of the entries of rotationOf, row by row.
    d[0] << 2 * x, 2 * y, 2 * z, 2 * y, -2 * x, 2 * w, 2 * z, -2 * w, -2 * x;
    d[1] << -2 * y, 2 * x, -2 * w, 2 * x, 2 * y, 2 * z, 2 * w, 2 * z, -2 * y;
    d[2] << -2 * z, 2 * w, 2 * x, -2 * w, -2 * z, 2 * y, 2 * x, 2 * y, 2 * z;
    d[3] << 2 * w, 2 * z, -2 * y, -2 * z, 2 * w, 2 * x, 2 * y, -2 * x, 2 * w;
    const double q[4] = {x, y, z, w};
    // At q = (0, 0, 0, 1) the w derivative is 2·I − I·2 = 0, because lengthening q does not change
    // the normalised rotation.
    for (int a = 0; a < 4; ++a) d[a] = d[a] / n2 - r * (2 * q[a] / (n2 * n2));
}

// Copies the inputs' world points of a view: R·x + t for every column.
void transformPoints(const Eigen::MatrixXd& pose, const Eigen::MatrixXd& points,
                     Eigen::MatrixXd& out) {
    const Matrix3 r = pose.topLeftCorner<3, 3>();
    const Vector3 t = pose.block<3, 1>(0, 3);
    out.resize(3, points.cols());
    // noalias writes without a temporary, so out must not be the matrix passed as points.
    out.noalias() = r * points;
    out.colwise() += t;
}

}  // namespace

// The inputs are kept as pointers and must outlive the optimizer; updateParameters rewrites the
// poses in place. An angle of 60 degrees becomes a cosine threshold of 0.5, while −1 is what
// computeResiduals takes as no normal test. A match limit below 7 means no limit, so every source
// point of a pair gets a row.
ICPBundleOptimizer::ICPBundleOptimizer(int mode_, const std::vector<Eigen::MatrixXd>* points_,
                                       const std::vector<Eigen::MatrixXf>* normals_,
                                       std::vector<Eigen::MatrixXd>* poses_,
                                       const Eigen::MatrixXi* neighbours_,
                                       double distanceThreshold_, double normalAngleDegrees,
                                       int maxMatches_, TolvCore::ProgressBar* progress_)
    : mode(mode_),
      points(points_),
      normals(normals_),
      poses(poses_),
      neighbours(neighbours_),
      distanceThreshold(distanceThreshold_),
      // An angle of 180 degrees or more (or NaN) switches the normal test off; its cosine
      // would otherwise wrap round (190 degrees acting as 170).
      normalCosThreshold(
          normalAngleDegrees < 180 ? std::cos(normalAngleDegrees * 3.141592653589793 / 180) : -1.0),
      maxMatches(maxMatches_ >= 7 ? maxMatches_ : INT_MAX),
      progress(progress_) {
    // A setup failure does not leave the constructor as an exception. It clears ready, which the
    // later steps test before they use the views.
    try {
        construct(poses_);
    } catch (const std::exception& e) {
        ready = false;
        TOLV_LOG(2, "Bundle adjustment setup failed: " << e.what());
    } catch (...) {
        ready = false;
        TOLV_LOG(2, "Bundle adjustment setup failed.");
    }
}

ICPBundleOptimizer::~ICPBundleOptimizer() = default;

// The order of the stages matters: shapes are checked before anything is indexed, pairs exist
// before blocks are numbered, and the buffers are sized from the pair totals. ready is set to true
// only by the last statement, so an early return never reaches it.
void ICPBundleOptimizer::construct(const std::vector<Eigen::MatrixXd>* poseInput) {
    // A failed input check leaves the optimizer not ready: the inputs are inconsistent
    // and every later step would read outside them.
    const bool havePointers = points && poseInput && neighbours;
    TOLV_ASSERT(havePointers, "Invalid views parameters or points vector length");
    if (!havePointers) return;
    const std::size_t viewCount = poseInput->size();
    const bool sameLength = points->size() == viewCount;
    TOLV_ASSERT(sameLength, "Invalid views parameters or points vector length");
    if (!sameLength) return;

    parameters.resize(viewCount);
    for (std::size_t v = 0; v < viewCount; ++v) {
        const Eigen::MatrixXd& pose = (*poseInput)[v];
        const bool poseOk = pose.rows() == 4 && pose.cols() == 4;
        TOLV_ASSERT(poseOk, "Invalid RT Matrices");
        const Eigen::MatrixXd& p = (*points)[v];
        // Per-pair inlier positions are 32-bit, so a view holds at most INT_MAX points.
        const bool pointsOk = p.rows() == 3 && p.cols() >= 1 && p.cols() <= INT_MAX;
        TOLV_ASSERT(pointsOk, "Invalid point vector");
        if (!poseOk || !pointsOk) return;
        parameters[v] = rtToParameters(pose);
    }

    const bool neighboursOk =
        neighbours->rows() == Eigen::Index(viewCount) && neighbours->cols() == neighbours->rows();
    TOLV_ASSERT(neighboursOk, "Invalid neighbors matrix size");
    if (!neighboursOk) return;

    // The ordered pairs, j ascending and k ascending for each j. Counts are 64-bit.
    correspondenceCount = 0;
    residualRows = 0;
    pairs.clear();
    for (std::size_t j = 0; j < viewCount; ++j) {
        for (std::size_t k = 0; k < viewCount; ++k) {
            // The matrix is read by direction: a positive (j, k) makes j the source and k the
            // target, and (k, j) adds a separate pair.
            if (j == k || (*neighbours)(j, k) <= 0) continue;
            // Each pair owns a range in two numberings. With 1000 source points and a limit of 300
            // it takes 1000 correspondences but only 300 rows, and the two running totals give the
            // next pair's starts.
            const std::int64_t n = (*points)[j].cols();
            const std::int64_t m = std::min<std::int64_t>(n, maxMatches);
            pairs.push_back({int(j), int(k), correspondenceCount, residualRows, n, m});
            correspondenceCount += n;
            residualRows += m;
        }
    }
    // Every view counts here, fixed ones included: four views ask for at least 29 rows.
    TOLV_ASSERT(std::int64_t(7) * std::int64_t(viewCount) < residualRows,
                "Not enough measurement. Invalid measurement or view matrix");

    blockIndex.assign(viewCount, -1);
    freeViews = 0;
    correspondences.clear();
    correspondences.reserve(std::size_t(correspondenceCount));
    for (const PairBlock& pair : pairs) {
        // Blocks are numbered by first appearance as a source. Pairs ascend by source view, so
        // block numbers ascend with view numbers, and updateParameters depends on that. If views
        // 0, 2 and 3 are sources they get blocks 0, 1 and 2, while view 1 keeps −1 and does not
        // move.
        if (blockIndex[pair.sourceView] < 0) {
            // The block index is 16-bit: refuse more free views than it can number.
            const bool fits = freeViews < INT16_MAX;
            TOLV_ASSERT(fits, "Too many views for the bundle adjustment: %d", int(viewCount));
            if (!fits) return;
            blockIndex[pair.sourceView] = std::int16_t(freeViews++);
        }
        // Slot firstCorrespondence + i belongs to source point i; the search and the row selection
        // compute slots by this rule. A target of −1 means no match.
        for (std::int64_t i = 0; i < pair.pointCount; ++i)
            correspondences.push_back({pair.sourceView, i, pair.targetView, -1});
    }

    // A row stays −1 until selectJacobianRows assigns it; the matrix builders leave such rows
    // empty.
    rowIndex.assign(std::size_t(residualRows), -1);
    parametersPerView = 7;

    inversePoses.resize(viewCount);
    worldPoints.resize(viewCount);
    for (std::size_t v = 0; v < viewCount; ++v) {
        // A general inverse rather than a transposed rotation, so it also holds for a pose that
        // carries a scale.
        inversePoses[v] = (*poseInput)[v].inverse();
        transformPoints((*poseInput)[v], (*points)[v], worldPoints[v]);
    }

    verbose = true;

    // The kd-trees of the views, and the curve order of every source view, built side by
    // side (each the same on any number of threads).
    std::vector<char> isSource(viewCount, 0);
    // Only source views send queries and need a curve order, whereas a kd-tree is built for every
    // view.
    for (const PairBlock& pair : pairs) isSource[std::size_t(pair.sourceView)] = 1;
    kdTrees.clear();
    kdTrees.resize(viewCount);
    curveOrder.assign(viewCount, {});
    {
        // OpenMP does not let an exception leave a parallel region. Each body therefore runs
        // inside carrier.run, and rethrow is called once the loop has ended.
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
        const std::int64_t views = std::int64_t(viewCount);
#pragma omp parallel for schedule(dynamic, 1) num_threads(TolvCore::numberOfThreads())
        for (std::int64_t v = 0; v < views; ++v) {
            carrier.run([&] {
                const std::size_t view = std::size_t(v);
                kdTrees[view].reset(new KdTree((*points)[view], 10));
                if (isSource[view]) curveOrder[view] = TolvCore::spaceFillingCurveOrder((*points)[view]);
            });
        }
        carrier.rethrow();
    }
    // Chunk bounds count positions along the source view's curve, not columns. No chunk exceeds
    // kCurveSearchChunk, which is the length of the result buffer in computeResiduals.
    searchChunks.clear();
    for (std::size_t b = 0; b < pairs.size(); ++b)
        for (std::int64_t begin = 0; begin < pairs[b].pointCount; begin += TolvCore::kCurveSearchChunk)
            searchChunks.push_back(
                {b, begin, std::min<std::int64_t>(pairs[b].pointCount, begin + TolvCore::kCurveSearchChunk)});
    // Also indexed by curve position within the pair. The start value tells the first search that
    // there is no earlier match to begin from.
    matchPositions.assign(std::size_t(correspondenceCount), TolvCore::kNoCurveMatch);

    // One view with missing or misshapen normals turns the normal test off for all views, since a
    // pair needs the normals of both sides.
    bool normalsUsable = normals && normals->size() == viewCount;
    for (std::size_t v = 0; normalsUsable && v < viewCount; ++v)
        normalsUsable = (*normals)[v].rows() == 3 && (*normals)[v].cols() == (*points)[v].cols();
    if (!normalsUsable) normalCosThreshold = -1;

    ready = true;
}

// Goes through the cached world points and inverse poses, so both must be current for the two
// views.
Eigen::Vector3d ICPBundleOptimizer::sourceInTargetFrame(const BundleCorrespondence& c) const {
    const Eigen::MatrixXd& inv = inversePoses[std::size_t(c.targetView)];
    const Vector3 pw = worldPoints[std::size_t(c.sourceView)].col(c.sourcePoint);
    return inv.topLeftCorner<3, 3>() * pw + inv.block<3, 1>(0, 3);
}

// A single query that leaves the stored correspondences untouched. The tree reports squared
// distances, hence the root. The buffers belong to the caller and are overwritten, so threads must
// not share them.
double ICPBundleOptimizer::findCorrespondence(std::int64_t sourceView, std::int64_t sourcePoint,
                                              std::int64_t targetView, std::int64_t& targetPoint,
                                              std::vector<double>& distanceBuffer,
                                              std::vector<std::int64_t>& indexBuffer) const {
    const BundleCorrespondence c{sourceView, sourcePoint, targetView, -1};
    const Vector3 s = sourceInTargetFrame(c);
    TolvCore::computeKNN(*kdTrees[std::size_t(targetView)], s.data(), distanceBuffer, indexBuffer,
                         1, 0.0f);
    targetPoint = indexBuffer[0];
    return std::sqrt(distanceBuffer[0]);
}

// Fills one residual per correspondence and returns their mean cost. With search the targets are
// found anew; without it the present targets are kept and only measured again under the current
// poses. Both ways end in the same screening, so targets can be lost without a search, and a lost
// one stays −1 until the next search. Unmatched correspondences have residual 0.
double ICPBundleOptimizer::computeResiduals(Eigen::VectorXd& residuals, bool search) {
    if (residuals.size() != correspondenceCount) residuals.resize(correspondenceCount);
    residuals.setZero();
    if (!ready) return 0;

    // Normal rotation of every view into the common frame: the pose's rotation with its
    // columns normalised (the pose may carry a scale in mode 0).
    const std::size_t viewCount = poses->size();
    std::vector<Eigen::Matrix3f> normalRotation(viewCount);
    for (std::size_t v = 0; v < viewCount; ++v) {
        Matrix3 r = (*poses)[v].topLeftCorner<3, 3>();
        for (int col = 0; col < 3; ++col) r.col(col) /= r.col(col).norm();
        normalRotation[v] = r.cast<float>();
    }
    const bool normalTest = normalCosThreshold > -1;

    // The distance cut-off and the normal test of one correspondence with residual r.
    const auto screen = [&](BundleCorrespondence& c, double r) {
        // With a threshold of 0.5, a distance of 0.6 becomes residual 0 and target −1; the mean at
        // the end charges 0.5 for it instead.
        if (distanceThreshold > 0 && r > distanceThreshold) {
            r = 0;
            c.targetPoint = -1;
        }
        // The target is tested first because −1 is not a valid column of the normals.
        if (normalTest && c.targetPoint != -1) {
            const Eigen::Vector3f ns = normalRotation[std::size_t(c.sourceView)] *
                                       (*normals)[std::size_t(c.sourceView)].col(c.sourcePoint);
            const Eigen::Vector3f nt = normalRotation[std::size_t(c.targetView)] *
                                       (*normals)[std::size_t(c.targetView)].col(c.targetPoint);
            // The float product is compared with the threshold in double, so that a pair
            // exactly at the angle is dropped.
            if (double(ns.dot(nt)) < normalCosThreshold) {
                r = 0;
                c.targetPoint = -1;
            }
        }
        return r;
    };

    TolvCore::OMPThreadException carrier(nullptr, nullptr);
    if (search) {
        // Pair by pair along the source view's curve, in chunks: consecutive queries walk the
        // same branches of the target's tree, each starting from the distance of its previous
        // match. Each chunk is searched first and then written out in correspondence order.
        // The nearest point is the one a search from the root finds (ties to the first met),
        // so the results do not depend on the threads.
        const std::int64_t chunkCount = std::int64_t(searchChunks.size());
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
        {
            // Declared inside the parallel region, so each thread has its own buffer.
            double found[TolvCore::kCurveSearchChunk];
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t chunk = 0; chunk < chunkCount; ++chunk) {
                // An OpenMP loop cannot be left with break, so the remaining chunks are skipped
                // one by one after a failure.
                if (carrier.hasException()) continue;
                carrier.run([&] {
                    const SearchChunk& work = searchChunks[std::size_t(chunk)];
                    const PairBlock& pair = pairs[work.pair];
                    const std::size_t j = std::size_t(pair.sourceView),
                                      k = std::size_t(pair.targetView);
                    const KdTree& tree = *kdTrees[k];
                    const std::vector<int>& order = curveOrder[j];
                    const Eigen::MatrixXd& inv = inversePoses[k];
                    const Eigen::MatrixXd& world = worldPoints[j];
                    std::uint32_t* positions = matchPositions.data() + pair.firstCorrespondence;
                    for (std::int64_t p = work.begin; p < work.end; ++p) {
                        // The source point's world position mapped into the target's frame.
                        const Vector3 pw = world.col(order[std::size_t(p)]);
                        const Vector3 s = inv.topLeftCorner<3, 3>() * pw + inv.block<3, 1>(0, 3);
                        // positions[p] carries the match of the last search in and the new one
                        // out; the loop below reads it.
                        found[p - work.begin] =
                            TolvCore::nearestFromPrevious(tree, s.data(), positions[p]);
                    }
                    for (std::int64_t p = work.begin; p < work.end; ++p) {
                        // Matches are stored by curve position, correspondences by source column.
                        // If the pair starts at 1000 and order[3] is 17, the match in positions[3]
                        // goes to correspondence 1017. Threads write separate slots because the
                        // order lists each column once.
                        const std::int64_t i = pair.firstCorrespondence + order[std::size_t(p)];
                        BundleCorrespondence& c = correspondences[std::size_t(i)];
                        const std::uint32_t position = positions[p];
                        double r = 0;
                        if (position == TolvCore::kNoCurveMatch) {
                            c.targetPoint = -1;  // a source point with NaN coordinates
                        } else {
                            c.targetPoint = std::int64_t(tree.columnOf(position));
                            r = std::sqrt(found[p - work.begin]);
                        }
                        residuals[i] = screen(c, r);
                    }
                });
            }
        }
    } else {
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
        for (std::int64_t i = 0; i < correspondenceCount; ++i) {
            BundleCorrespondence& c = correspondences[std::size_t(i)];
            double r = 0;
            // Measured in the common frame here and in the target's frame by the search; for rigid
            // poses the two distances are equal.
            if (c.targetPoint != -1)
                r = (worldPoints[std::size_t(c.targetView)].col(c.targetPoint) -
                     worldPoints[std::size_t(c.sourceView)].col(c.sourcePoint))
                        .norm();
            residuals[i] = screen(c, r);
        }
    }
    carrier.rethrow();

    if (distanceThreshold <= 0) {
        // Automatic inliers per pair block; a block keeps everything when fewer than four
        // inliers would remain.
        std::vector<int> outliers;
        for (const PairBlock& pair : pairs) {
            const Eigen::VectorXd values =
                residuals.segment(pair.firstCorrespondence, pair.pointCount);
            outliers.clear();
            // The returned positions count from the start of this pair's block, so
            // firstCorrespondence is added below.
            TolvCore::madInliers(values, 3.5, &outliers, 2.220446049250313e-16, nullptr);
            // With 10 points, 6 outliers are dropped because 6 < 7 and four points remain; with 7
            // outliers nothing is dropped.
            if (std::int64_t(outliers.size()) < pair.pointCount - 3) {
                for (int o : outliers) {
                    const std::int64_t index = pair.firstCorrespondence + o;
                    residuals[index] = 0;
                    correspondences[std::size_t(index)].targetPoint = -1;
                }
            }
        }
    }

    double sum = 0;
    std::int64_t matched = 0;
    for (std::int64_t i = 0; i < correspondenceCount; ++i) {
        if (correspondences[std::size_t(i)].targetPoint == -1) continue;
        sum += residuals[i];
        ++matched;
    }
    if (distanceThreshold <= 0) return sum / double(matched);  // NaN without any match
    // Each unmatched point costs the full threshold; otherwise a step could lower the mean by
    // pushing points out of range. With 10 correspondences, 8 matched with sum 1.6 and threshold
    // 0.5, the result is (1.6 + 0.5·2) / 10 = 0.26.
    return (sum + distanceThreshold * double(correspondenceCount - matched)) /
           double(correspondenceCount);
}

// Decides which correspondence each Jacobian row stands for. It reads the targets left by
// computeResiduals, so it has to run after the search and before the matrix builders.
void ICPBundleOptimizer::selectJacobianRows() {
    if (!ready) return;
    for (const PairBlock& pair : pairs) {
        const std::int64_t n = pair.pointCount, m = pair.rowCount;
        const std::int64_t s = pair.firstCorrespondence, o = pair.firstRow;
        // No limit applies to this pair, so rows and correspondences match one to one, and
        // unmatched ones simply give empty rows.
        if (n == m) {
            for (std::int64_t e = 0; e < m; ++e) rowIndex[std::size_t(o + e)] = s + e;
            continue;
        }
        std::vector<std::int64_t> list;
        list.reserve(std::size_t(n));
        // Matched points come first and unmatched ones only fill up to m. For n = 1000 and m =
        // 300, 250 matches are joined by 50 unmatched points; 600 matches all enter the list and
        // the shuffle decides which 300 are used. Since m ≤ n, the list always holds at least m
        // entries.
        for (std::int64_t f = 0; f < n; ++f)
            if (correspondences[std::size_t(s + f)].targetPoint != -1) list.push_back(f);
        for (std::int64_t f = 0; f < n && std::int64_t(list.size()) < m; ++f)
            if (correspondences[std::size_t(s + f)].targetPoint == -1) list.push_back(f);
        // The fixed seed, restarted for each pair, makes the choice repeatable for the same
        // matches. Without the shuffle, the lowest columns would always win.
        std::mt19937 generator(5489u);
        std::shuffle(list.begin(), list.end(), generator);
        for (std::int64_t e = 0; e < m; ++e)
            rowIndex[std::size_t(o + e)] = s + list[std::size_t(e)];
    }
}

// Gradient of the distance ‖s − q‖ with respect to s, in the target view's frame. Rows without a
// selected or matched correspondence give zero.
void ICPBundleOptimizer::pointDerivative(std::int64_t row, double& dx, double& dy,
                                         double& dz) const {
    dx = dy = dz = 0;
    const std::int64_t index = rowIndex[std::size_t(row)];
    if (index < 0) return;
    const BundleCorrespondence& c = correspondences[std::size_t(index)];
    if (c.targetPoint == -1) return;
    const Vector3 s = sourceInTargetFrame(c);
    const Vector3 q = (*points)[std::size_t(c.targetView)].col(c.targetPoint);
    // Central differences: the divisor 0.0002 is 2h and must change with h. For s − q = (3, 4, 0)
    // the result is about (0.6, 0.8, 0). At s = q both norms agree and the result is 0, where the
    // closed form would divide by zero.
    const double h = 0.0001;
    double d[3];
    for (int a = 0; a < 3; ++a) {
        Vector3 plus = s - q, minus = s - q;
        plus[a] += h;
        minus[a] -= h;
        d[a] = (plus.norm() - minus.norm()) / 0.0002;
    }
    // Modes 2, 3 and 4 each remove one axis of the target's frame from the gradient; the residuals
    // still hold the full distance.
    if (mode == 2) d[0] = 0;
    if (mode == 3) d[1] = 0;
    if (mode == 4) d[2] = 0;
    dx = d[0];
    dy = d[1];
    dz = d[2];
}

// The transpose is built first because its columns are the rows of J, which can be filled
// independently of each other.
void ICPBundleOptimizer::buildJacobian(Jacobian& jacobian) const {
    Jacobian transposed;
    buildJacobianTranspose(transposed);
    jacobian = transposed.transpose();
}

void ICPBundleOptimizer::buildJacobianTranspose(Jacobian& transposed) const {
    const std::int64_t columns = std::int64_t(7) * freeViews;
    transposed.resize(columns, residualRows);
    transposed.setZero();
    if (!ready) return;

    const std::vector<PairTerms> terms = pairTerms();

    // Every row of J (a column of the transpose) holds 7 entries for the source view and
    // 7 more when the target view is free; rows of unmatched correspondences hold none.
    // The counts come first, then every column is filled in parallel in place.
    std::vector<std::int64_t> counts(std::size_t(residualRows) + 1, 0);
    // Pairs own disjoint row ranges, so the threads never write the same count.
    const std::int64_t blockCount = std::int64_t(pairs.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(TolvCore::numberOfThreads())
    for (std::int64_t b = 0; b < blockCount; ++b) {
        const PairBlock& pair = pairs[std::size_t(b)];
        const std::int64_t entries = terms[std::size_t(b)].targetFree ? 14 : 7;
        for (std::int64_t row = pair.firstRow; row < pair.firstRow + pair.rowCount; ++row) {
            const std::int64_t c = rowIndex[std::size_t(row)];
            if (c >= 0 && correspondences[std::size_t(c)].targetPoint != -1)
                counts[std::size_t(row) + 1] = entries;
        }
    }
    // Counts were stored one slot late, so the running sum turns them into start offsets: 0, 14,
    // 0, 7 becomes 0, 14, 14, 21, and equal neighbours mark an empty row.
    for (std::size_t i = 1; i < counts.size(); ++i) counts[i] += counts[i - 1];

    // Has to come before the inner and value pointers are taken, since it can reallocate both
    // arrays. The offsets copied next let every thread find its place without searching.
    transposed.resizeNonZeros(counts.back());
    std::copy(counts.begin(), counts.end(), transposed.outerIndexPtr());
    std::int64_t* inner = transposed.innerIndexPtr();
    double* values = transposed.valuePtr();
#pragma omp parallel for schedule(dynamic, 1) num_threads(TolvCore::numberOfThreads())
    for (std::int64_t b = 0; b < blockCount; ++b) {
        const PairBlock& pair = pairs[std::size_t(b)];
        const PairTerms& t = terms[std::size_t(b)];
        // Entries of a column ascend: the view with the lower block number comes first.
        const bool sourceFirst = !t.targetFree || t.sourceColumn < t.targetColumn;
        for (std::int64_t row = pair.firstRow; row < pair.firstRow + pair.rowCount; ++row) {
            const std::int64_t at = counts[std::size_t(row)];
            if (counts[std::size_t(row) + 1] == at) continue;  // unmatched: an all-zero row
            double rowValues[14];
            jacobianRow(t, row, rowValues);
            // With the source in block 2 and the target in block 0, the target's columns 0 to 6
            // come first and the source's columns 14 to 20 start seven entries later.
            const std::int64_t sourceAt = sourceFirst ? at : at + 7;
            const std::int64_t targetAt = sourceFirst ? at + 7 : at;
            for (int a = 0; a < 7; ++a) {
                inner[sourceAt + a] = t.sourceColumn + a;
                values[sourceAt + a] = rowValues[a];
            }
            if (t.targetFree)
                for (int a = 0; a < 7; ++a) {
                    inner[targetAt + a] = t.targetColumn + a;
                    values[targetAt + a] = rowValues[7 + a];
                }
        }
    }
}

// Gathers what is the same for all rows of a pair, so jacobianRow does not recompute it per point.
// The terms are taken from the present poses and parameters and are stale after a step. For a
// fixed target, targetColumn is −7 and dTarget and rkHat are not filled in, so targetFree must be
// tested before using them.
std::vector<ICPBundleOptimizer::PairTerms> ICPBundleOptimizer::pairTerms() const {
    std::vector<PairTerms> terms(pairs.size());
    for (std::size_t b = 0; b < pairs.size(); ++b) {
        const std::size_t j = std::size_t(pairs[b].sourceView),
                          k = std::size_t(pairs[b].targetView);
        PairTerms& t = terms[b];
        t.rk = (*poses)[k].topLeftCorner<3, 3>();
        t.sourceColumn = std::int64_t(7) * blockIndex[j];
        t.targetFree = blockIndex[k] >= 0;
        t.targetColumn = std::int64_t(7) * blockIndex[k];
        normalisedRotationDerivatives(parameters[j], t.dSource);
        t.tk.setZero();
        if (t.targetFree) {
            normalisedRotationDerivatives(parameters[k], t.dTarget);
            const Eigen::VectorXd& pk = parameters[k];
            t.rkHat = rotationOf(pk[0], pk[1], pk[2], pk[3]) / pk.head<4>().squaredNorm();
            t.tk = pk.segment<3>(4);
        }
    }
    return terms;
}

// Writes the source view's seven derivatives to entries 0 to 6 and, for a free target, the
// target's to 7 to 13; otherwise the upper half is left as it was. The row must have a
// correspondence, which both callers check first, because rowIndex is used here without a test for
// −1.
void ICPBundleOptimizer::jacobianRow(const PairTerms& t, std::int64_t row, double values[14]) const {
    Eigen::RowVector3d g;
    pointDerivative(row, g[0], g[1], g[2]);
    const BundleCorrespondence& c = correspondences[std::size_t(rowIndex[std::size_t(row)])];
    const std::size_t j = std::size_t(c.sourceView);
    const Vector3 x = (*points)[j].col(c.sourcePoint);
    // Source view: the gradient in common-frame coordinates times the derivative of
    // R̂(q_j)·x + t_j.
    const Eigen::RowVector3d gw = g * t.rk.transpose();
    for (int a = 0; a < 4; ++a) values[a] = gw.dot(t.dSource[a] * x);
    // Moving the source translation moves the world point by the same amount, so the gradient
    // itself is the derivative.
    for (int a = 0; a < 3; ++a) values[4 + a] = gw[a];
    // Target view: the derivative of R̂(q_k)ᵀ·(p_w − t_k).
    if (t.targetFree) {
        const Vector3 local = worldPoints[j].col(c.sourcePoint) - t.tk;
        const Vector3 rg = t.rkHat * g.transpose();
        for (int a = 0; a < 4; ++a) values[7 + a] = g.dot(t.dTarget[a].transpose() * local);
        // The target translation enters s as −Rₖᵀ·tₖ, which gives the minus sign and the rotated
        // gradient.
        for (int a = 0; a < 3; ++a) values[11 + a] = -rg[a];
    }
}

// Forms JᵀJ and −Jᵀr without storing J. With that sign, the solution of normal · step = gradient
// is the step updateParameters adds. rowResiduals holds one value per Jacobian row in rowIndex
// order, not one per correspondence. The four quaternion columns of a view are linearly dependent,
// since a change of length has no effect on the normalised rotation, so a solver must cope with a
// singular matrix.
void ICPBundleOptimizer::accumulateNormalEquations(const Eigen::VectorXd& rowResiduals,
                                                   Eigen::MatrixXd& normal,
                                                   Eigen::VectorXd& gradient) const {
    const Eigen::Index columns = Eigen::Index(7) * freeViews;
    normal.setZero(columns, columns);
    gradient.setZero(columns);
    if (!ready) return;
    const std::vector<PairTerms> terms = pairTerms();

    // Rows in fixed blocks of one pair each; every block sums its rows' contributions to
    // the 14 columns of its two views, in row order, and the blocks are added in block order:
    // the same rounding on any number of threads.
    constexpr std::int64_t kRowBlock = 8192;
    struct RowBlock {
        std::size_t pair;
        std::int64_t begin, end;
    };
    std::vector<RowBlock> blocks;
    // The cuts depend on row counts alone, not on the number of threads: 20000 rows of one pair
    // become blocks of 8192, 8192 and 3616.
    for (std::size_t b = 0; b < pairs.size(); ++b)
        for (std::int64_t begin = pairs[b].firstRow; begin < pairs[b].firstRow + pairs[b].rowCount;
             begin += kRowBlock)
            blocks.push_back(
                {b, begin, std::min(pairs[b].firstRow + pairs[b].rowCount, begin + kRowBlock)});
    using Block = Eigen::Matrix<double, 14, 14>;
    using BlockVector = Eigen::Matrix<double, 14, 1>;
    // Fixed-size Eigen matrices can need stricter alignment than the default allocator provides.
    std::vector<Block, Eigen::aligned_allocator<Block>> sums(blocks.size());
    std::vector<BlockVector, Eigen::aligned_allocator<BlockVector>> rhs(blocks.size());
    const std::int64_t blockCount = std::int64_t(blocks.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(TolvCore::numberOfThreads())
    for (std::int64_t b = 0; b < blockCount; ++b) {
        const RowBlock& block = blocks[std::size_t(b)];
        const PairTerms& t = terms[block.pair];
        Block& m = sums[std::size_t(b)];
        BlockVector& h = rhs[std::size_t(b)];
        m.setZero();
        h.setZero();
        BlockVector v = BlockVector::Zero();
        for (std::int64_t row = block.begin; row < block.end; ++row) {
            const std::int64_t c = rowIndex[std::size_t(row)];
            // Unmatched rows add nothing, the same rows that buildJacobianTranspose leaves empty.
            if (c < 0 || correspondences[std::size_t(c)].targetPoint == -1) continue;
            jacobianRow(t, row, v.data());
            if (t.targetFree) {
                m.noalias() += v * v.transpose();
                h += v * rowResiduals[row];
            } else {
                // With a fixed target only the first seven entries of v are written, so only the
                // source's corner is summed.
                m.topLeftCorner<7, 7>().noalias() += v.head<7>() * v.head<7>().transpose();
                h.head<7>() += v.head<7>() * rowResiduals[row];
            }
        }
    }
    // Runs on one thread because pairs that share a view add into the same diagonal block.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const PairTerms& t = terms[blocks[b].pair];
        const Eigen::Index s = Eigen::Index(t.sourceColumn);
        normal.block<7, 7>(s, s) += sums[b].topLeftCorner<7, 7>();
        gradient.segment<7>(s) -= rhs[b].head<7>();
        if (t.targetFree) {
            const Eigen::Index k = Eigen::Index(t.targetColumn);
            // Both off-diagonal blocks are written, so the matrix is full and symmetric. For
            // source block 2 and target block 0, they start at (14, 0) and (0, 14).
            normal.block<7, 7>(s, k) += sums[b].topRightCorner<7, 7>();
            normal.block<7, 7>(k, s) += sums[b].bottomLeftCorner<7, 7>();
            normal.block<7, 7>(k, k) += sums[b].bottomRightCorner<7, 7>();
            gradient.segment<7>(k) -= rhs[b].tail<7>();
        }
    }
}

// The pose is written first because the inverse and the world points are derived from it. Leaving
// either out would make later matching and derivatives mix old and new positions.
void ICPBundleOptimizer::updateView(std::size_t v) {
    (*poses)[v] = quaternionToRotation(parameters[v]);
    inversePoses[v] = (*poses)[v].inverse();
    transformPoints((*poses)[v], (*points)[v], worldPoints[v]);
}

// The step holds seven values per free view in block order. Walking the views by index reads them
// correctly only because block numbers ascend with view numbers. Existing matches are kept, so
// computeResiduals has to run again before the residuals fit the new poses.
void ICPBundleOptimizer::updateParameters(const Eigen::VectorXd& step) {
    if (!ready) return;
    // The running offset below has no bounds check of its own, so a step of the wrong length is
    // refused before any view changes.
    const bool sizeOk = step.size() == Eigen::Index(7) * freeViews;
    TOLV_ASSERT(sizeOk, "Invalid step size");
    if (!sizeOk) return;
    Eigen::Index offset = 0;
    for (std::size_t v = 0; v < blockIndex.size(); ++v) {
        if (blockIndex[v] < 0) continue;
        Eigen::VectorXd& p = parameters[v];
        for (int a = 0; a < 7; ++a) p[a] += step[offset++];
        // Adding a step changes the quaternion's length. Modes above 0 bring it back to 1; in mode
        // 0 the length stays and acts as a scale, so q = (0, 0, 0, 1.1) gives the rotation block
        // 1.21·I.
        if (mode > 0) {
            p.head<4>() /= p.head<4>().norm();
        } else if (verbose) {
            TOLV_LOG(0, "Quaternion " << v << " squared norm: " << p.head<4>().squaredNorm());
        }
        updateView(v);
    }
}

// A trial step changes the parameters, poses, inverse poses and world points of the free
// views and every correspondence's target. The world points follow from the poses
// (updateView), so they are recomputed on restore, bit for bit as they were, instead of
// being copied.
void ICPBundleOptimizer::saveParameters() {
    savedPoses = *poses;
    savedInversePoses = inversePoses;
    savedParameters = parameters;
    // Only the targets are kept: the source and target views and the source point of a
    // correspondence are fixed at setup.
    savedTargets.resize(correspondences.size());
    const std::int64_t n = std::int64_t(correspondences.size());
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads()) if (n > 65536)
    for (std::int64_t i = 0; i < n; ++i)
        savedTargets[std::size_t(i)] = correspondences[std::size_t(i)].targetPoint;
}

// Needs an earlier saveParameters, whose copies it reads and leaves in place. matchPositions keeps
// the trial's matches, which only serve as starting points for the next search. Residuals are not
// restored either; the caller holds them.
void ICPBundleOptimizer::restoreParameters() {
    parameters = savedParameters;
    *poses = savedPoses;
    inversePoses = savedInversePoses;
    const std::int64_t n = std::int64_t(savedTargets.size());
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads()) if (n > 65536)
    for (std::int64_t i = 0; i < n; ++i)
        correspondences[std::size_t(i)].targetPoint = savedTargets[std::size_t(i)];
    // Comes after the poses are back, since the points are computed from them. Fixed views never
    // moved and are left alone.
    for (std::size_t v = 0; v < blockIndex.size() && v < worldPoints.size(); ++v)
        if (blockIndex[v] >= 0) transformPoints((*poses)[v], (*points)[v], worldPoints[v]);
}

// Adds up the norms of the free views, which is not the norm of the stacked vector: two views with
// norms 3 and 4 give 7, not 5.
double ICPBundleOptimizer::parametersNorm() const {
    double sum = 0;
    for (std::size_t v = 0; v < blockIndex.size(); ++v)
        if (blockIndex[v] >= 0) sum += parameters[v].norm();
    return sum;
}

// Inverts rotationOf for a pure rotation. Each branch takes the root for a component that is at
// least 0.5 and divides by that one, so the divisor 4·component stays at 2 or more. q and −q
// describe the same rotation; the component under the root comes out positive.
Eigen::VectorXd ICPBundleOptimizer::rtToParameters(const Eigen::MatrixXd& pose) {
    Eigen::VectorXd p(7);
    // Identity rotation and zero translation are the answer for a matrix of the wrong shape.
    p << 0, 0, 0, 1, 0, 0, 0;
    const bool valid = pose.rows() == 4 && pose.cols() == 4;
    TOLV_ASSERT(valid, "Invalid RT Matrix");
    if (!valid) return p;
    const Eigen::MatrixXd& r = pose;
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    double x, y, z, w;
    // For a unit quaternion 1 + trace equals 4w², so a positive trace means w > 0.5. The identity
    // has trace 3 and gives w = 1.
    if (trace > 0) {
        w = 0.5 * std::sqrt(1 + trace);
        x = (r(1, 2) - r(2, 1)) / (4 * w);
        y = (r(2, 0) - r(0, 2)) / (4 * w);
        z = (r(0, 1) - r(1, 0)) / (4 * w);
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        // Here the sum under the root is 4x². A half turn about x has the diagonal (1, −1, −1) and
        // trace −1, which gives x = 1 and zeros for the rest; dividing by w would fail there.
        x = 0.5 * std::sqrt(1 + r(0, 0) - r(1, 1) - r(2, 2));
        y = (r(1, 0) + r(0, 1)) / (4 * x);
        z = (r(2, 0) + r(0, 2)) / (4 * x);
        w = (r(1, 2) - r(2, 1)) / (4 * x);
    } else if (r(1, 1) > r(2, 2)) {
        y = 0.5 * std::sqrt(1 - r(0, 0) + r(1, 1) - r(2, 2));
        x = (r(1, 0) + r(0, 1)) / (4 * y);
        z = (r(2, 1) + r(1, 2)) / (4 * y);
        w = (r(2, 0) - r(0, 2)) / (4 * y);
    } else {
        z = 0.5 * std::sqrt(1 - r(0, 0) - r(1, 1) + r(2, 2));
        x = (r(2, 0) + r(0, 2)) / (4 * z);
        y = (r(2, 1) + r(1, 2)) / (4 * z);
        w = (r(0, 1) - r(1, 0)) / (4 * z);
    }
    p << x, y, z, w, r(0, 3), r(1, 3), r(2, 3);
    return p;
}

// Reverses rtToParameters. Starting from the identity supplies the bottom row 0, 0, 0, 1 and the
// result for a vector that does not have seven entries.
Eigen::MatrixXd ICPBundleOptimizer::quaternionToRotation(const Eigen::VectorXd& p) const {
    Eigen::MatrixXd pose = Eigen::MatrixXd::Identity(4, 4);
    const bool valid = p.size() == 7;
    TOLV_ASSERT(valid, "Invalid Quaternion");
    if (!valid) return pose;
    Matrix3 r = rotationOf(p[0], p[1], p[2], p[3]);
    // Above mode 0 the division removes ‖q‖² and the pose is rigid whatever the length of q; mode
    // 0 keeps the factor as a uniform scale.
    if (mode > 0) r /= p.head<4>().squaredNorm();
    pose.topLeftCorner<3, 3>() = r;
    pose.block<3, 1>(0, 3) = p.segment<3>(4);
    return pose;
}

}  // namespace TolvSBA
