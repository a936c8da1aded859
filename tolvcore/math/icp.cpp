#include "tolvcore/math/icp.h"

#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/math/curvesearch.h"
#include "tolvcore/math/randomshuffle.h"
#include "tolvcore/math/robuststatistics.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <Eigen/LU>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace TolvCore {

namespace {

constexpr std::uint32_t kSubsetSeed = 5489;
constexpr double kMadFactor = 3.5;
constexpr std::size_t kLeafSize = 24;
// Sums over the selection run in blocks of this size, combined in block order: the same
// rounding on any number of threads.
constexpr std::size_t kBlock = 16384;
// Loops that do little per element wake the team only for large inputs: on a busy machine
// every parallel region waits for its slowest thread to be scheduled.
constexpr std::int64_t kParallelMinimum = 1 << 18;
// The inlier selection takes about 8 ms per million distances on one thread; its parallel
// regions pay from a few hundred thousand distances on.
constexpr std::int64_t kParallelSelection = 1 << 18;
constexpr int kSearchChunk = kCurveSearchChunk;
constexpr std::uint32_t kNoMatch = kNoCurveMatch;

// The affine part of a 4 x 4 transform, read once per loop.
struct Affine {
    double l[9];  // column-major 3 x 3
    double t[3];

    explicit Affine(const Eigen::MatrixXd& m) {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r) l[c * 3 + r] = m(r, c);
        for (int r = 0; r < 3; ++r) t[r] = m(r, 3);
    }
    // Every place that moves a source point uses this one expression, so a point moved
    // for the search and the same point moved for the solver are bit-identical.
    void apply(const double* p, double* out) const {
        const double x = p[0], y = p[1], z = p[2];
        for (int r = 0; r < 3; ++r) out[r] = l[r] * x + l[3 + r] * y + l[6 + r] * z + t[r];
    }
};

// One column of the pair matrix: the target point over the moved source point.
void writePair(const double* fixed, const double* moving, const Affine& move, double* column) {
    column[0] = fixed[0];
    column[1] = fixed[1];
    column[2] = fixed[2];
    move.apply(moving, column + 3);
}

// Order statistics of non-negative values without NaN by radix selection: the bit patterns
// of non-negative doubles order like their values, so a histogram of the top 16 bits finds
// the bucket that holds a rank, and a selection among that bucket's few values finishes the
// job. The histogram is filled by the pass that makes the values.
constexpr int kRankShift = 48;
constexpr std::size_t kRankBins = std::size_t(1) << 16;

std::uint64_t rankKey(double v) {
    std::uint64_t bits = 0;
    if (v != 0.0) std::memcpy(&bits, &v, sizeof bits);  // -0 counts as +0
    return bits >> kRankShift;
}

// The selection's passes over all distances go in stripes of this many values (8 KB,
// still in the first level of cache when they are counted).
constexpr std::size_t kStripe = 1024;

std::int64_t stripes(std::int64_t n) {
    return (n + static_cast<std::int64_t>(kStripe) - 1) / static_cast<std::int64_t>(kStripe);
}

// Counts values[begin, end) into `counts`.
void countStripe(const std::vector<double>& values, std::size_t begin, std::size_t end,
                 std::vector<std::uint64_t>& counts) {
    for (std::size_t j = begin; j < end; ++j) ++counts[rankKey(values[j])];
}

// Adds one thread's histogram and its finding of a NaN or negative value to the shared ones
// (integers and a flag: the order does not matter).
void mergeCounts(const std::vector<std::uint64_t>& local, bool localUnordered,
                 std::vector<std::uint64_t>& counts, bool& unordered) {
#pragma omp critical(tolvIcpRankHistogram)
    {
        for (std::size_t b = 0; b < kRankBins; ++b) counts[b] += local[b];
        unordered = unordered || localUnordered;
    }
}

// The value of rank `rank` (0 = smallest) among `values`, whose histogram is `counts`: the
// very number a selection such as std::nth_element puts at that rank.
double rankValue(const std::vector<double>& values, std::size_t rank,
                 const std::vector<std::uint64_t>& counts, std::vector<double>& bucket) {
    std::size_t bin = 0, below = 0;
    while (below + counts[bin] <= rank) below += counts[bin++];
    bucket.clear();
    for (const double v : values)
        if (rankKey(v) == bin) bucket.push_back(v);
    const auto nth = bucket.begin() + static_cast<std::ptrdiff_t>(rank - below);
    std::nth_element(bucket.begin(), nth, bucket.end());
    return *nth;
}

