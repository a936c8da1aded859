#include "tolvcore/sba/icpbundleoptimizer.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/sba/sparselm.h"
#include "tolvcore/threads/cancelexception.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"
#include "tests/tolvcore/registrationtestutils.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using TolvSBA::ICPBundleOptimizer;
using TolvTest::LogCapture;
using TolvTest::sharedDataDir;

class CountingProgress : public TolvCore::ProgressBar {
public:
    void start(const char*, bool, bool) override {}
    void finish() override {}
    void resetTicks(unsigned, const char*) override { ++resets; }
    void resetGlobalTicks(unsigned, const char*) override {}
    void update(const char*) override { ++updates; }
    void updateGlobal(const char*) override {}
    int resets = 0, updates = 0;
};

Eigen::MatrixXd poseOf(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) {
    Eigen::MatrixXd p = Eigen::MatrixXd::Identity(4, 4);
    p.topLeftCorner<3, 3>() = r;
    p.block<3, 1>(0, 3) = t;
    return p;
}

Eigen::Matrix3d axisAngle(double degrees, const Eigen::Vector3d& axis) {
    return Eigen::AngleAxisd(degrees * M_PI / 180, axis.normalized()).toRotationMatrix();
}

double rotationErrorDegrees(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    const Eigen::Matrix3d d = a.topLeftCorner<3, 3>().transpose() * b.topLeftCorner<3, 3>();
    return Eigen::AngleAxisd(d).angle() * 180 / M_PI;
}

double translationError(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    return (a.block<3, 1>(0, 3) - b.block<3, 1>(0, 3)).norm();
}

// Three draws in a fixed order, z first. The order in which a call's arguments are evaluated
// is unspecified and compilers differ, so a vector built from three draws in one expression
// would give each compiler another scene; the scenes here are the ones the limits were set
// with.
Eigen::Vector3d drawVector(std::uniform_real_distribution<double>& u, std::mt19937& rng) {
    const double z = u(rng);
    const double y = u(rng);
    const double x = u(rng);
    return Eigen::Vector3d(x, y, z);
}

// A bumpy surface sampled on a grid: rich enough in shape to fix all six degrees of
// freedom of a rigid pose under point-to-point matching.
Eigen::MatrixXd bumpySurface(int side, double extent) {
    Eigen::MatrixXd p(3, side * side);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double x = extent * (2.0 * i / (side - 1) - 1),
                         y = extent * (2.0 * j / (side - 1) - 1);
            p.col(i * side + j) << x, y,
                0.25 * std::sin(3 * x) * std::cos(2 * y) + 0.15 * x * x - 0.1 * x * y;
        }
    return p;
}

// Views of one surface: every view sees the same world points (so the true poses give
// zero residuals), stored in its own coordinates under the true pose.
struct Scene {
    std::vector<Eigen::MatrixXd> points, truth, poses;
    std::vector<Eigen::MatrixXf> normals;
    Eigen::MatrixXi neighbours;
};

Scene syntheticScene(int views, int side, unsigned seed) {
    Scene s;
    const Eigen::MatrixXd world = bumpySurface(side, 1.0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int v = 0; v < views; ++v) {
        Eigen::MatrixXd pose = Eigen::MatrixXd::Identity(4, 4);
        if (v > 0) {
            const Eigen::Vector3d t = drawVector(u, rng);
            const Eigen::Vector3d axis = drawVector(u, rng);
            const double degrees = 20 * u(rng);
            pose = poseOf(axisAngle(degrees, axis), t);
        }
        const Eigen::Matrix3d r = pose.topLeftCorner<3, 3>();
        const Eigen::Vector3d t = pose.block<3, 1>(0, 3);
        Eigen::MatrixXd local = r.transpose() * (world.colwise() - t);
        s.points.push_back(local);
        s.truth.push_back(pose);
    }
    s.poses = s.truth;
    // Every view but view 0 is matched against the one before it and view 0.
    s.neighbours = Eigen::MatrixXi::Zero(views, views);
    for (int v = 1; v < views; ++v) {
        s.neighbours(v, v - 1) = 1;
        s.neighbours(v, 0) = 1;
    }
    return s;
}

void perturb(Scene& s, double degrees, double distance, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    for (size_t v = 1; v < s.poses.size(); ++v) {
        const Eigen::Vector3d axis = drawVector(u, rng);
        const Eigen::Vector3d dir = drawVector(u, rng).normalized();
        s.poses[v].topLeftCorner<3, 3>() =
            s.truth[v].topLeftCorner<3, 3>() * axisAngle(degrees, axis);
        s.poses[v].block<3, 1>(0, 3) += distance * dir;
    }
}

// ---------------------------------------------------------------------------------------
// Damping and settings of the base.

TEST(LMOptimizerBase, DampingFollowsTheGrowthAndShrinkRulesWithTheirCaps) {
    TolvSBA::LMOptimizerBase b;
    EXPECT_EQ(b.lambda, 0);
    EXPECT_EQ(b.nu, 2);
    // k rejections from lambda0 and nu 2 give lambda0 * 2^(k(k+1)/2).
    b.lambda = 3.0;
    for (int k = 1; k <= 6; ++k) {
        b.increaseLambda();
        EXPECT_DOUBLE_EQ(b.lambda, 3.0 * std::pow(2.0, k * (k + 1) / 2)) << k;
        EXPECT_DOUBLE_EQ(b.nu, std::pow(2.0, k + 1));
    }
    // An accepted step resets nu and scales lambda by 0.1 rho.
    b.decreaseLambda(0.5);
    EXPECT_EQ(b.nu, 2);
    EXPECT_DOUBLE_EQ(b.lambda, 3.0 * std::pow(2.0, 21) * 0.05);
    // Floor and cap.
    b.decreaseLambda(1e-30);
    EXPECT_EQ(b.lambda, 1e-12);
    b.lambda = 1e127;
    b.nu = 64;
    b.increaseLambda();
    EXPECT_EQ(b.lambda, 1e128);
    b.increaseLambda();
    EXPECT_EQ(b.lambda, 1e128);
    // Zero damping never grows: the saturation rule of the loop fires on it.
    b.lambda = 0;
    b.increaseLambda();
    EXPECT_EQ(b.lambda, 0);
}

