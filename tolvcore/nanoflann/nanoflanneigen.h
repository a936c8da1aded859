#pragma once

#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <Eigen/Core>
#include <nanoflann.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace TolvCore {

// The calling thread's number in its OpenMP team (0 outside parallel regions).
int nfTeamThread();

// A kd-tree point set over its own copy of a Dim x N column-major matrix (column j is
// point j). Built once by the constructor and read-only afterwards, so any number of
// threads may query it at once; it must not be destroyed while queries run.
//
// The tree is nanoflann's, divided exactly as nanoflann divides it; large sets are divided
// by the OpenMP team, each thread taking whole subtrees, which gives the very same tree.
// The copy of the points is divided along with nanoflann's index array, so the division
// reads memory in order and the copy ends up in the tree's leaf order: the points a leaf
// holds lie next to each other, and the searches read them there. Positions inside the
// tree are mapped back to the caller's column numbers by columnOf(). Once divided, the tree
// is kept as a flat array in depth-first order, which the searches walk without recursion.
// Callers only ever see column numbers of the matrix they passed in.
template <typename T, int Dim = 3>
class NFPointCloud {
public:
    using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;

    NFPointCloud(const Matrix& input, std::uint64_t leafSize) {
        const bool valid = input.rows() == Dim && input.cols() > 0;
        TOLV_ASSERT(valid, "Invalid point cloud size in NFPointCloud");
        // A matrix of the wrong shape gives an empty set: no tree, and every query
        // raises the error of an empty set instead of reading the wrong coordinates.
        const std::int64_t n = input.rows() == Dim ? static_cast<std::int64_t>(input.cols()) : 0;

        // The copy is made in the caller's order and then divided together with the index
        // array, so that the division reads its points from memory in order rather than
        // through the index array, and ends with the copy in the tree's leaf order.
        points.resize(Dim, n);
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads()) if (n > 65536)
        for (std::int64_t i = 0; i < n; ++i)
            points.col(i) = input.col(static_cast<Eigen::Index>(i));
        data = points.data();
        count = static_cast<std::size_t>(n);
        const std::size_t leaf = leafSize < 1 ? 1 : static_cast<std::size_t>(leafSize);
        index.reset(
            new Index(Dim, *this,
                      nanoflann::KDTreeSingleIndexAdaptorParams(
                          leaf, nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)));
        if (n > 0) build();
        data = nullptr;  // kdtree_get_pt is read only before the division
    }

    NFPointCloud(const NFPointCloud&) = delete;
    NFPointCloud& operator=(const NFPointCloud&) = delete;

    // Number of points in the set (0 for an empty set, which answers no query).
    std::size_t size() const {
        return static_cast<std::size_t>(points.cols());
    }
    bool empty() const {
        return points.cols() == 0;
    }

    // Runs the tree search with any nanoflann result set: nanoflann's search, step for
    // step (the same branch order, pruning test and arithmetic, `eps` widening the pruning
    // as there). The indices handed to the result set are tree positions; `columnOf` turns
    // them into column numbers.
    template <class ResultSet>
    void findNeighbors(ResultSet& result, const T* query, float eps) const {
        if (empty())
            throw std::runtime_error(
                "[nanoflann] findNeighbors() called before building the "
                "index or no data points.");
        const float errorFactor = 1.0f + (eps < 0.0f ? 0.0f : eps);
        search(result, query, errorFactor);
    }

    std::size_t columnOf(std::size_t position) const {
        return index->vAcc[position];
    }

    // The Dim coordinates of the point at tree position `position` (the caller's column
    // columnOf(position), copied bit for bit). Points of one leaf, and of neighbouring
    // leaves, lie next to each other here.
    const T* pointAt(std::size_t position) const {
        return points.data() + position * Dim;
    }

    // The exact nearest point to `query` among the points nearer than `bound` (squared
    // distance): returns its squared distance and sets `position` to its tree position.
    // It is the point and distance that computeKNN with k = 1 finds whenever that distance
    // is below `bound` (the same search; a tighter bound only prunes branches that cannot
    // hold it). Returns `bound` and leaves `position` unchanged when no point is nearer
    // (always for a query with NaN coordinates). The set must not be empty. Allocates
    // nothing (but for trees deeper than 64 levels); safe to call from many threads.
    T nearestWithin(const T* query, T bound, std::size_t& position) const {
        Nearest result{bound, position};
        search(result, query, 1.0f);
        position = result.position;
        return result.best;
    }

    // The squared distance from `query` to the point at tree position `position`, computed
    // as the search computes it.
    T squaredDistanceAt(const T* query, std::size_t position) const {
        return distanceTo(query, points.data() + position * Dim);
    }

    // The dataset interface nanoflann reads the points through while it builds the tree.
    std::size_t kdtree_get_point_count() const {
        return count;
    }
    T kdtree_get_pt(std::size_t idx, std::size_t dim) const {
        return data[idx * Dim + dim];
    }
    // nanoflann's bounding box of the set, found as nanoflann finds it, by the team.
    template <class Box>
    bool kdtree_get_bbox(Box& box) const {
        T low[Dim], high[Dim];
        extent(0, count, low, high);
        for (int d = 0; d < Dim; ++d) {
            box[d].low = low[d];
            box[d].high = high[d];
        }
        return true;
    }