// Sums of values[selection[i]] over blocks of kBlock selected entries, block b into
// sums[b]; the caller's team shares the blocks (any schedule: each block is summed alone).
void blockSums(const std::vector<double>& values, const std::vector<int>& selection,
               std::vector<double>& sums) {
    const std::size_t n = selection.size();
    const std::int64_t blocks = static_cast<std::int64_t>(sums.size());
#pragma omp for schedule(dynamic, 1) nowait
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::size_t begin = static_cast<std::size_t>(b) * kBlock;
        const std::size_t end = std::min(n, begin + kBlock);
        double s = 0.0;
        for (std::size_t i = begin; i < end; ++i)
            s += values[static_cast<std::size_t>(selection[i])];
        sums[static_cast<std::size_t>(b)] = s;
    }
}

double combinedMean(const std::vector<double>& sums, std::size_t n) {
    double total = 0.0;
    for (const double s : sums) total += s;
    return total / static_cast<double>(n);
}

double blockwiseMean(const std::vector<double>& values, const std::vector<int>& selection) {
    const std::size_t n = selection.size();
    std::vector<double> sums((n + kBlock - 1) / kBlock, 0.0);
    const bool large = n > static_cast<std::size_t>(kParallelMinimum);
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) if (large)
    blockSums(values, selection, sums);
    return combinedMean(sums, n);
}

}  // namespace

Icp::Icp() : transform(Eigen::MatrixXd::Identity(4, 4)) {}

Icp::SpatialOrder Icp::makeSpatialOrder(const Eigen::MatrixXd& source) {
    const Eigen::Index m = source.cols();
    SpatialOrder order;
    order.points.resize(3, m);
    order.columns.resize(static_cast<std::size_t>(m));
    if (m == 0) return order;

    std::vector<int> columns = spaceFillingCurveOrder(source);
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (m > kParallelMinimum)
    for (Eigen::Index p = 0; p < m; ++p)
        order.points.col(p) = source.col(columns[static_cast<std::size_t>(p)]);
    order.columns = std::move(columns);
    return order;
}

void Icp::searchAlongCurve(const NFPointCloud<double>& tree, const SpatialOrder& order,
                           std::vector<std::uint32_t>& positions, bool warm,
                           std::vector<double>& sqDistances,
                           std::vector<std::uint32_t>* columnPositions,
                           std::vector<int>* nearest, SelectionBuffers* selection) const {
    const Affine move(transform);
    const std::int64_t m = static_cast<std::int64_t>(order.columns.size());
    positions.resize(static_cast<std::size_t>(m));
    sqDistances.resize(static_cast<std::size_t>(m));
    if (columnPositions) columnPositions->resize(static_cast<std::size_t>(m));
    if (nearest) nearest->resize(static_cast<std::size_t>(m));
    if (selection) {
        selection->distances.resize(static_cast<std::size_t>(m));
        selection->counts.assign(kRankBins, 0);
    }
    bool unordered = false;  // NaN or a negative distance
    // The chunks are stretches of the curve, compact parts of space; handed out one at a
    // time, so that a thread the system takes away holds up no more than its own chunk.
    // Each chunk is searched first, its distances kept in curve order, and then written
    // out in source order: the scattered writes stay out of the search's working set.
    // Small sources are not worth waking the team for.
    const std::int64_t chunks = (m + kSearchChunk - 1) / kSearchChunk;
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) if (m > 1024)
    {
        std::vector<std::uint64_t> local(selection ? kRankBins : 0, 0);
        bool localUnordered = false;
        double found[kSearchChunk];
#pragma omp for schedule(dynamic, 1) nowait
        for (std::int64_t c = 0; c < chunks; ++c) {
            const std::int64_t begin = c * kSearchChunk;
            const std::int64_t end = std::min(m, begin + kSearchChunk);
            for (std::int64_t p = begin; p < end; ++p) {
                double q[3];
                move.apply(order.points.col(p).data(), q);
                std::uint32_t& position = positions[static_cast<std::size_t>(p)];
                if (!warm) position = kNoMatch;
                found[p - begin] = nearestFromPrevious(tree, q, position);
            }
            for (std::int64_t p = begin; p < end; ++p) {
                const double sq = found[p - begin];
                const std::size_t j =
                    static_cast<std::size_t>(order.columns[static_cast<std::size_t>(p)]);
                sqDistances[j] = sq;
                const std::uint32_t position = positions[static_cast<std::size_t>(p)];
                if (columnPositions) (*columnPositions)[j] = position;
                // A point that matched nothing is paired with column 0.
                if (nearest)
                    (*nearest)[j] =
                        position == kNoMatch ? 0 : static_cast<int>(tree.columnOf(position));
                if (selection) {
                    const double d = std::sqrt(sq);
                    selection->distances[j] = d;
                    localUnordered = localUnordered || !(d >= 0.0);
                    ++local[rankKey(d)];
                }
            }
        }
        if (selection) mergeCounts(local, localUnordered, selection->counts, unordered);
    }
    if (selection) selection->ordered = !unordered;
}