TEST(LMOptimizerBase, SettersRejectInvalidValues) {
    TolvSBA::LMOptimizerBase b;
    LogCapture log;
    b.setIterations(0, 3);
    EXPECT_TRUE(log.contains("Invalid iterations on LMOptimizer"));
    EXPECT_EQ(b.maxIterations, 50);
    EXPECT_EQ(b.minIterations, 10);
    b.setIterations(7, 1);
    EXPECT_EQ(b.maxIterations, 7);
    EXPECT_EQ(b.minIterations, 1);
    b.setThresholds(1e-3, -1, 1e-5);
    EXPECT_TRUE(log.contains("Thresholds must be positive"));
    EXPECT_EQ(b.gradientThreshold, 1e-3);
    EXPECT_EQ(b.absoluteThreshold, 1e-8);
    EXPECT_EQ(b.relativeThreshold, 1e-5);
}

// ---------------------------------------------------------------------------------------
// Conversions and construction.

TEST(ICPBundleOptimizer, PoseParameterConversionsAreInverseInEveryBranch) {
    // Rotations that reach each branch of the quaternion extraction: positive trace,
    // then R00, R11 and R22 the largest diagonal entry.
    const Eigen::Matrix3d rotations[] = {axisAngle(30, {1, 2, 3}), axisAngle(170, {1, 0.1, 0.2}),
                                         axisAngle(170, {0.1, 1, 0.2}),
                                         axisAngle(170, {0.1, 0.2, 1}), axisAngle(180, {0, 0, 1})};
    std::vector<Eigen::MatrixXd> pts{Eigen::MatrixXd::Random(3, 10)};
    std::vector<Eigen::MatrixXd> poses{Eigen::MatrixXd::Identity(4, 4)};
    Eigen::MatrixXi nb = Eigen::MatrixXi::Zero(1, 1);
    for (int mode : {0, 1}) {
        ICPBundleOptimizer o(mode, &pts, nullptr, &poses, &nb, 0.1, 180, 0, nullptr);
        for (const auto& r : rotations) {
            const Eigen::MatrixXd pose = poseOf(r, {0.5, -1, 2});
            const Eigen::VectorXd p = ICPBundleOptimizer::rtToParameters(pose);
            EXPECT_NEAR(p.head<4>().norm(), 1, 1e-12);
            EXPECT_TRUE(o.quaternionToRotation(p).isApprox(pose, 1e-12)) << mode;
            // The parameters' rotation is the transpose of the usual quaternion matrix.
            const Eigen::Quaterniond q(p[3], p[0], p[1], p[2]);
            EXPECT_TRUE(q.toRotationMatrix().transpose().isApprox(r, 1e-12));
        }
        // Mode 0 keeps the scale of a quaternion that is not of unit length.
        Eigen::VectorXd p(7);
        p << 0, 0, 0, 2, 0, 0, 0;
        EXPECT_NEAR(o.quaternionToRotation(p)(0, 0), mode > 0 ? 1.0 : 4.0, 1e-15);
    }
    LogCapture log;
    EXPECT_TRUE(ICPBundleOptimizer::rtToParameters(Eigen::MatrixXd::Identity(3, 3))
                    .isApprox((Eigen::VectorXd(7) << 0, 0, 0, 1, 0, 0, 0).finished()));
    EXPECT_TRUE(log.contains("Invalid RT Matrix"));
}

TEST(ICPBundleOptimizer, LayoutOfPairsBlocksAndRows) {
    Scene s = syntheticScene(4, 6, 1);  // 36 points per view
    s.neighbours.setZero();
    s.neighbours(1, 0) = 1;
    s.neighbours(1, 3) = 2;
    s.neighbours(3, 1) = 1;
    s.neighbours(2, 2) = 1;  // the diagonal is ignored
    for (int maxMatches : {0, 6, 7, 36, 100}) {
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0.5, 30, maxMatches,
                             nullptr);
        ASSERT_TRUE(o.ready);
        const int expectedMax = maxMatches < 7 ? 2147483647 : maxMatches;
        EXPECT_EQ(o.maxMatches, expectedMax);
        EXPECT_EQ(o.correspondenceCount, 3 * 36);
        EXPECT_EQ(o.residualRows, 3 * std::min(36, expectedMax));
        EXPECT_EQ(o.blockIndex, (std::vector<std::int16_t>{-1, 0, -1, 1}));
        // Blocks (1,0), (1,3), (3,1), each in column order.
        EXPECT_EQ(o.correspondences[36].sourceView, 1);
        EXPECT_EQ(o.correspondences[36].targetView, 3);
        EXPECT_EQ(o.correspondences[40].sourcePoint, 4);
        EXPECT_EQ(o.correspondences[72].sourceView, 3);
        EXPECT_EQ(o.normalCosThreshold, -1);  // no normals given
    }
}

