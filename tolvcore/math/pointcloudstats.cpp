/*
 * Measures how far two point clouds lie apart in both directions and condenses the distances into
 * a median, a variance and an inlier ratio. compute() validates the input, then computeType()
 * finds nearest neighbours through two kd-trees, turns them into the chosen kind of distance and
 * discards outliers by a given or an automatic limit. That decision rests on the Euclidean
 * nearest-neighbour distance, whatever the kind. The per-cloud lists keep one entry per point,
 * with DBL_MAX marking a dropped one, while combinedDistances holds kept values of both clouds.
 * Two flags consulted by the parallel loops pause or cancel a run.
 */
#include "tolvcore/math/pointcloudstats.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <exception>

#include "tolvcore/math/median.h"
#include "tolvcore/math/robuststatistics.h"
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace TolvCore {

namespace {

// Serves as an absolute tolerance, not scaled to the data: below it a cross product counts as
// collinear and a largest inlier distance counts as zero.
constexpr double epsilon = 2.220446049250313e-16;  // 2^-52
constexpr const char* statsText = "Computing stats...";

// Every byte equals the first one (an empty matrix counts as constant).
bool isConstant(const PointCloudStats::ColourMatrix& m) {
    if (m.size() == 0) return true;
    const std::uint8_t first = m.data()[0];
    return std::all_of(m.data(), m.data() + m.size(),
                       [first](std::uint8_t v) { return v == first; });
}

// The limit is inclusive. A positive one also removes entries marked DBL_MAX; with limit <= 0 the
// copy holds everything, marks included.
std::vector<double> filtered(const std::vector<double>& values, double limit) {
    if (limit <= 0) return values;
    std::vector<double> kept;
    kept.reserve(values.size());
    for (double v : values)
        if (v <= limit) kept.push_back(v);
    return kept;
}

// Column i of the colours becomes entry i, so neighbour indices can address the result directly.
// Bytes are divided by 255 because rgbToLab expects components from 0 to 1.
std::vector<Eigen::Vector3d> labColours(const PointCloudStats::ColourMatrix& colours) {
    std::vector<Eigen::Vector3d> lab(std::size_t(colours.cols()));
    for (Eigen::Index i = 0; i < colours.cols(); ++i)
        lab[std::size_t(i)] = rgbToLab(colours.col(i).cast<double>() / 255.0);
    return lab;
}

}  // namespace

PointCloudStats::PointCloudStats(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b,
                                 const ColourMatrix& ca, const ColourMatrix& cb, double maxDist,
                                 int type)
    : cloudA(a), cloudB(b), coloursA(ca), coloursB(cb), maxDistance(maxDist), distanceType(type) {}

PointCloudStats::PointCloudStats(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b, double maxDist,
                                 int type)
    : cloudA(a), cloudB(b), maxDistance(maxDist), distanceType(type) {}

PointCloudStats::~PointCloudStats() = default;

// Returns true only when a run went through to the end; bad input, a cancel and an exception all
// give false. Each check is stored in a bool and tested again after its TOLV_ASSERT, so the early
// return does not depend on what the macro does.
bool PointCloudStats::compute() {
    const bool validA = cloudA.rows() == 3;
    const bool validB = cloudB.rows() == 3;
    TOLV_ASSERT(validA, "invalid point cloud");
    TOLV_ASSERT(validB, "invalid point cloud");
    if (!validA || !validB) return false;
    // An empty cloud has no kd-tree to query and nothing to measure.
    const bool nonEmpty = cloudA.cols() > 0 && cloudB.cols() > 0;
    TOLV_ASSERT(nonEmpty, "empty point cloud");
    if (!nonEmpty) return false;
    // Neighbour indices and the inlier positions of the automatic rule are 32-bit.
    const bool countsFit = cloudA.cols() + cloudB.cols() <= INT_MAX;
    TOLV_ASSERT(countsFit, "point cloud too large");
    if (!countsFit) return false;

    // Results are cleared only after the size checks, so a call turned down above leaves those of
    // the previous run in place. Resetting the flags keeps an old cancel or pause from affecting
    // this run.
    combinedDistances.clear();
    distancesA.clear();
    distancesB.clear();
    setFlag(&cancelRequested, false);
    setFlag(&pauseRequested, false);

    // The range test relies on PointToPoint being the lowest and Colour the highest of the type
    // constants.
    if (distanceType < PointToPoint || distanceType > Colour) {
        TOLV_LOG(1, "Unsupported distance type");
        return false;
    }
    // Failures inside the parallel regions are carried out of them and rethrown, so they end up
    // here as well.
    try {
        return computeType();
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Cloud statistics failed: " << e.what());
    } catch (...) {
        TOLV_LOG(2, "Cloud statistics failed.");
    }
    return false;
}

bool PointCloudStats::computeType() {
    const std::size_t n = std::size_t(cloudA.cols()), m = std::size_t(cloudB.cols());

    // Type-specific checks.
    if (distanceType == PointToPlane) {
        // A plane needs three points, hence the lower bound of 3. Both clouds must meet it,
        // because the points of each are measured against planes fitted in the other.
        const bool enoughA = n >= std::size_t(std::max(planeNeighbours, 3));
        const bool enoughB = m >= std::size_t(std::max(planeNeighbours, 3));
        TOLV_ASSERT(enoughA, "not enough points for plane fitting");
        TOLV_ASSERT(enoughB, "not enough points for plane fitting");
        if (!enoughA || !enoughB) return false;
    } else if (distanceType == Colour) {
        const bool rowsA = coloursA.rows() == 3, rowsB = coloursB.rows() == 3;
        TOLV_ASSERT(rowsA, "invalid point cloud colors");
        TOLV_ASSERT(rowsB, "invalid point cloud colors");
        const bool sizeA = std::size_t(coloursA.cols()) == n,
                   sizeB = std::size_t(coloursB.cols()) == m;
        TOLV_ASSERT(sizeA, "points and colors size does not match");
        TOLV_ASSERT(sizeB, "points and colors size does not match");
        const bool variedA = !isConstant(coloursA), variedB = !isConstant(coloursB);
        TOLV_ASSERT(variedA, "point cloud color is constant");
        TOLV_ASSERT(variedB, "point cloud color is constant");
        if (!rowsA || !rowsB || !sizeA || !sizeB || !variedA || !variedB) return false;
    }

    // From here on nnA[i] is the Euclidean distance from point i of A to its match in B, and
    // neighboursA[i] is that match's column in B; nnB and neighboursB are the mirror image.
    std::vector<double> nnA, nnB;
    if (!nearestNeighbours(nnA, nnB)) return false;
    if (readFlag(&cancelRequested)) return false;
    if (progress) progress->resetTicks(0, statsText);

    // The type's distance of every point with its nearest neighbour.
    switch (distanceType) {
        case PointToPoint:
            distancesA = nnA;
            distancesB = nnB;
            break;
        case AlongX:
        case AlongY:
        case AlongZ: {
            // Turns the type into a matrix row, which needs the three axis constants to be
            // consecutive: AlongX gives row 0, AlongZ row 2.
            const int axis = distanceType - AlongX;
            for (std::size_t i = 0; i < n; ++i)
                distancesA[i] =
                    std::abs(cloudA(axis, Eigen::Index(i)) - cloudB(axis, neighboursA[i]));
            for (std::size_t i = 0; i < m; ++i)
                distancesB[i] =
                    std::abs(cloudB(axis, Eigen::Index(i)) - cloudA(axis, neighboursB[i]));
            break;
        }
        case PointToPlane:
            if (!planeDistances(cloudA, nnA, neighboursA, cloudB, *treeB, distancesA)) return false;
            if (!planeDistances(cloudB, nnB, neighboursB, cloudA, *treeA, distancesB)) return false;
            break;
        case Colour: {
            // Both clouds are converted up front, since both directions need both lists and one
            // point can be the match of many.
            const std::vector<Eigen::Vector3d> labA = labColours(coloursA),
                                               labB = labColours(coloursB);
            for (std::size_t i = 0; i < n; ++i)
                distancesA[i] = (labA[i] - labB[std::size_t(neighboursA[i])]).norm();
            for (std::size_t i = 0; i < m; ++i)
                distancesB[i] = (labB[i] - labA[std::size_t(neighboursB[i])]).norm();
            break;
        }
    }

    // Keep or drop every pair on its Euclidean nearest-neighbour distance.
    std::vector<double> kept;
    combinedDistances.reserve(n + m);
    kept.reserve(n + m);
    // values[i] is the type's distance and nn[i] the Euclidean one that decides. With maxDistance
    // 0.5, a pair with nn 0.3 enters combinedDistances and one with nn 0.8 becomes DBL_MAX; with
    // maxDistance <= 0 nothing is dropped yet. The two push_backs must stay together:
    // automaticThreshold uses a position in kept to address combinedDistances.
    auto keepOrDrop = [&](std::vector<double>& values, const std::vector<double>& nn) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (maxDistance <= 0 || maxDistance >= nn[i]) {
                combinedDistances.push_back(values[i]);
                kept.push_back(nn[i]);
            } else {
                values[i] = DBL_MAX;
            }
        }
    };
    keepOrDrop(distancesA, nnA);
    keepOrDrop(distancesB, nnB);
    if (distanceType != PointToPoint && readFlag(&cancelRequested)) return false;

    // The automatic rule sees the pairs of both clouds together, so A and B share one threshold.
    // It also shrinks combinedDistances itself; the loops below then mark outliers in the
    // per-cloud lists, whose length must not change because index i stands for point i.
    const double threshold = maxDistance > 0 ? maxDistance : automaticThreshold(kept);
    for (std::size_t i = 0; i < n; ++i)
        if (nnA[i] >= threshold) distancesA[i] = DBL_MAX;
    for (std::size_t i = 0; i < m; ++i)
        if (nnB[i] >= threshold) distancesB[i] = DBL_MAX;
    return true;
}

