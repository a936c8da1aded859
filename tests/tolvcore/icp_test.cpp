#include "tolvcore/math/icp.h"
#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/math/robuststatistics.h"
#include "tolvcore/threads/threading.h"

#include "registrationtestutils.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <fstream>
#include <limits>
#include <random>

namespace {

using TolvCore::Icp;

const Eigen::MatrixXf kNoNormals;

using TolvTest::applied;
using TolvTest::motion;
using TolvTest::surface;

struct Errors {
    double degrees, distance;
};

Errors compare(const Eigen::MatrixXd& estimate, const Eigen::Matrix4d& truth) {
    const Eigen::Matrix3d r =
        estimate.topLeftCorner<3, 3>() * truth.topLeftCorner<3, 3>().transpose();
    const double angle = Eigen::AngleAxisd(r).angle() * 180.0 / M_PI;
    return {angle, (estimate.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm()};
}

TEST(Icp, RecoversAKnownRigidMotion) {
    const Eigen::MatrixXd target = surface(60);
    const Eigen::Matrix4d truth = motion(4.0, {1, -2, 3}, {0.02, -0.01, 0.015});
    // The source is the target moved by the inverse of the truth, so the result is the truth.
    const Eigen::MatrixXd source = applied(truth.inverse(), target);
    for (const bool automatic : {true, false}) {
        Icp icp;
        icp.estimateScale = false;
        icp.useAutomaticInliers = automatic;
        icp.run(target, source, kNoNormals, kNoNormals);
        const Errors e = compare(icp.transform, truth);
        EXPECT_LT(e.degrees, 1e-6) << automatic;
        EXPECT_LT(e.distance, 1e-8) << automatic;
        EXPECT_LT(icp.error, 1e-12);
        EXPECT_EQ(icp.scale, 1.0);
        EXPECT_GT(icp.inlierCount, 3000);
    }
}

TEST(Icp, EdgeCasesOfTheParameters) {
    const Eigen::MatrixXd target = surface(20);
    const Eigen::MatrixXd shifted = applied(motion(1.0, {0, 0, 1}, {0.01, 0, 0}), target);
    struct Case {
        const char* name;
        int maxIterations;
        int maxCorrespondences;
        bool identity;  // the run ends with the identity, error DBL_MAX and no inliers
    };
    const Case cases[] = {
        {"no iterations", 0, 0, true},
        {"subset of 1", 100, 1, true},
        {"subset of 2", 100, 2, true},
        {"subset of 3", 100, 3, false},
        {"subset above the selection", 100, 1000000, false},
    };
    for (const auto& c : cases) {
        Icp icp;
        icp.maxIterations = c.maxIterations;
        icp.maxCorrespondences = c.maxCorrespondences;
        icp.run(target, shifted, kNoNormals, kNoNormals);
        EXPECT_EQ(icp.transform.isIdentity(0.0), c.identity) << c.name;
        EXPECT_EQ(icp.error == DBL_MAX, c.identity) << c.name;
        EXPECT_EQ(icp.inlierCount == 0, c.identity) << c.name;
    }
    // A subset at least as large as the selection is no subset at all.
    Icp all, huge;
    huge.maxCorrespondences = 1000000;
    all.run(target, shifted, kNoNormals, kNoNormals);
    huge.run(target, shifted, kNoNormals, kNoNormals);
    EXPECT_EQ(all.transform, huge.transform);

    // Source equal to target: error 0, identity increments, all pairs kept.
    Icp same;
    same.run(target, target, kNoNormals, kNoNormals);
    EXPECT_TRUE(same.transform.isIdentity(1e-12));
    EXPECT_LT(same.error, 1e-25);
    EXPECT_EQ(same.inlierCount, 400);
}

TEST(Icp, AutomaticInliersEqualTheMedianBandOfTheCore) {
    std::mt19937 engine(7);
    std::gamma_distribution<double> spread(2.0, 0.01);
    const auto draws = [&](std::size_t n) {
        std::vector<double> v(n);
        for (auto& x : v) x = spread(engine);
        return v;
    };
    std::vector<double> ties(1001);
    for (std::size_t i = 0; i < ties.size(); ++i) ties[i] = double((i * 7) % 6);
    std::vector<double> mostlyZero(400, 0.0);
    mostlyZero[3] = 1.0;
    mostlyZero[100] = -0.0;
    std::vector<double> withNan = draws(50);
    withNan[10] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> withHuge = draws(64);
    withHuge[5] = DBL_MAX;
    withHuge[6] = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> cases = {
        {},
        {4.0},
        {1.0, 4.0},
        draws(999),
        draws(1000),
        ties,
        mostlyZero,
        withNan,
        withHuge,
        draws(2100000),  // above the size at which the selection runs in parallel
    };
    const int threads = TolvCore::numberOfThreads();
    for (const auto& squared : cases) {
        Eigen::VectorXd distances(static_cast<Eigen::Index>(squared.size()));
        for (std::size_t i = 0; i < squared.size(); ++i) distances[i] = std::sqrt(squared[i]);
        const auto expected =
            TolvCore::madInliers(distances, 3.5, nullptr, 2.220446049250313e-16, nullptr);
        for (const int t : {1, 4}) {
            TolvCore::setNumberOfThreads(t);
            EXPECT_EQ(Icp().automaticInliers(squared), expected) << squared.size() << " " << t;
        }
    }
    TolvCore::setNumberOfThreads(threads);
}

TEST(Icp, FixedCutOffDropsPairsAtExactlyTheLimit) {
    Eigen::MatrixXd target(3, 5);
    target << 0, 10, 0, 0, 10,  //
        0, 0, 10, 0, 10,        //
        0, 0, 0, 10, 10;
    Eigen::MatrixXd source = target;
    source.row(0).array() += 0.5;  // every pair at squared distance 0.25
    struct Case {
        double maxSqDistance;
        int inliers;
    };
    for (const Case c : {Case{0.25, 0}, Case{0.2500001, 5}, Case{0.0, 5}, Case{-1.0, 5}}) {
        Icp icp;
        icp.useAutomaticInliers = false;
        icp.maxSqDistance = c.maxSqDistance;
        icp.maxIterations = 1;
        icp.run(target, source, kNoNormals, kNoNormals);
        EXPECT_EQ(icp.inlierCount, c.inliers) << c.maxSqDistance;
        EXPECT_EQ(icp.error, c.inliers ? 0.25 : DBL_MAX) << c.maxSqDistance;
    }
}

// Source points without coordinates (NaN) match nothing in any iteration, the later ones
// included, which start from the previous match. They are never selected: a fixed cut-off
// aligns the rest as if they were not there, and the median band, for which they count as
// the farthest points, still recovers the motion.
TEST(Icp, SourcePointsWithoutCoordinatesAreNeverSelected) {
    const Eigen::MatrixXd target = surface(40);
    const Eigen::Matrix4d truth = motion(2.0, {1, 0, 1}, {0.01, 0.0, 0.005});
    const Eigen::MatrixXd clean = applied(truth, target);
    // Every 80th column of the source has no coordinates, the very first one included.
    const Eigen::Index missing = (clean.cols() + 78) / 79;
    Eigen::MatrixXd source(3, clean.cols() + missing);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Eigen::Index j = 0, c = 0; j < source.cols(); ++j)
        source.col(j) =
            j % 80 == 0 ? Eigen::Vector3d(nan, 0.0, 1.0) : Eigen::Vector3d(clean.col(c++));
    ASSERT_TRUE(source.rightCols<1>().allFinite());
    struct Case {
        const char* name;
        bool automatic;
        double maxSqDistance;
    };
    const int threads = TolvCore::numberOfThreads();
    for (const Case c : {Case{"median band", true, 0.0}, Case{"cut-off", false, 1e-2}}) {
        for (const int t : {1, 3}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << t << " threads");
            TolvCore::setNumberOfThreads(t);
            Icp with, without;
            for (Icp* icp : {&with, &without}) {
                icp->useAutomaticInliers = c.automatic;
                icp->maxSqDistance = c.maxSqDistance;
                icp->estimateScale = false;
            }
            with.run(target, source, kNoNormals, kNoNormals);
            without.run(target, clean, kNoNormals, kNoNormals);
            ASSERT_TRUE(with.transform.allFinite());
            EXPECT_LE(with.inlierCount, clean.cols());
            const Errors e =
                compare(Eigen::Matrix4d(with.transform) * truth, Eigen::Matrix4d::Identity());
            EXPECT_LT(e.degrees, 1e-6);
            EXPECT_LT(e.distance, 1e-8);
            if (!c.automatic) {
                EXPECT_EQ(with.inlierCount, without.inlierCount);
                EXPECT_TRUE(with.transform.isApprox(without.transform, 1e-12));
            }
        }
    }
    TolvCore::setNumberOfThreads(threads);
}