TEST(ICPBundleOptimizer, InconsistentInputLeavesItNotReady) {
    Scene s = syntheticScene(3, 5, 2);
    LogCapture log;
    {
        std::vector<Eigen::MatrixXd> twoPoses(s.poses.begin(), s.poses.begin() + 2);
        ICPBundleOptimizer o(1, &s.points, nullptr, &twoPoses, &s.neighbours, 0, 30, 0, nullptr);
        EXPECT_FALSE(o.ready);
        EXPECT_FALSE(TolvSBA::SparseLM(&o));
    }
    {
        Scene bad = s;
        bad.points[1].resize(3, 0);
        ICPBundleOptimizer o(1, &bad.points, nullptr, &bad.poses, &bad.neighbours, 0, 30, 0,
                             nullptr);
        EXPECT_FALSE(o.ready);
    }
    {
        Scene bad = s;
        bad.poses[2] = Eigen::MatrixXd::Identity(3, 4);
        ICPBundleOptimizer o(1, &bad.points, nullptr, &bad.poses, &bad.neighbours, 0, 30, 0,
                             nullptr);
        EXPECT_FALSE(o.ready);
    }
    {
        Eigen::MatrixXi nb = Eigen::MatrixXi::Ones(2, 3);
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &nb, 0, 30, 0, nullptr);
        EXPECT_FALSE(o.ready);
        EXPECT_FALSE(TolvSBA::SparseLM(&o));
        EXPECT_EQ(o.stopReason, 0);
    }
    EXPECT_TRUE(log.contains("Invalid views parameters or points vector length"));
    EXPECT_TRUE(log.contains("Invalid point vector"));
    EXPECT_TRUE(log.contains("Invalid RT Matrices"));
    EXPECT_TRUE(log.contains("Invalid neighbors matrix size"));
    EXPECT_EQ(s.poses, syntheticScene(3, 5, 2).poses);
}

// ---------------------------------------------------------------------------------------
// Residuals and the rows of the Jacobian.

TEST(ICPBundleOptimizer, ThresholdAndInlierRulesOfTheResiduals) {
    // Two views of two points; view 1 sits 1 above view 0.
    std::vector<Eigen::MatrixXd> pts(2, Eigen::MatrixXd(3, 2));
    pts[0] << 0, 10, 0, 0, 0, 0;
    pts[1] << 0, 10, 0, 0, 0, 0;
    std::vector<Eigen::MatrixXd> poses{Eigen::MatrixXd::Identity(4, 4),
                                       poseOf(Eigen::Matrix3d::Identity(), {0, 0, 1})};
    Eigen::MatrixXi nb(2, 2);
    nb << 0, 0, 1, 0;
    {
        // A distance equal to the threshold survives.
        ICPBundleOptimizer o(1, &pts, nullptr, &poses, &nb, 1.0, 180, 0, nullptr);
        Eigen::VectorXd r(o.correspondenceCount);
        EXPECT_DOUBLE_EQ(o.computeResiduals(r, true), 1.0);
        EXPECT_EQ(r, Eigen::Vector2d(1, 1));
    }
    {
        // A greater one is dropped and counts as the threshold in the error.
        ICPBundleOptimizer o(1, &pts, nullptr, &poses, &nb, 0.5, 180, 0, nullptr);
        Eigen::VectorXd r(o.correspondenceCount);
        EXPECT_DOUBLE_EQ(o.computeResiduals(r, true), 0.5);
        EXPECT_EQ(r, Eigen::Vector2d(0, 0));
        EXPECT_EQ(o.correspondences[0].targetPoint, -1);
    }
    {
        // Automatic inliers: a block of two can never keep four inliers, so it is kept.
        ICPBundleOptimizer o(1, &pts, nullptr, &poses, &nb, 0, 180, 0, nullptr);
        Eigen::VectorXd r(o.correspondenceCount);
        EXPECT_DOUBLE_EQ(o.computeResiduals(r, true), 1.0);
        // Without search and without a target every residual is 0 and the error NaN.
        for (auto& c : o.correspondences) c.targetPoint = -1;
        EXPECT_TRUE(std::isnan(o.computeResiduals(r, false)));
    }
    {
        // Normals facing away from each other are rejected by a 30 degree test; the
        // test is off for 180 degrees and for normals of the wrong size.
        std::vector<Eigen::MatrixXf> normals(2, Eigen::MatrixXf::Zero(3, 2));
        normals[0].row(2).setOnes();
        normals[1].row(2).setConstant(-1);
        ICPBundleOptimizer o(1, &pts, &normals, &poses, &nb, 2.0, 30, 0, nullptr);
        Eigen::VectorXd r(o.correspondenceCount);
        EXPECT_DOUBLE_EQ(o.computeResiduals(r, true), 2.0);
        ICPBundleOptimizer off(1, &pts, &normals, &poses, &nb, 2.0, 180, 0, nullptr);
        EXPECT_EQ(off.normalCosThreshold, -1);
        EXPECT_DOUBLE_EQ(off.computeResiduals(r, true), 1.0);
        normals[1].resize(3, 1);
        ICPBundleOptimizer wrongSize(1, &pts, &normals, &poses, &nb, 2.0, 30, 0, nullptr);
        EXPECT_EQ(wrongSize.normalCosThreshold, -1);
    }
}

// The normal test: its cosine is compared in double precision, and 180 degrees or more
// switches it off rather than wrapping round.
TEST(ICPBundleOptimizer, NormalAngleLimitsAndTheExactBoundary) {
    std::vector<Eigen::MatrixXd> pts(2, Eigen::MatrixXd(3, 2));
    pts[0] << 0, 10, 0, 0, 0, 0;
    pts[1] << 0, 10, 0, 0, 0, 0;
    std::vector<Eigen::MatrixXd> poses{Eigen::MatrixXd::Identity(4, 4),
                                       poseOf(Eigen::Matrix3d::Identity(), {0, 0, 1})};
    Eigen::MatrixXi nb(2, 2);
    nb << 0, 0, 1, 0;
    // View 1's normals lean 60 degrees from view 0's; their float dot product is 0.5
    // exactly, while cos(60 degrees) in double is a little above it.
    std::vector<Eigen::MatrixXf> normals(2, Eigen::MatrixXf::Zero(3, 2));
    normals[0].row(2).setOnes();
    normals[1].row(0).setConstant(float(std::sqrt(3.0) / 2));
    normals[1].row(2).setConstant(0.5f);
    ASSERT_EQ(normals[0].col(0).dot(normals[1].col(0)), 0.5f);
    // Opposite normals for the limits of the angle.
    std::vector<Eigen::MatrixXf> opposite(2, Eigen::MatrixXf::Zero(3, 2));
    opposite[0].row(2).setOnes();
    opposite[1].row(2).setConstant(-1);

    struct Case {
        double degrees;
        bool oppositeNormals;
        bool testOn;
        double error;  // 1 when both pairs are kept, the threshold 2 when both are dropped
    } cases[] = {
        {60, false, true, 2.0},   {61, false, true, 1.0},  {179, true, true, 2.0},
        {180, true, false, 1.0},  {190, true, false, 1.0}, {360, true, false, 1.0},
        {1000, true, false, 1.0},
    };
    for (const Case& c : cases) {
        const auto& n = c.oppositeNormals ? opposite : normals;
        ICPBundleOptimizer o(1, &pts, &n, &poses, &nb, 2.0, c.degrees, 0, nullptr);
        ASSERT_TRUE(o.ready);
        EXPECT_EQ(o.normalCosThreshold > -1, c.testOn) << c.degrees;
        Eigen::VectorXd r(o.correspondenceCount);
        EXPECT_DOUBLE_EQ(o.computeResiduals(r, true), c.error) << c.degrees;
    }
}

