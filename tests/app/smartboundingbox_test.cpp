#include "app/workspace/smartboundingbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Eigen::Matrix4d poseAt(double x, double y, double z) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
    return pose;
}

TEST(SmartBoundingBox, DropsPointsFarFromTheRest) {
    // 100 points on a 10 m circle around the scanner at (1, 2, 3), one 10 km away.
    Eigen::Matrix3Xd points(3, 101);
    for (int i = 0; i < 100; ++i) {
        const double a = 2.0 * M_PI * i / 100.0;
        points.col(i) =
            Eigen::Vector3d(1 + 10 * std::cos(a), 2 + 10 * std::sin(a), 3 + (i % 5) * 0.1);
    }
    points.col(100) = Eigen::Vector3d(10000, 0, 0);
    const auto box = computeSmartBoundingBox(points, poseAt(1, 2, 3));
    EXPECT_NEAR(box.center[0], 1.0, 1e-9);
    EXPECT_NEAR(box.center[1], 2.0, 1e-2);
    EXPECT_NEAR(box.size[0], 20.0, 1e-9);
    EXPECT_NEAR(box.size[2], 0.4, 1e-9);
    EXPECT_EQ(box.orientation, (std::array<double, 4>{{0, 0, 0, 1}}));
}

TEST(SmartBoundingBox, EqualDistancesAndDegenerateInput) {
    // All at one distance: the MAD is 0 and every point is an inlier.
    Eigen::Matrix3Xd points(3, 4);
    points << 5, -5, 0, 0,  //
        0, 0, 5, -5,        //
        0, 0, 0, 0;
    auto box = computeSmartBoundingBox(points, poseAt(0, 0, 0));
    EXPECT_EQ(box.size, (std::array<double, 3>{{10, 10, 0}}));
    EXPECT_EQ(box.center, (std::array<double, 3>{{0, 0, 0}}));

    // No points, or only NaN distances: a zero box at the scanner.
    box = computeSmartBoundingBox(Eigen::Matrix3Xd(3, 0), poseAt(7, 8, 9));
    EXPECT_EQ(box.center, (std::array<double, 3>{{7, 8, 9}}));
    EXPECT_EQ(box.size, (std::array<double, 3>{{0, 0, 0}}));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Eigen::Matrix3Xd bad(3, 2);
    bad << nan, nan, 0, 0, 0, 0;
    box = computeSmartBoundingBox(bad, poseAt(7, 8, 9));
    EXPECT_EQ(box.center, (std::array<double, 3>{{7, 8, 9}}));
    EXPECT_EQ(box.orientation, (std::array<double, 4>{{0, 0, 0, 1}}));
}

}  // namespace