TEST(Icp, NormalTestByAngle) {
    const Eigen::MatrixXd points = surface(4);  // 16 points, source equals target
    Eigen::MatrixXf up(3, 16), mixed(3, 16);
    up.colwise() = Eigen::Vector3f(0, 0, 1);
    mixed = up;
    for (int j = 0; j < 5; ++j)
        mixed.col(j) = Eigen::Vector3f(1, 0, 0);  // perpendicular: dot product exactly 0
    for (int j = 5; j < 8; ++j) mixed.col(j) = Eigen::Vector3f(0, 0, -1);  // opposite
    mixed.col(8) = Eigen::Vector3f(0.6f, 0, 0.8f);                         // about 36.87 degrees
    struct Case {
        double angle;
        Eigen::MatrixXf sourceNormals;
        int inliers;
    };
    const Case cases[] = {
        {90.0, mixed, 8},                // strictly positive dot products only
        {179.0, mixed, 13},              // perpendicular pass, opposite fail
        {30.0, mixed, 7},                // the 36.87-degree normal fails
        {40.0, mixed, 8},                //
        {0.0, mixed, 16},                // test off
        {180.0, mixed, 16},              // test off
        {90.0, mixed.leftCols(15), 16},  // column count differs: test off
        {90.0, up, 16},
    };
    for (const auto& c : cases) {
        Icp icp;
        icp.maxNormalAngle = c.angle;
        icp.maxIterations = 1;
        icp.run(points, points, up, c.sourceNormals);
        EXPECT_EQ(icp.inlierCount, c.inliers) << c.angle << " " << c.sourceNormals.cols();
    }
}

