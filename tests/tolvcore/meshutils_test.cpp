/*
 * Checks that merging equal vertices yields the distinct columns in ascending order and a map from
 * each input column to its distinct one. Small cases carry hand-written maps, a mid-sized one
 * checks the properties of the result, and a large one is compared with a plain sort-based merge
 * under several thread counts. Malformed input must come back unchanged with an identity map. A
 * last test checks that elapsed time does not run backwards.
 */
#include "tolvcore/math/meshutils.h"
#include "tolvcore/math/timing.h"
#include "tolvcore/threads/threading.h"

#include "registrationtestutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

namespace {

TEST(MergeDuplicateVertices, MergesExactlyEqualVertices) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Eigen::MatrixXf vertices;
        std::vector<int> map;
        Eigen::Index distinct;
    };
    Eigen::MatrixXf triangles(3, 6);  // two triangles sharing the edge (1,0,0)-(0,1,0)
    triangles << 0, 1, 0, 1, 0, 1,    //
        0, 0, 1, 0, 1, 1,             //
        0, 0, 0, 0, 0, 0;
    Eigen::MatrixXf zeros(3, 2);
    // The comma initialiser fills row by row, so the columns are (0, 1, 2) and (-0, 1, 2), which
    // differ in the sign bit of x alone.
    zeros << 0.0f, -0.0f, 1, 1, 2, 2;
    Eigen::MatrixXf nans(3, 3);
    // Columns are (NaN, 0, 0) twice and (1, 1, 1). The number sorts first and gets index 0; the
    // two NaN columns follow in column order as 1 and 2, unmerged, hence the map {1, 2, 0}.
    nans << nan, nan, 1, 0, 0, 1, 0, 0, 1;
    const Case cases[] = {
        // Sorted distinct vertices: (0,0,0) (0,1,0) (1,0,0) (1,1,0).
        {"two triangles", triangles, {0, 2, 1, 2, 1, 3}, 4},
        {"zero and minus zero", zeros, {0, 0}, 1},
        {"NaN never equal", nans, {1, 2, 0}, 3},
        {"single vertex", Eigen::MatrixXf::Ones(3, 1), {0}, 1},
    };
    for (const auto& c : cases) {
        std::vector<int> map;
        Eigen::MatrixXf distinct;
        TolvCore::mergeDuplicateVertices(c.vertices, map, distinct);
        EXPECT_EQ(map, c.map) << c.name;
        ASSERT_EQ(distinct.cols(), c.distinct) << c.name;
        // Columns with a NaN are skipped because NaN compares unequal to itself, so even a correct
        // copy would fail the comparison.
        for (Eigen::Index i = 0; i < c.vertices.cols(); ++i)
            if (!c.vertices.col(i).hasNaN()) {
                EXPECT_EQ(distinct.col(map[i]), c.vertices.col(i)) << c.name;
            }
    }
}

TEST(MergeDuplicateVertices, RandomMeshWithRepeats) {
    // 300 vertices drawn from 40 positions: 40 distinct, ascending, and a consistent map.
    const Eigen::MatrixXf positions = TolvTest::randomPoints<float>(3, 40, 1);
    Eigen::MatrixXf vertices(3, 300);
    // 7 and 40 share no factor, so the first 40 columns already visit each position once and no
    // position is left out of the expected 40.
    for (int i = 0; i < 300; ++i) vertices.col(i) = positions.col((i * 7) % 40);
    std::vector<int> map;
    Eigen::MatrixXf distinct;
    TolvCore::mergeDuplicateVertices(vertices, map, distinct);
    ASSERT_EQ(distinct.cols(), 40);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(distinct.col(map[i]), vertices.col(i));
    for (int c = 1; c < 40; ++c)
        EXPECT_TRUE(
            std::lexicographical_compare(distinct.col(c - 1).data(), distinct.col(c - 1).data() + 3,
                                         distinct.col(c).data(), distinct.col(c).data() + 3));
}

