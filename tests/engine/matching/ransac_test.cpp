#include "engine/matching/ransac.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <random>

#include "tolvcore/math/absoluteorientation.h"

namespace {

Eigen::Isometry3d knownMotion() {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.linear() =
        Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.2, -0.3, 0.9).normalized()).toRotationMatrix();
    t.translation() = Eigen::Vector3d(1.5, -2.0, 0.25);
    return t;
}

// n correspondences (target; source) of which the first n - outliers follow the motion
// exactly; the rest have a target moved by 1 to 3 m.
Eigen::MatrixXd correspondences(int n, int outliers, uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
    std::uniform_real_distribution<double> offset(1.0, 3.0);
    const Eigen::Isometry3d motion = knownMotion();
    Eigen::MatrixXd pairs(6, n);
    for (int i = 0; i < n; ++i) {
        const Eigen::Vector3d source(coordinate(generator), coordinate(generator),
                                     coordinate(generator));
        Eigen::Vector3d target = motion * source;
        if (i >= n - outliers)
            target +=
                offset(generator) *
                Eigen::Vector3d(coordinate(generator), coordinate(generator), coordinate(generator))
                    .normalized();
        pairs.col(i) << target, source;
    }
    return pairs;
}

}  // namespace

TEST(RansacTest, TooFewColumnsOrTooFewDrawsGiveNoInliers) {
    TolvCore::AbsoluteOrientation solver(false);
    std::vector<int> inliers{7};
    estimateRigidTransformRansac(solver, inliers, correspondences(3, 0, 1), 0.01, 1000);
    EXPECT_TRUE(inliers.empty());
    EXPECT_TRUE(solver.transform.isIdentity(0.0));

    // The third draw of the first sample is preceded by two draws, more than 1.
    RansacReport report;
    estimateRigidTransformRansac(solver, inliers, correspondences(20, 0, 1), 0.01, 1, &report);
    EXPECT_TRUE(inliers.empty());
    EXPECT_TRUE(report.stoppedEarly);
    EXPECT_EQ(report.iterations, 0);

    // Two draws before the third are allowed with maxIterations 2.
    estimateRigidTransformRansac(solver, inliers, correspondences(50, 0, 1), 0.01, 2, &report);
    EXPECT_EQ(inliers.size(), 50u);
    EXPECT_EQ(report.iterations, 1);
    EXPECT_FALSE(report.stoppedEarly);
}

TEST(RansacTest, ExactDataEndsAfterOneTrialAndRefitsOnAllColumns) {
    TolvCore::AbsoluteOrientation solver(false);
    std::vector<int> inliers;
    RansacReport report;
    estimateRigidTransformRansac(solver, inliers, correspondences(50, 0, 2), 1e-6, 1000, &report);
    EXPECT_EQ(report.budget, 1);
    EXPECT_EQ(report.iterations, 1);
    EXPECT_TRUE(report.refitted);
    ASSERT_EQ(inliers.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(inliers[size_t(i)], i);
    EXPECT_TRUE(solver.transform.isApprox(knownMotion().matrix(), 1e-9));
}

TEST(RansacTest, OutliersAreLeftOutAndRunsRepeatExactly) {
    for (const int outlierPercent : {30, 80}) {
        SCOPED_TRACE(outlierPercent);
        const int n = 200;
        const int outliers = n * outlierPercent / 100;
        const Eigen::MatrixXd pairs = correspondences(n, outliers, 3);
        TolvCore::AbsoluteOrientation first(false), second(false);
        std::vector<int> inliersFirst, inliersSecond;
        estimateRigidTransformRansac(first, inliersFirst, pairs, 0.01, 1000);
        estimateRigidTransformRansac(second, inliersSecond, pairs, 0.01, 1000);
        ASSERT_EQ(inliersFirst.size(), size_t(n - outliers));
        for (int i = 0; i < n - outliers; ++i) EXPECT_EQ(inliersFirst[size_t(i)], i);
        EXPECT_TRUE(first.transform.isApprox(knownMotion().matrix(), 1e-9));
        EXPECT_EQ(inliersFirst, inliersSecond);
        EXPECT_EQ(first.transform, second.transform);
    }
}

TEST(RansacTest, AnEarlyStopAnswersWithTheBestModelAndItsInliers) {
    // Four columns, one outlier, a draw limit of 3: a sample that needs two repeated draws
    // ends the search, at times right after a worse trial than the best. The solver must
    // then hold the model whose inliers it reports. Other generator seeds give other draws.
    int stops = 0;
    const int n = 4;
    const int limit = 3;
    for (uint32_t seed = 1; seed <= 400; ++seed) {
        const Eigen::MatrixXd pairs = correspondences(n, 1, seed);
        TolvCore::AbsoluteOrientation solver(false);
        std::vector<int> inliers;
        RansacReport report;
        estimateRigidTransformRansacSeeded(solver, inliers, pairs, 0.01, limit, seed, &report);
        if (!report.stoppedEarly || report.iterations < 2) continue;
        ++stops;
        Eigen::VectorXd residuals;
        solver.residuals(pairs, residuals);
        std::vector<int> agreeing;
        for (int i = 0; i < n; ++i)
            if (residuals[i] < 0.01) agreeing.push_back(i);
        EXPECT_EQ(agreeing, inliers) << "seed " << seed;
    }
    EXPECT_GT(stops, 0);
}
