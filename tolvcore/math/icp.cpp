#include "tolvcore/math/icp.h"

#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/math/randomshuffle.h"
#include "tolvcore/math/robuststatistics.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <Eigen/LU>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace TolvCore {

namespace {

constexpr std::uint32_t kSubsetSeed = 5489;
constexpr double kMadFactor = 3.5;
constexpr std::size_t kLeafSize = 10;
// Sums over the selection run in blocks of this size, combined in block order: the same
// rounding on any number of threads.
constexpr std::size_t kBlock = 16384;
// Loops that do little per element wake the team only for large inputs: on a busy machine
// every parallel region waits for its slowest thread to be scheduled.
constexpr std::int64_t kParallelMinimum = 1 << 18;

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

// Spreads 10 bits over every third bit of a 30-bit Morton code.
std::uint32_t spreadBits(std::uint32_t v) {
    v = (v | (v << 16)) & 0x030000FFu;
    v = (v | (v << 8)) & 0x0300F00Fu;
    v = (v | (v << 4)) & 0x030C30C3u;
    v = (v | (v << 2)) & 0x09249249u;
    return v;
}

double blockwiseMean(const std::vector<double>& values, const std::vector<int>& selection) {
    const std::size_t n = selection.size();
    const std::size_t blocks = (n + kBlock - 1) / kBlock;
    std::vector<double> sums(blocks, 0.0);
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > static_cast <std::size_t>(kParallelMinimum))
    for (std::int64_t b = 0; b < static_cast<std::int64_t>(blocks); ++b) {
        const std::size_t begin = static_cast<std::size_t>(b) * kBlock;
        const std::size_t end = std::min(n, begin + kBlock);
        double s = 0.0;
        for (std::size_t i = begin; i < end; ++i)
            s += values[static_cast<std::size_t>(selection[i])];
        sums[static_cast<std::size_t>(b)] = s;
    }
    double total = 0.0;
    for (const double s : sums) total += s;
    return total / static_cast<double>(n);
}

}  // namespace

Icp::Icp() : transform(Eigen::MatrixXd::Identity(4, 4)) {}

Icp::SpatialOrder Icp::makeSpatialOrder(const Eigen::MatrixXd& source) {
    const Eigen::Index m = source.cols();
    SpatialOrder order;
    order.points.resize(3, m);
    order.columns.resize(static_cast<std::size_t>(m));
    if (m == 0) return order;

    // Cells of a 1024^3 grid over the bounding box of the finite points.
    Eigen::Vector3d low = Eigen::Vector3d::Constant(DBL_MAX);
    Eigen::Vector3d high = Eigen::Vector3d::Constant(-DBL_MAX);
    for (Eigen::Index j = 0; j < m; ++j) {
        const Eigen::Vector3d p = source.col(j);
        if (p.allFinite()) {
            low = low.cwiseMin(p);
            high = high.cwiseMax(p);
        }
    }
    const double extent = (high - low).maxCoeff();
    const double cellScale = extent > 0.0 && std::isfinite(extent) ? 1023.0 / extent : 0.0;
    std::vector<std::uint32_t> codes(static_cast<std::size_t>(m));
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (m > kParallelMinimum)
    for (Eigen::Index j = 0; j < m; ++j) {
        std::uint32_t code = 0;
        for (int a = 0; a < 3; ++a) {
            const double v = (source(a, j) - low[a]) * cellScale;
            // NaN fails both tests and lands in cell 0.
            const std::uint32_t cell =
                v > 0.0 ? static_cast<std::uint32_t>(std::min(v, 1023.0)) : 0u;
            code |= spreadBits(cell) << a;
        }
        codes[static_cast<std::size_t>(j)] = code;
    }

    // Stable least-significant-digit radix sort of the columns by code, two 15-bit digits.
    std::vector<int> columns(static_cast<std::size_t>(m)), scratch(static_cast<std::size_t>(m));
    for (Eigen::Index j = 0; j < m; ++j) columns[static_cast<std::size_t>(j)] = static_cast<int>(j);
    for (int shift = 0; shift < 30; shift += 15) {
        std::vector<std::size_t> start(1u << 15, 0);
        for (const std::uint32_t c : codes) ++start[(c >> shift) & 0x7FFF];
        std::size_t sum = 0;
        for (auto& s : start) {
            const std::size_t count = s;
            s = sum;
            sum += count;
        }
        for (const int j : columns)
            scratch[start[(codes[static_cast<std::size_t>(j)] >> shift) & 0x7FFF]++] = j;
        columns.swap(scratch);
    }

#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (m > kParallelMinimum)
    for (Eigen::Index p = 0; p < m; ++p)
        order.points.col(p) = source.col(columns[static_cast<std::size_t>(p)]);
    order.columns = std::move(columns);
    return order;
}