private:
    using Points = Eigen::Matrix<T, Dim, Eigen::Dynamic>;
    using Index = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<T, NFPointCloud>,
                                                      NFPointCloud, Dim, std::size_t>;
    using Node = typename Index::Node;
    using BoundingBox = typename Index::BoundingBox;
    using Cell = std::array<T, Dim>;  // per axis, the squared distance to the searched cell
    // Subtrees of more points than this are divided by tasks of their own.
    static constexpr std::size_t kTaskMinimum = 32768;
    // Trees up to this depth are searched with a stack on the caller's stack; deeper ones
    // (only from odd point distributions) with one on the heap.
    static constexpr std::size_t kLocalDepth = 64;

    // A node of the searched tree: a division (axis >= 0, the children's facing bounds on
    // that axis) or a leaf (axis -1, the tree positions [left, right)).
    struct FlatNode {
        union {
            struct {
                T low, high;
            } cut;
            struct {
                std::size_t left, right;
            } span;
        };
        std::size_t second = 0;  // a division's second child
        int axis = -1;
    };

    // A far child waiting to be searched, with its cell distance and cell.
    struct Pending {
        std::size_t node;
        T distance;
        Cell cell;
    };

    // The one-neighbour result set: keeps the first point met at the least distance.
    struct Nearest {
        T best;
        std::size_t position;
        bool addPoint(T distance, std::size_t at) {
            if (distance < best) {
                best = distance;
                position = at;
            }
            return true;
        }
        T worstDist() const { return best; }
    };

    static T distanceTo(const T* query, const T* p) {
        T sum = T();
        for (int d = 0; d < Dim; ++d) {
            const T diff = query[d] - p[d];
            sum += diff * diff;
        }
        return sum;
    }

    // The squared distance from the query to the tree's bounding box, per axis and summed.
    T startDistance(const T* query, Cell& cell) const {
        T sum = T();
        const BoundingBox& box = index->root_bbox;
        for (int d = 0; d < Dim; ++d) {
            cell[d] = T();
            if (query[d] < box[d].low) {
                cell[d] = (query[d] - box[d].low) * (query[d] - box[d].low);
                sum += cell[d];
            }
            if (query[d] > box[d].high) {
                cell[d] = (query[d] - box[d].high) * (query[d] - box[d].high);
                sum += cell[d];
            }
        }
        return sum;
    }

    // nanoflann's search from the root: the squared distance to the tree's bounding box,
    // then the descent, near child first, with the same branch order, cell distances and
    // pruning test as its recursion. The far children wait on a stack with the distance and
    // cell they would be searched with, and are tested against the result set's worst
    // distance when their turn comes, after the near subtree: exactly when the recursion
    // tests them. Result sets whose worst distance could grow are not supported.
    template <class ResultSet>
    void search(ResultSet& result, const T* query, float errorFactor) const {
        Pending local[kLocalDepth];
        std::vector<Pending> deep;  // only for trees deeper than kLocalDepth
        Pending* pending = local;
        if (depth > kLocalDepth) {
            deep.resize(depth);
            pending = deep.data();
        }
        std::size_t waiting = 0;
        Cell cell;
        T cellDistance = startDistance(query, cell);
        const FlatNode* node = nodes.data();
        for (;;) {
            if (node->axis < 0) {
                const T worst = result.worstDist();
                const std::size_t end = node->span.right;
                const T* p = points.data() + node->span.left * Dim;
                for (std::size_t i = node->span.left; i < end; ++i, p += Dim) {
                    const T distance = distanceTo(query, p);
                    if (distance < worst && !result.addPoint(distance, i)) return;
                }
                for (;;) {
                    if (waiting == 0) return;
                    const Pending& next = pending[--waiting];
                    if (next.distance * errorFactor <= result.worstDist()) {
                        node = nodes.data() + next.node;
                        cellDistance = next.distance;
                        cell = next.cell;
                        break;
                    }
                }
                continue;
            }
            const int axis = node->axis;
            const T value = query[axis];
            const T low = node->cut.low;
            const T high = node->cut.high;
            const std::size_t first = static_cast<std::size_t>(node - nodes.data()) + 1;
            std::size_t nearChild, farChild;
            T cut;
            if ((value - low) + (value - high) < 0) {
                nearChild = first;
                farChild = node->second;
                cut = (value - high) * (value - high);
            } else {
                nearChild = node->second;
                farChild = first;
                cut = (value - low) * (value - low);
            }
            // The result set's worst distance never grows, so a far child that fails the test
            // now fails it after the near subtree too: it is not kept.
            const T farDistance = cellDistance + cut - cell[axis];
            if (farDistance * errorFactor <= result.worstDist()) {
                Pending& far = pending[waiting++];
                far.node = farChild;
                far.distance = farDistance;
                far.cell = cell;
                far.cell[axis] = cut;
            }
            node = nodes.data() + nearChild;
        }
    }

    // Writes the subtree of `node` into the flat tree from place `at` on, in depth-first
    // order (each node's first child follows it, the second child's place is stored), and
    // returns the place after it; `deepest` grows to the deepest level met. The subtrees of
    // nodes whose first child's size the division recorded are written by tasks of their own;
    // below a node without a record there are none (`recorded` false).
    std::size_t flatten(const Node* node, std::size_t at, std::size_t level, std::size_t& deepest,
                        bool recorded) {
        if (level > deepest) deepest = level;
        FlatNode& flat = nodes[at];
        if (node->child1 == nullptr && node->child2 == nullptr) {
            flat.axis = -1;
            flat.span.left = node->node_type.lr.left;
            flat.span.right = node->node_type.lr.right;
            return at + 1;
        }
        flat.axis = node->node_type.sub.divfeat;
        flat.cut.low = node->node_type.sub.divlow;
        flat.cut.high = node->node_type.sub.divhigh;
        const auto known = recorded ? firstSizes.find(node) : firstSizes.end();
        if (known == firstSizes.end()) {
            flat.second = flatten(node->child1, at + 1, level + 1, deepest, false);
            return flatten(node->child2, flat.second, level + 1, deepest, false);
        }
        flat.second = at + 1 + known->second;
        std::size_t end = 0, deepest1 = level, deepest2 = level;
#pragma omp task default(shared)
        flatten(node->child1, at + 1, level + 1, deepest1, true);
#pragma omp task default(shared)
        end = flatten(node->child2, flat.second, level + 1, deepest2, true);
#pragma omp taskwait
        deepest = std::max({deepest, deepest1, deepest2});
        return end;
    }

    // nanoflann's index construction (index array, bounding box, recursive division), with
    // the division of large subtrees spread over the OpenMP team. Each thread allocates its
    // nodes from a pool of its own; the pools live as long as the set.
    void build() {
        Index& tree = *index;
        tree.init_vind();
        const int threads = count > kTaskMinimum ? TolvCore::numberOfThreads() : 1;
        pools.clear();
        for (int t = 0; t < threads; ++t) pools.emplace_back(new nanoflann::PooledAllocator);
        firstSizes.clear();
        std::exception_ptr failure;
        bool failed = false;
        std::size_t total = 0, deepest = 0;
        // One team divides the set and then writes the flat tree.
#pragma omp parallel num_threads(threads)
#pragma omp single
        {
            // Over the copy, still in the caller's order; never throws for a set of points.
            tree.computeBoundingBox(tree.root_bbox);
            tree.root_node = divide(0, count, tree.root_bbox, failure, failed, total);
            if (!failed) {
                try {
                    nodes.assign(total, FlatNode());
                    flatten(tree.root_node, 0, 0, deepest, true);
                } catch (...) {
                    failure = std::current_exception();  // the allocation failed
                }
            }
        }
        if (failure) std::rethrow_exception(failure);
        depth = deepest;
        // The searches read only the flat copy: nanoflann's nodes go.
        tree.root_node = nullptr;
        pools.clear();
        firstSizes.clear();
    }

    // Lowers `low` and raises `high` to the coordinates of tree positions [first, end), in
    // position order, with nanoflann's strict comparisons (NaN never enters; of equal values
    // the one already held stays).
    void widen(std::size_t first, std::size_t end, T* low, T* high) const {
        // Local copies stay in registers; the outputs might alias the points for all the
        // compiler knows.
        T lo[Dim], hi[Dim];
        for (int d = 0; d < Dim; ++d) {
            lo[d] = low[d];
            hi[d] = high[d];
        }
        const T* p = points.data() + first * Dim;
        for (std::size_t i = first; i < end; ++i, p += Dim)
            for (int d = 0; d < Dim; ++d) {
                const T v = p[d];
                if (v < lo[d]) lo[d] = v;
                if (v > hi[d]) hi[d] = v;
            }
        for (int d = 0; d < Dim; ++d) {
            low[d] = lo[d];
            high[d] = hi[d];
        }
    }

    // The minimum and maximum of each axis over tree positions [first, first + n), n > 0,
    // as nanoflann's serial pass finds them: starting from the first point (a NaN there
    // stays), later NaNs passed over, of equal values the first met kept. Long ranges are
    // cut into pieces for tasks of the team (when one runs); pieces after the first start
    // from infinities, and combining them in order with the same comparisons gives the
    // serial pass's very values.
    void extent(std::size_t first, std::size_t n, T* low, T* high) const {
        constexpr std::size_t kMaxPieces = 32;
        const std::size_t pieces = std::min(kMaxPieces, n / kTaskMinimum);
        for (int d = 0; d < Dim; ++d) low[d] = high[d] = coordinate(first, d);
        if (pieces < 2) {
            widen(first + 1, first + n, low, high);
            return;
        }
        using Limits = std::numeric_limits<T>;
        T lows[kMaxPieces][Dim], highs[kMaxPieces][Dim];
        for (std::size_t c = 0; c < pieces; ++c) {
#pragma omp task default(shared) firstprivate(c)
            {
                const std::size_t begin = first + n * c / pieces;
                const std::size_t end = first + n * (c + 1) / pieces;
                for (int d = 0; d < Dim; ++d) {
                    lows[c][d] = c == 0                 ? low[d]
                                 : Limits::has_infinity ? Limits::infinity()
                                                        : Limits::max();
                    highs[c][d] = c == 0                 ? high[d]
                                  : Limits::has_infinity ? -Limits::infinity()
                                                         : Limits::lowest();
                }
                widen(c == 0 ? begin + 1 : begin, end, lows[c], highs[c]);
            }
        }
#pragma omp taskwait
        for (std::size_t c = 0; c < pieces; ++c)
            for (int d = 0; d < Dim; ++d) {
                if (lows[c][d] < low[d]) low[d] = lows[c][d];
                if (highs[c][d] > high[d]) high[d] = highs[c][d];
            }
    }

    // Coordinate `axis` of the point at tree position `position` of the copy.
    T coordinate(std::size_t position, int axis) const {
        return points.data()[position * Dim + static_cast<std::size_t>(axis)];
    }

    // Exchanges two tree positions: their column numbers and their points.
    void exchange(std::size_t a, std::size_t b) {
        std::vector<std::size_t>& order = index->vAcc;
        std::swap(order[a], order[b]);
        T* p = points.data();
        for (int d = 0; d < Dim; ++d) std::swap(p[a * Dim + d], p[b * Dim + d]);
    }

    // nanoflann's middleSplit_ over tree positions [first, first + n), with the same
    // arithmetic and the same exchanges, so the division and the final order are its own.
    // nanoflann runs one pass over the points per axis it considers (computeMinMax) and one
    // more for the axis it takes; one pass gathers the same minima and maxima here.
    void middleSplit(std::size_t first, std::size_t n, std::size_t& split, int& axis, T& cut,
                     const BoundingBox& box) {
        const T eps = static_cast<T>(0.00001);
        T maxSpan = box[0].high - box[0].low;
        for (int d = 1; d < Dim; ++d) {
            const T span = box[d].high - box[d].low;
            if (span > maxSpan) maxSpan = span;
        }
        bool considered[Dim];
        for (int d = 0; d < Dim; ++d)
            considered[d] = box[d].high - box[d].low > (1 - eps) * maxSpan;
        T low[Dim], high[Dim];
        extent(first, n, low, high);
        T maxSpread = -1;
        axis = 0;
        for (int d = 0; d < Dim; ++d) {
            if (considered[d]) {
                const T spread = high[d] - low[d];
                if (spread > maxSpread) {
                    axis = d;
                    maxSpread = spread;
                }
            }
        }
        const T middle = (box[axis].low + box[axis].high) / 2;
        if (middle < low[axis])
            cut = low[axis];
        else if (middle > high[axis])
            cut = high[axis];
        else
            cut = middle;
        std::size_t lim1, lim2;
        planeSplit(first, n, axis, cut, lim1, lim2);
        if (lim1 > n / 2)
            split = lim1;
        else if (lim2 < n / 2)
            split = lim2;
        else
            split = n / 2;
    }

    // nanoflann's planeSplit: positions below `cut` first, then those equal to it.
    void planeSplit(std::size_t first, std::size_t n, int axis, T cut, std::size_t& lim1,
                    std::size_t& lim2) {
        std::size_t left = 0;
        std::size_t right = n - 1;
        for (;;) {
            while (left <= right && coordinate(first + left, axis) < cut) ++left;
            while (right && left <= right && coordinate(first + right, axis) >= cut) --right;
            if (left > right || !right) break;
            exchange(first + left, first + right);
            ++left;
            --right;
        }
        lim1 = left;
        right = n - 1;
        for (;;) {
            while (left <= right && coordinate(first + left, axis) <= cut) ++left;
            while (right && left <= right && coordinate(first + right, axis) > cut) --right;
            if (left > right || !right) break;
            exchange(first + left, first + right);
            ++left;
            --right;
        }
        lim2 = left;
    }

    // One subtree over the tree positions [left, right); `box` holds the parent's cell on
    // entry and the subtree's bounding box on return, as in nanoflann. `size` is set to the
    // subtree's number of nodes.
    Node* divide(std::size_t left, std::size_t right, BoundingBox& box, std::exception_ptr& failure,
                 bool& failed, std::size_t& size) {
        Node* node = nullptr;
        try {
            Index& tree = *index;
            const int thread = nfTeamThread();
            node = pools[static_cast<std::size_t>(thread) < pools.size() ? thread : 0]
                       ->template allocate<Node>();
            node->child1 = node->child2 = nullptr;
            size = 1;
            if (right - left <= tree.m_leaf_max_size) {
                node->node_type.lr.left = left;
                node->node_type.lr.right = right;
                for (int d = 0; d < Dim; ++d) box[d].low = box[d].high = coordinate(left, d);
                for (std::size_t k = left + 1; k < right; ++k)
                    for (int d = 0; d < Dim; ++d) {
                        const T v = coordinate(k, d);
                        if (box[d].low > v) box[d].low = v;
                        if (box[d].high < v) box[d].high = v;
                    }
                return node;
            }
            std::size_t split = 0;
            int axis = 0;
            T cut = T();
            middleSplit(left, right - left, split, axis, cut, box);
            node->node_type.sub.divfeat = axis;
            BoundingBox leftBox(box), rightBox(box);
            leftBox[axis].high = cut;
            rightBox[axis].low = cut;
            std::size_t size1 = 0, size2 = 0;
            if (right - left > kTaskMinimum) {
#pragma omp task default(shared)
                node->child1 = divide(left, left + split, leftBox, failure, failed, size1);
#pragma omp task default(shared)
                node->child2 = divide(left + split, right, rightBox, failure, failed, size2);
#pragma omp taskwait
                if (node->child1 && node->child2) {
#pragma omp critical(tolvKdTreeFirstSizes)
                    try {
                        firstSizes.emplace(node, size1);
                    } catch (...) {
                        // Without its entry the node's subtree is flattened on one thread.
                    }
                }
            } else {
                node->child1 = divide(left, left + split, leftBox, failure, failed, size1);
                node->child2 = divide(left + split, right, rightBox, failure, failed, size2);
            }
            if (!node->child1 || !node->child2) return nullptr;
            size += size1 + size2;
            node->node_type.sub.divlow = leftBox[axis].high;
            node->node_type.sub.divhigh = rightBox[axis].low;
            for (int d = 0; d < Dim; ++d) {
                box[d].low = std::min(leftBox[d].low, rightBox[d].low);
                box[d].high = std::max(leftBox[d].high, rightBox[d].high);
            }
        } catch (...) {
            // Allocation failure: recorded here, raised by build() once the team is done.
#pragma omp critical(tolvKdTreeBuildFailure)
            if (!failed) {
                failed = true;
                failure = std::current_exception();
            }
            return nullptr;
        }
        return node;
    }

    const T* data = nullptr;  // the copy in the caller's order, read only for the bounding box
    std::size_t count = 0;    // number of points
    Points points;            // the copy, in tree order; never changed after build
    std::vector<std::unique_ptr<nanoflann::PooledAllocator>> pools;  // nodes while building
    // While building: the number of nodes under the first child of each node divided by
    // tasks, so that its two subtrees can be flattened side by side.
    std::unordered_map<const Node*, std::size_t> firstSizes;
    std::vector<FlatNode> nodes;   // the tree searched, root first; never changed after build
    std::size_t depth = 0;         // levels below the root on the longest path
    std::unique_ptr<Index> index;  // built over the caller's points by the constructor;
                                   // its vAcc maps tree positions to column numbers
};

