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
#include <memory>
#include <stdexcept>
#include <type_traits>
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
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const {
        return false;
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

    // The tree in depth-first order, near the points it describes in memory: each node's
    // first child follows it, the second child's place is stored.
    void flatten(const Node* node, std::size_t level) {
        if (level > depth) depth = level;
        const std::size_t at = nodes.size();
        nodes.emplace_back();
        if (node->child1 == nullptr && node->child2 == nullptr) {
            nodes[at].axis = -1;
            nodes[at].span.left = node->node_type.lr.left;
            nodes[at].span.right = node->node_type.lr.right;
            return;
        }
        nodes[at].axis = node->node_type.sub.divfeat;
        nodes[at].cut.low = node->node_type.sub.divlow;
        nodes[at].cut.high = node->node_type.sub.divhigh;
        flatten(node->child1, level + 1);
        nodes[at].second = nodes.size();
        flatten(node->child2, level + 1);
    }

    // nanoflann's index construction (index array, bounding box, recursive division), with
    // the division of large subtrees spread over the OpenMP team. Each thread allocates its
    // nodes from a pool of its own; the pools live as long as the set.
    void build() {
        Index& tree = *index;
        tree.init_vind();
        tree.computeBoundingBox(tree.root_bbox);  // over the copy, still in the caller's order
        const int threads = count > kTaskMinimum ? TolvCore::numberOfThreads() : 1;
        pools.clear();
        for (int t = 0; t < threads; ++t) pools.emplace_back(new nanoflann::PooledAllocator);
        std::exception_ptr failure;
        bool failed = false;
#pragma omp parallel num_threads(threads)
#pragma omp single
        tree.root_node = divide(0, count, tree.root_bbox, failure, failed);
        if (failure) std::rethrow_exception(failure);
        nodes.clear();
        // Leaves hold at least about half the leaf size: about twice as many nodes as that.
        nodes.reserve(2 * count / std::max<std::size_t>(1, tree.m_leaf_max_size / 2) + 1);
        depth = 0;
        flatten(tree.root_node, 0);
        // The searches read only the flat copy: nanoflann's nodes go.
        tree.root_node = nullptr;
        pools.clear();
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
        // The minimum and maximum of each axis in position order, as computeMinMax finds them
        // (a NaN first value stays; later NaNs are passed over).
        T low[Dim], high[Dim];
        const T* p = points.data() + first * Dim;
        for (int d = 0; d < Dim; ++d) low[d] = high[d] = p[d];
        for (std::size_t i = 1; i < n; ++i) {
            p += Dim;
            for (int d = 0; d < Dim; ++d) {
                const T v = p[d];
                if (v < low[d]) low[d] = v;
                if (v > high[d]) high[d] = v;
            }
        }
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
    // entry and the subtree's bounding box on return, as in nanoflann.
    Node* divide(std::size_t left, std::size_t right, BoundingBox& box, std::exception_ptr& failure,
                 bool& failed) {
        Node* node = nullptr;
        try {
            Index& tree = *index;
            const int thread = nfTeamThread();
            node = pools[static_cast<std::size_t>(thread) < pools.size() ? thread : 0]
                       ->template allocate<Node>();
            node->child1 = node->child2 = nullptr;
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
            if (right - left > kTaskMinimum) {
#pragma omp task default(shared)
                node->child1 = divide(left, left + split, leftBox, failure, failed);
#pragma omp task default(shared)
                node->child2 = divide(left + split, right, rightBox, failure, failed);
#pragma omp taskwait
            } else {
                node->child1 = divide(left, left + split, leftBox, failure, failed);
                node->child2 = divide(left + split, right, rightBox, failure, failed);
            }
            if (!node->child1 || !node->child2) return nullptr;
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