TEST(Icp, InvalidInputsNeverReachAnEmptyTree) {
    const Eigen::MatrixXd good = surface(5);
    struct Case {
        const char* name;
        Eigen::MatrixXd target, source;
    };
    const Case cases[] = {
        {"empty target", Eigen::MatrixXd(3, 0), good},
        {"two target points", good.leftCols(2), good},
        {"two-row source", good, good.topRows(2)},
        {"empty source", good, Eigen::MatrixXd(3, 0)},
    };
    for (const auto& c : cases) {
        TolvTest::LogCapture log;
        Icp icp;
        icp.transform(0, 3) = 4.0;
        icp.run(c.target, c.source, kNoNormals, kNoNormals);
        EXPECT_TRUE(log.contains("Invalid input.")) << c.name;
        EXPECT_TRUE(icp.transform.isIdentity(0.0)) << c.name;
        EXPECT_EQ(icp.error, DBL_MAX) << c.name;
        EXPECT_EQ(icp.inlierCount, 0) << c.name;
    }
    TolvTest::LogCapture log;
    Icp icp;
    std::vector<double> d{1.0};
    std::vector<int> n{1};
    const TolvCore::NFPointCloud<double> empty(Eigen::MatrixXd(3, 0), 10);
    icp.findCorrespondences(empty, good, d, n);
    EXPECT_TRUE(d.empty() && n.empty());
    EXPECT_TRUE(log.contains("Invalid input."));

    // A transform of the wrong size is reported, never read beyond its storage.
    log.clear();
    const TolvCore::NFPointCloud<double> tree(good, 10);
    icp.transform = Eigen::MatrixXd::Identity(3, 3);
    icp.findCorrespondences(tree, good, d, n);
    EXPECT_TRUE(d.empty() && n.empty());
    EXPECT_TRUE(icp.filterByNormals({0, 1}, {0, 1}, Eigen::MatrixXf::Ones(3, 25),
                                    Eigen::MatrixXf::Ones(3, 25))
                    .empty());
    Eigen::MatrixXd points = good;
    icp.transformPoints(points);
    EXPECT_EQ(points, good);
    EXPECT_TRUE(log.contains("Invalid matrix."));
}

