/*
 * Checks how an engine's groups are merged from keypoint links made by hand, without a call to the
 * engine's run. The fixture gives every scan a known pose, and linked keypoints of two scans show
 * the same world points, so the right transform from a scan with pose Q to one with pose P is the
 * inverse of P times Q. Extraction over the graph fills the merge list and moves scans between the
 * engine's groups. For that reason links are made, and reference points copied, before it runs;
 * the tests then compare merges, groups and log with the known poses.
 */
#include "engine/merging/drevantismergegraph.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "engine/run/drevantisengine.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"

using TolvOmbrin::DrevantisScan;

namespace {

// An engine over `count` project groups of one scan each, every scan with room for
// keypoints linked by hand. Scan s sees the world through the inverse of poses[s].
struct GraphFixture {
    TolvTest::MemorySettings settings;
    TolvOmbrin::GroupPtrVector project;
    // Declared after settings, whose address it receives, so the engine is destroyed first.
    std::unique_ptr<DrevantisEngine> engine;
    std::vector<Eigen::Isometry3d> poses;
    std::mt19937 generator{23};

    explicit GraphFixture(int count, int scansPerGroup = 1) {
        for (int i = 0; i < count; ++i) {
            auto group = std::make_shared<TolvOmbrin::ScansGroup>("G" + std::to_string(i));
            for (int s = 0; s < scansPerGroup; ++s) {
                auto scan = std::make_shared<TolvOmbrin::Scan>(
                    group.get(), "/d/s" + std::to_string(i) + "_" + std::to_string(s) + ".kcl", s);
                scan->poseTransform.setIdentity();
                scan->transform.setIdentity();
                group->addScan(scan);
                // Poses are numbered in the order the scans are made, across groups: with two
                // scans a group, scan s of group i has pose 2 * i + s. Both transforms above stay
                // identity, so the engine has to find the motion from the points alone.
                poses.push_back(TolvTest::someMotion(0.3 * double(poses.size())));
            }
            project.push_back(group);
        }
        std::vector<int> all(static_cast<size_t>(count), 0);
        for (int i = 0; i < count; ++i) all[size_t(i)] = i;
        engine = std::make_unique<DrevantisEngine>(project, all, &settings, nullptr);
    }

    DrevantisScan* scan(int group, int s = 0) {
        return static_cast<DrevantisScan*>(engine->groups[size_t(group)]->scans[size_t(s)].get());
    }

    // n conjugate pairs between two scans, on fresh keypoints that show the same world
    // points.
    void link(DrevantisScan* a, int poseA, DrevantisScan* b, int poseB, int n) {
        std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
        for (int i = 0; i < n; ++i) {
            const Eigen::Vector3d world(coordinate(generator), coordinate(generator),
                                        coordinate(generator));
            // Each round adds one keypoint and one point column to both scans, so keypoint k and
            // column k keep belonging together.
            auto* fa = TolvTest::addFrame(*a, TolvTest::unitDescriptor(generator), 1.0f);
            auto* fb = TolvTest::addFrame(*b, TolvTest::unitDescriptor(generator), 1.0f);
            append(*a, poses[size_t(poseA)].inverse() * world);
            append(*b, poses[size_t(poseB)].inverse() * world);
            // The link is entered on both keypoints, so it can be counted from either group.
            fa->addConjugate(fb);
            fb->addConjugate(fa);
        }
    }

    static void append(DrevantisScan& scan, const Eigen::Vector3d& p) {
        // The conservative resize keeps the columns already there; a plain resize could discard
        // them.
        scan.points.conservativeResize(3, scan.points.cols() + 1);
        scan.points.col(scan.points.cols() - 1) = p;
    }
};

Eigen::Matrix4d transformOf(const DrevantisGroupMerge& merge) {
    // The map reads the stored numbers column by column, Eigen's default order, and the return
    // copies them into a matrix of its own.
    return Eigen::Map<const Eigen::Matrix4d>(merge.transform.data());
}

}  // namespace