TEST(ICPBundleOptimizer, RowSelectionOfAnOptimizerThatIsNotReadyDoesNothing) {
    Scene s = syntheticScene(2, 5, 4);
    ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0.1, 180, 0, nullptr);
    ASSERT_TRUE(o.ready);
    // Not ready (as a failed setup leaves it): the row table is not touched.
    o.ready = false;
    o.rowIndex.assign(o.rowIndex.size(), -7);
    const std::vector<std::int64_t> before = o.rowIndex;
    o.selectJacobianRows();
    EXPECT_EQ(o.rowIndex, before);
}

TEST(ICPBundleOptimizer, AutomaticInliersDropFarCorrespondences) {
    Scene s = syntheticScene(2, 10, 3);
    s.neighbours << 0, 0, 1, 0;
    s.points[1](2, 7) += 5;  // one point far off the surface
    ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0, 180, 0, nullptr);
    Eigen::VectorXd r(o.correspondenceCount);
    EXPECT_NEAR(o.computeResiduals(r, true), 0, 1e-12);
    EXPECT_EQ(o.correspondences[7].targetPoint, -1);
    EXPECT_EQ(o.correspondences[8].targetPoint, 8);
}

TEST(ICPBundleOptimizer, JacobianRowsAreChosenRepeatably) {
    Scene s = syntheticScene(2, 10, 4);  // 100 points per view
    s.neighbours << 0, 0, 1, 0;
    // Half of view 1's points far away: they have no target within the threshold.
    s.points[1].rightCols(50).array() += 100;
    std::vector<std::int64_t> first;
    for (int run = 0; run < 2; ++run) {
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0.1, 180, 60, nullptr);
        Eigen::VectorXd r(o.correspondenceCount);
        o.computeResiduals(r, true);
        o.selectJacobianRows();
        // All 50 matched correspondences are among the 60 rows, plus the first 10 others.
        std::vector<std::int64_t> rows = o.rowIndex;
        std::sort(rows.begin(), rows.end());
        for (int i = 0; i < 60; ++i) EXPECT_EQ(rows[i], i);
        if (run == 0)
            first = o.rowIndex;
        else
            EXPECT_EQ(o.rowIndex, first);
    }
    // Without a cap the rows take the correspondences in order.
    ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0.1, 180, 100, nullptr);
    o.selectJacobianRows();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(o.rowIndex[i], i);
}

// The analytic Jacobian (with its finite-difference point derivatives) against central
// differences of the residuals with the correspondences held, for source and target
// blocks of free views, in the modes that normalise the quaternion.
TEST(ICPBundleOptimizer, JacobianMatchesCentralDifferences) {
    Scene s = syntheticScene(3, 12, 5);
    perturb(s, 3, 0.05, 6);
    s.neighbours << 0, 0, 0, 1, 0, 1, 1, 1, 0;  // view 1 -> 0, 2; view 2 -> 0, 1
    for (int mode : {1, 0}) {
        ICPBundleOptimizer o(mode, &s.points, nullptr, &s.poses, &s.neighbours, 0.3, 180, 0,
                             nullptr);
        o.verbose = false;
        ASSERT_TRUE(o.ready);
        Eigen::VectorXd r(o.correspondenceCount), plus = r, minus = r;
        o.computeResiduals(r, true);
        o.selectJacobianRows();
        ICPBundleOptimizer::Jacobian j;
        o.buildJacobian(j);
        ASSERT_EQ(j.cols(), 14);
        const Eigen::MatrixXd dense(j);
        const double h = 1e-6;
        int checked = 0;
        for (int col = 0; col < 14; ++col) {
            Eigen::VectorXd step = Eigen::VectorXd::Zero(14);
            step[col] = h;
            o.saveParameters();
            o.updateParameters(step);
            o.computeResiduals(plus, false);
            o.restoreParameters();
            o.saveParameters();
            o.updateParameters(-step);
            o.computeResiduals(minus, false);
            o.restoreParameters();
            for (std::int64_t row = 0; row < o.residualRows; ++row) {
                const std::int64_t c = o.rowIndex[row];
                if (o.correspondences[c].targetPoint < 0 || r[c] < 1e-3) continue;
                // In mode 0 the quaternion is not renormalised, so the residual moves with
                // the scale of R(q) while the Jacobian is that of the rotation alone: only
                // the translation columns agree there.
                if (mode == 0 && col % 7 < 4) continue;
                const double numeric = (plus[c] - minus[c]) / (2 * h);
                EXPECT_NEAR(dense(row, col), numeric, 1e-4 + 1e-4 * std::abs(numeric))
                    << "mode " << mode << " row " << row << " col " << col;
                ++checked;
            }
        }
        EXPECT_GT(checked, 500);
    }
}