TEST(Icp, FindCorrespondencesMovesTheSourceAndMatchesBruteForce) {
    const Eigen::MatrixXd target = TolvTest::randomPoints<double>(3, 3000, 1);
    const Eigen::MatrixXd source = TolvTest::randomPoints<double>(3, 2000, 2, -1.2, 1.2);
    const TolvCore::NFPointCloud<double> tree(target, 10);
    Icp icp;
    icp.transform.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix();
    icp.transform.topRightCorner<3, 1>() << 0.1, 0.2, -0.3;
    std::vector<double> d;
    std::vector<int> n;
    icp.findCorrespondences(tree, source, d, n);
    ASSERT_EQ(d.size(), 2000u);
    Eigen::MatrixXd moved = source;
    icp.transformPoints(moved);
    for (int j = 0; j < 2000; ++j) {
        Eigen::Index best;
        const double brute =
            (target.colwise() - moved.col(j)).colwise().squaredNorm().minCoeff(&best);
        EXPECT_NEAR(d[j], brute, 1e-15) << j;
        EXPECT_NEAR((target.col(n[j]) - moved.col(j)).squaredNorm(), brute, 1e-15) << j;
    }
}

// The agreement at a cut-off is the mean of the squared distances, each capped at the
// cut-off's square (points without coordinates count as capped); the source is moved by the
// transform first. A run at that cut-off does not raise it, and no tree gives the cap.
TEST(Icp, TruncatedErrorCapsEachDistanceAndARunAtItsCutOffLowersIt) {
    const Eigen::MatrixXd target = surface(30);
    const Eigen::Matrix4d truth = motion(1.0, {0, 1, 1}, {0.01, -0.005, 0.005});
    Eigen::MatrixXd source = applied(truth, target);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (Eigen::Index j = 0; j < source.cols(); j += 50) source.col(j) << nan, 0.0, 0.0;
    for (Eigen::Index j = 25; j < source.cols(); j += 50) source.col(j) *= 4.0;  // far off
    const TolvCore::NFPointCloud<double> tree(target, 10);
    const double cap = 9e-4;

    Icp icp;
    icp.transform.topRightCorner<3, 1>() << 0.001, 0.0, -0.002;
    Eigen::MatrixXd moved = source;
    icp.transformPoints(moved);
    double sum = 0.0;
    for (Eigen::Index j = 0; j < moved.cols(); ++j) {
        const double d = (target.colwise() - moved.col(j)).colwise().squaredNorm().minCoeff();
        sum += d < cap ? d : cap;
    }
    const double start = icp.truncatedError(tree, source, cap);
    EXPECT_NEAR(start, sum / double(moved.cols()), 1e-15);

    Icp run;
    run.estimateScale = false;
    run.useAutomaticInliers = false;
    run.maxSqDistance = cap;
    run.run(target, moved, kNoNormals, kNoNormals);
    const double end = run.truncatedError(tree, moved, cap);
    EXPECT_LT(end, start);
    EXPECT_LE(end, 0.05 * cap);  // little more than the 4 % without coordinates or far off

    const TolvCore::NFPointCloud<double> empty(Eigen::MatrixXd(3, 0), 10);
    EXPECT_EQ(icp.truncatedError(empty, source, cap), cap);
    EXPECT_EQ(icp.truncatedError(tree, Eigen::MatrixXd(3, 0), cap), cap);
}