// The k nearest points of `cloud` to the Dim coordinates at `query`, nearest first:
// indices[i] is the caller's column number, distances[i] the squared Euclidean distance.
// With fewer than k points in the set only the first size() entries are written and
// distances[k - 1] holds the largest finite value of T. Throws std::runtime_error on an
// empty set. Allocates nothing (but for trees deeper than 64 levels); safe to call from many
// threads on one set.
template <typename T, int Dim, typename IndexT>
void computeKNN(const NFPointCloud<T, Dim>& cloud, const T* query, std::vector<T>& distances,
                std::vector<IndexT>& indices, int k, float eps) {
    static_assert(std::is_integral<IndexT>::value && sizeof(IndexT) == 8,
                  "computeKNN returns 64-bit indices");
    if (k < 1) {
        TOLV_ASSERT(false, "Invalid neighbour count in computeKNN");
        return;
    }
    if (!query) {
        TOLV_ASSERT(false, "Invalid query point in computeKNN");
        return;
    }
    const std::size_t count = static_cast<std::size_t>(k);
    if (count > distances.size() || count > indices.size()) {
        TOLV_ASSERT(false, "Error in computeKNN out vector sizes");
        return;
    }
    nanoflann::KNNResultSet<T, IndexT> result(count);
    result.init(indices.data(), distances.data());
    cloud.findNeighbors(result, query, eps);
    const std::size_t found = result.size();
    for (std::size_t i = 0; i < found; ++i)
        indices[i] = static_cast<IndexT>(cloud.columnOf(static_cast<std::size_t>(indices[i])));
}

// Offset (one entry per row) and scale that map the points into the unit box:
// x' = (x - offset_i) / scale fills [0, 1] along the longest side and centres the shorter
// sides on 0.5. The scale is 0 for an empty matrix, one point or coinciding points.
void normalizeToUnitBox(const Eigen::MatrixXd& points, Eigen::VectorXd& offset, double& scale);

// The inverse mapping, in place: x <- x * scale + offset_i.
void denormalizeFromUnitBox(const Eigen::VectorXd& offset, double scale, Eigen::MatrixXd& points);

}  // namespace TolvCore