// The search along each source view's curve finds, for every correspondence, the point and
// distance a plain nearest-neighbour query finds, ties included (view 2 holds every point of
// view 0 twice), with and without a distance threshold and normal test; and the run gives the
// same bits on one thread and on eight.
TEST(ICPBundleOptimizer, CurveSearchMatchesThePlainQueryAndRepeatsOnAnyThreadCount) {
    Scene s = syntheticScene(3, 70, 60);  // 4900 points a view: several search chunks
    s.points[2].conservativeResize(3, 2 * s.points[0].cols());
    const Eigen::Index n = s.points[0].cols();
    s.points[2].leftCols(n) = s.points[0];
    s.points[2].rightCols(n) = s.points[0];
    s.truth[2] = s.truth[0];
    s.poses[2] = s.truth[0];
    s.neighbours.setZero();
    s.neighbours(1, 0) = s.neighbours(1, 2) = s.neighbours(0, 2) = s.neighbours(2, 1) = 1;
    perturb(s, 1.5, 0.02, 61);
    std::mt19937 rng(62);
    std::normal_distribution<float> tilt(0.0f, 0.3f);
    for (const auto& view : s.points) {
        Eigen::MatrixXf normals(3, view.cols());
        for (Eigen::Index i = 0; i < view.cols(); ++i)
            normals.col(i) = Eigen::Vector3f(tilt(rng), tilt(rng), 1.0f).normalized();
        s.normals.push_back(normals);
    }

    struct Case {
        double threshold, normalAngle;
    };
    const int threads = TolvCore::numberOfThreads();
    for (const Case& k : {Case{0, 180}, Case{0.03, 180}, Case{0.03, 20}}) {
        SCOPED_TRACE(k.threshold);
        SCOPED_TRACE(k.normalAngle);
        // Twice in a row: the second search starts from the first one's matches.
        Scene a = s;
        ICPBundleOptimizer o(1, &a.points, &a.normals, &a.poses, &a.neighbours, k.threshold,
                             k.normalAngle, 0, nullptr);
        ASSERT_TRUE(o.ready);
        Eigen::VectorXd r;
        for (int pass = 0; pass < 2; ++pass) {
            o.computeResiduals(r, true);
            int ties = 0;
            std::vector<double> d(1);
            std::vector<std::int64_t> idx(1);
            for (std::int64_t i = 0; i < o.correspondenceCount; ++i) {
                const auto& c = o.correspondences[std::size_t(i)];
                std::int64_t expected = -1;
                const double distance =
                    o.findCorrespondence(c.sourceView, c.sourcePoint, c.targetView, expected, d, idx);
                if (c.targetPoint == -1) {
                    EXPECT_EQ(r[i], 0);
                    continue;
                }
                ASSERT_EQ(c.targetPoint, expected) << i;
                ASSERT_EQ(r[i], distance) << i;
                ties += c.targetView == 2;
            }
            EXPECT_GT(ties, 1000);
            o.updateParameters(Eigen::VectorXd::Constant(7 * 3, 1e-4));
        }

        std::vector<std::vector<Eigen::MatrixXd>> results;
        for (int t : {1, 8}) {
            TolvCore::setNumberOfThreads(t);
            Scene b = s;
            ICPBundleOptimizer q(1, &b.points, &b.normals, &b.poses, &b.neighbours, k.threshold,
                                 k.normalAngle, 0, nullptr);
            q.verbose = false;
            q.setIterations(8, 1);
            EXPECT_TRUE(TolvSBA::SparseLM(&q));
            results.push_back(b.poses);
        }
        TolvCore::setNumberOfThreads(threads);
        EXPECT_EQ(results[0], results[1]);
    }
}

// The normal equations summed from J's rows equal JᵀJ and −Jᵀr of the assembled Jacobian to
// rounding, and repeat bit for bit on any thread count.
TEST(ICPBundleOptimizer, NormalEquationsFromTheRowsMatchTheAssembledJacobian) {
    Scene s = syntheticScene(4, 60, 70);
    perturb(s, 1, 0.02, 71);
    s.neighbours(0, 3) = 1;  // a pair whose target view is free, one whose target is fixed
    const int threads = TolvCore::numberOfThreads();
    for (int maxMatches : {0, 1000}) {
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0.05, 180,
                             maxMatches, nullptr);
        Eigen::VectorXd r;
        o.computeResiduals(r, true);
        o.selectJacobianRows();
        Eigen::VectorXd rs(o.residualRows);
        for (std::int64_t i = 0; i < o.residualRows; ++i) rs[i] = r[o.rowIndex[std::size_t(i)]];
        ICPBundleOptimizer::Jacobian j;
        o.buildJacobian(j);
        const Eigen::MatrixXd dense(j);
        const Eigen::MatrixXd expectedN = dense.transpose() * dense;
        const Eigen::VectorXd expectedG = -(dense.transpose() * rs);

        std::vector<Eigen::MatrixXd> normals;
        std::vector<Eigen::VectorXd> gradients;
        for (int t : {1, 3, 8}) {
            TolvCore::setNumberOfThreads(t);
            Eigen::MatrixXd n;
            Eigen::VectorXd g;
            o.accumulateNormalEquations(rs, n, g);
            normals.push_back(n);
            gradients.push_back(g);
        }
        TolvCore::setNumberOfThreads(threads);
        ASSERT_EQ(normals[0].rows(), expectedN.rows());
        EXPECT_LT((normals[0] - expectedN).norm(), 1e-12 * expectedN.norm()) << maxMatches;
        EXPECT_LT((gradients[0] - expectedG).norm(), 1e-12 * expectedG.norm()) << maxMatches;
        for (size_t t = 1; t < normals.size(); ++t) {
            EXPECT_EQ(normals[t], normals[0]);
            EXPECT_EQ(gradients[t], gradients[0]);
        }
    }
}

// ---------------------------------------------------------------------------------------
// The Levenberg–Marquardt loop.

