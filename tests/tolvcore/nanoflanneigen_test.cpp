/*
 * Checks nearest-neighbour searches against two references: a brute-force scan over the columns,
 * and nanoflann's own index built over the same matrix. A test builds a cloud from a matrix with
 * one point per column, queries it, and compares squared distances exactly and, where the order of
 * ties is fixed, indices too. Two numberings occur: computeKNN reports columns of the caller's
 * matrix, while nearestWithin reports positions in the tree's order, which columnOf turns into
 * columns. Tests that change the thread count read the old one first and restore it at the end.
 * Error reports, bounded searches and scaling to a unit box are covered as well.
 */
#include "tolvcore/nanoflann/nanoflanneigen.h"

#include "registrationtestutils.h"
#include "tolvcore/threads/threading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <numeric>
#include <random>
#include <stdexcept>

namespace {

using TolvCore::computeKNN;
using TolvCore::NFPointCloud;

// Brute-force k nearest neighbours: squared distances ascending, ties by column.
template <typename T>
std::vector<std::pair<T, std::int64_t>> bruteForce(const Eigen::Matrix<T, -1, -1>& points,
                                                   const T* query, int k) {
    std::vector<std::pair<T, std::int64_t>> all;
    for (Eigen::Index j = 0; j < points.cols(); ++j) {
        T d = 0;
        for (Eigen::Index i = 0; i < points.rows(); ++i) {
            const T diff = query[i] - points(i, j);
            // The sum runs in coordinate order in type T and takes no square root, so results can
            // be compared with the tree's bit for bit.
            d += diff * diff;
        }
        all.emplace_back(d, j);
    }
    // Pairs compare by distance first and by column second, which gives the tie order without a
    // comparator of its own.
    std::sort(all.begin(), all.end());
    all.resize(std::min<std::size_t>(all.size(), k));
    return all;
}

// Compares k neighbours per query with the brute-force list, for n random points in Dim
// dimensions. k must not exceed n: bruteForce returns at most n entries, and the loop below reads
// one for each rank up to k.
template <typename T, int Dim>
void expectMatchesBruteForce(int n, int queries, int k, std::uint32_t seed) {
    const auto points = TolvTest::randomPoints<T>(Dim, n, seed);
    // Queries: a few points of the set itself, the rest random, some outside the box.
    auto query = TolvTest::randomPoints<T>(Dim, queries, seed + 1, -1.5, 1.5);
    // The first five queries become columns 0, 7, 14, 21 and 28, wrapped by n, so that distance 0
    // is met as well. With n = 15 they are 0, 7, 14, 6 and 13.
    for (int q = 0; q < std::min(queries, 5); ++q) query.col(q) = points.col(q * 7 % n);
    const NFPointCloud<T, Dim> cloud(points, 10);
    ASSERT_EQ(cloud.size(), static_cast<std::size_t>(n));
    std::vector<T> distances(k);
    std::vector<std::int64_t> indices(k);
    for (int q = 0; q < queries; ++q) {
        computeKNN(cloud, query.col(q).data(), distances, indices, k, 0.0f);
        const auto expected = bruteForce<T>(points, query.col(q).data(), k);
        for (int i = 0; i < k; ++i) {
            // Distances match exactly (same arithmetic); indices may differ only on ties.
            ASSERT_EQ(distances[i], expected[i].first) << "query " << q << " rank " << i;
            if (indices[i] != expected[i].second) {
                // Measures the returned column alone, as a one-column matrix. A column tied with
                // the expected one has the same distance and passes; a wrong column fails here.
                const auto own = bruteForce<T>(points.col(indices[i]), query.col(q).data(), 1);
                ASSERT_EQ(own[0].first, distances[i]) << "query " << q << " rank " << i;
            }
        }
    }
}

TEST(NFPointCloud, KnnEqualsBruteForce) {
    expectMatchesBruteForce<double, 3>(2000, 200, 1, 1);
    expectMatchesBruteForce<double, 3>(2000, 200, 7, 2);
    expectMatchesBruteForce<float, 3>(3000, 200, 1, 3);
    expectMatchesBruteForce<float, 3>(3000, 100, 25, 4);
    expectMatchesBruteForce<float, 2>(1500, 200, 4, 5);
    expectMatchesBruteForce<double, 3>(15, 50, 15, 6);  // k equal to the set size
}

TEST(NFPointCloud, IndicesAreCallerColumnsAfterDuplicates) {
    // Many coinciding points: every returned column must hold the returned distance.
    Eigen::MatrixXd points(3, 40);
    // The pattern repeats after 8 columns, so 40 columns make 8 different positions with 5
    // coinciding points each.
    for (int j = 0; j < 40; ++j) points.col(j) = Eigen::Vector3d(j % 4, 0.0, (j / 4) % 2);
    const NFPointCloud<double> cloud(points, 3);
    std::vector<double> d(40);
    std::vector<std::int64_t> idx(40);
    const Eigen::Vector3d q(1.0, 0.0, 1.0);
    // k equals the set size, so each column has to be returned exactly once. The sorted indices
    // must therefore be 0 to 39, with no column repeated in place of its twin.
    computeKNN(cloud, q.data(), d, idx, 40, 0.0f);
    std::vector<std::int64_t> sorted(idx);
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(sorted[i], i);
        // Coordinates are small whole numbers, so their squared distances are exact in double and
        // can be compared with ==.
        EXPECT_EQ(d[i], (points.col(idx[i]) - q).squaredNorm());
    }
    // The query (1, 0, 1) lies on columns 5, 13, 21, 29 and 37.
    EXPECT_EQ(d[0], 0.0);
    EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
}

