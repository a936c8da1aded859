/*
 * Stateless formulas that turn input readings, settings and camera poses into the numbers the
 * camera controllers apply. Where a result may not exist, the function returns false and leaves
 * its output argument as it was, or gives a fallback value. Yaw and pitch are turned into a
 * quaternion and back in the same Y, X, Z order, so the two conversions must change together.
 */
#include "viewport/camera/cameramaths.h"

#include <OGRE/OgreMatrix3.h>

#include <algorithm>
#include <cmath>

namespace CameraMaths {

double connexionResponse(double x, double deadzoneRadius, double smoothnessExponent) {
    // Leaving here inside the dead zone also keeps the base of pow() from going negative. With a
    // radius of 0.1 and an exponent of 2, x = -0.6 gives -(0.5 * 0.5) = -0.25.
    if (deadzoneRadius * deadzoneRadius > x * x) return 0.0;
    const double sign = x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    return sign * std::pow(std::abs(x) - deadzoneRadius, smoothnessExponent);
}

double wrapDegrees(double degrees) {
    float a = float(degrees);
    // floor() rounds down, so negative angles wrap upwards: -30 becomes -30 + 360 = 330, and 725
    // becomes 725 - 720 = 5.
    if (a < 0.0f || a >= 360.0f) a = a - std::floor(a / 360.0f) * 360.0f;
    // Rounding can land a tiny negative angle exactly on 360.
    if (a >= 360.0f) a = 0.0f;
    return a;
}

double clampOrbitDistance(double distance, double nearClip, double farClip) {
    if (distance < nearClip * 1.2) distance = nearClip * 1.2;
    // Tested last, so this bound wins when the two cross, which happens once farClip is below 1.44
    // * nearClip.
    if (distance > farClip / 1.2) distance = farClip / 1.2;
    return distance;
}

Ogre::Vector3 freeLookVelocity(const Ogre::Vector3& axis, double speed, bool fast, double dt) {
    Ogre::Vector3 a = axis;
    if (a.length() > 0) a.normalise();
    const double s = fast ? speed * 10.0 : speed;
    Ogre::Vector3 velocity = a * Ogre::Real(s * dt);
    // The length is s * dt up to here, so the cap acts on frames longer than one second. At a
    // speed of 20 and dt = 0.016 the length 0.32 passes; at a speed of 5 it is 0.08 and becomes
    // zero.
    if (double(velocity.squaredLength()) > s * s) {
        velocity.normalise();
        velocity *= Ogre::Real(s);
    } else if (velocity.squaredLength() < 0.01f) {
        velocity = Ogre::Vector3::ZERO;
    }
    return velocity;
}

float tripodLookFactor(double fovDegrees, double minFov, double maxFov) {
    const float range = float(maxFov - minFov);
    // The negated test also catches a NaN range, and keeps an empty range out of the division.
    if (!(range > 0.0f)) return 1.02f;
    const float middle = float((minFov + maxFov) / 2.0);
    // For a range of 20 to 60 the middle is 40, so 50 gives 1.02 - 2 * (10 / 40) = 0.52.
    return 1.02f - 2.0f * std::abs((float(fovDegrees) - middle) / range);
}

double tripodWheelFov(double fovDegrees, int delta, double step, double minFov, double maxFov) {
    const double fov =
        delta <= 0 ? std::min(maxFov, fovDegrees + step) : std::max(minFov, fovDegrees - step);
    return cappedFovDegrees(fov);
}

float orbitWheelAmount(int delta, double distance, double zoomSpeed) {
    // Integer division comes first: a delta of 100 gives 0, while 240 at distance 10 and zoom
    // speed 1 gives 2 * 0.07 * 10 = 1.4.
    return float((delta / 120) * 0.07 * distance * zoomSpeed);
}

double orthoWheelSize(double size, int delta, double minSize, double maxSize) {
    return std::clamp(size - delta * 0.01, minSize, maxSize);
}

double cappedFovDegrees(double degrees) {
    // std::clamp would hand a NaN straight through, because its comparisons are false for it.
    if (std::isnan(degrees)) return kDefaultFovDegrees;
    return std::clamp(degrees, kMinFovDegrees, kMaxFovDegrees);
}

bool orthoWindowHeight(double distance, double fovyRadians, double& height) {
    // tan(pi / 2) is finite in floating point: rule the quarter turn out by the angle itself.
    if (!(fovyRadians > 0.0 && fovyRadians < M_PI / 2)) return false;
    const double t = std::tan(fovyRadians);
    if (!std::isfinite(t) || t <= 0.0 || !std::isfinite(distance)) return false;
    const double h = distance * t;
    if (!std::isfinite(h)) return false;
    height = h;
    return true;
}

Ogre::Quaternion orientationFromYawPitch(double yawDegrees, double pitchDegrees) {
    Ogre::Matrix3 m;
    m.FromEulerAnglesYXZ(Ogre::Radian(Ogre::Real(yawDegrees * M_PI / 180.0)),
                         Ogre::Radian(Ogre::Real(pitchDegrees * M_PI / 180.0)), Ogre::Radian(0));
    Ogre::Quaternion q(m);
    q.normalise();
    return q;
}

void yawPitchFromOrientation(const Ogre::Quaternion& orientation, double& yawDegrees,
                             double& pitchDegrees) {
    Ogre::Quaternion q = orientation;
    // ToRotationMatrix() expects a unit quaternion; a scaled one would give a matrix that is not a
    // pure rotation.
    q.normalise();
    Ogre::Matrix3 m;
    q.ToRotationMatrix(m);
    Ogre::Radian y, p, r;
    m.ToEulerAnglesYXZ(y, p, r);
    yawDegrees = y.valueDegrees();
    pitchDegrees = p.valueDegrees();
}

bool groundPlaneHit(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                    const Eigen::Vector3d& planePoint, Eigen::Vector3d& hit) {
    const Eigen::Vector3d n = Eigen::Vector3d::UnitZ();
    const double denominator = direction.dot(n);
    // Written negated so that a NaN direction is rejected too; the test on t below does the same.
    if (!(std::abs(denominator) >= kPlaneParallelTolerance)) return false;
    // The direction need not have unit length, since t counts in multiples of it: from z = 10 down
    // to z = 0 with a direction z of -0.5, t is 20.
    const double t = (n.dot(planePoint) - n.dot(origin)) / denominator;
    if (!(t >= 0.0)) return false;
    hit = origin + t * direction;
    return true;
}

bool coincide(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return ((a - b).cwiseAbs().array() <= kCoincidenceTolerance).all();
}

double fallbackLookAhead(double accuracy) {
    return accuracy < kPlaneParallelTolerance ? 0.1 : 10.0 * accuracy;
}

double framingDistance(const Ogre::AxisAlignedBox& box, double farClip) {
    if (box.isInfinite()) return farClip;
    Ogre::Vector3 low(-0.5f), high(0.5f);
    // In Ogre a null box is neither finite nor infinite, so it keeps the unit cube and gives half
    // of sqrt(3), about 0.87.
    if (box.isFinite()) {
        low = box.getMinimum();
        high = box.getMaximum();
    }
    return std::min(farClip, 0.5 * double((high - low).length()));
}

}  // namespace CameraMaths
