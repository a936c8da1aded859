#include "tolvcore/math/pointcloudstats.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

namespace {

using TolvCore::PointCloudStats;
using TolvTest::LogCapture;

Eigen::MatrixXd onePoint(double x, double y, double z) {
    return (Eigen::MatrixXd(3, 1) << x, y, z).finished();
}

// A 5 × 5 grid in the plane z = height, spacing 1.
Eigen::MatrixXd flatGrid(double height) {
    Eigen::MatrixXd p(3, 25);
    for (int i = 0; i < 25; ++i) p.col(i) << i % 5, i / 5, height;
    return p;
}

struct OnePointCase {
    int type;
    double shift;
    std::vector<double> combined;
    double maxDistanceAfter;
    bool dropped;  // both per-cloud entries DBL_MAX
};

// One point in each cloud, B = A moved along y, automatic maximum distance.
TEST(PointCloudStats, OnePointPairs) {
    const OnePointCase cases[] = {
        {0, 0.5, {0.5, 0.5}, 0.5, false},
        {1, 0.5, {0, 0}, 0, false},
        {2, 0.5, {0.5, 0.5}, 0.5, false},
        {3, 0.5, {0, 0}, 0, false},
        // 5 + 2^-52 rounds to 5: both pairs are kept, yet both entries become DBL_MAX.
        {0, 5.0, {5, 5}, 5, true},
        {2, 5.0, {5, 5}, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " shift " + std::to_string(c.shift));
        PointCloudStats s(onePoint(1, 2, 3), onePoint(1, 2 + c.shift, 3), 0, c.type);
        ASSERT_TRUE(s.compute());
        EXPECT_EQ(s.combinedDistances, c.combined);
        EXPECT_EQ(s.maxDistance, c.maxDistanceAfter);
        EXPECT_EQ(s.distancesA[0] == DBL_MAX, c.dropped);
        EXPECT_EQ(s.distancesB[0] == DBL_MAX, c.dropped);
        EXPECT_EQ(s.neighboursA[0], 0);
        EXPECT_EQ(s.neighboursB[0], 0);
        EXPECT_DOUBLE_EQ(s.inlierRatio(0), 1.0);
    }
}

TEST(PointCloudStats, CoincidingCloudsUnderTheAutomaticRule) {
    const Eigen::MatrixXd a = flatGrid(0);
    PointCloudStats s(a, a, 0, 0);
    ASSERT_TRUE(s.compute());
    EXPECT_EQ(s.combinedDistances, std::vector<double>(50, 0.0));
    EXPECT_EQ(s.maxDistance, 0);
    for (double d : s.distancesA) EXPECT_EQ(d, 0);
    for (double d : s.distancesB) EXPECT_EQ(d, 0);
}

TEST(PointCloudStats, GivenMaximumKeepsThePairAtExactlyThatDistance) {
    // A at z = 0; B: the grid at z = 1 plus one point 3 above the grid's corner.
    Eigen::MatrixXd b(3, 26);
    b << flatGrid(1), onePoint(0, 0, 4);
    PointCloudStats s(flatGrid(0), b, 1.0, 0);
    ASSERT_TRUE(s.compute());
    // Every point of A and 25 of B at exactly 1: kept, but DBL_MAX in their vectors.
    EXPECT_EQ(s.combinedDistances, std::vector<double>(50, 1.0));
    for (double d : s.distancesA) EXPECT_EQ(d, DBL_MAX);
    EXPECT_EQ(s.distancesB[25], DBL_MAX);
    EXPECT_EQ(s.maxDistance, 1.0);
    EXPECT_DOUBLE_EQ(s.inlierRatio(0), 50.0 / 51.0);
    EXPECT_DOUBLE_EQ(s.inlierRatio(0.5), 0.0);
}

TEST(PointCloudStats, AutomaticBandIsTwoSided) {
    // 20 pairs at distance 1, one at 0.001 (far below) and one at 10 (far above).
    Eigen::MatrixXd a(3, 22), b(3, 22);
    for (int i = 0; i < 22; ++i) {
        a.col(i) << 100.0 * i, 0, 0;
        const double d = i == 20 ? 0.001 : i == 21 ? 10.0 : 1.0 + 1e-3 * i;
        b.col(i) << 100.0 * i, 0, d;
    }
    PointCloudStats s(a, b, 0, 0);
    ASSERT_TRUE(s.compute());
    // Both outliers leave the combined list for both directions.
    EXPECT_EQ(s.combinedDistances.size(), 40u);
    EXPECT_DOUBLE_EQ(s.maxDistance, 1.019);
    // Only the one above the threshold is DBL_MAX in the per-cloud vectors.
    EXPECT_DOUBLE_EQ(s.distancesA[20], 0.001);
    EXPECT_EQ(s.distancesA[21], DBL_MAX);
    EXPECT_EQ(s.distancesB[21], DBL_MAX);
    // The largest selected distance a = 1.019 stays: below 2, a + 2^-52 is above a.
    EXPECT_DOUBLE_EQ(s.distancesA[19], 1.019);
}

TEST(PointCloudStats, PointToPlane) {
    // Scattered points of the plane z = 0, and the same points moved 0.1 up and a little
    // sideways, so that the point-to-point distance is larger: the plane distance is the
    // height both ways.
    Eigen::MatrixXd b = Eigen::MatrixXd::Random(3, 40) * 5;
    b.row(2).setZero();
    Eigen::MatrixXd a = b;
    a.row(0).array() += 0.02;
    a.row(1).array() += 0.01;
    a.row(2).array() += 0.1;
    PointCloudStats s(a, b, 0, 4);
    ASSERT_TRUE(s.compute());
    for (int i = 0; i < 40; ++i) {
        EXPECT_NEAR(s.distancesA[i], 0.1, 1e-12) << i;
        EXPECT_NEAR(s.distancesB[i], 0.1, 1e-12) << i;
    }
    // Collinear neighbours give the point-to-point distance.
    Eigen::MatrixXd line(3, 12), probe(3, 12);
    for (int i = 0; i < 12; ++i) {
        line.col(i) << i, 0, 0;
        probe.col(i) << i, 0.5, 0;
    }
    PointCloudStats collinear(probe, line, 0, 4);
    ASSERT_TRUE(collinear.compute());
    EXPECT_DOUBLE_EQ(collinear.distancesA[3], 0.5);
    // Fewer points than planeNeighbours.
    LogCapture log;
    PointCloudStats small(flatGrid(0).leftCols(9), flatGrid(0), 0, 4);
    EXPECT_FALSE(small.compute());
    EXPECT_TRUE(log.contains("not enough points for plane fitting"));
}

TEST(PointCloudStats, ColourDistance) {
    using Colours = PointCloudStats::ColourMatrix;
    const Eigen::MatrixXd a = flatGrid(0);
    const Colours grey = Colours::Constant(3, 25, 128);
    Colours red(3, 25);
    red.row(0).setConstant(255);
    red.row(1).setZero();
    red.row(2).setZero();
    Colours blue = red;
    blue.row(0).setZero();
    blue.row(2).setConstant(255);
    {
        LogCapture log;
        PointCloudStats s(a, a, grey, red, 0, 5);
        EXPECT_FALSE(s.compute());
        EXPECT_TRUE(log.contains("point cloud color is constant"));
    }
    {
        // Uniformly red is not "constant": its bytes differ.
        PointCloudStats s(a, a, red, red, 0, 5);
        ASSERT_TRUE(s.compute());
        for (double d : s.distancesA) EXPECT_EQ(d, 0);
    }
    {
        PointCloudStats s(a, a, red, blue, 0, 5);
        ASSERT_TRUE(s.compute());
        const double expected = (TolvCore::rgbToLab(Eigen::Vector3d(1, 0, 0)) -
                                 TolvCore::rgbToLab(Eigen::Vector3d(0, 0, 1)))
                                    .norm();
        EXPECT_GT(expected, 100);
        EXPECT_DOUBLE_EQ(s.distancesA[7], expected);
        EXPECT_DOUBLE_EQ(s.distancesB[7], expected);
    }
    {
        LogCapture log;
        PointCloudStats rows(a, a, Colours::Constant(4, 25, 1), red, 0, 5);
        EXPECT_FALSE(rows.compute());
        PointCloudStats cols(a, a, red.leftCols(24), red, 0, 5);
        EXPECT_FALSE(cols.compute());
        EXPECT_TRUE(log.contains("invalid point cloud colors"));
        EXPECT_TRUE(log.contains("points and colors size does not match"));
    }
}

TEST(PointCloudStats, InvalidInputGivesFalse) {
    const Eigen::MatrixXd a = flatGrid(0);
    LogCapture log;
    // Empty clouds: no kd-tree is queried; every type refuses.
    for (int type = 0; type <= 5; ++type) {
        PointCloudStats emptyB(a, Eigen::MatrixXd(3, 0), 0, type);
        EXPECT_FALSE(emptyB.compute()) << type;
        PointCloudStats emptyA(Eigen::MatrixXd(3, 0), a, 1.0, type);
        EXPECT_FALSE(emptyA.compute()) << type;
        EXPECT_EQ(emptyA.inlierRatio(0), 0);
    }
    PointCloudStats both(Eigen::MatrixXd(3, 0), Eigen::MatrixXd(3, 0), 0, 0);
    EXPECT_FALSE(both.compute());
    EXPECT_EQ(both.inlierRatio(0), 0);
    PointCloudStats rows(Eigen::MatrixXd::Zero(2, 5), a, 0, 0);
    EXPECT_FALSE(rows.compute());
    EXPECT_TRUE(log.contains("invalid point cloud"));
    for (int type : {-1, 6}) {
        PointCloudStats s(a, a, 0, type);
        EXPECT_FALSE(s.compute());
    }
    EXPECT_TRUE(log.contains("Unsupported distance type"));
}

// Asks the statistics to cancel from inside the first progress update.
class CancellingProgress : public TolvCore::ProgressBar {
public:
    explicit CancellingProgress(PointCloudStats* s) : stats(s) {}
    void start(const char*, bool, bool) override {}
    void finish() override {}
    void resetTicks(unsigned, const char* text) override { texts.push_back(text); }
    void resetGlobalTicks(unsigned, const char*) override {}
    void update(const char*) override {
        ++updates;
        TolvCore::setFlag(&stats->cancelRequested, true);
    }
    void updateGlobal(const char*) override {}
    PointCloudStats* stats;
    std::atomic<int> updates{0};
    std::vector<std::string> texts;
};

TEST(PointCloudStats, CancelDuringTheSearchGivesFalse) {
    const Eigen::MatrixXd a = Eigen::MatrixXd::Random(3, 5000);
    for (int type : {0, 2, 4}) {
        PointCloudStats s(a, a, 0, type);
        s.cancelRequested = true;  // an earlier request is cleared by compute()
        CancellingProgress progress(&s);
        s.progress = &progress;
        EXPECT_FALSE(s.compute()) << type;
        EXPECT_GE(progress.updates, 1);
        EXPECT_EQ(progress.texts, std::vector<std::string>{"Computing stats..."});
        s.progress = nullptr;
        EXPECT_TRUE(s.compute()) << type;
    }
}

TEST(PointCloudStats, RgbToLabAndSummaries) {
    EXPECT_LT((TolvCore::rgbToLab(Eigen::Vector3d(1, 1, 1)) - Eigen::Vector3d(100, 0, 0)).norm(),
              1e-3);
    EXPECT_LT(TolvCore::rgbToLab(Eigen::Vector3d(0, 0, 0)).norm(), 1e-12);
    LogCapture log;
    TolvCore::rgbToLab(Eigen::Vector3d(1.5, 0, 0));
    EXPECT_TRUE(log.contains("invalid rgb vector"));

    const std::vector<double> v{1, 2, 3, 10};
    EXPECT_DOUBLE_EQ(TolvCore::distanceMedian(v, 0), 2.5);
    EXPECT_DOUBLE_EQ(TolvCore::distanceMedian(v, 3), 2);
    EXPECT_DOUBLE_EQ(TolvCore::distanceVariance(v, 3), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(TolvCore::distanceVariance(v, 0), 12.5);
    EXPECT_EQ(TolvCore::distanceMedian({}, 0), 0);
    EXPECT_EQ(TolvCore::distanceVariance({}, 0), 0);
    EXPECT_EQ(TolvCore::distanceMedian(v, 0.5), 0);
    EXPECT_EQ(TolvCore::distanceVariance(v, 0.5), 0);
}

}  // namespace