TEST(NFPointCloud, FewerPointsThanK) {
    Eigen::MatrixXd points(3, 3);
    points << 0, 1, 5,  //
        0, 0, 0,        //
        0, 0, 0;
    const NFPointCloud<double> cloud(points, 10);
    // The -7 entries are markers: a squared distance or a column cannot be negative, so a
    // surviving -7 shows that the slot was not written.
    std::vector<double> d(5, -7.0);
    std::vector<std::int64_t> idx(5, -7);
    const Eigen::Vector3d q(0.9, 0.0, 0.0);
    computeKNN(cloud, q.data(), d, idx, 5, 0.0f);
    // The query at x = 0.9 is 0.1 from column 1, 0.9 from column 0 and 4.1 from column 2, which
    // gives the order 1, 0, 2 and the squares 0.01 and 0.81.
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(idx[1], 0);
    EXPECT_EQ(idx[2], 2);
    EXPECT_DOUBLE_EQ(d[0], 0.01);
    EXPECT_DOUBLE_EQ(d[1], 0.81);
    EXPECT_EQ(d[3], -7.0);  // untouched
    EXPECT_EQ(idx[3], -7);
    // The last of the k distance slots starts at the largest double, because nanoflann's result
    // set reads its current limit from there. With three points found it is not replaced, so
    // callers must not take it for a neighbour.
    EXPECT_EQ(d[4], std::numeric_limits<double>::max());

    // k = 1 from the query on a point: that point at distance 0.
    const Eigen::Vector3d on(5.0, 0.0, 0.0);
    // The vectors still have five entries: output longer than k is accepted, and the answer is in
    // the first slot.
    computeKNN(cloud, on.data(), d, idx, 1, 0.0f);
    EXPECT_EQ(idx[0], 2);
    EXPECT_EQ(d[0], 0.0);
}

TEST(NFPointCloud, EmptyOrMisshapenSetRaisesTheError) {
    struct Case {
        int rows, cols;
    };
    // The first case has three rows but no points; the others have a row count other than the
    // three dimensions the cloud expects.
    for (const Case c : {Case{3, 0}, Case{2, 10}, Case{4, 10}, Case{0, 0}}) {
        TolvTest::LogCapture log;
        // Construction logs the error and leaves an empty cloud instead of throwing. The exception
        // comes later, from the first query.
        const NFPointCloud<float> cloud(Eigen::MatrixXf::Ones(c.rows, c.cols), 10);
        EXPECT_TRUE(log.contains("Invalid point cloud size in NFPointCloud")) << c.rows;
        EXPECT_TRUE(cloud.empty());
        std::vector<float> d(2);
        std::vector<std::int64_t> idx(2);
        const float q[3] = {0, 0, 0};
        try {
            computeKNN(cloud, q, d, idx, 2, 0.0f);
            // Reached just when computeKNN returns normally, which would mean the empty set went
            // unnoticed.
            FAIL() << "no error on an empty set";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(),
                         "[nanoflann] findNeighbors() called before building the index "
                         "or no data points.");
        }
    }
}