// A source of 2.2 million points is above every size at which a step of the iteration
// switches to its parallel path (the largest is 2^18 elements); the target is above the
// size at which the kd-tree is divided by the team. One and eight threads must agree to
// the bit: the transform, the error (the mean over the very inliers, summed in blocks) and
// the number of inliers. The second iteration starts each search from the first's match.
TEST(Icp, MillionsOfPointsGiveTheSameBitsOnOneAndEightThreads) {
    const Eigen::MatrixXd target = surface(190);
    const Eigen::MatrixXd source =
        applied(motion(2.0, {1, 2, 3}, {0.01, -0.005, 0.0}), surface(1484));
    ASSERT_GT(source.cols(), 2200000);
    const int threads = TolvCore::numberOfThreads();
    Icp runs[2];
    for (int r = 0; r < 2; ++r) {
        TolvCore::setNumberOfThreads(r == 0 ? 1 : 8);
        runs[r].estimateScale = false;
        runs[r].maxIterations = 2;
        runs[r].run(target, source, kNoNormals, kNoNormals);
    }
    TolvCore::setNumberOfThreads(threads);
    EXPECT_EQ(runs[1].transform, runs[0].transform);
    EXPECT_EQ(runs[1].error, runs[0].error);
    EXPECT_EQ(runs[1].inlierCount, runs[0].inlierCount);
    EXPECT_GT(runs[0].inlierCount, 1800000);
    EXPECT_FALSE(runs[0].transform.isIdentity(1e-4));
}

// Each iteration of a run is the plain one from the pose the run reached before it: every
// source point moved by that pose and paired with its nearest target point, the median band
// of those pairs, their absolute orientation composed onto the pose. Bit for bit, for a
// source in the order a scanner writes it and for the same points shuffled, over
// iterations whose selections differ, large enough for many summation blocks.
TEST(Icp, EachIterationIsThePlainIterationFromThePreviousPose) {
    const Eigen::MatrixXd target = surface(430);
    const Eigen::MatrixXd ordered = applied(motion(2.0, {1, 2, 3}, {0.02, -0.01, 0.005}),
                                            surface(450).leftCols(180000));
    std::vector<Eigen::Index> shuffle(static_cast<std::size_t>(ordered.cols()));
    for (std::size_t j = 0; j < shuffle.size(); ++j) shuffle[j] = Eigen::Index(j);
    std::shuffle(shuffle.begin(), shuffle.end(), std::mt19937(11));
    Eigen::MatrixXd shuffled(3, ordered.cols());
    for (Eigen::Index j = 0; j < ordered.cols(); ++j)
        shuffled.col(j) = ordered.col(shuffle[static_cast<std::size_t>(j)]);

    const TolvCore::NFPointCloud<double> tree(target, 24);
    const std::vector<const Eigen::MatrixXd*> sources = {&ordered, &shuffled};
    for (const Eigen::MatrixXd* source : sources) {
        Eigen::MatrixXd pose = Eigen::MatrixXd::Identity(4, 4);
        std::vector<int> counts;
        for (int iterations = 1; iterations <= 2; ++iterations) {
            Icp plain;
            plain.transform = pose;
            std::vector<double> sqDistances;
            std::vector<int> nearest;
            plain.findCorrespondences(tree, *source, sqDistances, nearest);
            const std::vector<int> inliers = plain.automaticInliers(sqDistances);
            Eigen::MatrixXd pairs(6, static_cast<Eigen::Index>(inliers.size()));
            for (Eigen::Index c = 0; c < pairs.cols(); ++c) {
                const Eigen::Index j = inliers[static_cast<std::size_t>(c)];
                pairs.col(c).head<3>() = target.col(nearest[static_cast<std::size_t>(j)]);
                for (int r = 0; r < 3; ++r)
                    pairs(3 + r, c) = pose(r, 0) * (*source)(0, j) +
                                      pose(r, 1) * (*source)(1, j) +
                                      pose(r, 2) * (*source)(2, j) + pose(r, 3);
            }
            TolvCore::AbsoluteOrientation orientation(false);
            orientation.compute(pairs);
            const Eigen::MatrixXd expected = orientation.transform * pose;

            Icp run;
            run.estimateScale = false;
            run.epsilon = -1.0;
            run.maxIterations = iterations;
            run.run(target, *source, kNoNormals, kNoNormals);
            EXPECT_EQ(run.transform, expected) << iterations;
            EXPECT_EQ(run.inlierCount, int(inliers.size())) << iterations;
            double sum = 0.0;
            for (const int j : inliers) sum += sqDistances[static_cast<std::size_t>(j)];
            EXPECT_NEAR(run.error, sum / double(inliers.size()), 1e-12 * run.error);
            counts.push_back(run.inlierCount);
            pose = expected;
        }
        EXPECT_GT(counts[0], 150000);
        EXPECT_NE(counts[1], counts[0]);
    }
}

