#pragma once

#include <Eigen/Core>
#include <OGRE/OgreAxisAlignedBox.h>
#include <OGRE/OgreQuaternion.h>
#include <OGRE/OgreVector.h>

// The arithmetic of the camera controllers and of view placement, kept apart from Ogre's
// scene graph so that it can be checked without a display. Angles in degrees unless named.
namespace CameraMaths {

// |normal . direction| below this: a ray runs parallel to a plane.
constexpr double kPlaneParallelTolerance = 2.220446049250313e-16;
// Two points (or a direction and zero) coincide when no coordinate differs by more.
constexpr double kCoincidenceTolerance = double(0.001f);
// Largest field of view the camera takes: at 180 degrees the frustum is degenerate.
constexpr double kMaxFovDegrees = 170.0;
constexpr double kMinFovDegrees = 10.0;
constexpr double kDefaultFovDegrees = 45.0;
// Orthographic window sizes the FreeLook and Tripod controllers keep within.
constexpr double kMinOrthoSize = 0.001;
constexpr double kMaxOrthoSize = 10000.0;

// 3D-mouse axis response: 0 inside the dead zone, else sign(x) * (|x| - deadzone)^exponent.
double connexionResponse(double x, double deadzoneRadius, double smoothnessExponent);

// An angle brought into [0, 360) in single precision, unchanged when already inside.
double wrapDegrees(double degrees);

// The orbit distance kept within [1.2 * near, far / 1.2] (the lower bound first).
double clampOrbitDistance(double distance, double nearClip, double farClip);

// FreeLook per-frame velocity: axis (summed key directions, normalised here when not zero)
// times speed (ten times while fast) times dt, capped to the speed and cut to zero below
// 0.1 in length.
Ogre::Vector3 freeLookVelocity(const Ogre::Vector3& axis, double speed, bool fast, double dt);

// Tripod look-speed factor: 1.02 at the middle of the FOV range, 0.02 at either end.
float tripodLookFactor(double fovDegrees, double minFov, double maxFov);

// Tripod wheel: a delta <= 0 widens the view by step (up to maxFov), a positive delta
// narrows it (down to minFov). The result also stays within the camera's FOV limits.
double tripodWheelFov(double fovDegrees, int delta, double step, double minFov, double maxFov);

// Orbit/Pivot wheel amount: whole notches (delta / 120, truncated) * 7 % of distance.
float orbitWheelAmount(int delta, double distance, double zoomSpeed);

// One orthographic wheel step of a window size (120 per notch shrinks it by 1.2).
double orthoWheelSize(double size, int delta, double minSize, double maxSize);

// The field of view the camera takes for a setting: within [10, 170]; a value that is not
// a number gives the default 45.
double cappedFovDegrees(double degrees);

// Orthographic window height d * tan(fovy) for the full vertical field of view fovy.
// False (height untouched) when the tangent is not a positive finite number, which is the
// case from 90 degrees on, or when the distance is not finite.
bool orthoWindowHeight(double distance, double fovyRadians, double& height);

// Camera orientation from yaw (about +Y) and pitch (about x), in the order Y, X, Z.
Ogre::Quaternion orientationFromYawPitch(double yawDegrees, double pitchDegrees);
// Yaw and pitch of an orientation (decomposed in the order Y, X, Z; roll is dropped).
void yawPitchFromOrientation(const Ogre::Quaternion& orientation, double& yawDegrees,
                             double& pitchDegrees);

// Where a ray meets the horizontal plane (normal +Z) through planePoint: false when the ray
// runs parallel to the plane or meets it behind its origin.
bool groundPlaneHit(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                    const Eigen::Vector3d& planePoint, Eigen::Vector3d& hit);

// True when every coordinate of a and b differs by at most the coincidence tolerance.
bool coincide(const Eigen::Vector3d& a, const Eigen::Vector3d& b);

// Look-ahead when the camera stands on the mean scan position: 10 x accuracy, or 0.1 when
// the accuracy is not meaningful.
double fallbackLookAhead(double accuracy);

// Framing distance for a box of scans: min(far, half the box diagonal); a null box counts
// as the unit cube around the origin, an infinite one as far.
double framingDistance(const Ogre::AxisAlignedBox& box, double farClip);

}  // namespace CameraMaths
