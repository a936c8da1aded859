#include "tolvcore/math/randomshuffle.h"
#include "tolvcore/nanoflann/subsampling.h"
#include "tolvcore/threads/threading.h"

#include "registrationtestutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <utility>

namespace {

using TolvCore::SampledPoints;

// Every output column must be the input column its index names, and no index twice.
template <typename T, typename M>
void expectConsistent(const SampledPoints<T>& s, const M& input) {
    ASSERT_EQ(s.points.rows(), 3);
    ASSERT_EQ(static_cast<std::size_t>(s.points.cols()), s.indices.size());
    std::set<std::int64_t> seen;
    for (std::size_t c = 0; c < s.indices.size(); ++c) {
        ASSERT_GE(s.indices[c], 0);
        ASSERT_LT(s.indices[c], input.cols());
        EXPECT_TRUE(seen.insert(s.indices[c]).second) << "index twice: " << s.indices[c];
        EXPECT_EQ(s.points.col(c), input.col(s.indices[c]).template cast<T>());
    }
}

TEST(RandomShuffle, GoldenSequences) {
    // Reference values from an independent MT19937 and the same draw/shuffle rules.
    std::mt19937 engine(5489);
    engine.discard(9999);
    EXPECT_EQ(engine(), 4123659995u);
    const std::vector<int> seed0{17, 8,  6, 7,  2,  11, 15, 16, 13, 14,
                                 5,  18, 3, 10, 19, 1,  9,  4,  12, 0};
    const std::vector<int> seed5489{4,  0, 3, 1,  13, 7,  14, 11, 12, 8,
                                    16, 2, 9, 18, 6,  17, 5,  19, 10, 15};
    std::vector<int> list(20);
    std::iota(list.begin(), list.end(), 0);
    TolvCore::shuffleWithSeed(list, 0);
    EXPECT_EQ(list, seed0);
    std::iota(list.begin(), list.end(), 0);
    TolvCore::shuffleWithSeed(list, 5489);
    EXPECT_EQ(list, seed5489);
    // The rejection draw stays in range for a range that leaves a large top bucket.
    std::mt19937 e2(1);
    for (int i = 0; i < 1000; ++i) EXPECT_LT(TolvCore::uniformDraw(e2, 0x80000001u), 0x80000001u);
}

TEST(SubsampleKNN, FewerPointsThanTargetKeepsAllInInputOrder) {
    Eigen::MatrixXf p(3, 4);
    p << 1, 1, 2, 3,  //
        0, 0, 0, 0,   //
        0, 0, 0, 0;
    SampledPoints<float> s;
    s.indices = {42};
    TolvCore::subsampleKNN(s, p, 5);
    EXPECT_EQ(s.points, p);
    EXPECT_EQ(s.indices, (std::vector<std::int64_t>{0, 1, 2, 3}));
}

TEST(SubsampleKNN, TargetCountsAndDeduplication) {
    struct Case {
        const char* name;
        Eigen::MatrixXf points;
        std::uint32_t target;
        Eigen::Index expected;
    };
    // 1000 points on 10 distinct positions.
    Eigen::MatrixXf tenPlaces(3, 1000);
    for (int j = 0; j < 1000; ++j)
        tenPlaces.col(j) << float(j % 10), float((j % 10) * (j % 10)), 1.0f;
    Eigen::MatrixXf nearlyOne(3, 2), distinctInY(3, 2);
    nearlyOne << 1.0f, 1.0f + 5e-7f, 2.0f, 2.0f + 5e-7f, 3.0f, 3.0f + 5e-7f;
    distinctInY << 0.5f, 0.5f + 5e-7f, 0.25f, 0.251f, 0.0f, 0.0f;
    const Case cases[] = {
        {"ten places", tenPlaces, 100, 10},
        {"5e-7 apart on every axis", nearlyOne, 2, 1},
        {"1e-3 apart on y", distinctInY, 2, 2},
        {"random, thinned", TolvTest::randomPoints<float>(3, 5000, 3), 300, 300},
        {"random, target 0", TolvTest::randomPoints<float>(3, 100, 4), 0, 1},
    };
    for (const auto& c : cases) {
        SampledPoints<float> s;
        TolvCore::subsampleKNN(s, c.points, c.target);
        EXPECT_EQ(s.points.cols(), c.expected) << c.name;
        expectConsistent(s, c.points);
    }
    // Ten places: one output per position.
    SampledPoints<float> s;
    TolvCore::subsampleKNN(s, tenPlaces, 100);
    std::set<float> xs;
    for (Eigen::Index c = 0; c < s.points.cols(); ++c) xs.insert(s.points(0, c));
    EXPECT_EQ(xs.size(), 10u);
}

TEST(SubsampleKNN, AllPointsAtTargetAndTargetZeroIsOne) {
    const auto p = TolvTest::randomPoints<float>(3, 200, 5);
    SampledPoints<float> s;
    TolvCore::subsampleKNN(s, p, 200);
    expectConsistent(s, p);
    ASSERT_EQ(s.points.cols(), 200);
    std::vector<std::int64_t> inputOrder(200);
    std::iota(inputOrder.begin(), inputOrder.end(), 0);
    EXPECT_NE(s.indices, inputOrder);  // the order of the second shuffle

    SampledPoints<float> zero, one;
    TolvCore::subsampleKNN(zero, p, 0);
    TolvCore::subsampleKNN(one, p, 1);
    ASSERT_EQ(one.indices.size(), 1u);
    EXPECT_EQ(zero.indices, one.indices);
    // With target 1 the output is the first candidate of the second shuffle, which is also
    // the first column of the full result above.
    EXPECT_EQ(one.indices[0], s.indices[0]);
}

// The thinning written the obvious way: sorted list, duplicates dropped, shuffled, and the
// neighbourhoods found by brute force.
std::vector<std::int64_t> referenceThinning(const Eigen::MatrixXf& p, std::size_t target) {
    std::vector<std::int64_t> c(p.cols());
    std::iota(c.begin(), c.end(), 0);
    std::sort(c.begin(), c.end(), [&](std::int64_t a, std::int64_t b) {
        return std::lexicographical_compare(p.col(a).data(), p.col(a).data() + 3, p.col(b).data(),
                                            p.col(b).data() + 3);
    });
    std::vector<std::int64_t> kept;
    for (const auto j : c)
        if (kept.empty() || ((p.col(j) - p.col(kept.back())).cwiseAbs().array() >= 1e-6f).any())
            kept.push_back(j);
    TolvCore::shuffleWithSeed(kept, 0);
    const std::size_t m = kept.size();
    const std::size_t k = (m / target) * 2 + 1;
    std::vector<int> state(m, 0);
    std::size_t selected = 0;
    while (selected < target) {
        for (auto& s : state) s = s == 2 ? 0 : s;
        for (std::size_t j = 0; j < m && selected < target; ++j) {
            if (state[j] != 0) continue;
            std::vector<std::pair<float, std::size_t>> d;
            for (std::size_t i = 0; i < m; ++i)
                d.emplace_back((p.col(kept[i]) - p.col(kept[j])).squaredNorm(), i);
            std::sort(d.begin(), d.end());
            for (std::size_t r = 1; r < std::min(k, m); ++r)
                if (state[d[r].second] == 0) state[d[r].second] = 2;
            state[j] = 1;
            ++selected;
        }
    }
    std::vector<std::int64_t> out;
    for (std::size_t j = 0; j < m; ++j)
        if (state[j] == 1) out.push_back(kept[j]);
    return out;
}

TEST(SubsampleKNN, EqualsTheObviousThinning) {
    // One thread thins candidate by candidate; a team finds neighbours batch by batch ahead.
    for (const int threads : {1, 4})
        for (const std::uint32_t target : {2u, 7u, 60u, 333u}) {
            TolvCore::setNumberOfThreads(threads);
            const auto p = TolvTest::randomPoints<float>(3, 1200, 20 + target);
            SampledPoints<float> s;
            TolvCore::subsampleKNN(s, p, target);
            EXPECT_EQ(s.indices, referenceThinning(p, target)) << target << ", " << threads;
        }
    TolvCore::setNumberOfThreads(0);
}

TEST(SubsampleKNN, RepeatableAcrossRunsAndThreadCounts) {
    // Above the size from which the tree is built by the whole team.
    const auto p = TolvTest::randomPoints<float>(3, 100000, 8);
    const int saved = TolvCore::numberOfThreads();
    SampledPoints<float> first, second, third, fourth;
    TolvCore::setNumberOfThreads(4);
    TolvCore::subsampleKNN(first, p, 777);
    TolvCore::subsamplePointCloud(third, p, 777);
    TolvCore::setNumberOfThreads(1);
    TolvCore::subsampleKNN(second, p, 777);
    TolvCore::subsamplePointCloud(fourth, p, 777);
    TolvCore::setNumberOfThreads(saved);
    EXPECT_EQ(first.indices, second.indices);
    EXPECT_EQ(first.points, second.points);
    EXPECT_EQ(third.indices, fourth.indices);
    EXPECT_EQ(third.points, fourth.points);
}

TEST(VoxelGridSubsample, NearestToCellCentreInFirstReachedOrder) {
    Eigen::MatrixXf p(3, 6);
    // Columns 0 and 1 span a box of 1023 units: scale 1, cells are rounded coordinates.
    p << 0, 1023, 5.1f, 5.4f, 5.6f, 1022.9f,  //
        0, 1023, 5.1f, 5.4f, 5.6f, 1022.9f,   //
        0, 1023, 5.1f, 5.4f, 5.6f, 1022.9f;
    SampledPoints<float> s;
    TolvCore::voxelGridSubsample(s, p);
    // Cell 5 takes 5.1 first (reached first), 5.4 replaces it (0.03 < 0.48), and 5.6 is in
    // cell 6. 1022.9 rounds to cell 1023 but lies farther from 1023.5 than 1023 does.
    EXPECT_EQ(s.indices, (std::vector<std::int64_t>{0, 1, 3, 4}));
    expectConsistent(s, p);

    // Equal distances: the earlier point stays.
    Eigen::MatrixXf tie(3, 4);
    tie << 0, 1023, 5.25f, 5.0f,  //
        0, 1023, 5.0f, 5.25f,     //
        0, 1023, 5.0f, 5.0f;
    TolvCore::voxelGridSubsample(s, tie);
    EXPECT_EQ(s.indices, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(VoxelGridSubsample, DegenerateInputs) {
    // All points coinciding: no division by zero, one cell, the first point.
    const Eigen::MatrixXf same = Eigen::MatrixXf::Constant(3, 7, 2.5f);
    SampledPoints<float> s;
    TolvCore::voxelGridSubsample(s, same);
    EXPECT_EQ(s.indices, (std::vector<std::int64_t>{0}));
    // A NaN point has no cell; the others are unaffected.
    Eigen::MatrixXf withNan = TolvTest::randomPoints<float>(3, 50, 9);
    withNan(1, 0) = std::numeric_limits<float>::quiet_NaN();
    TolvCore::voxelGridSubsample(s, withNan);
    EXPECT_EQ(s.indices.size(), 49u);
    EXPECT_EQ(std::count(s.indices.begin(), s.indices.end(), 0), 0);
    // Wrong shape: reported, empty result.
    TolvTest::LogCapture log;
    TolvCore::voxelGridSubsample(s, Eigen::MatrixXf::Ones(2, 5));
    EXPECT_TRUE(log.contains("Invalid input."));
    EXPECT_EQ(s.points.cols(), 0);
    EXPECT_TRUE(s.indices.empty());
}

// The obvious grid: one pass in input order with a map from cell to its first-reached slot.
std::vector<std::int64_t> referenceGrid(const Eigen::MatrixXf& p) {
    float low[3], high[3];
    bool any = false;
    for (Eigen::Index i = 0; i < p.cols(); ++i) {
        if (!p.col(i).allFinite()) continue;
        for (int a = 0; a < 3; ++a) {
            if (!any || p(a, i) < low[a]) low[a] = p(a, i);
            if (!any || p(a, i) > high[a]) high[a] = p(a, i);
        }
        any = true;
    }
    std::vector<std::int64_t> chosen;
    if (!any) return chosen;
    float longest = 0.0f;
    for (int a = 0; a < 3; ++a) longest = std::max(longest, high[a] - low[a]);
    const float scale = longest > 0.0f ? 1023.0f / longest : 0.0f;
    std::map<std::uint32_t, std::size_t> slot;
    std::vector<float> best;
    for (Eigen::Index i = 0; i < p.cols(); ++i) {
        if (!p.col(i).allFinite()) continue;
        std::uint32_t key = 0;
        float d = 0.0f;
        for (int a = 0; a < 3; ++a) {
            const float v = scale * p(a, i) - scale * low[a];
            const float cell = std::min(std::max(std::round(v), 0.0f), 1023.0f);
            d += (v - (cell + 0.5f)) * (v - (cell + 0.5f));
            key |= std::uint32_t(cell) << (10 * a);
        }
        const auto found = slot.emplace(key, chosen.size());
        if (found.second) {
            chosen.push_back(i);
            best.push_back(d);
        } else if (best[found.first->second] > d) {
            chosen[found.first->second] = i;
            best[found.first->second] = d;
        }
    }
    return chosen;
}

TEST(VoxelGridSubsample, LargeCloudMatchesTheObviousGridForEveryThreadCount) {
    // Enough points for the threaded path: a box surface with several points per cell,
    // repeated points (ties), -0 at the box's low corner and points without a place.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const int n = 200000;
    Eigen::MatrixXf p(3, n);
    for (int j = 0; j < n; ++j) {
        if (j % 11 == 5) {
            p.col(j) = p.col(j - 3);
            continue;
        }
        const float a = unit(random) * 20.0f, b = unit(random) * 6.0f;
        p.col(j) << (j % 2 ? a : 0.0f), (j % 2 ? 0.0f : a * 0.7f), b;
    }
    p(0, 8) = -0.0f;
    p(1, 40) = std::numeric_limits<float>::quiet_NaN();
    p(2, 41) = std::numeric_limits<float>::infinity();
    const std::vector<std::int64_t> expected = referenceGrid(p);
    ASSERT_GT(expected.size(), 10000u);
    for (int threads : {1, 3, 8}) {
        TolvCore::setNumberOfThreads(threads);
        SampledPoints<float> s;
        TolvCore::voxelGridSubsample(s, p);
        EXPECT_EQ(s.indices, expected) << threads << " threads";
        expectConsistent(s, p);
    }
    TolvCore::setNumberOfThreads(0);
}

TEST(SubsamplePointCloud, TargetAboveOccupiedCellsThinsAllPoints) {
    // 3000 points on a line, about three per grid cell: ~1024 occupied cells.
    Eigen::MatrixXf p(3, 3000);
    for (int j = 0; j < 3000; ++j) p.col(j) << 0.01f * j, 0.0f, 0.0f;
    SampledPoints<float> grid, s;
    TolvCore::voxelGridSubsample(grid, p);
    ASSERT_LT(grid.indices.size(), 1500u);
    TolvCore::subsamplePointCloud(s, p, 1500);
    EXPECT_EQ(s.indices.size(), 1500u);
    expectConsistent(s, p);
    // Below the cell count the result comes from the grid's representatives.
    TolvCore::subsamplePointCloud(s, p, 500);
    EXPECT_EQ(s.indices.size(), 500u);
    expectConsistent(s, p);
    const std::set<std::int64_t> representatives(grid.indices.begin(), grid.indices.end());
    for (const auto i : s.indices) EXPECT_EQ(representatives.count(i), 1u);
}

TEST(SubsampleNormalized, MapsBackWithinSinglePrecision) {
    Eigen::MatrixXd p = TolvTest::randomPoints<double>(3, 3000, 10, 0.0, 50.0);
    p.row(0).array() += 2.5e6;  // georeferenced coordinates
    p.row(1).array() += 5.6e6;
    for (const bool grid : {false, true}) {
        SampledPoints<double> s;
        if (grid)
            TolvCore::subsamplePointCloudNormalized(s, p, 400);
        else
            TolvCore::subsampleKNNNormalized(s, p, 400);
        ASSERT_EQ(s.indices.size(), 400u);
        for (std::size_t c = 0; c < s.indices.size(); ++c)
            EXPECT_LT((s.points.col(c) - p.col(s.indices[c])).cwiseAbs().maxCoeff(), 50.0 * 1e-7);
    }
    // The target is taken as unsigned: a negative one keeps every point, in order.
    for (const bool grid : {false, true}) {
        SampledPoints<double> s;
        if (grid)
            TolvCore::subsamplePointCloudNormalized(s, p, -1);
        else
            TolvCore::subsampleKNNNormalized(s, p, -5);
        ASSERT_EQ(s.indices.size(), std::size_t(p.cols())) << grid;
        for (std::size_t c = 0; c < s.indices.size(); ++c) EXPECT_EQ(s.indices[c], int64_t(c));
    }
    // Coinciding points: no division by zero, the point comes back exactly.
    const Eigen::MatrixXd same = Eigen::MatrixXd::Constant(3, 5, 1234.5);
    for (const int target : {-3, 0, 1, 5}) {
        SampledPoints<double> s;
        TolvCore::subsampleKNNNormalized(s, same, target);
        ASSERT_GE(s.indices.size(), 1u);
        EXPECT_EQ(s.points.col(0), same.col(0)) << target;
        TolvCore::subsamplePointCloudNormalized(s, same, target);
        ASSERT_GE(s.indices.size(), 1u);
        EXPECT_TRUE(s.points.allFinite());
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
#endif

namespace {

std::atomic<std::size_t> gWatchedSize{0};
std::atomic<int> gWatchedAllocations{0};

[[maybe_unused]] void countWatchedAllocation(const volatile void*, std::size_t size) {
    const std::size_t watched = gWatchedSize.load(std::memory_order_relaxed);
    if (watched != 0 && size == watched) gWatchedAllocations.fetch_add(1);
}

[[maybe_unused]] void ignoreFree(const volatile void*) {}

// A thinning whose neighbour count reaches the set size never queries the tree: it takes
// no room for the k nearest entries (16 bytes each, 160 MB at the ten-million cap).
TEST(SubsampleKNN, ThinningWithoutQueriesTakesNoNeighbourHeap) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "counts allocations through the AddressSanitizer allocator";
#else
    static const bool installed =
        __sanitizer_install_malloc_and_free_hooks(countWatchedAllocation, ignoreFree) != 0;
    ASSERT_TRUE(installed);
    const std::size_t n = 50000;
    const auto p = TolvTest::randomPoints<float>(3, Eigen::Index(n), 12);
    // Target 2: k = min(2 * (n / 2) + 1, n) = n, the path without queries.
    gWatchedAllocations = 0;
    gWatchedSize = n * sizeof(std::pair<float, std::size_t>);
    SampledPoints<float> s;
    TolvCore::subsampleKNN(s, p, 2);
    gWatchedSize = 0;
    EXPECT_EQ(s.indices.size(), 2u);
    EXPECT_EQ(gWatchedAllocations.load(), 0);
#endif
}

}  // namespace