TEST(NFPointCloud, ShortOutputVectorsAreReportedAndLeftAlone) {
    const auto points = TolvTest::randomPoints<double>(3, 50, 9);
    const NFPointCloud<double> cloud(points, 10);
    const Eigen::Vector3d q(0, 0, 0);
    struct Case {
        std::size_t distances, indices;
        int k;
        const char* message;
    };
    // Each of the two vectors is too short once, then both at once. The last case has enough room
    // but asks for 0 neighbours, which has its own message.
    const Case cases[] = {
        {3, 4, 4, "Error in computeKNN out vector sizes"},
        {4, 3, 4, "Error in computeKNN out vector sizes"},
        {0, 0, 1, "Error in computeKNN out vector sizes"},
        {4, 4, 0, "Invalid neighbour count in computeKNN"},
    };
    for (const auto& c : cases) {
        TolvTest::LogCapture log;
        // A squared distance cannot be -1, so any write to the output would show in the checks
        // below.
        std::vector<double> d(c.distances, -1.0);
        std::vector<std::int64_t> idx(c.indices, -1);
        computeKNN(cloud, q.data(), d, idx, c.k, 0.0f);
        EXPECT_TRUE(log.contains(c.message)) << c.k;
        EXPECT_TRUE(std::all_of(d.begin(), d.end(), [](double v) { return v == -1.0; }));
        EXPECT_TRUE(std::all_of(idx.begin(), idx.end(), [](std::int64_t v) { return v == -1; }));
    }
}

TEST(NFPointCloud, MissingQueryPointIsReported) {
    const NFPointCloud<double> cloud(TolvTest::randomPoints<double>(3, 20, 9), 10);
    TolvTest::LogCapture log;
    std::vector<double> d(1, -1.0);
    std::vector<std::int64_t> idx(1, -1);
    computeKNN(cloud, static_cast<const double*>(nullptr), d, idx, 1, 0.0f);
    EXPECT_TRUE(log.contains("Invalid query point in computeKNN"));
    EXPECT_EQ(d[0], -1.0);
    EXPECT_EQ(idx[0], -1);
}

TEST(NFPointCloud, ConcurrentQueriesAgreeWithSerialOnes) {
    const auto points = TolvTest::randomPoints<double>(3, 5000, 11);
    const auto queries = TolvTest::randomPoints<double>(3, 4000, 12);
    const NFPointCloud<double> cloud(points, 10);
    std::vector<std::int64_t> serial(4000), parallel(4000);
    std::vector<double> d(3);
    std::vector<std::int64_t> idx(3);
    for (int q = 0; q < 4000; ++q) {
        computeKNN(cloud, queries.col(q).data(), d, idx, 3, 0.0f);
        // Keeps the third neighbour, which comes out right only if the two nearer ones were ranked
        // correctly too.
        serial[q] = idx[2];
    }
#pragma omp parallel num_threads(4)
    {
        // Each thread needs its own output vectors, since computeKNN writes to them. The threads
        // share the cloud, which they only query, and the result vector, where each q has its own
        // element.
        std::vector<double> dd(3);
        std::vector<std::int64_t> ii(3);
#pragma omp for schedule(static)
        for (int q = 0; q < 4000; ++q) {
            computeKNN(cloud, queries.col(q).data(), dd, ii, 3, 0.0f);
            parallel[q] = ii[2];
        }
    }
    EXPECT_EQ(serial, parallel);
}