TEST(DrevantisMergeGraphTest, TheBestLinkMergesFirstAndLaterRecordsSeeTheGrownGroup) {
    // With 0, the last merge rests on the A-B links alone. With 5, the links between A and C must
    // still count after C has become part of B.
    for (const int linksAC : {0, 5}) {
        SCOPED_TRACE(linksAC);
        GraphFixture f(3);
        f.link(f.scan(0), 0, f.scan(1), 1, 10);
        f.link(f.scan(1), 1, f.scan(2), 2, 20);
        if (linksAC > 0) f.link(f.scan(0), 0, f.scan(2), 2, linksAC);
        TolvTest::LogCapture log;
        {
            DrevantisMergeGraph graph(*f.engine);
            extractGeometry(graph, nullptr);
            ASSERT_EQ(graph.merges.size(), 2u);
            const DrevantisGroupMerge& first = graph.merges[0];
            EXPECT_EQ(first.movingGroupIndex, 2);
            EXPECT_EQ(first.fixedGroupIndex, 1);
            EXPECT_EQ(first.scanPairs, (std::vector<std::pair<int, int>>{{0, 0}}));
            // C's points carried into B's frame.
            const Eigen::Matrix4d expectedFirst = (f.poses[1].inverse() * f.poses[2]).matrix();
            // A world point w is inv(P2) * w in C and inv(P1) * w in B, so inv(P1) * P2 leads from
            // C to B.
            EXPECT_TRUE(transformOf(first).isApprox(expectedFirst, 1e-9));

            const DrevantisGroupMerge& second = graph.merges[1];
            EXPECT_EQ(second.movingGroupIndex, 1);
            EXPECT_EQ(second.fixedGroupIndex, 0);
            // B's scans: its own first, then C's, appended.
            std::vector<std::pair<int, int>> pairs{{0, 0}};
            if (linksAC > 0) pairs.emplace_back(0, 1);
            EXPECT_EQ(second.scanPairs, pairs);
            const Eigen::Matrix4d expectedSecond = (f.poses[0].inverse() * f.poses[1]).matrix();
            EXPECT_TRUE(transformOf(second).isApprox(expectedSecond, 1e-9));
        }
        // Extraction has moved the scans as well as listing the merges: B gave away its own scan
        // and the one it took from C, and A ends with all three.
        EXPECT_EQ(f.engine->groups[1]->scans.size(), 0u);
        EXPECT_EQ(f.engine->groups[0]->scans.size(), 3u);
        EXPECT_EQ(log.count("Merging G1 with G2"), 1);
        EXPECT_EQ(log.count("Found 20 matches"), 1);
        // The second merge uses the links of both scans B then holds: 10 without A-C links, 15
        // with five of them.
        EXPECT_EQ(log.count("Found " + std::to_string(10 + linksAC) + " matches"), 1);
        EXPECT_EQ(log.count("Merge successful. (MSE: "), 2);
    }
}

TEST(DrevantisMergeGraphTest, TwoLinksAreNotEnoughToMerge) {
    GraphFixture f(2);
    f.link(f.scan(0), 0, f.scan(1), 1, 2);
    EXPECT_EQ(f.scan(0)->owner, f.engine->groups[0].get());
    // DBL_MAX stands for groups that cannot be merged; three links, tested below, are the fewest
    // that give a finite cost.
    EXPECT_EQ(f.engine->groups[0]->linkCost(*f.engine->groups[1]), DBL_MAX);
    DrevantisMergeGraph graph(*f.engine);
    extractGeometry(graph, nullptr);
    EXPECT_TRUE(graph.merges.empty());

    GraphFixture g(2);
    g.link(g.scan(0), 0, g.scan(1), 1, 3);
    // The cost is the same from both sides, here one over the three links.
    EXPECT_DOUBLE_EQ(g.engine->groups[0]->linkCost(*g.engine->groups[1]), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(g.engine->groups[1]->linkCost(*g.engine->groups[0]), 1.0 / 3.0);
}

TEST(DrevantisMergeGraphTest, ScanPairsListTheMostLinkedPairFirst) {
    GraphFixture f(2, 2);
    // Poses: group 0 scans use poses 0 and 1, group 1 scans poses 2 and 3.
    f.link(f.scan(0, 0), 0, f.scan(1, 1), 3, 4);
    f.link(f.scan(0, 1), 1, f.scan(1, 0), 2, 7);
    f.link(f.scan(0, 0), 0, f.scan(1, 0), 2, 4);
    // The pair with 7 links leads. The other two tie at 4 and come in index order, (0, 0) before
    // (0, 1), although (0, 1) was linked first.
    const auto pairs = f.engine->groups[0]->matchedScanPairs(*f.engine->groups[1]);
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {0, 1}}));
}

// The figure is a length: the project's unit follows it.
TEST(DrevantisMergeGraphTest, TheMergeLogsTheRootMeanSquareResidualInTheProjectUnit) {
    GraphFixture f(2);
    f.engine->lengthUnit = "mm";
    f.link(f.scan(0), 0, f.scan(1), 1, 6);
    f.scan(1)->points(0, 5) += 0.5;  // one pair no longer fits exactly
    // Copies taken before the merge, so the residual below is computed from the points as they
    // were linked.
    const Eigen::MatrixXd fixed = f.scan(0)->points;
    const Eigen::MatrixXd moving = f.scan(1)->points;
    TolvTest::LogCapture log;
    DrevantisMergeGraph graph(*f.engine);
    extractGeometry(graph, nullptr);
    ASSERT_EQ(graph.merges.size(), 1u);
    const Eigen::Matrix4d t = transformOf(graph.merges[0]);
    // The moved scan is now the second one of group 0. Its transform began as identity, so it must
    // equal the merge's transform exactly, hence the zero tolerance.
    EXPECT_TRUE(f.scan(0, 1)->transform.isApprox(t, 0.0));
    double sum = 0.0;
    for (int i = 0; i < 6; ++i)
        sum += (fixed.col(i) - (t.topLeftCorner<3, 3>() * moving.col(i) + t.topRightCorner<3, 1>()))
                   .squaredNorm();
    const std::string text = log.text();
    const size_t at = text.find("Merge successful. (MSE: ");
    ASSERT_NE(at, std::string::npos);
    // 24 is the length of the searched text, so the figure starts at position 0 and stod reports
    // where the unit begins.
    const std::string figure = text.substr(at + 24);
    size_t digits = 0;
    const double logged = std::stod(figure, &digits);
    EXPECT_NEAR(logged, std::sqrt(sum / 6.0), 1e-4 * std::sqrt(sum / 6.0));
    // Shows that the shifted pair left a real residual, so the comparison above is not one of two
    // near-zero values.
    EXPECT_GT(logged, 0.01);
    EXPECT_EQ(figure.substr(digits, 4), "mm )");
}