// Builds one tree per cloud, then queries each with the points of the other. Returns false after a
// cancel.
bool PointCloudStats::nearestNeighbours(std::vector<double>& nnA, std::vector<double>& nnB) {
    treeA.reset();
    treeB.reset();
    // An exception must not leave an OpenMP section, so it is parked here and rethrown after the
    // region. Both builds can fail at once, hence the shared critical name around the assignment;
    // one of the two exceptions is then reported.
    std::exception_ptr buildFailure;
#pragma omp parallel sections num_threads(2)
    {
#pragma omp section
        {
            try {
                treeA.reset(new NFPointCloud<double>(cloudA, 10));
            } catch (...) {
#pragma omp critical(tolvStatsBuild)
                buildFailure = std::current_exception();
            }
        }
#pragma omp section
        {
            try {
                treeB.reset(new NFPointCloud<double>(cloudB, 10));
            } catch (...) {
#pragma omp critical(tolvStatsBuild)
                buildFailure = std::current_exception();
            }
        }
    }
    if (buildFailure) std::rethrow_exception(buildFailure);

    const std::int64_t n = cloudA.cols(), m = cloudB.cols();
    nnA.assign(std::size_t(n), 0);
    nnB.assign(std::size_t(m), 0);
    // The distance lists are sized here as well, because the axis, plane and colour branches of
    // computeType write them by index.
    distancesA.assign(std::size_t(n), 0);
    distancesB.assign(std::size_t(m), 0);
    neighboursA.assign(std::size_t(n), 0);
    neighboursB.assign(std::size_t(m), 0);
    // One tick stands for 1024 points of both clouds together: 10000 points give 9 ticks.
    if (progress) progress->resetTicks(std::uint32_t((n + m) >> 10), statsText);

    // One loop per direction; each iteration waits while paused and is skipped once a
    // cancel is requested (the run then ends with false below).
    auto search = [&](const Eigen::MatrixXd& points, const NFPointCloud<double>& tree,
                      std::vector<double>& nn, std::vector<std::int32_t>& neighbours) {
        OMPThreadException carrier(nullptr, &pauseRequested);
        const std::int64_t count = points.cols();
#pragma omp parallel num_threads(numberOfThreads())
        {
            // Result buffers of one element, private to each thread and reused for all its points.
            std::vector<double> distance(1);
            std::vector<std::int64_t> index(1);
            // Progress once per 1024 points; each thread counts its own points, so the
            // threads share no counter (a shared atomic would serialise the loop).
            std::uint64_t done = 0;
#pragma omp for schedule(static)
            for (std::int64_t i = 0; i < count; ++i) {
                // An OpenMP loop cannot be left with break, so after a failure or a cancel the
                // remaining iterations run empty.
                if (carrier.hasException() || readFlag(&cancelRequested)) continue;
                carrier.run([&] {
                    computeKNN(tree, points.col(i).data(), distance, index, 1, 0.0f);
                    nn[std::size_t(i)] = std::sqrt(distance[0]);
                    neighbours[std::size_t(i)] = std::int32_t(index[0]);
                    if (progress && done++ % 1024 == 0) progress->update(statsText);
                });
            }
        }
        // Must follow the parallel region, since an exception may not cross its end.
        carrier.rethrow();
    };
    search(cloudA, *treeB, nnA, neighboursA);
    search(cloudB, *treeA, nnB, neighboursB);
    // Points skipped by a cancel still hold distance 0 and neighbour 0, which look like perfect
    // matches, so the caller must not use the lists when this is false.
    return !readFlag(&cancelRequested);
}