void Icp::findCorrespondences(const NFPointCloud<double>& tree, const Eigen::MatrixXd& source,
                              std::vector<double>& sqDistances, std::vector<int>& nearest) const {
    sqDistances.clear();
    nearest.clear();
    const bool valid = source.rows() == 3 && source.cols() > 0 && source.cols() <= 0x7FFFFFFF &&
                       tree.size() <= 0x7FFFFFFF;
    TOLV_ASSERT(valid, "Invalid input.");
    // An empty tree answers no query; leave the outputs empty instead.
    TOLV_ASSERT(!tree.empty(), "Invalid input.");
    const bool square = transform.rows() == 4 && transform.cols() == 4;
    TOLV_ASSERT(square, "Invalid matrix.");
    if (!valid || tree.empty() || !square) return;
    const SpatialOrder order = makeSpatialOrder(source);
    std::vector<std::uint32_t> positions;
    searchAlongCurve(tree, order, positions, false, sqDistances, nullptr, &nearest, nullptr);
}

double Icp::truncatedError(const NFPointCloud<double>& tree, const Eigen::MatrixXd& source,
                           double maxSqDistance) const {
    if (tree.empty() || source.rows() != 3 || source.cols() == 0) return maxSqDistance;
    std::vector<double> sqDistances;
    std::vector<int> nearest;
    findCorrespondences(tree, source, sqDistances, nearest);
    if (sqDistances.empty()) return maxSqDistance;
    // In source order, so the figure does not depend on the number of threads.
    double sum = 0.0;
    for (const double d : sqDistances) sum += d < maxSqDistance ? d : maxSqDistance;
    return sum / double(sqDistances.size());
}

void Icp::transformPoints(Eigen::MatrixXd& points) const {
    const bool valid = points.rows() == 3 && points.cols() > 0;
    TOLV_ASSERT(valid, "Invalid input.");
    const bool square = transform.rows() == 4 && transform.cols() == 4;
    TOLV_ASSERT(square, "Invalid matrix.");
    if (!valid || !square) return;
    const Affine move(transform);
    const Eigen::Index n = points.cols();
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelMinimum)
    for (Eigen::Index j = 0; j < n; ++j) move.apply(points.col(j).data(), points.col(j).data());
}

std::vector<int> Icp::automaticInliers(const std::vector<double>& sqDistances) const {
    SelectionBuffers buffers;
    std::vector<int> inliers;
    selectAutomaticInliers(sqDistances, buffers, inliers);
    return inliers;
}