TEST(SparseLM, SyntheticViewsConvergeWhileTheFixedViewStays) {
    for (int views : {3, 5}) {
        Scene s = syntheticScene(views, 30, 10 + views);
        perturb(s, 2, 0.02, 20 + views);
        const Eigen::MatrixXd fixedBefore = s.poses[0];
        CountingProgress progress;
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0, 180, 0, &progress);
        o.verbose = false;
        ASSERT_TRUE(TolvSBA::SparseLM(&o));
        EXPECT_EQ(s.poses[0], fixedBefore);
        for (int v = 1; v < views; ++v) {
            // The step is a Gauss-Newton step on distances while the acceptance test
            // compares mean distances, so the last digits come slowly: 2 degrees and
            // 0.02 (the grid spacing is 0.07) shrink to below 0.01 degree and 1e-4.
            EXPECT_LT(rotationErrorDegrees(s.poses[v], s.truth[v]), 0.01) << v;
            EXPECT_LT(translationError(s.poses[v], s.truth[v]), 1e-4) << v;
        }
        EXPECT_EQ(progress.resets, 1);
        EXPECT_EQ(progress.updates, o.iteration);
        EXPECT_GE(o.iteration, o.minIterations);
    }
}

TEST(SparseLM, StopRules) {
    const Scene base = syntheticScene(3, 8, 30);
    {
        // Every view fixed: success at once, nothing touched.
        Scene s = base;
        s.neighbours.setZero();
        CountingProgress progress;
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0, 180, 0, &progress);
        EXPECT_TRUE(TolvSBA::SparseLM(&o));
        EXPECT_EQ(o.stopReason, 2);
        EXPECT_EQ(o.iteration, 0);
        EXPECT_EQ(progress.resets + progress.updates, 0);
        EXPECT_EQ(s.poses, base.poses);
    }
    {
        // Nothing matched within the threshold: an all-zero Jacobian gives lambda 0, the
        // zero step is rejected (ratio 1) and the damping cannot grow.
        Scene s = base;
        perturb(s, 1, 1.0, 31);
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 1e-9, 180, 0, nullptr);
        LogCapture log;
        EXPECT_TRUE(TolvSBA::SparseLM(&o));
        EXPECT_EQ(o.stopReason, 0);
        EXPECT_EQ(o.iteration, 0);
        EXPECT_EQ(o.lambda, 0);
        EXPECT_TRUE(log.contains("LM Finished: Lambda reached maximum value."));
    }
    {
        // minIterations at maxIterations: neither convergence test can fire.
        Scene s = base;
        perturb(s, 1, 0.01, 32);
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0, 180, 0, nullptr);
        o.setIterations(4, 4);
        LogCapture log;
        EXPECT_TRUE(TolvSBA::SparseLM(&o));
        EXPECT_EQ(o.stopReason, 0);
        EXPECT_EQ(o.iteration, 4);
        EXPECT_TRUE(log.contains("LM Finished: Maximum iterations."));
        EXPECT_TRUE(log.contains("SparseLM: Iteration = 3"));
    }
    {
        // At the solution the small-update or the small-gradient rule ends the run at
        // minIterations.
        Scene s = base;
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0.5, 180, 0, nullptr);
        o.setIterations(50, 2);
        LogCapture log;
        EXPECT_TRUE(TolvSBA::SparseLM(&o));
        EXPECT_GT(o.stopReason, 0);
        EXPECT_GE(o.iteration, 2);
        EXPECT_LT(o.iteration, 50);
        EXPECT_TRUE(log.contains("LM Finished: Small"));
    }
}

TEST(SparseLM, ErrorThatStopsChangingEndsTheRunAndCancelLeavesItWithTheLastAcceptedPoses) {
    const Scene base = syntheticScene(3, 60, 40);
    {
        // Converged long before the iteration limit: once the error at the current poses has
        // changed by less than plateauChange of itself over plateauIterations iterations,
        // accepted or rejected, the run ends, with the wizard's thresholds (relative 1e-8),
        // instead of creeping on with tiny accepted steps or growing the damping to its cap.
        // Measured points carry noise: the error settles at its size, not at zero.
        Scene s = base;
        std::mt19937 noise(43);
        std::normal_distribution<double> spread(0.0, 0.002);
        for (auto& view : s.points)
            view = view.unaryExpr([&](double x) { return x + spread(noise); });
        perturb(s, 1, 0.01, 41);
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0.05, 180, 0, nullptr);
        o.setIterations(100, 1);
        o.setThresholds(1e-8, 1e-8, 1e-8);
        LogCapture log;
        ASSERT_TRUE(TolvSBA::SparseLM(&o));
        EXPECT_EQ(o.stopReason, 3) << log.text();
        EXPECT_EQ(log.count("LM Finished: Small relative error change (less than 0.01% over the "
                            "last 5 iterations)."),
                  1);
        EXPECT_LT(o.iteration, o.maxIterations);
        for (int v = 1; v < 3; ++v) {
            EXPECT_LT(rotationErrorDegrees(s.poses[v], s.truth[v]), 0.1) << v;
            EXPECT_LT(translationError(s.poses[v], s.truth[v]), 5e-3) << v;
        }
    }
    {
        // Cancelled before the first iteration: the cancel exception, poses untouched.
        Scene s = base;
        perturb(s, 1, 0.01, 42);
        const auto before = s.poses;
        bool abort = true;
        ICPBundleOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0, 180, 0, nullptr);
        o.abortFlag = &abort;
        EXPECT_THROW(TolvSBA::SparseLM(&o), TolvCore::CancelException);
        EXPECT_EQ(s.poses, before);
    }
}

// Watches the loop through the optimizer's virtual steps: every error it measures (and
// whether that measure searched), and every change of the damping with the lambda it met.
class SpyOptimizer : public ICPBundleOptimizer {
public:
    using ICPBundleOptimizer::ICPBundleOptimizer;