// For each point, takes its match in the other cloud, looks up the points around that match and
// measures the distance to the plane through the first three. Needs nn and neighbours as filled by
// nearestNeighbours for the same direction, and at least k points in the other cloud.
bool PointCloudStats::planeDistances(const Eigen::MatrixXd& points, const std::vector<double>& nn,
                                     const std::vector<std::int32_t>& neighbours,
                                     const Eigen::MatrixXd& other,
                                     const NFPointCloud<double>& otherTree,
                                     std::vector<double>& out) {
    // The plane through the matched point and its two nearest neighbours in its own
    // cloud; the distance never exceeds the point-to-point one. The points are
    // independent, so they run in parallel; each waits while paused and none starts
    // after a cancel.
    const int k = std::max(planeNeighbours, 3);
    const std::int64_t count = points.cols();
    OMPThreadException carrier(nullptr, &pauseRequested);
#pragma omp parallel num_threads(numberOfThreads())
    {
        std::vector<double> distance(static_cast<std::size_t>(k));
        std::vector<std::int64_t> index(static_cast<std::size_t>(k));
#pragma omp for schedule(static)
        for (std::int64_t i = 0; i < count; ++i) {
            if (carrier.hasException() || readFlag(&cancelRequested)) continue;
            carrier.run([&] {
                const std::size_t at = std::size_t(i);
                // The second query is centred on the matched point, not on the point being
                // measured, so the plane describes the other cloud's surface there.
                const Eigen::Vector3d q = other.col(neighbours[at]);
                computeKNN(otherTree, q.data(), distance, index, k, 0.0f);
                const Eigen::Vector3d c0 = other.col(index[0]), c1 = other.col(index[1]),
                                      c2 = other.col(index[2]);
                // The length of this cross product is twice the triangle's area, so it vanishes
                // for collinear and for coinciding points; normalising it would then give no
                // usable direction.
                Eigen::Vector3d normal = (c1 - c0).cross(c2 - c0);
                if (normal.norm() < epsilon) {
                    out[at] = nn[at];  // collinear: no plane
                    // Leaves just the lambda; the loop goes on with the next point.
                    return;
                }
                normal.normalize();
                const Eigen::Vector3d p = points.col(i);
                // With corners (0,0,0), (1,0,0), (0,1,0) and p = (0.3, 0.4, 2) the normal is
                // (0,0,1) and the plane distance 2, below the point distance of about 2.06. A
                // plane through the match cannot be farther away than the match, so the minimum
                // holds that bound against rounding.
                out[at] = std::min(std::abs(normal.dot(p) - normal.dot(c0)), nn[at]);
            });
        }
    }
    carrier.rethrow();
    return !readFlag(&cancelRequested);
}