void Icp::selectAutomaticInliers(const std::vector<double>& sqDistances, SelectionBuffers& buffers,
                                 std::vector<int>& inliers) {
    const std::int64_t n = static_cast<std::int64_t>(sqDistances.size());
    std::vector<double>& distances = buffers.distances;
    distances.resize(static_cast<std::size_t>(n));
    buffers.counts.assign(kRankBins, 0);
    bool unordered = false;
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) if (n > kParallelSelection)
    {
        std::vector<std::uint64_t> local(kRankBins, 0);
        bool localUnordered = false;
        // Stripe by stripe: the square roots as vector code (the correctly rounded square
        // root of std::sqrt, two or four at a time), then the counts of the stripe while it
        // is still in cache.
#pragma omp for schedule(static) nowait
        for (std::int64_t s = 0; s < stripes(n); ++s) {
            const std::size_t begin = static_cast<std::size_t>(s) * kStripe;
            const std::size_t end = std::min(static_cast<std::size_t>(n), begin + kStripe);
            const Eigen::Index length = static_cast<Eigen::Index>(end - begin);
            Eigen::Map<Eigen::ArrayXd>(distances.data() + begin, length) =
                Eigen::Map<const Eigen::ArrayXd>(sqDistances.data() + begin, length).sqrt();
            int negativeOrNaN = 0;
            for (std::size_t j = begin; j < end; ++j) negativeOrNaN |= !(distances[j] >= 0.0);
            localUnordered = localUnordered || negativeOrNaN != 0;
            countStripe(distances, begin, end, local);
        }
        mergeCounts(local, localUnordered, buffers.counts, unordered);
    }
    buffers.ordered = !unordered;
    finishAutomaticInliers(buffers, inliers);
}

void Icp::finishAutomaticInliers(SelectionBuffers& buffers, std::vector<int>& inliers) {
    // This is madInliers with the factor 3.5 and the offset DBL_EPSILON on the distances,
    // computed faster: the median and the MAD are the same order statistics (rank n / 2
    // of the distances, then of their deviations), so the result is identical. The ICP
    // runs it on every distance of every iteration.
    std::vector<double>& distances = buffers.distances;
    const std::int64_t n = static_cast<std::int64_t>(distances.size());
    inliers.clear();
    if (n == 0) return;
    if (!buffers.ordered) {
        // NaN or a negative input: leave those to the general routine.
        inliers = madInliers(Eigen::Map<const Eigen::VectorXd>(distances.data(), n), kMadFactor,
                             nullptr, DBL_EPSILON, nullptr);
        return;
    }

    const std::size_t middle = static_cast<std::size_t>(n / 2);
    const double median = rankValue(distances, middle, buffers.counts, buffers.bucket);
    std::vector<double>& deviations = distances;  // reused in place
    buffers.counts.assign(kRankBins, 0);
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) if (n > kParallelSelection)
    {
        std::vector<std::uint64_t> local(kRankBins, 0);
#pragma omp for schedule(static) nowait
        for (std::int64_t s = 0; s < stripes(n); ++s) {
            const std::size_t begin = static_cast<std::size_t>(s) * kStripe;
            const std::size_t end = std::min(static_cast<std::size_t>(n), begin + kStripe);
            for (std::size_t j = begin; j < end; ++j)
                deviations[j] = std::abs(deviations[j] - median);
            countStripe(deviations, begin, end, local);
        }
        bool ignored = false;
        mergeCounts(local, false, buffers.counts, ignored);
    }
    const double threshold =
        rankValue(deviations, middle, buffers.counts, buffers.bucket) * kMadFactor + DBL_EPSILON;
    inliers.reserve(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j)
        if (deviations[static_cast<std::size_t>(j)] <= threshold)
            inliers.push_back(static_cast<int>(j));
}

std::vector<int> Icp::filterByNormals(const std::vector<int>& selected,
                                      const std::vector<int>& nearest,
                                      const Eigen::MatrixXf& targetNormals,
                                      const Eigen::MatrixXf& sourceNormals) const {
    const bool square = transform.rows() == 4 && transform.cols() == 4;
    TOLV_ASSERT(square, "Invalid matrix.");
    if (!square) return {};
    // Normals move with the inverse transpose of the linear part; with unit columns this
    // is the pure rotation of a scaled rotation.
    const Eigen::Matrix3f linear = transform.topLeftCorner<3, 3>().cast<float>();
    Eigen::Matrix3f normalMatrix =
        Eigen::PartialPivLU<Eigen::Matrix3f>(linear).inverse().transpose();
    for (int c = 0; c < 3; ++c) normalMatrix.col(c).normalize();
    const double limit = std::cos(maxNormalAngle * 3.141592653589793 / 180.0);

    const std::int64_t n = static_cast<std::int64_t>(selected.size());
    std::vector<std::uint8_t> keep(static_cast<std::size_t>(n), 0);
    const bool shapes = targetNormals.rows() == 3 && sourceNormals.rows() == 3;
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelMinimum)
    for (std::int64_t i = 0; i < n; ++i) {
        const int j = selected[static_cast<std::size_t>(i)];
        // Indices outside the given vectors and matrices fail the test instead of being read.
        if (!shapes || j < 0 || static_cast<std::size_t>(j) >= nearest.size() ||
            j >= sourceNormals.cols())
            continue;
        const int t = nearest[static_cast<std::size_t>(j)];
        if (t < 0 || t >= targetNormals.cols()) continue;
        const Eigen::Vector3f rotated = normalMatrix * sourceNormals.col(j);
        const float dot = targetNormals.col(t).dot(rotated);
        keep[static_cast<std::size_t>(i)] = static_cast<double>(dot) > limit ? 1 : 0;
    }
    std::vector<int> result;
    result.reserve(selected.size());
    for (std::size_t i = 0; i < selected.size(); ++i)
        if (keep[i]) result.push_back(selected[i]);
    return result;
}

