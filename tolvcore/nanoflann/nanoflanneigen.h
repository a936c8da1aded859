#pragma once

#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <Eigen/Core>
#include <nanoflann.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace TolvCore {

// A kd-tree point set over its own copy of a Dim x N column-major matrix (column j is
// point j). Built once by the constructor and read-only afterwards, so any number of
// threads may query it at once; it must not be destroyed while queries run.
//
// After the tree is built the copy of the points is stored in the tree's leaf order, so
// that the points a leaf holds lie next to each other in memory; positions inside the
// tree are mapped back to the caller's column numbers by `order`. Callers only ever see
// column numbers of the matrix they passed in.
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

        // The tree is built over the caller's matrix; the copy is then made once, directly
        // in leaf order, and the tree is pointed at it.
        data = input.data();
        count = static_cast<std::size_t>(n);
        const std::size_t leaf = leafSize < 1 ? 1 : static_cast<std::size_t>(leafSize);
        index.reset(new Index(Dim, *this, nanoflann::KDTreeSingleIndexAdaptorParams(leaf)));
        auto& positions = index->vAcc;
        order.assign(positions.begin(), positions.end());
        points.resize(Dim, n);
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads()) if (n > 65536)
        for (std::int64_t i = 0; i < n; ++i) {
            const std::size_t position = static_cast<std::size_t>(i);
            points.col(i) = input.col(static_cast<Eigen::Index>(order[position]));
            positions[position] = position;
        }
        data = points.data();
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

    // Runs the tree search with any nanoflann result set. The indices handed to the
    // result set are tree positions; `columnOf` turns them into column numbers.
    template <class ResultSet>
    void findNeighbors(ResultSet& result, const T* query, float eps) const {
        if (empty())
            throw std::runtime_error(
                "[nanoflann] findNeighbors() called before building the "
                "index or no data points.");
        index->findNeighbors(result, query, nanoflann::SearchParams(32, eps < 0.0f ? 0.0f : eps));
    }

    std::size_t columnOf(std::size_t position) const {
        return order[position];
    }

    // The dataset interface nanoflann reads the points through.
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

    const T* data = nullptr;         // the points the tree reads: the caller's during the
                                     // build, then `points`
    std::size_t count = 0;           // number of points
    Points points;                   // the copy, in tree order; never changed after build
    std::vector<std::size_t> order;  // tree position -> caller's column number
    std::unique_ptr<Index> index;    // built over `points` by the constructor
};

// The k nearest points of `cloud` to the Dim coordinates at `query`, nearest first:
// indices[i] is the caller's column number, distances[i] the squared Euclidean distance.
// With fewer than k points in the set only the first size() entries are written and
// distances[k - 1] holds the largest finite value of T. Throws std::runtime_error on an
// empty set. Allocates nothing; safe to call from many threads on one set.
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