void Icp::findOrderedCorrespondences(const NFPointCloud<double>& tree, const SpatialOrder& order,
                                     std::vector<double>& sqDistances,
                                     std::vector<int>& nearest) const {
    const Affine move(transform);
    const std::int64_t m = static_cast<std::int64_t>(order.columns.size());
    sqDistances.resize(static_cast<std::size_t>(m));
    nearest.resize(static_cast<std::size_t>(m));
    // Static scheduling hands each thread one stretch of the curve, a compact part of space.
    // Small sources are not worth waking the team for.
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) if (m > 1024)
    {
        std::vector<double> distance(1);
        std::vector<std::int64_t> index(1);
#pragma omp for schedule(static)
        for (std::int64_t p = 0; p < m; ++p) {
            double q[3];
            move.apply(order.points.col(p).data(), q);
            // A query with NaN coordinates finds nothing: it keeps index 0 and the largest
            // distance.
            index[0] = 0;
            computeKNN(tree, q, distance, index, 1, 0.0f);
            const std::size_t j =
                static_cast<std::size_t>(order.columns[static_cast<std::size_t>(p)]);
            sqDistances[j] = distance[0];
            nearest[j] = static_cast<int>(index[0]);
        }
    }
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
    findOrderedCorrespondences(tree, makeSpatialOrder(source), sqDistances, nearest);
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
    const std::int64_t n = static_cast<std::int64_t>(sqDistances.size());
    Eigen::VectorXd distances(n);
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (n > kParallelMinimum)
    for (std::int64_t j = 0; j < n; ++j)
        distances[j] = std::sqrt(sqDistances[static_cast<std::size_t>(j)]);
    return madInliers(distances, kMadFactor, nullptr, DBL_EPSILON, nullptr);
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

    std::vector<double> sqDistances;
    std::vector<int> nearest;
    std::vector<int> selection;
    std::vector<int> subset;
    std::vector<double> pairStorage;  // reused 6 x K pair matrix
    double currentError = DBL_MAX;
    double previousError = 0.0;
    double change = DBL_MAX;
    int iteration = 0;
    while (std::abs(change) > epsilon && iteration < maxIterations) {
        AbsoluteOrientation orientation(estimateScale);
        findOrderedCorrespondences(tree, order, sqDistances, nearest);

        if (useAutomaticInliers) {
            selection = automaticInliers(sqDistances);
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
        pairStorage.resize(static_cast<std::size_t>(6 * k));
        const Affine move(transform);
        const std::vector<int>& chosen = *used;
#pragma omp parallel for schedule(static) \
    num_threads(TolvCore::numberOfThreads()) if (k > kParallelMinimum)
        for (std::int64_t c = 0; c < k; ++c) {
            const int j = chosen[static_cast<std::size_t>(c)];
            double* column = pairStorage.data() + 6 * c;
            const double* fixed = target.col(nearest[static_cast<std::size_t>(j)]).data();
            column[0] = fixed[0];
            column[1] = fixed[1];
            column[2] = fixed[2];
            move.apply(source.col(j).data(), column + 3);
        }
        orientation.compute(Eigen::Map<const Eigen::MatrixXd>(pairStorage.data(), 6, k));

        transform = orientation.transform * transform;
        scale *= orientation.scale;
        previousError = currentError;
        currentError = blockwiseMean(sqDistances, selection);
        ++iteration;
        change = currentError - previousError;
    }
    error = currentError;
    inlierCount = static_cast<int>(selection.size());
}

}  // namespace TolvCore
