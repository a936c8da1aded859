#include "viewport/maths/bubbleviewprojection.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>

namespace {

Eigen::Matrix4d pose(const Eigen::Vector3d& position, double yawDegrees, double scale = 1.0) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) =
        scale *
        Eigen::AngleAxisd(yawDegrees * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    m.block<3, 1>(0, 3) = position;
    return m;
}

}  // namespace

TEST(BubbleViewProjection, ReferenceDirections) {
    const BubbleViewProjection projection(Eigen::Matrix4d::Identity(), 1001, 501);
    double x = 0, y = 0;
    // Azimuth 0 (after the quarter turn) looks along the frame's +Y, the image centre.
    projection.worldToPixel(Eigen::Vector3d(0, 3, 0), x, y);
    EXPECT_NEAR(x, 500.0, 1e-9);
    EXPECT_NEAR(y, 250.0, 1e-9);
    // x grows as the azimuth falls: +X (azimuth -90 degrees) lies three quarters across.
    projection.worldToPixel(Eigen::Vector3d(3, 0, 0), x, y);
    EXPECT_NEAR(x, 750.0, 1e-9);
    projection.worldToPixel(Eigen::Vector3d(0, 0, 5), x, y);  // straight up
    EXPECT_NEAR(y, 0.0, 1e-9);
    projection.worldToPixel(Eigen::Vector3d(0, 0, -5), x, y);  // straight down
    EXPECT_NEAR(y, 500.0, 1e-9);
}

TEST(BubbleViewProjection, PixelToWorldAndBackLandsWithinAPixel) {
    // A georeferenced pose with a turn and a scale that must be ignored.
    const BubbleViewProjection projection(pose({5.0e6, 4.0e6, 312.5}, 33.0, 1.7), 10000, 5000);
    for (double px : {0.5, 1234.0, 5000.0, 9998.0}) {
        for (double py : {1.0, 777.0, 2500.0, 4998.0}) {
            Eigen::Vector3d origin, direction;
            projection.pixelToRay(px, py, origin, direction);
            EXPECT_NEAR(direction.norm(), 0.5, 1e-12);
            // A point 23 m out along the ray, as a pick would find it.
            const Eigen::Vector3d world = origin + direction * 46.0;
            double x = 0, y = 0;
            projection.worldToPixel(world, x, y);
            // Far below a pixel, also at 5e6 m and next to the poles.
            EXPECT_NEAR(x, px, 1e-3) << px << "," << py;
            EXPECT_NEAR(y, py, 1e-3) << px << "," << py;
        }
    }
}
