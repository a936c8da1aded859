#include "tolvcore/math/icp.h"
#include "tolvcore/threads/threading.h"

#include "registrationtestutils.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

// What a run reports: the error over the whole selection, the identity after a late loss
// of pairs, and the same bits on any thread count above the sizes from which the loops
// are shared by a team.
namespace {

using TolvCore::Icp;

const Eigen::MatrixXf kNoNormals;

using TolvTest::applied;
using TolvTest::motion;
using TolvTest::surface;

// The mean, over every source point, of the squared distance to its nearest target point.
double meanNearestSquaredDistance(const Eigen::MatrixXd& target, const Eigen::MatrixXd& source) {
    double sum = 0.0;
    for (Eigen::Index j = 0; j < source.cols(); ++j)
        sum += (target.colwise() - source.col(j)).colwise().squaredNorm().minCoeff();
    return sum / double(source.cols());
}

// `error` is measured before the last increment, over every selected pair, not over the
// random subset that fed the solver.
TEST(IcpResults, ErrorIsTheMeanOverTheWholeSelection) {
    const Eigen::MatrixXd target = surface(40);
    const Eigen::MatrixXd source =
        applied(motion(4.0, {1, 0, 1}, {0.03, -0.02, 0.01}), surface(30));
    for (const int subset : {0, 25}) {
        Icp icp;
        icp.useAutomaticInliers = false;  // every pair is selected
        icp.maxSqDistance = 0.0;
        icp.maxCorrespondences = subset;
        icp.estimateScale = false;
        icp.maxIterations = 1;
        icp.run(target, source, kNoNormals, kNoNormals);
        EXPECT_EQ(icp.inlierCount, int(source.cols())) << subset;
        const double expected = meanNearestSquaredDistance(target, source);
        EXPECT_NEAR(icp.error, expected, 1e-12 * expected) << subset;
        EXPECT_FALSE(icp.transform.isIdentity(1e-6));
    }
}

// A run whose pairs fall below three in a later iteration ends with the identity, the
// largest error and no inliers, not with the transform reached before.
TEST(IcpResults, LateLossOfPairsGivesTheIdentity) {
    // A square in the xy plane with upward normals, and the same square tilted by 80
    // degrees about x with its normals left upward: the first iteration pairs every point
    // (the normals agree) and turns the source back by 80 degrees, which turns its
    // normals 80 degrees away from the target's, beyond the 70 degrees allowed.
    Eigen::MatrixXd target(3, 4);
    target << 1, 1, -1, -1, 1, -1, 1, -1, 0, 0, 0, 0;
    const Eigen::MatrixXd source = applied(motion(80.0, {1, 0, 0}, {0, 0, 0}), target);
    Eigen::MatrixXf normals = Eigen::MatrixXf::Zero(3, 4);
    normals.row(2).setOnes();
    Icp icp;
    icp.useAutomaticInliers = false;
    icp.maxSqDistance = 0.0;
    icp.estimateScale = false;
    icp.maxNormalAngle = 70.0;
    icp.maxIterations = 10;
    icp.run(target, source, normals, normals);
    EXPECT_TRUE(icp.transform.isIdentity(0.0)) << icp.transform;
    EXPECT_EQ(icp.error, DBL_MAX);
    EXPECT_EQ(icp.inlierCount, 0);

    // With one iteration only, the turn it found stays: the loss came later.
    icp.maxIterations = 1;
    icp.run(target, source, normals, normals);
    EXPECT_FALSE(icp.transform.isIdentity(1e-3));
    EXPECT_EQ(icp.inlierCount, 4);
}

// The same bits on one thread and on four, with a source large enough for every parallel
// loop of a run: the nearest-neighbour search, the per-pair loops and the inlier
// selection (above two million distances).
TEST(IcpResults, RunsRepeatBitForBitAboveTheParallelThresholds) {
    const Eigen::MatrixXd target = surface(120);
    const Eigen::MatrixXd source =
        applied(motion(2.0, {0, 1, 1}, {0.01, 0, 0.005}), surface(1450));  // 2,102,500 points
    ASSERT_GT(source.cols(), Eigen::Index(1) << 21);
    const int threads = TolvCore::numberOfThreads();
    Icp runs[2];
    for (int r = 0; r < 2; ++r) {
        TolvCore::setNumberOfThreads(r == 0 ? 1 : 4);
        runs[r].maxCorrespondences = 20000;
        runs[r].estimateScale = false;
        runs[r].maxIterations = 2;
        runs[r].run(target, source, kNoNormals, kNoNormals);
    }
    TolvCore::setNumberOfThreads(threads);
    EXPECT_EQ(runs[1].transform, runs[0].transform);
    EXPECT_EQ(runs[1].error, runs[0].error);
    EXPECT_EQ(runs[1].inlierCount, runs[0].inlierCount);
    EXPECT_GT(runs[0].inlierCount, 1 << 20);
    EXPECT_FALSE(runs[0].transform.isIdentity(1e-6));
}

}  // namespace