// nanoflann over the caller's matrix, as its own examples use it.
template <typename T>
struct PlainAdaptor {
    // Held by reference, so the matrix must outlive the adaptor and any tree built over it.
    const Eigen::Matrix<T, -1, -1>& m;
    std::size_t kdtree_get_point_count() const { return static_cast<std::size_t>(m.cols()); }
    // Relies on column-major storage with exactly three rows: coordinate 1 of point 2 is element 2
    // * 3 + 1 = 7.
    T kdtree_get_pt(std::size_t i, std::size_t d) const { return m.data()[i * 3 + d]; }
    template <class B>
    bool kdtree_get_bbox(B&) const {
        // Returning false makes nanoflann compute the bounding box from the points itself, which
        // is the behaviour to be matched.
        return false;
    }
};

// Large sets are divided by the whole team: the tree, and so every answer, must be the one
// nanoflann builds on one thread, ties between coinciding points included.
TEST(NFPointCloud, TeamBuiltTreeIsNanoflannsOwn) {
    const int threads = TolvCore::numberOfThreads();
    for (const int n : {50000, 200000}) {
        Eigen::MatrixXf points = TolvTest::randomPoints<float>(3, n, 21);
        // Coarse coordinates give many exact ties, on split planes and between points.
        for (Eigen::Index j = 0; j < n; j += 3)
            points.col(j) = (points.col(j) * 64.0f).array().round().matrix() / 64.0f;
        // Makes column j + 1 an exact copy of column j, so that two columns compete at the same
        // distance.
        for (Eigen::Index j = 0; j + 1 < n; j += 97) points.col(j + 1) = points.col(j);
        const PlainAdaptor<float> plain{points};
        using PlainTree = nanoflann::KDTreeSingleIndexAdaptor<
            nanoflann::L2_Simple_Adaptor<float, PlainAdaptor<float>>, PlainAdaptor<float>, 3,
            std::size_t>;
        // The leaf size must equal the one given to NFPointCloud below; with another value the
        // trees would divide differently and the comparison would mean nothing.
        const PlainTree reference(3, plain, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        const auto queries = TolvTest::randomPoints<float>(3, 3000, 22, -1.2, 1.2);
        for (const int t : {1, 8}) {
            TolvCore::setNumberOfThreads(t);
            const NFPointCloud<float> cloud(points, 10);
            // Mismatches are counted and reported once, since a wrong tree could otherwise print
            // up to 200000 failures.
            std::size_t differing = 0;
            for (std::size_t i = 0; i < cloud.size(); ++i)
                differing += cloud.columnOf(i) != reference.vAcc[i];
            EXPECT_EQ(differing, 0u) << n << " points, " << t << " threads";
            std::vector<float> d(4), rd(4);
            std::vector<std::int64_t> idx(4);
            std::vector<std::size_t> ridx(4);
            for (Eigen::Index q = 0; q < queries.cols(); ++q) {
                // Every tenth query sits on a point of the set, where ties are.
                const float* at = q % 10 ? queries.col(q).data() : points.col(q * 13 % n).data();
                computeKNN(cloud, at, d, idx, 4, 0.0f);
                nanoflann::KNNResultSet<float, std::size_t> result(4);
                result.init(ridx.data(), rd.data());
                // An eps of 0 asks for exact neighbours, matching the 0.0f passed to computeKNN.
                reference.findNeighbors(result, at, nanoflann::SearchParams(32, 0.0f));
                for (int i = 0; i < 4; ++i) {
                    ASSERT_EQ(d[i], rd[i]) << q;
                    // Among equal distances the order depends on which point the search meets
                    // first, so equal indices also require the same leaf order and the same path
                    // through the tree.
                    ASSERT_EQ(static_cast<std::size_t>(idx[i]), ridx[i]) << q;
                }
            }
        }
    }
    TolvCore::setNumberOfThreads(threads);
}

// Sets that give nanoflann odd trees: one 150 levels deep (every division splits off the
// largest point), and one with NaN coordinates, the very first point among them. The
// division, the leaf order and every answer stay nanoflann's.
TEST(NFPointCloud, DeepTreesAndNaNCoordinatesAreNanoflannsToo) {
    using PlainTree = nanoflann::KDTreeSingleIndexAdaptor<
        nanoflann::L2_Simple_Adaptor<double, PlainAdaptor<double>>, PlainAdaptor<double>, 3,
        std::size_t>;
    // x doubles from column to column, from 1 up to 2^149, so cutting the x extent in half leaves
    // nearly all the columns on the lower side.
    Eigen::MatrixXd deep(3, 150);
    for (Eigen::Index j = 0; j < deep.cols(); ++j)
        deep.col(j) << std::ldexp(1.0, int(j)), 0.5 * double(j % 3), 0.0;
    Eigen::MatrixXd withNaN = TolvTest::randomPoints<double>(3, 60000, 41);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The NaN moves through the rows: x of column 0, y of column 997, z of column 1994, and so on.
    for (Eigen::Index j = 0; j < withNaN.cols(); j += 997) withNaN(j % 3, j) = nan;
    // Starting at 5 leaves column 0 untouched, so the first point keeps its NaN.
    for (Eigen::Index j = 5; j + 1 < withNaN.cols(); j += 13) withNaN.col(j + 1) = withNaN.col(j);
    struct Case {
        const char* name;
        // The cases refer to the matrices above rather than copying them, so those must outlive
        // the loop.
        const Eigen::MatrixXd& points;
        std::size_t leaf;
    };
    const int threads = TolvCore::numberOfThreads();
    for (const Case& c : {Case{"deep", deep, 1}, Case{"deep", deep, 3}, Case{"NaN", withNaN, 10}}) {
        const PlainAdaptor<double> plain{c.points};
        const PlainTree reference(3, plain, nanoflann::KDTreeSingleIndexAdaptorParams(c.leaf));
        auto queries = TolvTest::randomPoints<double>(3, 2000, 42, -1.2, 1.2);
        // Applies to the deep set alone, which has 150 columns. Unscaled queries would all lie
        // near its smallest points; the factor 2^140 spreads them over the far ones too.
        if (c.points.cols() < 1000) queries.row(0) *= std::ldexp(1.0, 140);
        for (const int t : {1, 8}) {
            SCOPED_TRACE(testing::Message()
                         << c.name << ", leaf " << c.leaf << ", " << t << " threads");
            TolvCore::setNumberOfThreads(t);
            const NFPointCloud<double> cloud(c.points, c.leaf);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < cloud.size(); ++i)
                differing += cloud.columnOf(i) != reference.vAcc[i];
            EXPECT_EQ(differing, 0u);
            std::vector<double> d(5), rd(5);
            std::vector<std::int64_t> idx(5);
            std::vector<std::size_t> ridx(5);
            for (Eigen::Index q = 0; q < queries.cols(); ++q) {
                const double* at =
                    q % 5 ? queries.col(q).data() : c.points.col(q * 7 % c.points.cols()).data();
                for (const int k : {1, 5}) {
                    computeKNN(cloud, at, d, idx, k, 0.0f);
                    nanoflann::KNNResultSet<double, std::size_t> result(
                        static_cast<std::size_t>(k));
                    result.init(ridx.data(), rd.data());
                    reference.findNeighbors(result, at, nanoflann::SearchParams(32, 0.0f));
                    // Compares just the slots nanoflann filled, which can be fewer than k. Query 0
                    // of the NaN set is column 0 itself: its distances are all NaN, no comparison
                    // with the limit succeeds, and nothing is found.
                    for (std::size_t i = 0; i < result.size(); ++i) {
                        ASSERT_EQ(d[i], rd[i]) << q;
                        ASSERT_EQ(static_cast<std::size_t>(idx[i]), ridx[i]) << q;
                    }
                }
            }
        }
    }
    TolvCore::setNumberOfThreads(threads);
}

