// Visibility, point spacing and the order of the dense points of a StereoPointCloud.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <type_traits>
#include <vector>

#include "tolvcore/math/meshutils.h"
#include "tolvcore/math/randomshuffle.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/qhull/qhullinterface.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

namespace {

const int kLeafSize = 10;

// The least squared distance from a point of a kd-tree to any other point of it: what a
// two-neighbour search from that point leaves in its second entry, the first being the point
// itself at distance 0. The same search with the same bound, without the list.
struct NearestOther {
    size_t self;  // the point's tree position
    float best = std::numeric_limits<float>::max();
    bool addPoint(float distance, size_t position) {
        if (position != self && distance < best) best = distance;
        return true;
    }
    float worstDist() const { return best; }
};

}  // namespace

bool StereoPointCloud::hasValidVisibility(bool requireKnownTail) const {
    const size_t n = size_t(points.cols());
    if (n < 3 || visibilityIndex.size() != n || cameras.empty() || visibility.empty()) return false;
    if (requireKnownTail && !visibility.back().empty() &&
        visibility.back().front() == kUnknownCamera)
        return false;
    for (uint32_t index : visibilityIndex)
        if (index < visibility.size() && !visibility[index].empty()) return true;
    return false;
}

void StereoPointCloud::addUnknownVisibility() {
    if (hasValidVisibility(true)) visibility.push_back(std::vector<uint16_t>(1, kUnknownCamera));
}

void StereoPointCloud::computeVisibility() {
    const int64_t n = points.cols();
    visibilityIndex.resize(size_t(n));
    for (int64_t i = 0; i < n; ++i) visibilityIndex[size_t(i)] = uint32_t(i);
    visibility.assign(size_t(n), std::vector<uint16_t>());

    for (size_t a = 0; a < cameras.size(); ++a) {
        TolvDax::Camera* camera = cameras[a].get();
        if (!camera) continue;
        TOLV_LOG(0, "Computing visibility for camera " << camera->name);
        const Eigen::MatrixXd& p = camera->projectionMatrix;
        const Eigen::MatrixXd& centre = camera->center;
        if (p.rows() != 3 || p.cols() != 4 || centre.size() < 3) continue;

        std::vector<int64_t> candidates;
        std::vector<double> offsets;
        double rMax = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            const double x = points(0, i), y = points(1, i), z = points(2, i);
            if (!(p(2, 0) * x + p(2, 1) * y + p(2, 2) * z + p(2, 3) > 0.0)) continue;
            const double sx = x - centre(0), sy = y - centre(1), sz = z - centre(2);
            // A point at the camera centre has no direction to flip along.
            if (sx == 0.0 && sy == 0.0 && sz == 0.0) continue;
            candidates.push_back(i);
            offsets.insert(offsets.end(), {sx, sy, sz});
            rMax = std::max(rMax, double(points.col(i).norm()));
        }
        const int64_t k = int64_t(candidates.size());
        if (k < 5) continue;

        const double radius = 1000.0 * rMax;
        Eigen::MatrixXd flipped(3, k + 1);
        for (int64_t c = 0; c < k; ++c) {
            const Eigen::Vector3d s(offsets[size_t(3 * c)], offsets[size_t(3 * c + 1)],
                                    offsets[size_t(3 * c + 2)]);
            const double length = s.norm();
            flipped.col(c) = s + 2.0 * (radius - length) * s / length;
        }
        flipped.col(k).setZero();
        const std::vector<int> hull = TolvCore::QHullInterface::computeAndGetCHullIdx(flipped);
        for (int vertex : hull) {
            if (vertex < 0 || vertex >= k) continue;
            const int64_t i = candidates[size_t(vertex)];
            double u = 0.0, w = 0.0;
            if (camera->projectVisible(points(0, i), points(1, i), points(2, i), u, w, true))
                visibility[size_t(i)].push_back(uint16_t(a));
        }
    }
    reindex();
    TOLV_LOG(0, "Visibility computation done.");
}

