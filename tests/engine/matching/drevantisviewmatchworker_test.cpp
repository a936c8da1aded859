#include "engine/matching/drevantisviewmatchworker.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/matching/drevantisviewmatch.h"
#include "engine/matching/preemptivesignatures.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"

using TolvOmbrin::DrevantisViewMatch;
using TolvOmbrin::DrevantisViewMatchWorker;
using TolvTest::EngineScanFixture;

namespace {

// Two scans seeing `shared` common keypoints: A's 3D points at random, B's the same points
// seen through the inverse of `motion`; the last `wrong` of them have B's point elsewhere.
// Each scan has `own` keypoints of its own besides.
struct PairFixture {
    EngineScanFixture a{"north", 0};
    EngineScanFixture b{"south", 1};
    TolvTest::MemorySettings settings;
    DrevantisViewMatch match;
    bool aborted = false;
    bool paused = false;
    Eigen::Isometry3d motion = TolvTest::someMotion();

    PairFixture(int shared, int wrong, int own) {
        std::mt19937 g(17);
        std::uniform_real_distribution<double> coordinate(-8.0, 8.0);
        std::vector<Eigen::Vector3d> pa, pb;
        for (int i = 0; i < shared; ++i) {
            const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
            TolvTest::addFrame(*a.scan, d, 1000.0f - i);
            TolvTest::addFrame(*b.scan, TolvTest::perturbed(d, 0.05f, g), 1000.0f - i);
            const Eigen::Vector3d p(coordinate(g), coordinate(g), coordinate(g));
            pa.push_back(p);
            pb.push_back(i < shared - wrong
                             ? motion.inverse() * p
                             : Eigen::Vector3d(coordinate(g), coordinate(g), coordinate(g)));
        }
        for (int i = 0; i < own; ++i) {
            TolvTest::addFrame(*a.scan, TolvTest::unitDescriptor(g), 10.0f - i);
            TolvTest::addFrame(*b.scan, TolvTest::unitDescriptor(g), 10.0f - i);
            pa.emplace_back(coordinate(g), coordinate(g), coordinate(g));
            pb.emplace_back(coordinate(g), coordinate(g), coordinate(g));
        }
        a.scan->points.resize(3, Eigen::Index(pa.size()));
        b.scan->points.resize(3, Eigen::Index(pb.size()));
        for (size_t i = 0; i < pa.size(); ++i) a.scan->points.col(Eigen::Index(i)) = pa[i];
        for (size_t i = 0; i < pb.size(); ++i) b.scan->points.col(Eigen::Index(i)) = pb[i];
        // Preemptive matching is on by default: the signatures must be there.
        computePreemptiveSignatures(a.scan->keypoints);
        computePreemptiveSignatures(b.scan->keypoints);
        match.scanA = a.scan;
        match.scanB = b.scan;
        match.settings = &settings;
    }

    unsigned int run() {
        DrevantisViewMatchWorker worker(&match, &settings, nullptr, &aborted, &paused);
        worker.deviceId = -1;
        return worker.run();
    }
};

size_t conjugateCount(const TolvOmbrin::DrevantisScan& scan) {
    size_t n = 0;
    for (const auto* f : scan.keypoints)
        n += size_t(std::distance(f->conjugates.begin(), f->conjugates.end()));
    return n;
}

}  // namespace

TEST(DrevantisViewMatchWorkerTest, AnAcceptedPairLinksItsInliersBothWaysAndSaysSo) {
    PairFixture f(60, 12, 20);
    TolvTest::LogCapture log;
    ASSERT_EQ(f.settings.getInt("Drevantis", "VerboseOutput"), 0);
    EXPECT_EQ(f.run(), 0u);
    EXPECT_TRUE(f.match.evaluated);
    EXPECT_FALSE(f.match.rejected);
    EXPECT_EQ(f.match.matchCount, 48);
    EXPECT_TRUE(f.match.transform.isApprox(f.motion.matrix(), 1e-9));
    EXPECT_EQ(log.count("Found 48 Inliers between north and south"), 1) << log.text();
    EXPECT_EQ(log.count("Symmetric Matching pair"), 0);
    for (int i = 0; i < 48; ++i) {
        const auto* fa = f.a.scan->keypoints[size_t(i)];
        const auto* fb = f.b.scan->keypoints[size_t(i)];
        ASSERT_EQ(std::distance(fa->conjugates.begin(), fa->conjugates.end()), 1);
        EXPECT_EQ(fa->conjugates.front(), fb);
        EXPECT_EQ(fb->conjugates.front(), fa);
    }
    EXPECT_EQ(conjugateCount(*f.a.scan), 48u);
    EXPECT_EQ(conjugateCount(*f.b.scan), 48u);
}

TEST(DrevantisViewMatchWorkerTest, TooFewMatchesOrInliersLeaveTheKeypointsUnlinked) {
    {
        // 9 matches, one below "MinimumMatches": not evaluated, count kept.
        PairFixture f(9, 0, 0);
        f.settings.set("Drevantis", "VerboseOutput", 1);
        TolvTest::LogCapture log;
        EXPECT_EQ(f.run(), 0u);
        EXPECT_FALSE(f.match.evaluated);
        EXPECT_FALSE(f.match.rejected);
        EXPECT_EQ(f.match.matchCount, 9);
        EXPECT_TRUE(f.match.transform.isIdentity(0.0));
        EXPECT_TRUE(log.contains("Pair north <-> south rejected : Too few Matches ( 9)"));
        EXPECT_EQ(conjugateCount(*f.a.scan), 0u);
    }
    {
        // 10 matches reach RANSAC; all points disagree: rejected.
        PairFixture f(10, 10, 0);
        EXPECT_EQ(f.run(), 0u);
        EXPECT_TRUE(f.match.evaluated);
        EXPECT_TRUE(f.match.rejected);
        EXPECT_EQ(conjugateCount(*f.a.scan), 0u);
    }
    {
        // Keypoints whose 3D points are missing never reach the points matrix.
        PairFixture f(30, 0, 0);
        f.b.scan->points.resize(3, 0);
        EXPECT_EQ(f.run(), 0u);
        EXPECT_EQ(f.match.matchCount, 0);
        EXPECT_FALSE(f.match.evaluated);
    }
}

TEST(DrevantisViewMatchWorkerTest, AnAbortedRunWritesNothing) {
    PairFixture f(30, 0, 0);
    f.aborted = true;
    EXPECT_EQ(f.run(), 3u);
    EXPECT_FALSE(f.match.evaluated);
    EXPECT_EQ(f.match.matchCount, 0);
    EXPECT_EQ(conjugateCount(*f.a.scan), 0u);
}