    struct Measure {
        bool search;
        double error;
    };
    struct Damping {
        bool decrease;
        double lambdaBefore;
        double rho;  // NaN for an increase
        double expectedRho;
    };

    double computeResiduals(Eigen::VectorXd& residuals, bool search) override {
        const double error = ICPBundleOptimizer::computeResiduals(residuals, search);
        measures.push_back({search, error});
        return error;
    }
    void decreaseLambda(double rho) override {
        dampings.push_back({true, lambda, rho, expectedRho()});
        ICPBundleOptimizer::decreaseLambda(rho);
    }
    void increaseLambda() override {
        dampings.push_back({false, lambda, std::nan(""), expectedRho()});
        ICPBundleOptimizer::increaseLambda();
    }

    // The error after the step over the error measured where the step started: the
    // first measure, or the latest one made without a search (the recomputation after an
    // accepted step).
    double expectedRho() const {
        double before = measures.front().error;
        for (size_t i = 1; i + 1 < measures.size(); ++i)
            if (!measures[i].search) before = measures[i].error;
        return measures.back().error / before;
    }

    std::vector<Measure> measures;
    std::vector<Damping> dampings;
};

// The Levenberg-Marquardt loop: the first damping is tau times the largest diagonal entry
// of JᵀJ, each step is judged by rho = new error / old error (accepted for 0 < rho < 1,
// which lowers the damping), and the run ends on the rule its stop reason names.
TEST(SparseLM, DampingRhoAndTheStopRuleSeenThroughTheOptimizer) {
    Scene s = syntheticScene(3, 20, 40);
    perturb(s, 1.5, 0.02, 41);
    const Scene start = s;

    // JᵀJ at the starting poses, from a twin optimizer.
    double largestDiagonal = 0;
    {
        Scene twin = start;
        ICPBundleOptimizer o(1, &twin.points, nullptr, &twin.poses, &twin.neighbours, 0, 180, 0,
                             nullptr);
        Eigen::VectorXd r(o.correspondenceCount);
        o.computeResiduals(r, true);
        o.selectJacobianRows();
        ICPBundleOptimizer::Jacobian jt;
        o.buildJacobianTranspose(jt);
        const Eigen::MatrixXd jtj = Eigen::MatrixXd(jt) * Eigen::MatrixXd(jt).transpose();
        largestDiagonal = jtj.diagonal().maxCoeff();
    }
    ASSERT_GT(largestDiagonal, 0);

    SpyOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, 0, 180, 0, nullptr);
    o.verbose = false;
    o.setIterations(300, 3);
    ASSERT_TRUE(TolvSBA::SparseLM(&o));
    ASSERT_FALSE(o.dampings.empty());
    // (JᵀJ summed in another order here: equal to the last few bits.)
    EXPECT_NEAR(o.dampings.front().lambdaBefore, o.tau * largestDiagonal,
                1e-12 * o.tau * largestDiagonal);
    int accepted = 0;
    for (const auto& d : o.dampings) {
        if (d.decrease) {
            ++accepted;
            EXPECT_EQ(d.rho, d.expectedRho);
            EXPECT_GT(d.rho, 0);
            EXPECT_LT(d.rho, 1);
        } else {
            EXPECT_FALSE(d.expectedRho > 0 && d.expectedRho < 1) << d.expectedRho;
        }
    }
    EXPECT_GT(accepted, 0);
    // One damping change per completed iteration, and the run converged before its
    // iteration limit through a convergence rule: the small update (1) or the small
    // gradient (2), which are tested from minIterations on.
    EXPECT_EQ(int(o.dampings.size()), o.iteration);
    EXPECT_GE(o.iteration, 3);
    EXPECT_LT(o.iteration, 300);
    EXPECT_TRUE(o.stopReason == 1 || o.stopReason == 2) << o.stopReason;
    // An accepted step lowers the damping by 0.1 rho (no lower than the minimum).
    for (size_t i = 0; i + 1 < o.dampings.size(); ++i) {
        if (!o.dampings[i].decrease) continue;
        EXPECT_DOUBLE_EQ(o.dampings[i + 1].lambdaBefore,
                         std::max(o.dampings[i].lambdaBefore * 0.1 * o.dampings[i].rho,
                                  TolvSBA::LMOptimizerBase::minLambda));
    }
}

// Records, for every "SparseLM: Iteration" line, the error and inlier share it reports (as
// written) and the poses at that moment.
class IterationLineLog : public TolvCore::LogListener {
public:
    explicit IterationLineLog(const std::vector<Eigen::MatrixXd>* poses) : poses(poses) {
        TolvCore::theLog().addListener(this);
    }
    ~IterationLineLog() override { TolvCore::theLog().removeListener(this); }

    struct Line {
        std::string error, inliers;
        std::vector<Eigen::MatrixXd> poses;
    };
    void write(const std::string& piece) override {
        if (piece == "\n") {
            inLine = false;
        } else if (piece.find("SparseLM: Iteration = ") != std::string::npos) {
            inLine = true;
            lines.push_back({"", "", *poses});
        } else if (inLine && previous == " In. MSE = ") {
            lines.back().error = piece;
        } else if (inLine && previous == " Inliers: ") {
            lines.back().inliers = piece;
        }
        previous = piece;
    }
    void setLevel(int) override {}

    const std::vector<Eigen::MatrixXd>* poses;
    std::vector<Line> lines;
    std::string previous;
    bool inLine = false;
};

std::string logged(double value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << value;
    return s.str();
}