void StereoPointCloud::computePointSpacing() {
    if (points.cols() == 0) return;
    // Only the tree is kept: the map and the distinct positions go as soon as it is built.
    std::unique_ptr<const TolvCore::NFPointCloud<float>> tree;
    int64_t u = 0;
    {
        std::vector<int> map;
        Eigen::MatrixXf unique;
        TolvCore::mergeDuplicateVertices(points, map, unique);
        std::vector<int>().swap(map);
        u = unique.cols();
        // A single distinct position has no neighbour: the spacing then stays at its floor
        // rather than at the search's "nothing found" distance.
        if (u >= 2) tree.reset(new TolvCore::NFPointCloud<float>(unique, kLeafSize));
    }

    // Every distinct position asks for its nearest other one. The median does not depend on
    // the order the distances are gathered in, so the positions are visited in the tree's
    // own order (its copy holds them bit for bit), where neighbouring queries share memory.
    std::vector<float> nearest;
    if (tree) {
        nearest.resize(size_t(u));
        const TolvCore::NFPointCloud<float>& t = *tree;
        TOLV_TSAN_RELEASE(&nearest);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
        {
            TOLV_TSAN_ACQUIRE(&nearest);
#pragma omp for schedule(static)
            for (int64_t i = 0; i < u; ++i) {
                NearestOther other{size_t(i)};
                t.findNeighbors(other, t.pointAt(size_t(i)), 0.0f);
                nearest[size_t(i)] = std::sqrt(other.best);
            }
            TOLV_TSAN_RELEASE(&nearest);
        }
        TOLV_TSAN_ACQUIRE(&nearest);
    }
    tree.reset();
    double spacing = 0.0;
    if (!nearest.empty()) {
        const auto middle = nearest.begin() + std::ptrdiff_t(u / 2);
        std::nth_element(nearest.begin(), middle, nearest.end());
        spacing = *middle;
    }
    spacing *= transform.block(0, 0, 1, 3).norm();
    pointSpacing = std::max(spacing, std::numeric_limits<double>::epsilon());
}

void StereoPointCloud::computeDenseParents(bool onlyNew) {
    const size_t m0 = denseParents.size();
    const int64_t m = densePoints.cols(), n = points.cols();
    denseParents.resize(size_t(m), 0);
    if (m <= 0 || n <= 0) return;
    const TolvCore::NFPointCloud<float> tree(points, kLeafSize);
    std::vector<float> distance(1);
    std::vector<uint64_t> index(1);
    for (int64_t i = onlyNew ? int64_t(std::min<size_t>(m0, size_t(m))) : 0; i < m; ++i) {
        TolvCore::computeKNN(tree, densePoints.col(i).data(), distance, index, 1, 0.0f);
        denseParents[size_t(i)] = uint32_t(index[0]);
    }
}

bool StereoPointCloud::findNearestMainPoints(int64_t m,
                                             const std::function<Eigen::Vector3f(int64_t)>& query,
                                             std::vector<uint32_t>& nearest) const {
    nearest.resize(static_cast<size_t>(m));
    bool finite = true;
    const TolvCore::NFPointCloud<float> tree(points, kLeafSize);
    TOLV_TSAN_RELEASE(&nearest);
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) reduction(&& : finite)
    {
        TOLV_TSAN_ACQUIRE(&nearest);
        // The one-neighbour search finds what computeKNN with k = 1 finds (the first point
        // met at the least distance), without a result list per query. A scan lists
        // neighbouring points one after the other, so the main point nearest to the previous
        // dense point is close to this one too: a bound a little beyond its distance prunes
        // most of the tree and still holds the nearest point, so the answer stays the same.
        // The margin (2^-10 relative, plus the least normal float for a distance of 0) is
        // far above the rounding of the search's cell distances, which must not prune the
        // branch that holds that point.
        const float unbounded = std::numeric_limits<float>::max();
        const float margin = 1.0f + 1.0f / 1024.0f;
        bool hinted = false;
        size_t previous = 0;
#pragma omp for schedule(static)
        for (int64_t j = 0; j < m; ++j) {
            const Eigen::Vector3f q = query(j);
            if (q.hasNaN()) {
                finite = false;
                hinted = false;
                continue;
            }
            float bound = unbounded;
            if (hinted) {
                const float loose = tree.squaredDistanceAt(q.data(), previous) * margin +
                                    std::numeric_limits<float>::min();
                if (loose < unbounded) bound = loose;
            }
            size_t position = 0;
            hinted = tree.nearestWithin(q.data(), bound, position) < bound;
            previous = position;
            nearest[size_t(j)] = uint32_t(tree.columnOf(position));
        }
        TOLV_TSAN_RELEASE(&nearest);
    }
    TOLV_TSAN_ACQUIRE(&nearest);
    return finite;
}