// The bounding box and each division's least and greatest coordinates must be those of
// nanoflann's one pass from the first point on, which keeps a NaN met first, passes over
// later NaNs and keeps the first of equal values (signed zeros, infinities), also for sets
// the team divides. A NaN first point and in many more, infinities, and a leading -0 against
// later +0s: the division and every answer stay nanoflann's.
TEST(NFPointCloud, ExtentsWithNaNsInfinitiesAndSignedZerosAreNanoflanns) {
    using PlainTree = nanoflann::KDTreeSingleIndexAdaptor<
        nanoflann::L2_Simple_Adaptor<double, PlainAdaptor<double>>, PlainAdaptor<double>, 3,
        std::size_t>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Eigen::Index n = 300000;
    Eigen::MatrixXd finite = TolvTest::randomPoints<double>(3, n, 51);
    Eigen::MatrixXd firstNaN = finite;
    // x is NaN in every odd point; a far point widens the cells, so that cuts fall on the
    // least or greatest x found.
    firstNaN(1, 0) = nan;
    // Half of the x values become NaN while column 0 keeps a finite x, so an x extent has to be
    // gathered past many NaN values. Column 0 has its NaN in y instead.
    for (Eigen::Index j = 1; j < n; j += 2) firstNaN(0, j) = nan;
    firstNaN(0, 2) = 1000.0;
    for (Eigen::Index j = 32768; j < n; j += 32768) firstNaN(1 + j % 2, j) = j % 4 ? inf : -inf;
    Eigen::MatrixXd zeros = finite;
    zeros.row(2).setZero();
    // -0 and +0 compare equal, so the sign that ends up in the z extent depends on which zero is
    // met first.
    zeros(2, 0) = -0.0;
    zeros(0, 65536) = -inf;
    struct Case {
        const char* name;
        const Eigen::MatrixXd& points;
    };
    const int threads = TolvCore::numberOfThreads();
    for (const Case& c : {Case{"NaN first", firstNaN}, Case{"signed zeros", zeros}}) {
        const PlainAdaptor<double> plain{c.points};
        const PlainTree reference(3, plain, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        const auto queries = TolvTest::randomPoints<double>(3, 500, 52, -1.2, 1.2);
        for (const int t : {1, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << t << " threads");
            TolvCore::setNumberOfThreads(t);
            const NFPointCloud<double> cloud(c.points, 10);
            std::size_t differing = 0;
            // Compares the leaf order position by position before any query, so a different
            // division shows up even if the answers happen to agree.
            for (std::size_t i = 0; i < cloud.size(); ++i)
                differing += cloud.columnOf(i) != reference.vAcc[i];
            EXPECT_EQ(differing, 0u);
            std::vector<double> d(3), rd(3);
            std::vector<std::int64_t> idx(3);
            std::vector<std::size_t> ridx(3);
            for (Eigen::Index q = 0; q < queries.cols(); ++q) {
                computeKNN(cloud, queries.col(q).data(), d, idx, 3, 0.0f);
                nanoflann::KNNResultSet<double, std::size_t> result(3);
                result.init(ridx.data(), rd.data());
                reference.findNeighbors(result, queries.col(q).data(),
                                        nanoflann::SearchParams(32, 0.0f));
                for (std::size_t i = 0; i < result.size(); ++i) {
                    ASSERT_EQ(d[i], rd[i]) << q;
                    ASSERT_EQ(static_cast<std::size_t>(idx[i]), ridx[i]) << q;
                }
            }
        }
    }
    TolvCore::setNumberOfThreads(threads);
}

// A search bounded from above by the distance of any point of the set finds what the
// unbounded one finds; below the nearest distance it finds nothing and says so.
TEST(NFPointCloud, NearestWithinABoundIsTheNearest) {
    Eigen::MatrixXd points = TolvTest::randomPoints<double>(3, 20000, 31);
    // Every fifth column is copied into its right neighbour, so the nearest point is often one of
    // two coinciding ones and the tie order matters.
    for (Eigen::Index j = 0; j + 1 < points.cols(); j += 5) points.col(j + 1) = points.col(j);
    const NFPointCloud<double> cloud(points, 10);
    const auto queries = TolvTest::randomPoints<double>(3, 2000, 32, -1.1, 1.1);
    std::vector<double> d(1);
    std::vector<std::int64_t> idx(1);
    for (Eigen::Index q = 0; q < queries.cols(); ++q) {
        // Every fourth query is a point of the set. The largest such q is 1996, giving column
        // 13972 of 20000, so no wrap-around is needed.
        const double* at = q % 4 ? queries.col(q).data() : points.col(q * 7).data();
        computeKNN(cloud, at, d, idx, 1, 0.0f);
        std::size_t unbounded = 99;
        // With the largest double as bound no finite distance is excluded, so this must agree with
        // computeKNN for k = 1.
        ASSERT_EQ(cloud.nearestWithin(at, std::numeric_limits<double>::max(), unbounded), d[0]);
        // The position counts in the tree's order, so it has to pass through columnOf before it
        // can be compared with a column from computeKNN.
        ASSERT_EQ(static_cast<std::int64_t>(cloud.columnOf(unbounded)), idx[0]);
        ASSERT_EQ(cloud.squaredDistanceAt(at, unbounded), d[0]);
        // Bounds from the nearest point itself (widened a little) and from other points.
        for (const std::size_t other :
             {unbounded, std::size_t(q) % cloud.size(), cloud.size() - 1}) {
            // The search accepts only points strictly nearer than the bound, so a bound equal to
            // the nearest distance would find nothing. The factor lifts it slightly, and the added
            // 1e-300 does so where the distance is 0 and the factor has no effect.
            const double bound = cloud.squaredDistanceAt(at, other) * (1.0 + 1e-9) + 1e-300;
            std::size_t position = 99;
            ASSERT_EQ(cloud.nearestWithin(at, bound, position), d[0]) << q;
            ASSERT_EQ(position, unbounded) << q;
        }
        if (d[0] > 0.0) {
            std::size_t position = 99;
            // When nothing is strictly nearer, the bound itself comes back and position keeps its
            // old value. Callers must therefore look at position, not at the returned distance, to
            // tell whether a point was found.
            EXPECT_EQ(cloud.nearestWithin(at, d[0], position), d[0]);  // not strictly nearer
            EXPECT_EQ(position, 99u);
        }
    }
    const double nan[3] = {std::nan(""), 0.0, 0.0};
    std::size_t position = 7;
    // Distances to a NaN query are NaN and never compare below the bound, so the result is the
    // same as for finding nothing.
    EXPECT_EQ(cloud.nearestWithin(nan, std::numeric_limits<double>::max(), position),
              std::numeric_limits<double>::max());
    EXPECT_EQ(position, 7u);
}

// Clusters of points at nearly the same distance from a query (squared distances a few
// units of the last place apart, and exact mirror ties), far from the origin as in surveyed
// coordinates, shuffled so that the nearest is often met after a point a hair farther. The
// nearest within a bound must be computeKNN's point, distance bits and tie order included:
// a search that measures in less precision than double must not drop the hair-nearer point.
TEST(NFPointCloud, NearestWithinKeepsNearTiesAndTheirOrder) {
    std::mt19937_64 engine(41);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const Eigen::Vector3d offset(512345.678, 4123456.789, 312.5);
    const int clusters = 3000, perCluster = 12;
    Eigen::MatrixXd points(3, clusters * perCluster);
    Eigen::MatrixXd queries(3, clusters);
    for (int c = 0; c < clusters; ++c) {
        const Eigen::Vector3d q =
            offset + 20.0 * Eigen::Vector3d(unit(engine), unit(engine), unit(engine));
        queries.col(c) = q;
        // The exponent runs from -4 to -1, so radii lie between 0.0001 and 0.1. A draw of 0 gives
        // 10^-2.5, about 0.003.
        const double radius = std::pow(10.0, -4.0 + 3.0 * (unit(engine) + 1.0) / 2.0);
        for (int k = 0; k < perCluster; ++k) {
            Eigen::Vector3d dir(unit(engine), unit(engine), unit(engine));
            dir.normalize();
            // For k % 4 = 0 the radius is used unchanged; the others alter it by at most 3e-15 of
            // its size.
            Eigen::Vector3d p = q + radius * (1.0 + (k % 4) * 1e-15 * unit(engine)) * dir;
            // Points 5 and 11 of a cluster are the preceding point reflected through q. They read
            // column k - 1, so the points have to be stored in ascending k.
            if (k % 6 == 5) p = 2.0 * q - points.col(c * perCluster + k - 1);  // mirror tie
            points.col(c * perCluster + k) = p;
        }
    }
    std::vector<Eigen::Index> order(static_cast<std::size_t>(points.cols()));
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), engine);
    Eigen::MatrixXd shuffled(3, points.cols());
    for (std::size_t j = 0; j < order.size(); ++j)
        shuffled.col(static_cast<Eigen::Index>(j)) = points.col(order[j]);
    // Leaves of one point make the tree's cuts decide nearly everything, while leaves of up to 40
    // can hold a whole cluster of 12 and leave the choice to the scan inside the leaf.
    for (const std::uint64_t leaf : {1u, 10u, 40u}) {
        const NFPointCloud<double> cloud(shuffled, leaf);
        std::vector<double> d(1);
        std::vector<std::int64_t> idx(1);
        for (Eigen::Index c = 0; c < queries.cols(); ++c) {
            const double* at = queries.col(c).data();
            computeKNN(cloud, at, d, idx, 1, 0.0f);
            // The second bound lies just above the nearest distance. It has to be larger, because
            // the search wants strictly nearer points, yet it still excludes nearly everything
            // else.
            for (const double bound : {std::numeric_limits<double>::max(), d[0] * (1.0 + 1e-12)}) {
                // No position in a set of 36000 points can equal SIZE_MAX, so it marks that
                // nothing was found.
                std::size_t position = SIZE_MAX;
                const double found = cloud.nearestWithin(at, bound, position);
                ASSERT_NE(position, SIZE_MAX) << "leaf " << leaf << " query " << c;
                ASSERT_EQ(static_cast<std::int64_t>(cloud.columnOf(position)), idx[0])
                    << "leaf " << leaf << " query " << c;
                ASSERT_EQ(std::memcmp(&found, &d[0], sizeof found), 0)
                    << "leaf " << leaf << " query " << c;
            }
        }
    }
}