void Icp::fillPairs(const Eigen::MatrixXd& target, const Eigen::MatrixXd& source,
                    const std::vector<int>& nearest, const std::vector<int>& chosen,
                    double* pairs) const {
    const Affine move(transform);
    const std::int64_t k = static_cast<std::int64_t>(chosen.size());
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (k > kParallelMinimum)
    for (std::int64_t c = 0; c < k; ++c) {
        const int j = chosen[static_cast<std::size_t>(c)];
        double* column = pairs + 6 * c;
        const double* fixed = target.col(nearest[static_cast<std::size_t>(j)]).data();
        writePair(fixed, source.col(j).data(), move, column);
    }
}

void Icp::fillSelectedPairs(const NFPointCloud<double>& tree, const Eigen::MatrixXd& target,
                            const Eigen::MatrixXd& source,
                            const std::vector<std::uint32_t>& columnPositions,
                            const std::vector<int>& chosen, double* pairs,
                            const std::vector<double>& sqDistances,
                            std::vector<double>& errorSums) const {
    // The pairs are those of fillPairs, in its order and bit for bit, each partner read from
    // the tree's leaf-ordered copy. They are made in the order of `chosen`, so the pair
    // matrix is written from front to back; the source is read in its own order, and so
    // are the partners wherever the source's order is a scanner's (neighbours in the file
    // are neighbours in space). The blocks of the selection's squared distances are summed
    // on the way, as blockSums sums them.
    const Affine move(transform);
    const std::size_t k = chosen.size();
    const std::int64_t blocks = static_cast<std::int64_t>((k + kBlock - 1) / kBlock);
    errorSums.assign(static_cast<std::size_t>(blocks), 0.0);
#pragma omp parallel for schedule(dynamic, 1) \
    num_threads(TolvCore::numberOfThreads()) if (k > static_cast<std::size_t>(kParallelMinimum))
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::size_t begin = static_cast<std::size_t>(b) * kBlock;
        const std::size_t end = std::min(k, begin + kBlock);
        double sum = 0.0;
        for (std::size_t c = begin; c < end; ++c) {
            const std::size_t j = static_cast<std::size_t>(chosen[c]);
            sum += sqDistances[j];
            const std::uint32_t position = columnPositions[j];
            // A point that matched nothing is paired with column 0, as `nearest` says.
            const double* fixed =
                position == kNoMatch ? target.col(0).data() : tree.pointAt(position);
            writePair(fixed, source.col(static_cast<Eigen::Index>(j)).data(), move,
                      pairs + 6 * c);
        }
        errorSums[static_cast<std::size_t>(b)] = sum;
    }
}

