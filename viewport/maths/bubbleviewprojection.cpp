/*
 * Maps between world points and equirectangular pixels through a direction in the bubble view's
 * own frame. worldToPixel moves the point into that frame, applies the quarter turn and reads off
 * azimuth and polar angle; pixelToRay runs the same steps backwards. A change to the turn or to an
 * interpolation range in one method needs the matching change in the other.
 */
#include "viewport/maths/bubbleviewprojection.h"

#include "viewport/maths/pointpicking.h"

#include <Eigen/Geometry>

#include <cmath>

namespace {

// The image's azimuth 0 looks along the frame's -Y: a turn of -90 degrees about +Z.
Eigen::Matrix3d quarterTurn() {
    return Eigen::AngleAxisd(-M_PI / 2.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

}  // namespace

BubbleViewProjection::BubbleViewProjection(const Eigen::Matrix4d& frame, double width,
                                           double height)
    : mCentre(frame.block<3, 1>(0, 3)), mWidth(width), mHeight(height) {
    // Scale is ignored: each column of the linear part is brought to unit length.
    for (int c = 0; c < 3; ++c) {
        // A column of length zero is kept as it is, which avoids a division by zero.
        const Eigen::Vector3d column = frame.block<3, 1>(0, c);
        const double norm = column.norm();
        mOrientation.col(c) = norm > 0.0 ? Eigen::Vector3d(column / norm) : column;
    }
}

void BubbleViewProjection::worldToPixel(const Eigen::Vector3d& world, double& x, double& y) const {
    // The transpose serves as the inverse rotation, which holds only while the frame's axes are
    // perpendicular.
    const Eigen::Vector3d v = quarterTurn() * mOrientation.transpose() * (world - mCentre);
    const double phi = std::atan2(v.y(), v.x());
    const double theta = std::acos(v.z() / std::hypot(std::hypot(v.x(), v.y()), v.z()));
    // The azimuth range runs against the columns: with width 1001, phi = 0 gives x = 500 and phi =
    // pi/2 gives x = 250.
    x = linearInterpolate(phi, -M_PI, M_PI, mWidth - 1.0, 0.0);
    y = linearInterpolate(theta, 0.0, M_PI, 0.0, mHeight - 1.0);
}

void BubbleViewProjection::pixelToRay(double x, double y, Eigen::Vector3d& origin,
                                      Eigen::Vector3d& direction) const {
    // With a height of 1 the input range is empty and linearInterpolate returns the middle, pi/2,
    // a horizontal ray.
    const double theta = linearInterpolate(y, 0.0, mHeight - 1.0, 0.0, M_PI);
    const double phi = linearInterpolate(x, mWidth - 1.0, 0.0, -M_PI, M_PI);
    const Eigen::Vector3d v(0.5 * std::sin(theta) * std::cos(phi),
                            0.5 * std::sin(theta) * std::sin(phi), 0.5 * std::cos(theta));
    origin = mCentre;
    direction = mOrientation * quarterTurn().transpose() * v;
}
