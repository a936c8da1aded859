#include "engine/matching/drevantisviewmatchworker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "engine/matching/drevantisviewmatch.h"
#include "engine/matching/preemptivesignatures.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/support/randomvector.h"

using TolvOmbrin::DrevantisViewMatch;
using TolvOmbrin::DrevantisViewMatchWorker;
using TolvTest::EngineScanFixture;

namespace {

// The matching state of two scans and the worker that matches them.
struct TwoScans {
    EngineScanFixture a, b;
    TolvTest::MemorySettings settings;
    DrevantisViewMatch match;
    bool aborted = false;
    bool paused = false;
    Eigen::Isometry3d motion = TolvTest::someMotion();

    TwoScans(const char* nameA, const char* nameB) : a{nameA, 0}, b{nameB, 1} {}

    // Gives the scans the 3D points of their keypoints, in keypoint order, and their
    // preemptive signatures (preemptive matching is on by default), and makes them the pair.
    void finish(const std::vector<Eigen::Vector3d>& pa, const std::vector<Eigen::Vector3d>& pb) {
        a.scan->points.resize(3, Eigen::Index(pa.size()));
        b.scan->points.resize(3, Eigen::Index(pb.size()));
        for (size_t i = 0; i < pa.size(); ++i) a.scan->points.col(Eigen::Index(i)) = pa[i];
        for (size_t i = 0; i < pb.size(); ++i) b.scan->points.col(Eigen::Index(i)) = pb[i];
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

// Two scans seeing `shared` common keypoints: A's 3D points at random, B's the same points
// seen through the inverse of `motion`; the last `wrong` of them have B's point elsewhere.
// Each scan has `own` keypoints of its own besides.
struct PairFixture : TwoScans {
    PairFixture(int shared, int wrong, int own) : TwoScans("north", "south") {
        std::mt19937 g(17);
        std::uniform_real_distribution<double> coordinate(-8.0, 8.0);
        std::vector<Eigen::Vector3d> pa, pb;
        for (int i = 0; i < shared; ++i) {
            const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
            TolvTest::addFrame(*a.scan, d, 1000.0f - i);
            TolvTest::addFrame(*b.scan, TolvTest::perturbed(d, 0.05f, g), 1000.0f - i);
            const Eigen::Vector3d p = TolvTest::randomVector(coordinate, g);
            pa.push_back(p);
            pb.push_back(i < shared - wrong ? motion.inverse() * p
                                            : TolvTest::randomVector(coordinate, g));
        }
        for (int i = 0; i < own; ++i) {
            TolvTest::addFrame(*a.scan, TolvTest::unitDescriptor(g), 10.0f - i);
            TolvTest::addFrame(*b.scan, TolvTest::unitDescriptor(g), 10.0f - i);
            pa.push_back(TolvTest::randomVector(coordinate, g));
            pb.push_back(TolvTest::randomVector(coordinate, g));
        }
        finish(pa, pb);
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

namespace {

// A pair that overlaps only far from both scanners, as two stations at the ends of a site
// do, while most of each scan's keypoints lie close by. Each 3D point misses the surface
// point its keypoint stands for by half the angular step times its range, in a random
// direction, as the nearest projected point does.
struct FarPairFixture : TwoScans {
    static constexpr double kStep = 0.003;  // radians: a 2048-pixel-wide panorama

    FarPairFixture(int shared, int wrong, int near, double range) : TwoScans("west", "east") {
        std::mt19937 g(23);
        std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
        const auto direction = [&] {
            Eigen::Vector3d d;
            do d = TolvTest::randomVector(coordinate, g);
            while (d.norm() < 0.1 || d.norm() > 1.0);
            return Eigen::Vector3d(d.normalized());
        };
        // The nearest projected point of a surface point at `p` seen from `scanner`.
        const auto seen = [&](const Eigen::Vector3d& p, const Eigen::Vector3d& scanner) {
            return Eigen::Vector3d(p + 0.5 * kStep * (p - scanner).norm() * direction());
        };
        std::vector<Eigen::Vector3d> pa, pb;
        const Eigen::Vector3d scannerB = motion.translation();  // B's origin, in A's frame
        for (int i = 0; i < shared; ++i) {
            const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
            TolvTest::addFrame(*a.scan, d, 1000.0f - i);
            TolvTest::addFrame(*b.scan, TolvTest::perturbed(d, 0.05f, g), 1000.0f - i);
            const Eigen::Vector3d p = range * direction();
            pa.push_back(seen(p, Eigen::Vector3d::Zero()));
            pb.push_back(motion.inverse() *
                         (i < shared - wrong ? seen(p, scannerB) : p + 3.0 * direction()));
        }
        for (int i = 0; i < near; ++i) {
            TolvTest::addFrame(*a.scan, TolvTest::unitDescriptor(g), 10.0f - i);
            TolvTest::addFrame(*b.scan, TolvTest::unitDescriptor(g), 10.0f - i);
            pa.push_back(2.0 * direction());
            pb.push_back(2.0 * direction());
        }
        a.scan->angularSpacing = kStep;
        b.scan->angularSpacing = kStep;
        finish(pa, pb);
    }
};

}  // namespace

// The engine's threshold follows the uncertainty of the 3D points a pair compares: far from
// the scanners a tight project accuracy must not cost the pair its inliers (before, such a
// pair merged at the default accuracy and was rejected at 10 mm). A threshold above that
// uncertainty, or a pair close by, keeps the user's. The pair says which one it used.
TEST(DrevantisViewMatchWorkerTest, FarPointsOfAPairAreComparedWithinTheirUncertainty) {
    const struct {
        double accuracy;  // "AccuracyThreshold": five times the project's accuracy
        double range;
        bool raised;  // the threshold is the points' uncertainty, not the accuracy
    } cases[] = {
        {0.05, 40.0, true},  // a 10 mm project
        {0.1, 40.0, true},   // the default 20 mm project
        {0.5, 40.0, false},
        {0.05, 6.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.accuracy << " at " << c.range << " m");
        FarPairFixture f(60, 10, 240, c.range);
        f.settings.set("Drevantis", "AccuracyThreshold", c.accuracy);
        TolvTest::LogCapture log;
        EXPECT_EQ(f.run(), 0u);
        EXPECT_FALSE(f.match.rejected) << log.text();
        EXPECT_GE(f.match.matchCount, 45) << log.text();
        EXPECT_LE(f.match.matchCount, 50) << log.text();
        // Two points at the range, each within half a cell's diagonal.
        const double uncertainty = M_SQRT2 * FarPairFixture::kStep * c.range;
        if (c.raised) {
            EXPECT_NEAR(f.match.inlierThreshold, uncertainty, 0.1 * uncertainty);
            std::ostringstream line;
            line << "Pair west <-> east: inlier threshold " << f.match.inlierThreshold
                 << " (the accuracy threshold " << c.accuracy
                 << " raised to the uncertainty of the pair's 3D points)";
            EXPECT_EQ(log.count(line.str()), 1) << log.text();
        } else {
            EXPECT_EQ(f.match.inlierThreshold, c.accuracy);
            std::ostringstream line;
            line << "Pair west <-> east: inlier threshold " << c.accuracy
                 << " (the accuracy threshold)";
            EXPECT_EQ(log.count(line.str()), 1) << log.text();
        }
    }
}