void Icp::run(const Eigen::MatrixXd& target, const Eigen::MatrixXd& source,
              const Eigen::MatrixXf& targetNormals, const Eigen::MatrixXf& sourceNormals) {
    transform.setIdentity(4, 4);
    // Point numbers travel as 32-bit ints: larger clouds are refused, not wrapped around.
    const Eigen::Index largest = 0x7FFFFFFF;
    const bool validTarget = target.rows() == 3 && target.cols() > 2 && target.cols() <= largest;
    TOLV_ASSERT(validTarget, "Invalid input.");
    const bool validSource = source.rows() == 3 && source.cols() > 2 && source.cols() <= largest;
    TOLV_ASSERT(validSource, "Invalid input.");
    if (!validTarget || !validSource) {
        // Nothing to align: the result of a run without usable pairs.
        error = DBL_MAX;
        inlierCount = 0;
        return;
    }

    const NFPointCloud<double> tree(target, kLeafSize);
    const Eigen::Index n = target.cols();
    const Eigen::Index m = source.cols();
    const bool normalTest = maxNormalAngle > 0.0 && maxNormalAngle < 180.0 &&
                            targetNormals.rows() == 3 && targetNormals.cols() == n &&
                            sourceNormals.rows() == 3 && sourceNormals.cols() == m;
    const SpatialOrder order = makeSpatialOrder(source);

    std::vector<std::uint32_t> positions;  // tree position of each ordered point's match
    std::vector<std::uint32_t> columnPositions;  // the same per source column
    std::vector<double> sqDistances;       // per source column
    std::vector<int> nearest;              // per source column, only for the normal test
                                           // and the random subset
    std::vector<double> errorSums;         // squared distances of the selection by blocks
    std::vector<int> selection;
    std::vector<int> subset;
    // The 6 x K pair matrix, reused; allocated once with room for every source point and
    // without zeroing, so that the parallel fill is the first to touch its pages. The
    // selection grows and shrinks from one iteration to the next; sized to the largest so
    // far, every growth would cost a fresh allocation whose pages all fault again (a
    // growth of one pair costing as much as a first iteration's fill), while pages past
    // the largest selection are never touched at all.
    std::unique_ptr<double[]> pairStorage;
    SelectionBuffers selectionBuffers;
    double currentError = DBL_MAX;
    double previousError = 0.0;
    double change = DBL_MAX;
    int iteration = 0;
    // Relative to the error, the rule means the same at every scale of a schedule; an
    // absolute amount can end the run at a fine threshold before it has moved at all.
    const auto changing = [&] {
        const double limit = relativeEpsilon ? epsilon * currentError : epsilon;
        return std::abs(change) > limit;
    };
    while (changing() && iteration < maxIterations) {
        AbsoluteOrientation orientation(estimateScale);
        const bool matches = normalTest || maxCorrespondences > 0;
        // The search also hands the automatic selection its distances and their histogram.
        searchAlongCurve(tree, order, positions, iteration > 0, sqDistances, &columnPositions,
                         matches ? &nearest : nullptr,
                         useAutomaticInliers ? &selectionBuffers : nullptr);

        if (useAutomaticInliers) {
            finishAutomaticInliers(selectionBuffers, selection);
        } else {
            selection.clear();
            selection.reserve(static_cast<std::size_t>(m));
            for (Eigen::Index j = 0; j < m; ++j)
                if (maxSqDistance <= 0.0 ||
                    sqDistances[static_cast<std::size_t>(j)] < maxSqDistance)
                    selection.push_back(static_cast<int>(j));
        }
        if (normalTest)
            selection = filterByNormals(selection, nearest, targetNormals, sourceNormals);

        const std::vector<int>* used = &selection;
        if (maxCorrespondences > 0 &&
            static_cast<std::size_t>(maxCorrespondences) < selection.size()) {
            subset = selection;
            shuffleWithSeed(subset, kSubsetSeed);
            subset.resize(static_cast<std::size_t>(maxCorrespondences));
            used = &subset;
        }
        if (used->size() < 3) {
            transform.setIdentity(4, 4);
            currentError = DBL_MAX;
            selection.clear();
            iteration = maxIterations;
            break;
        }

        const std::int64_t k = static_cast<std::int64_t>(used->size());
        if (!pairStorage) pairStorage.reset(new double[static_cast<std::size_t>(6 * m)]);
        double meanError = 0.0;
        if (used == &selection) {
            fillSelectedPairs(tree, target, source, columnPositions, selection,
                              pairStorage.get(), sqDistances, errorSums);
            meanError = combinedMean(errorSums, selection.size());
        } else {
            fillPairs(target, source, nearest, *used, pairStorage.get());
            meanError = blockwiseMean(sqDistances, selection);
        }
        orientation.compute(Eigen::Map<const Eigen::MatrixXd>(pairStorage.get(), 6, k));

        transform = orientation.transform * transform;
        scale *= orientation.scale;
        previousError = currentError;
        currentError = meanError;
        ++iteration;
        change = currentError - previousError;
    }
    error = currentError;
    inlierCount = static_cast<int>(selection.size());
}

}  // namespace TolvCore