std::vector<uint32_t> StereoPointCloud::levelOrder(std::vector<uint32_t>& nearest) {
    const int64_t m = int64_t(nearest.size()), n = points.cols();
    int64_t levels = 10 * (m / n);
    if (levels >= 1000) levels = 1000;
    if (levels <= 1) levels = 1;

    // Levels: the k-th child of every main point goes to level k, the children beyond the
    // last level but one all go to the last; the dense points are visited in a shuffled
    // order and each level keeps the order of its visits. The levels lie one after the
    // other in the permutation: a first visit counts their sizes, a second one (the same
    // counters, from zero) puts every point into its level's run. Lists per level would
    // cost the same again in growth and leave the heap scattered behind them.
    std::vector<uint32_t> permutation(static_cast<size_t>(m));
    std::vector<int64_t> levelStart(static_cast<size_t>(levels) + 1, 0);
    {
        std::vector<uint32_t> order(static_cast<size_t>(m));
        std::iota(order.begin(), order.end(), uint32_t(0));
        TolvCore::shuffleWithSeed(order, 0);
        std::vector<uint16_t> children(static_cast<size_t>(n));
        const uint16_t last = uint16_t(levels - 1);
        auto visit = [&](auto&& place) {
            std::fill(children.begin(), children.end(), uint16_t(0));
            // The order is random, so nearly every nearest[j] misses the cache: fetched ahead.
            const size_t ahead = 16;
            for (size_t a = 0; a < order.size(); ++a) {
                if (a + ahead < order.size()) __builtin_prefetch(&nearest[order[a + ahead]]);
                const uint32_t j = order[a];
                uint16_t& counter = children[nearest[j]];
                place(j, counter < last ? counter++ : last);
            }
        };
        visit([&](uint32_t, uint16_t level) { ++levelStart[size_t(level) + 1]; });
        std::partial_sum(levelStart.begin(), levelStart.end(), levelStart.begin());
        std::vector<int64_t> next(levelStart.begin(), levelStart.end() - 1);
        visit([&](uint32_t j, uint16_t level) { permutation[size_t(next[level]++)] = j; });
    }

    // Each level is shuffled as a list of its own would be (a fresh engine per level), so
    // the team shares the levels.
    const int threads = TolvCore::numberOfThreads();
    TOLV_TSAN_RELEASE(&permutation);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&permutation);
#pragma omp for schedule(dynamic, 1)
        for (int64_t level = 0; level < levels; ++level) {
            const int64_t begin = levelStart[size_t(level)], end = levelStart[size_t(level) + 1];
            TolvCore::shuffleWithSeed(permutation.data() + begin, size_t(end - begin), 0);
        }
        TOLV_TSAN_RELEASE(&permutation);
    }
    TOLV_TSAN_ACQUIRE(&permutation);

    denseParents.resize(size_t(m));
    TOLV_TSAN_RELEASE(&denseParents);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&denseParents);
#pragma omp for schedule(static)
        for (int64_t a = 0; a < m; ++a) denseParents[size_t(a)] = nearest[permutation[size_t(a)]];
        TOLV_TSAN_RELEASE(&denseParents);
    }
    TOLV_TSAN_ACQUIRE(&denseParents);
    std::vector<uint32_t>().swap(nearest);
    return permutation;
}

void StereoPointCloud::reindex() {
    const int64_t m = densePoints.cols(), n = points.cols();
    if (m == 0 || n == 0 || points.hasNaN() || densePoints.hasNaN()) return;
    TOLV_LOG(0, "Reindexing...");
    std::vector<uint32_t> nearest;
    findNearestMainPoints(
        m, [this](int64_t j) -> Eigen::Vector3f { return densePoints.col(j); }, nearest);
    const std::vector<uint32_t> permutation = levelOrder(nearest);

    // Applied one coordinate row at a time through a single row of scratch, rather than
    // through a copy of all dense points and colours; every entry of a row is gathered on
    // its own, so the team shares the gathers.
    const int threads = TolvCore::numberOfThreads();
    auto applyToRows = [&](auto& matrix) {
        std::vector<typename std::decay_t<decltype(matrix)>::Scalar> row(static_cast<size_t>(m));
        for (int r = 0; r < 3; ++r) {
            TOLV_TSAN_RELEASE(&row);
#pragma omp parallel num_threads(threads)
            {
                TOLV_TSAN_ACQUIRE(&row);
#pragma omp for schedule(static)
                for (int64_t a = 0; a < m; ++a) row[size_t(a)] = matrix(r, permutation[size_t(a)]);
#pragma omp for schedule(static)
                for (int64_t a = 0; a < m; ++a) matrix(r, a) = row[size_t(a)];
                TOLV_TSAN_RELEASE(&row);
            }
            TOLV_TSAN_ACQUIRE(&row);
        }
    };
    applyToRows(densePoints);
    if (denseColours.cols() == m) applyToRows(denseColours);
    TOLV_LOG(0, "Reindexing completed.");
}

}  // namespace TolvOmbrin