// Derives the outlier limit from the Euclidean distances in kept. madInliers supplies the
// positions to retain, and the largest distance among them sets the limit. The same positions then
// pick the survivors from combinedDistances, which must therefore still match kept entry for
// entry. As side effects combinedDistances is reduced and maxDistance overwritten.
double PointCloudStats::automaticThreshold(const std::vector<double>& kept) {
    const Eigen::Map<const Eigen::VectorXd> values(kept.data(), Eigen::Index(kept.size()));
    std::vector<int> selected = madInliers(values, madFactor, nullptr, epsilon, nullptr);
    double a = 0;
    for (int i : selected) a = std::max(a, kept[std::size_t(i)]);
    // When more than half the points coincide, the selection may consist of zeros alone. If it
    // covers just the zeros of {0, 0, 0, 5}, a is 0, so all four are taken instead and a becomes
    // 5.
    if (selected.empty() || a < epsilon) {
        selected.resize(kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) selected[i] = int(i);
        a = 0;
        for (double v : kept) a = std::max(a, v);
    }
    std::vector<double> shrunk;
    shrunk.reserve(selected.size());
    // Copies in the order of the selection and swaps at the end, so no value is overwritten while
    // it is still needed.
    for (int i : selected) shrunk.push_back(combinedDistances[std::size_t(i)]);
    combinedDistances.swap(shrunk);
    maxDistance = combinedDistances.empty()
                      ? 0
                      : *std::max_element(combinedDistances.begin(), combinedDistances.end());
    return a + epsilon;
}