// The iteration line reports the error and inlier share a fresh search at the current poses
// finds, without making that search: the loop searches once per evaluation it needs (the
// first, then one per trial step), and logging does not change its path.
TEST(SparseLM, IterationLineReportsTheSearchAtTheCurrentPosesWithoutSearchingAgain) {
    for (double threshold : {0.0, 0.03}) {
        Scene s = syntheticScene(3, 20, 50);
        perturb(s, 1.5, 0.02, 51);
        const Scene start = s;

        SpyOptimizer o(1, &s.points, nullptr, &s.poses, &s.neighbours, threshold, 180, 0, nullptr);
        o.setIterations(40, 3);
        LogCapture log;
        IterationLineLog lines(&s.poses);
        ASSERT_TRUE(TolvSBA::SparseLM(&o));
        const int trials = log.count("   New MSE = ");
        ASSERT_GT(trials, 3);
        int searches = 0;
        for (const auto& m : o.measures) searches += m.search;
        EXPECT_EQ(searches, 1 + trials) << threshold;

        ASSERT_EQ(int(lines.lines.size()), trials);
        for (const auto& line : lines.lines) {
            std::vector<Eigen::MatrixXd> poses = line.poses;
            ICPBundleOptimizer twin(1, &s.points, nullptr, &poses, &s.neighbours, threshold, 180,
                                    0, nullptr);
            Eigen::VectorXd r;
            const double error = twin.computeResiduals(r, true);
            std::int64_t matched = 0;
            for (const auto& c : twin.correspondences) matched += c.targetPoint != -1;
            EXPECT_EQ(line.error, logged(error));
            EXPECT_EQ(line.inliers,
                      logged(100.0 * double(matched) / double(twin.correspondenceCount)));
        }

        // The same run without the log lines takes the same path to the same poses.
        Scene quiet = start;
        ICPBundleOptimizer q(1, &quiet.points, nullptr, &quiet.poses, &quiet.neighbours, threshold,
                             180, 0, nullptr);
        q.setIterations(40, 3);
        q.verbose = false;
        ASSERT_TRUE(TolvSBA::SparseLM(&q));
        EXPECT_EQ(q.iteration, o.iteration);
        EXPECT_EQ(quiet.poses, s.poses);
    }
}

// ---------------------------------------------------------------------------------------
// The Stanford bunny range scans against bun.conf.

// Ordered pairs whose scans overlap under the true poses: for every scan, the (at most
// `most`) scans that hold the largest share of its points within 3 mm, when that share
// is at least a quarter.
Eigen::MatrixXi overlappingPairs(const TolvTest::BunnyScans& set, int most) {
    const int n = int(set.points.size());
    std::vector<Eigen::MatrixXd> world(n);
    std::vector<std::unique_ptr<TolvCore::NFPointCloud<double>>> trees;
    for (int v = 0; v < n; ++v) {
        world[v] = (set.truth[v].topLeftCorner<3, 3>() * set.points[v]).colwise() +
                   Eigen::Vector3d(set.truth[v].block<3, 1>(0, 3));
        trees.emplace_back(new TolvCore::NFPointCloud<double>(world[v], 10));
    }
    Eigen::MatrixXi nb = Eigen::MatrixXi::Zero(n, n);
    std::vector<double> d(1);
    std::vector<std::int64_t> idx(1);
    for (int j = 0; j < n; ++j) {
        std::vector<std::pair<double, int>> shares;
        for (int k = 0; k < n; ++k) {
            if (j == k) continue;
            int close = 0;
            for (Eigen::Index i = 0; i < world[j].cols(); ++i) {
                TolvCore::computeKNN(*trees[k], world[j].col(i).data(), d, idx, 1, 0.0f);
                close += d[0] < 0.003 * 0.003;
            }
            shares.emplace_back(double(close) / double(world[j].cols()), k);
        }
        std::sort(shares.rbegin(), shares.rend());
        for (int e = 0; e < most && shares[e].first >= 0.25; ++e) nb(j, shares[e].second) = 1;
    }
    return nb;
}

TEST(SparseLM, BunnyScansConvergeToTheirReferencePoses) {
    TolvTest::BunnyScans set;
    struct stat info;
    const std::string conf = sharedDataDir() + "/stanford-bunny/bun.conf";
    if (::stat(conf.c_str(), &info) != 0) GTEST_SKIP() << "no bunny scans at " << conf;
    // Every 12th point (2.5k-3.5k per scan) keeps the test within seconds; the pose
    // accuracy it reaches is that of the full scans to about 0.1 degree.
    ASSERT_TRUE(TolvTest::readBunnyScans(12, set));
    Eigen::MatrixXi nb = overlappingPairs(set, 9);
    ASSERT_EQ(set.names[0], "bun000.ply");
    nb.row(0).setZero();  // bun000 is the fixed reference
    for (int v = 1; v < 10; ++v) ASSERT_GT(nb.row(v).sum(), 0) << set.names[v];

    // Every other scan moved by 2 degrees about a random axis and 2 mm.
    std::vector<Eigen::MatrixXd> poses = set.truth;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int v = 1; v < 10; ++v) {
        const Eigen::Vector3d axis = drawVector(u, rng);
        const Eigen::Vector3d dir = drawVector(u, rng).normalized();
        poses[v].topLeftCorner<3, 3>() = axisAngle(2, axis) * set.truth[v].topLeftCorner<3, 3>();
        poses[v].block<3, 1>(0, 3) += 0.002 * dir;
    }
    // A shrinking distance schedule, one optimizer per threshold, as the Multi-ICP run
    // does; the last thresholds repeat until the small-update rule ends a run early.
    for (double threshold : {0.002, 0.001, 0.001, 0.001}) {
        ICPBundleOptimizer o(1, &set.points, nullptr, &poses, &nb, threshold, 180, 0, nullptr);
        o.setIterations(50, 1);
        o.setThresholds(1e-8, 1e-6, 1e-8);
        o.verbose = false;
        ASSERT_TRUE(TolvSBA::SparseLM(&o)) << threshold;
    }
    EXPECT_EQ(poses[0], set.truth[0]);
    for (int v = 1; v < 10; ++v) {
        EXPECT_LT(rotationErrorDegrees(poses[v], set.truth[v]), 0.3) << set.names[v];
        EXPECT_LT(translationError(poses[v], set.truth[v]), 0.001) << set.names[v];
    }
}

}  // namespace
