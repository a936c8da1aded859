/*
 * Checks which input columns a convex hull computation reports as vertices, first for small shapes
 * whose corners are known and then for random clouds. The small shapes are compared as sorted
 * index lists, so the order of the vertices does not matter there. Input with no usable hull must
 * give an empty list and a log message, and a good call after it must still succeed. The last test
 * covers the object form, which keeps its coordinates and indices, and concurrent calls.
 */
#include "tolvcore/qhull/qhullinterface.h"

#include "registrationtestutils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using TolvCore::QHullInterface;

std::vector<int> sorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

Eigen::MatrixXd cubeWithCentre() {
    Eigen::MatrixXd p(3, 9);
    p.col(0) << 0.5, 0.5, 0.5;  // the centre first
    // The bits of c are the corner's coordinates: c = 5 gives (1, 0, 1) in column 6. With the
    // centre in column 0, the expected hull is 1 to 8, not 0 to 7.
    for (int c = 0; c < 8; ++c) p.col(c + 1) << (c & 1), (c >> 1) & 1, (c >> 2) & 1;
    return p;
}

TEST(QHullInterface, HullVertexSets) {
    struct Case {
        const char* name;
        Eigen::MatrixXd points;
        std::vector<int> vertices;  // sorted
    };
    Eigen::MatrixXd square(2, 6);
    square << 0, 2, 2, 0, 1, 0.5,  //
        0, 0, 2, 2, 1, 1.5;
    Eigen::MatrixXd tetra(3, 5);
    // The last point's coordinates sum to 0.3, below the 1 of the slanted face, so it lies
    // strictly inside.
    tetra << 0, 1, 0, 0, 0.1,  //
        0, 0, 1, 0, 0.1,       //
        0, 0, 0, 1, 0.1;
    const Case cases[] = {
        {"cube and centre", cubeWithCentre(), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"square with inner points", square, {0, 1, 2, 3}},
        {"tetrahedron with inner point", tetra, {0, 1, 2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sorted(QHullInterface::computeAndGetCHullIdx(c.points)), c.vertices) << c.name;

    // Random points: every point off the hull lies inside all of the hull's... simpler: the
    // extreme points along each axis are always vertices.
    const Eigen::MatrixXd random = TolvTest::randomPoints<double>(3, 500, 3);
    const auto hull = QHullInterface::computeAndGetCHullIdx(random);
    ASSERT_FALSE(hull.empty());
    for (int a = 0; a < 3; ++a) {
        Eigen::Index lo, hi;
        random.row(a).minCoeff(&lo);
        random.row(a).maxCoeff(&hi);
        EXPECT_NE(std::find(hull.begin(), hull.end(), lo), hull.end());
        EXPECT_NE(std::find(hull.begin(), hull.end(), hi), hull.end());
    }
}

TEST(QHullInterface, BadInputAndFailuresGiveEmptyResultsAndLeaveQhullWorking) {
    {
        TolvTest::LogCapture log;
        EXPECT_TRUE(QHullInterface::computeAndGetCHullIdx(Eigen::MatrixXd::Random(3, 3)).empty());
        EXPECT_TRUE(QHullInterface::computeAndGetCHullIdx(Eigen::MatrixXd::Random(1, 5)).empty());
        EXPECT_TRUE(log.contains("Invalid coords in computeAndGetCHullIdx"));
    }
    {
        TolvTest::LogCapture log;
        // Twenty points with three rows have a valid shape, so this failure comes from Qhull
        // itself, hence the different message.
        Eigen::MatrixXd flat = TolvTest::randomPoints<double>(3, 20, 4);
        flat.row(2).setConstant(1.0);  // all in one plane
        EXPECT_TRUE(QHullInterface::computeAndGetCHullIdx(flat).empty());
        EXPECT_TRUE(log.contains("*** ERROR *** (QHull error)"));
    }
    // The next call works normally.
    EXPECT_EQ(sorted(QHullInterface::computeAndGetCHullIdx(cubeWithCentre())),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(QHullInterface, ObjectKeepsTheIndicesAndCallsFromThreadsAreSerialised) {
    const QHullInterface cube(cubeWithCentre());
    EXPECT_EQ(sorted(cube.hullIndices()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(cube.coordinates(), cubeWithCentre());
    {
        TolvTest::LogCapture log;
        const QHullInterface bad(Eigen::MatrixXd::Ones(3, 2));
        EXPECT_TRUE(bad.hullIndices().empty());
        EXPECT_TRUE(log.contains("Invalid coords in QHullInterface"));
    }
    // One slot per thread, sized before the threads start, so that they write without a lock and
    // nothing is reallocated.
    std::vector<std::vector<int>> results(4);
    std::vector<std::thread> threads;
    const Eigen::MatrixXd random = TolvTest::randomPoints<double>(3, 2000, 5);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) results[t] = QHullInterface::computeAndGetCHullIdx(random);
        });
    for (auto& t : threads) t.join();
    // Compared unsorted: the runs must agree on the order of the vertices too.
    for (int t = 1; t < 4; ++t) EXPECT_EQ(results[t], results[0]);
    EXPECT_FALSE(results[0].empty());
}

}  // namespace