TEST(Icp, ScaleMultipliesAcrossRuns) {
    const Eigen::MatrixXd target = surface(30);
    const Eigen::MatrixXd source =
        applied(motion(2.0, {1, 1, 1}, {0.01, 0.02, 0.0}), target) * 1.05;
    Icp icp;
    icp.run(target, source, kNoNormals, kNoNormals);
    const double first = icp.scale;
    EXPECT_NE(first, 1.0);
    icp.run(target, source, kNoNormals, kNoNormals);
    EXPECT_NEAR(icp.scale, first * first, 1e-12);
}

// The Stanford bunny scans: bun000 is the reference frame; bun.conf places bun045 by
// world = R(q)^T p + t.
TEST(Icp, RealScanPairFromFiveDegreesAndFiveMillimetres) {
    const std::string folder = TolvTest::sharedDataDir() + "/stanford-bunny/";
    const Eigen::MatrixXd target = TolvTest::readAsciiPlyVertices(folder + "bun000.ply");
    const Eigen::MatrixXd raw = TolvTest::readAsciiPlyVertices(folder + "bun045.ply");
    if (target.cols() == 0 || raw.cols() == 0)
        GTEST_SKIP() << "Stanford bunny scans not found in " << folder;

    const Eigen::Quaterniond q(0.955586, 0.00548449, -0.294635, -0.0038555);  // w, x, y, z
    Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
    truth.topLeftCorner<3, 3>() = q.normalized().toRotationMatrix().transpose();
    truth.topRightCorner<3, 1>() << -0.0520211, -0.000383981, -0.0109223;
    const Eigen::Matrix4d start =
        motion(5.0, {1, 2, -1}, Eigen::Vector3d(3, -4, 0).normalized() * 0.005);
    const Eigen::MatrixXd source = applied(start * truth, raw);

    Icp icp;
    icp.estimateScale = false;
    icp.run(target, source, kNoNormals, kNoNormals);
    const Eigen::Matrix4d estimate = Eigen::Matrix4d(icp.transform) * start * truth;
    const Errors e = compare(estimate, truth);
    EXPECT_LT(e.degrees, 0.25);
    EXPECT_LT(e.distance, 0.0005);
    RecordProperty("rotation_error_degrees", std::to_string(e.degrees));
    RecordProperty("translation_error_mm", std::to_string(e.distance * 1000.0));
}

// Two runs give the very same bits, also on another thread count.
TEST(Icp, RunsRepeatBitForBit) {
    // Large enough for the parallel paths and several summation blocks.
    const Eigen::MatrixXd target = surface(150);
    const Eigen::MatrixXd source = applied(motion(3.0, {0, 1, 1}, {0.02, 0, 0.01}), target);
    const int threads = TolvCore::numberOfThreads();
    for (const int subset : {0, 500}) {
        Icp runs[3];
        for (int r = 0; r < 3; ++r) {
            TolvCore::setNumberOfThreads(r == 2 ? 3 : 1);
            runs[r].maxCorrespondences = subset;
            runs[r].estimateScale = false;
            runs[r].maxIterations = 15;
            runs[r].run(target, source, kNoNormals, kNoNormals);
        }
        TolvCore::setNumberOfThreads(threads);
        for (int r = 1; r < 3; ++r) {
            EXPECT_EQ(runs[r].transform, runs[0].transform) << subset << " " << r;
            EXPECT_EQ(runs[r].error, runs[0].error) << subset << " " << r;
            EXPECT_EQ(runs[r].inlierCount, runs[0].inlierCount) << subset << " " << r;
        }
        EXPECT_FALSE(runs[0].transform.isIdentity(1e-6));
    }
}

}  // namespace