// The obvious merge: sort the columns by their coordinates (NaN after every number, 0 equal
// to -0, ties by column), then start a new vertex wherever one differs from the one before.
void referenceMerge(const Eigen::MatrixXf& v, std::vector<int>& map, Eigen::MatrixXf& distinct) {
    std::vector<int> order(static_cast<std::size_t>(v.cols()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        for (int r = 0; r < 3; ++r) {
            const float x = v(r, a), y = v(r, b);
            // When just one of the two is NaN, the number goes first. Two NaN values count as
            // equal here and the next row decides, which keeps the ordering consistent, as
            // std::sort requires.
            if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
            if (!std::isnan(x) && x != y) return x < y;
        }
        // The column tie-break makes the lowest column lead its run of equal ones, so its bits, 0
        // or -0, are the ones stored in distinct.
        return a < b;
    });
    map.assign(order.size(), 0);
    distinct.resize(3, v.cols());
    Eigen::Index count = 0;
    for (int c : order) {
        // NaN != NaN is true, so a column holding a NaN starts a new vertex even right after an
        // identical one.
        if (count == 0 || (v.col(c).array() != distinct.col(count - 1).array()).any())
            distinct.col(count++) = v.col(c);
        map[static_cast<std::size_t>(c)] = static_cast<int>(count - 1);
    }
    // The matrix was sized for the case without repeats; this drops the unused tail and keeps the
    // first count columns.
    distinct.conservativeResize(3, count);
}

TEST(MergeDuplicateVertices, LargeInputMatchesTheObviousMergeBitForBit) {
    // Enough columns for the threaded path; repeats, 0 and -0, NaN and infinities, and
    // values packed into a few x buckets or spread over many.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {0.0f, -0.0f, nan, inf, -inf, 1e-40f, -1e-40f, 3.0f};
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pick(0, 99);
    std::uniform_real_distribution<float> wide(-1e4f, 1e4f), narrow(5.0f, 5.001f);
    const int n = 150000;
    Eigen::MatrixXf vertices(3, n);
    for (int i = 0; i < n; ++i) {
        const int kind = pick(random);
        if (kind < 30 && i > 0) {
            // A pick of 0 to 99 scales to a column from 0 to i - 1, so the source is already
            // filled. That is also why column 0 cannot be a repeat.
            vertices.col(i) = vertices.col(pick(random) * (i - 1) / 99);  // a repeat
        } else {
            for (int r = 0; r < 3; ++r) {
                const int what = pick(random);
                vertices(r, i) = what < 8    ? specials[what]
                                 : what < 50 ? narrow(random)
                                             : wide(random);
            }
        }
    }
    std::vector<int> expectedMap;
    Eigen::MatrixXf expected;
    referenceMerge(vertices, expectedMap, expected);
    ASSERT_LT(expected.cols(), n);  // the input does hold repeats

    for (int threads : {1, 3, 8}) {
        TolvCore::setNumberOfThreads(threads);
        std::vector<int> map;
        Eigen::MatrixXf distinct;
        TolvCore::mergeDuplicateVertices(vertices, map, distinct);
        EXPECT_EQ(map, expectedMap) << threads << " threads";
        ASSERT_EQ(distinct.cols(), expected.cols()) << threads << " threads";
        // Comparing bytes tells 0 from -0 and accepts equal NaN patterns, where == would do the
        // opposite. The column counts were matched first, so both buffers have the same length.
        EXPECT_EQ(std::memcmp(distinct.data(), expected.data(),
                              sizeof(float) * static_cast<std::size_t>(expected.size())),
                  0)
            << threads << " threads";
    }
    TolvCore::setNumberOfThreads(0);
}

TEST(MergeDuplicateVertices, InvalidInputGivesIdentity) {
    for (const Eigen::MatrixXf& bad : {Eigen::MatrixXf(3, 0), Eigen::MatrixXf::Ones(2, 3).eval()}) {
        TolvTest::LogCapture log;
        // The leftover entry shows that the map is rewritten: for the input without columns it has
        // to end up empty.
        std::vector<int> map{9};
        Eigen::MatrixXf distinct;
        TolvCore::mergeDuplicateVertices(bad, map, distinct);
        EXPECT_TRUE(log.contains("Invalid input"));
        EXPECT_EQ(map.size(), static_cast<std::size_t>(bad.cols()));
        for (std::size_t i = 0; i < map.size(); ++i) EXPECT_EQ(map[i], static_cast<int>(i));
        EXPECT_EQ(distinct, bad);
    }
}

TEST(ElapsedSeconds, SmallNonNegativeAndMonotonic) {
    const std::int64_t start = TolvCore::nowNanoseconds();
    const double first = TolvCore::elapsedSeconds(start);
    const double second = TolvCore::elapsedSeconds(start);
    EXPECT_GE(first, 0.0);
    // Equality is allowed because the clock may not advance between two calls this close together.
    EXPECT_GE(second, first);
    EXPECT_LT(second, 60.0);
}

}  // namespace