// Share of the points of both clouds whose value survived and, for limit > 0, is at most the
// limit. Clouds of 4 and 6 points with 5 surviving values give 0.5. Dropped points still count in
// the denominator.
double PointCloudStats::inlierRatio(double limit) const {
    const double total = double(cloudA.cols()) + double(cloudB.cols());
    if (total == 0) return 0;
    std::size_t count = combinedDistances.size();
    if (limit > 0)
        count = std::size_t(std::count_if(combinedDistances.begin(), combinedDistances.end(),
                                          [limit](double v) { return v <= limit; }));
    return double(count) / total;
}

double distanceMedian(const std::vector<double>& values, double limit) {
    const std::vector<double> kept = filtered(values, limit);
    // An empty selection is reported as 0, the same result as for identical points.
    return kept.empty() ? 0 : median(kept);
}

// Population variance (divided by the count, not the count less one), computed in one pass as the
// mean of the squares minus the square of the mean: {1, 3} gives 10 / 2 - 2 * 2 = 1.
double distanceVariance(const std::vector<double>& values, double limit) {
    const std::vector<double> kept = filtered(values, limit);
    if (kept.empty()) return 0;
    double sum = 0, squares = 0;
    for (double v : kept) {
        sum += v;
        squares += v * v;
    }
    const double mean = sum / double(kept.size());
    return squares / double(kept.size()) - mean * mean;
}

Eigen::Vector3d rgbToLab(const Eigen::VectorXd& rgb) {
    // The size test comes first so that minCoeff and maxCoeff are not evaluated on an empty
    // vector. Components outside 0 to 1 are reported but still converted.
    const bool valid = rgb.size() == 3 && rgb.minCoeff() >= 0 && rgb.maxCoeff() <= 1;
    TOLV_ASSERT(valid, "invalid rgb vector");
    if (rgb.size() != 3) return Eigen::Vector3d::Zero();  // nothing to convert
    const double r = rgb[0], g = rgb[1], b = rgb[2];
    // The rows sum to 0.950456, 1 and 1.088754, and x and z are divided by their sums below. White
    // (1, 1, 1) thus gives f = 1 three times and the result (100, 0, 0).
    const double x = 0.412453 * r + 0.357580 * g + 0.180423 * b;
    const double y = 0.212671 * r + 0.715160 * g + 0.072169 * b;
    const double z = 0.019334 * r + 0.119193 * g + 0.950227 * b;
    // The cube root is infinitely steep at 0, so small values use a straight line that meets it at
    // the switch point, where both give about 0.2069. Black gives f = 0.1379..., and 116 times
    // that minus 16 is lightness 0.
    auto f = [](double t) {
        return t > 0.008856451679035631 ? std::cbrt(t)
                                        : t / 0.12841854934601665 + 0.13793103448275862;
    };
    const double fy = f(y);
    return Eigen::Vector3d(116 * fy - 16, 500 * (f(x / 0.950456) - fy),
                           200 * (fy - f(z / 1.088754)));
}

}  // namespace TolvCore