TEST(NFPointCloud, UnitBoxRoundTrip) {
    Eigen::MatrixXd points(3, 3);
    points << 10, 20, 15,  //
        0, 2, 1,           //
        5, 5, 5;
    Eigen::VectorXd offset;
    double scale = -1;
    // One scale serves all axes: the largest extent, here 10 in x. The offset is the box centre
    // minus half the scale, which centres the shorter axes: y gives 1 - 5 = -4 and z gives 5 - 5 =
    // 0.
    TolvCore::normalizeToUnitBox(points, offset, scale);
    EXPECT_DOUBLE_EQ(scale, 10.0);
    EXPECT_DOUBLE_EQ(offset[0], 10.0);
    EXPECT_DOUBLE_EQ(offset[1], -4.0);
    EXPECT_DOUBLE_EQ(offset[2], 0.0);
    Eigen::MatrixXd unit = points;
    for (int j = 0; j < 3; ++j) unit.col(j) = (points.col(j) - offset) / scale;
    EXPECT_DOUBLE_EQ(unit.row(0).minCoeff(), 0.0);
    EXPECT_DOUBLE_EQ(unit.row(0).maxCoeff(), 1.0);
    // (0 + 4) / 10 = 0.4 and (2 + 4) / 10 = 0.6, so y keeps its proportion around 0.5. The flat z
    // axis lands on 0.5 exactly.
    EXPECT_DOUBLE_EQ(unit(1, 0), 0.4);
    EXPECT_DOUBLE_EQ(unit(1, 1), 0.6);
    EXPECT_DOUBLE_EQ(unit(2, 2), 0.5);
    // Undoes the mapping in place as unit * scale + offset. The comparison has a tolerance because
    // the division and multiplication may round.
    TolvCore::denormalizeFromUnitBox(offset, scale, unit);
    EXPECT_TRUE(unit.isApprox(points, 1e-14));

    // One point and no points: scale 0.
    TolvCore::normalizeToUnitBox(points.leftCols(1), offset, scale);
    // A single point has no extent. The scale is 0, so code that divides by it, as the loop above
    // does, must handle this case first.
    EXPECT_EQ(scale, 0.0);
    EXPECT_DOUBLE_EQ(offset[0], 10.0);
    TolvCore::normalizeToUnitBox(Eigen::MatrixXd(3, 0), offset, scale);
    EXPECT_EQ(scale, 0.0);
    // Even without points the offset has one entry per row, so it can still be indexed by axis.
    EXPECT_EQ(offset.size(), 3);
}

}  // namespace
