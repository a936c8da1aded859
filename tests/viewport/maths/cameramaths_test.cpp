/*
 * Pins down the arithmetic of camera control with fixed inputs and hand-worked results, from
 * device response and wheel steps to orientation, ground hits and framing. The functions are
 * called directly, without a scene or window, and answer by return value or through reference
 * arguments. Where a function can refuse its input, the tests preset the output and check that a
 * refusal leaves it alone, so a caller keeps its last good value. NaN, empty ranges and zero
 * vectors appear beside ordinary values because they slip through simple comparisons or divisions.
 */
#include "viewport/camera/cameramaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace CameraMaths;

namespace {

// NaN compares false with every number, so a range check that only asks "too small?" or "too
// large?" lets it pass.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(CameraMaths, ConnexionResponseAppliesDeadZoneAndExponentWithSign) {
    // The dead zone is subtracted from the magnitude, the power applied, then the sign put back:
    // -0.6 with dead zone 0.1 and exponent 2 gives -(0.5 * 0.5) = -0.25. The rest is not stretched
    // to full range, so 0.6 gives 0.5 and not 0.56.
    const struct {
        double x, deadzone, exponent, expected;
    } cases[] = {
        {0.25, 0.0, 1.5, 0.125}, {-0.25, 0.0, 1.5, -0.125}, {0.0, 0.0, 1.5, 0.0},
        {0.05, 0.1, 1.0, 0.0},   {-0.09, 0.1, 2.0, 0.0},    {0.6, 0.1, 1.0, 0.5},
        {-0.6, 0.1, 2.0, -0.25}, {1.0, 0.0, 3.0, 1.0},      {0.1, 0.1, 1.5, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(connexionResponse(c.x, c.deadzone, c.exponent), c.expected, 1e-12)
            << "x " << c.x << " dead zone " << c.deadzone << " exponent " << c.exponent;
}

TEST(CameraMaths, AnglesWrapIntoOneTurn) {
    const struct {
        double in, out;
    } cases[] = {{-10, 350}, {370, 10}, {0, 0}, {360, 0}, {359.5, 359.5}, {-720, 0}, {725, 5}};
    for (const auto& c : cases) EXPECT_NEAR(wrapDegrees(c.in), c.out, 1e-4) << c.in;
    // Tiny negative angles must not come back as 360.
    EXPECT_LT(wrapDegrees(-1e-9), 360.0);
}

TEST(CameraMaths, OrbitDistanceStaysBetweenClipPlanes) {
    EXPECT_DOUBLE_EQ(clampOrbitDistance(43, 0.001, 1000), 43);
    // Both planes are pulled inwards by a factor of 1.2, so planes at 0.001 and 1000 allow 0.0012
    // to about 833.3. A negative distance also lands on the lower end.
    EXPECT_DOUBLE_EQ(clampOrbitDistance(0.0001, 0.001, 1000), 0.001 * 1.2);
    EXPECT_DOUBLE_EQ(clampOrbitDistance(-5, 0.1, 1000), 0.1 * 1.2);
    EXPECT_DOUBLE_EQ(clampOrbitDistance(5000, 0.001, 1000), 1000 / 1.2);
}

TEST(CameraMaths, OrbitWheelStepIsSevenPercentPerWholeNotch) {
    // The delta counts whole notches of 120, each worth 7 percent of the distance times the last
    // argument: 240 at distance 50 gives 2 * 3.5 = 7. Notches are cut towards zero, so -239 is one
    // notch back; rounding down would make it two and give -7.
    EXPECT_FLOAT_EQ(orbitWheelAmount(240, 50, 1), 7.0f);  // 50 -> 43
    EXPECT_FLOAT_EQ(orbitWheelAmount(120, 50, 2), 7.0f);
    EXPECT_FLOAT_EQ(orbitWheelAmount(-120, 50, 1), -3.5f);
    EXPECT_FLOAT_EQ(orbitWheelAmount(119, 50, 1), 0.0f);  // part of a notch moves nothing
    EXPECT_FLOAT_EQ(orbitWheelAmount(-239, 50, 1), -3.5f);
    EXPECT_DOUBLE_EQ(clampOrbitDistance(50 - orbitWheelAmount(240, 50, 1), 0.001, 1000), 43);
}

TEST(CameraMaths, FreeLookVelocityCutsSlowStepsAndCapsFastOnes) {
    const Ogre::Vector3 forward(0, 0, -1);
    // 60 frames per second at speed 5: 0.083 per frame is below the cut-off.
    EXPECT_EQ(freeLookVelocity(forward, 5, false, 1.0 / 60), Ogre::Vector3::ZERO);
    // The step is speed times frame time: 50 / 60 = 0.83, negative on z because forward is -z.
    const Ogre::Vector3 slow = freeLookVelocity(forward, 50, false, 1.0 / 60);
    EXPECT_NEAR(slow.length(), 50.0 / 60, 1e-5);
    EXPECT_NEAR(slow.z, -50.0 / 60, 1e-5);
    // The fast key multiplies the speed by ten.
    EXPECT_NEAR(freeLookVelocity(forward, 50, true, 1.0 / 60).length(), 500.0 / 60, 1e-4);
    // A long frame is capped to the speed itself.
    EXPECT_NEAR(freeLookVelocity(forward, 5, false, 10).length(), 5, 1e-5);
    // Two keys together move at the same speed as one (the axis is normalised).
    EXPECT_NEAR(freeLookVelocity(Ogre::Vector3(1, 0, -1), 50, false, 0.1).length(), 5, 1e-5);
    // A zero axis has no direction to normalise, so it must give no movement instead of NaN.
    EXPECT_EQ(freeLookVelocity(Ogre::Vector3::ZERO, 50, false, 0.1), Ogre::Vector3::ZERO);
}

TEST(CameraMaths, TripodLookFactorAndWheel) {
    // The factor peaks at 1.02 in the middle of the range and falls evenly to 0.02 at both ends.
    // For 10 to 120 the middle is 65, so 45 lies 20 away and loses 40 / 110 = 0.364.
    EXPECT_NEAR(tripodLookFactor(45, 10, 120), 1.02 - 2.0 * 20 / 110, 1e-6);  // 0.656
    EXPECT_NEAR(tripodLookFactor(65, 10, 120), 1.02, 1e-6);
    EXPECT_NEAR(tripodLookFactor(10, 10, 120), 0.02, 1e-6);
    EXPECT_NEAR(tripodLookFactor(120, 10, 120), 0.02, 1e-6);
    EXPECT_TRUE(std::isfinite(tripodLookFactor(45, 60, 60)));  // empty range: no division by 0

    // The step is applied first and the limits afterwards: 118 + 5 = 123 stops at 120, and 12 - 5
    // = 7 stops at 10. In the last row 168 + 5 = 173 is below the given 200 but still comes back
    // as 170.
    const struct {
        double fov;
        int delta;
        double step, minFov, maxFov, expected;
    } wheel[] = {
        {45, 0, 5, 10, 120, 50},     // a zero delta widens
        {45, -120, 5, 10, 120, 50},  // so does wheeling back
        {45, 120, 5, 10, 120, 40},   // forward narrows
        {118, -120, 5, 10, 120, 120}, {12, 120, 5, 10, 120, 10},
        {168, -120, 5, 10, 200, 170},  // a limit beyond a sound frustum is capped
    };
    for (const auto& c : wheel)
        EXPECT_DOUBLE_EQ(tripodWheelFov(c.fov, c.delta, c.step, c.minFov, c.maxFov), c.expected)
            << c.fov << " delta " << c.delta;
}

TEST(CameraMaths, OrthoWheelKeepsSizesInRange) {
    // One notch changes the size by 12 percent: 10 * 0.88 = 8.8 forward and 10 * 1.12 = 11.2 back.
    EXPECT_DOUBLE_EQ(orthoWheelSize(10, 120, kMinOrthoSize, kMaxOrthoSize), 8.8);
    EXPECT_DOUBLE_EQ(orthoWheelSize(10, -120, kMinOrthoSize, kMaxOrthoSize), 11.2);
    EXPECT_DOUBLE_EQ(orthoWheelSize(0.5, 120, kMinOrthoSize, kMaxOrthoSize), kMinOrthoSize);
    EXPECT_DOUBLE_EQ(orthoWheelSize(9999, -1200, kMinOrthoSize, kMaxOrthoSize), kMaxOrthoSize);
}

TEST(CameraMaths, FieldOfViewIsCappedBelowAHalfTurn) {
    // Values are held between 10 and 170 degrees. NaN needs its own answer, 45, since clamping by
    // comparison may pass it on.
    const struct {
        double in, out;
    } cases[] = {{45, 45}, {180, 170}, {1000, 170}, {5, 10}, {-30, 10}, {kNaN, 45}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(cappedFovDegrees(c.in), c.out) << c.in;
}

TEST(CameraMaths, OrthoWindowHeightRejectsDegenerateFieldsOfView) {
    double h = -1;
    ASSERT_TRUE(orthoWindowHeight(12.5, M_PI / 4, h));  // 45 degrees: height = distance
    EXPECT_NEAR(h, 12.5, 1e-9);
    // The height is the distance times the tangent of the whole angle: 2 * 0.577 = 1.155. Twice
    // the tangent of half the angle would give 1.07.
    ASSERT_TRUE(orthoWindowHeight(2, 30 * M_PI / 180, h));
    EXPECT_NEAR(h, 2 * std::tan(M_PI / 6), 1e-12);
    // From a quarter turn on the tangent is huge or negative; 170 and 180 degrees are
    // not windows at all. The height stays as it was.
    for (double degrees : {90.0, 100.0, 135.0, 170.0, 180.0, 0.0, -10.0}) {
        // Reset for each angle, so that a write made by a refused call cannot hide behind an
        // earlier value.
        h = -1;
        EXPECT_FALSE(orthoWindowHeight(10, degrees * M_PI / 180, h)) << degrees;
        EXPECT_EQ(h, -1) << degrees;
    }
    EXPECT_FALSE(orthoWindowHeight(kNaN, M_PI / 4, h));
    EXPECT_FALSE(orthoWindowHeight(10, kNaN, h));
}

TEST(CameraMaths, YawAndPitchSurviveTheRoundTripThroughAnOrientation) {
    // The yaws stay within half a turn either way and the pitches short of straight up or down.
    // Beyond that, one orientation has several angle pairs, such as yaw 200 and yaw -160, and the
    // input could not be recovered.
    const struct {
        double yaw, pitch;
    } cases[] = {{0, 0}, {30, 20}, {-45, 10}, {170, -30}, {90, 60}, {-120, -80}};
    for (const auto& c : cases) {
        double yaw = 0, pitch = 0;
        yawPitchFromOrientation(orientationFromYawPitch(c.yaw, c.pitch), yaw, pitch);
        EXPECT_NEAR(yaw, c.yaw, 1e-3) << c.yaw << "/" << c.pitch;
        EXPECT_NEAR(pitch, c.pitch, 1e-3) << c.yaw << "/" << c.pitch;
    }
    // Yaw turns about +Y: a quarter turn left makes the camera look along -X.
    const Ogre::Vector3 d = orientationFromYawPitch(90, 0) * Ogre::Vector3::NEGATIVE_UNIT_Z;
    EXPECT_NEAR(d.x, -1, 1e-6);
    // Positive pitch lifts the view.
    EXPECT_GT((orientationFromYawPitch(0, 20) * Ogre::Vector3::NEGATIVE_UNIT_Z).y, 0.3);
}

TEST(CameraMaths, GroundPlaneHits) {
    Eigen::Vector3d hit(7, 7, 7);
    // Only the height of the plane point counts: the ray goes straight down from (1, 2) and hits
    // there, not at (5, 5).
    ASSERT_TRUE(groundPlaneHit({1, 2, 10}, {0, 0, -1}, {5, 5, 0}, hit));
    EXPECT_TRUE(hit.isApprox(Eigen::Vector3d(1, 2, 0)));
    // The ray drops from 10 to the plane at 2, so it travels 8 along x as well.
    ASSERT_TRUE(groundPlaneHit({0, 0, 10}, {1, 0, -1}, {0, 0, 2}, hit));
    EXPECT_TRUE(hit.isApprox(Eigen::Vector3d(8, 0, 2)));
    hit = Eigen::Vector3d(7, 7, 7);
    EXPECT_FALSE(groundPlaneHit({0, 0, 10}, {1, 0, 0}, {0, 0, 0}, hit));  // parallel
    EXPECT_FALSE(groundPlaneHit({0, 0, 10}, {0, 0, 1}, {0, 0, 0}, hit));  // behind
    EXPECT_FALSE(groundPlaneHit({0, 0, 10}, {0, 0, kNaN}, {0, 0, 0}, hit));
    EXPECT_TRUE(hit.isApprox(Eigen::Vector3d(7, 7, 7)));
}

TEST(CameraMaths, PlacementHelpers) {
    // The tolerance of about 0.001 holds per axis, not for the distance: these points are 0.00127
    // apart and still coincide, while 0.0011 on one axis is too much.
    EXPECT_TRUE(coincide({1, 2, 3}, {1.0009, 2, 2.9991}));
    EXPECT_FALSE(coincide({1, 2, 3}, {1.0011, 2, 3}));
    EXPECT_DOUBLE_EQ(fallbackLookAhead(0), 0.1);
    EXPECT_DOUBLE_EQ(fallbackLookAhead(0.02), 0.2);

    const Ogre::AxisAlignedBox box(Ogre::Vector3(0, 0, 0), Ogre::Vector3(10, 10, 2));
    // Half the box diagonal: the squared sides sum to 100 + 100 + 4 = 204. The second argument
    // caps the result, as the limit of 3 below shows.
    EXPECT_NEAR(framingDistance(box, 1000), 0.5 * std::sqrt(204.0), 1e-5);  // 7.14
    // Moving by this distance along all three axes gives an offset sqrt(3) times as long.
    EXPECT_NEAR(std::sqrt(3.0) * framingDistance(box, 1000), 12.37, 0.01);
    EXPECT_DOUBLE_EQ(framingDistance(box, 3), 3);
    // A null box has no size, so it is framed like a unit cube, whose half diagonal is 0.866, and
    // the distance does not become 0.
    EXPECT_NEAR(framingDistance(Ogre::AxisAlignedBox(), 1000), std::sqrt(3.0) / 2, 1e-6);
    Ogre::AxisAlignedBox infinite;
    infinite.setInfinite();
    EXPECT_DOUBLE_EQ(framingDistance(infinite, 1000), 1000);
}
