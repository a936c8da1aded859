// Projection, pose setters, undistortion requests and colour sampling of a camera.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <memory>

#include "../support/logcapture.h"
#include "cameratestdouble.h"
#include "tolvdax/camera/camera.h"
#include "tolvdax/points/point.h"

using TolvDax::BitMask;
using TolvDax::Camera;
using TolvDax::CameraCalibration;
using TolvTest::FakeUndistortionGuard;
using TolvTest::FakeUndistortionSetup;

namespace {

// A 100 x 80 camera at the origin looking along +z with K = [1 0 50; 0 1 40; 0 0 1]: the
// point (X, Y, 1) lands on pixel (X + 50, Y + 40) exactly.
std::unique_ptr<Camera> unitCamera(bool calibrated = true) {
    std::unique_ptr<Camera> camera(new Camera);
    camera->width = 100;
    camera->height = 80;
    camera->imageExists = true;
    if (calibrated) {
        // The camera shares this object rather than copying it:
        // DistortionMovesThePixelAndRetestsIt changes the distortion later through its own pointer
        // and the camera's projection follows.
        TolvCore::SmartPointer<CameraCalibration> calibration(new CameraCalibration);
        calibration->setFocalLength(1, 1);
        calibration->setPrincipalPoint(50, 40);
        camera->setCalibration(calibration);
    }
    // The pose comes after the calibration because the setters rebuild the projection matrix as K
    // * [R t].
    camera->setRotation(Eigen::Matrix3d::Identity());
    camera->setTranslation(Eigen::Vector3d::Zero());
    if (!calibrated) {
        // Without a calibration there is no K to build from, so the same matrix K * [I 0] is
        // written directly, after the setters have run.
        Eigen::MatrixXd P(3, 4);
        P << 1, 0, 50, 0, 0, 1, 40, 0, 0, 0, 1, 0;
        camera->projectionMatrix = P;
    }
    return camera;
}

}  // namespace

TEST(CameraGeometry, ProjectVisibleBoundsAndSide) {
    const auto camera = unitCamera();
    struct Case {
        const char* what;
        double X, Y, Z;
        bool seen;
        double x, y;
    };
    // The visible range is 1 <= x < width - 1, and likewise for y. X = -49 gives pixel 1, the
    // first one inside, and X = 49 gives 99, the first one outside. For (-10, -10, -2) the
    // division gives x = (-10 - 100) / -2 = 55 and y = (-10 - 80) / -2 = 45, inside the image, so
    // only the sign of the depth rejects it.
    const Case cases[] = {
        {"x = 1 is inside", -49, 0, 1, true, 1, 40},
        {"x = width - 1 is outside", 49, 0, 1, false, 99, 40},
        {"just below width - 1", 48.999, 0, 1, true, 98.999, 40},
        {"x below 1", -49.001, 0, 1, false, 0.999, 40},
        {"y = 1 is inside", 0, -39, 1, true, 50, 1},
        {"y = height - 1 is outside", 0, 39, 1, false, 50, 79},
        {"behind the camera", 0, 0, -1, false, 50, 40},
        {"behind, inside the image", -10, -10, -2, false, 55, 45},
    };
    for (const Case& c : cases) {
        // The new calibration has no distortion, so both variants must agree. The pixel is also
        // written when the point is not visible, and it is compared in those cases too.
        for (bool distort : {false, true}) {
            double x = 0, y = 0;
            EXPECT_EQ(camera->projectVisible(c.X, c.Y, c.Z, x, y, distort), c.seen) << c.what;
            EXPECT_NEAR(x, c.x, 1e-9) << c.what;
            EXPECT_NEAR(y, c.y, 1e-9) << c.what;
        }
    }
}

TEST(CameraGeometry, MasksOfTheImageSizeHidePoints) {
    const auto camera = unitCamera();
    double x = 0, y = 0;
    // A mask of another size is not in use: only the bounds decide.
    camera->undistortedMask = BitMask(50, 40);
    camera->mask = BitMask(10, 10);
    EXPECT_TRUE(camera->projectVisible(0, 0, 1, x, y, true));

    // The undistorted mask of the image size: a clear bit hides, a set bit shows.
    camera->undistortedMask = BitMask(100, 80);
    EXPECT_FALSE(camera->projectVisible(0, 0, 1, x, y, false));
    camera->undistortedMask.set(50, 40, true);
    EXPECT_TRUE(camera->projectVisible(0, 0, 1, x, y, false));
    // Rounded half away from zero: 49.5 -> 50, 40.49 -> 40.
    EXPECT_TRUE(camera->projectVisible(-0.5, 0.49, 1, x, y, false));
    // -0.51 + 50 = 49.49 rounds to column 49, whose bit is clear.
    EXPECT_FALSE(camera->projectVisible(-0.51, 0, 1, x, y, false));

    // The distorted test adds the photograph's mask.
    camera->mask = BitMask(100, 80);
    // The photograph's mask is all clear, yet the undistorted test still passes: it looks only at
    // the undistorted mask, where (50, 40) is set.
    EXPECT_TRUE(camera->projectVisible(0, 0, 1, x, y, false));
    EXPECT_FALSE(camera->projectVisible(0, 0, 1, x, y, true));
    camera->mask.set(50, 40, true);
    EXPECT_TRUE(camera->projectVisible(0, 0, 1, x, y, true));

    // Without a calibration the distortion step does not run, so the mask is not consulted.
    const auto plain = unitCamera(false);
    plain->mask = BitMask(100, 80);
    EXPECT_TRUE(plain->projectVisible(0, 0, 1, x, y, true));
}

TEST(CameraGeometry, DistortionMovesThePixelAndRetestsIt) {
    auto camera = unitCamera();
    // With a focal length of 100 the point (0.3, 0.2, 1) lands on pixel (80, 60).
    TolvCore::SmartPointer<CameraCalibration> calibration(new CameraCalibration);
    calibration->setFocalLength(100, 100);
    calibration->setPrincipalPoint(50, 40);
    camera->setCalibration(calibration);
    double ux = 0, uy = 0, dx = 0, dy = 0;
    // With no distortion both tests agree.
    EXPECT_TRUE(camera->projectVisible(0.3, 0.2, 1, ux, uy, false));
    EXPECT_TRUE(camera->projectVisible(0.3, 0.2, 1, dx, dy, true));
    EXPECT_NEAR(ux, dx, 1e-9);
    EXPECT_NEAR(uy, dy, 1e-9);

    // Barrel distortion pulls (80, 60) inward; a strong pincushion pushes it out of the image.
    calibration->setDistortion(-0.2, 0, 0, 0, 0);
    EXPECT_TRUE(camera->projectVisible(0.3, 0.2, 1, dx, dy, true));
    // r2 = 0.09 + 0.04 = 0.13, so the factor is 1 - 0.2 * 0.13 = 0.974 and the pixel moves to
    // (79.22, 59.48).
    const double r2 = 0.3 * 0.3 + 0.2 * 0.2;
    EXPECT_NEAR(dx, 50 + 100 * 0.3 * (1 - 0.2 * r2), 1e-9);
    EXPECT_NEAR(dy, 40 + 100 * 0.2 * (1 - 0.2 * r2), 1e-9);
    // The factor becomes 1 + 20 * 0.13 = 3.6 and x = 50 + 30 * 3.6 = 158, beyond the right edge.
    // The undistorted pixel is still (80, 60), so the call with false succeeds.
    calibration->setDistortion(20.0, 0, 0, 0, 0);
    EXPECT_FALSE(camera->projectVisible(0.3, 0.2, 1, dx, dy, true));
    EXPECT_TRUE(camera->projectVisible(0.3, 0.2, 1, dx, dy, false));
}

TEST(CameraGeometry, SettersKeepPoseAndProjectionConsistent) {
    const auto camera = unitCamera();
    // The axis has to be normalised, as AngleAxisd yields a rotation only for a unit axis.
    Eigen::Matrix3d R = Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).matrix();
    const Eigen::Vector3d t(1, -2, 3);
    camera->setRotation(R);
    camera->setTranslation(t);
    Eigen::MatrixXd Rt(3, 4);
    Rt << R, t;
    EXPECT_TRUE(camera->projectionMatrix.isApprox(camera->getCalibrationMatrix() * Rt, 1e-12));
    // The centre is the point that the pose maps to zero: R * C + t = 0.
    EXPECT_TRUE(camera->center.isApprox(-R.inverse() * t, 1e-12));
    EXPECT_TRUE((camera->inverseProjectionBlock * camera->projectionMatrix.leftCols(3))
                    .isApprox(Eigen::MatrixXd::Identity(3, 3), 1e-12));

    // Wrong sizes change nothing.
    TolvTest::LogCapture log;
    const Eigen::MatrixXd P = camera->projectionMatrix;
    // None of the three shapes is valid: a rotation must be 3 x 3, a translation must have 3
    // values and a projection 3 x 4. Each refused call logs one message, hence the count of 3.
    camera->setRotation(Eigen::MatrixXd::Ones(3, 4));
    camera->setTranslation(Eigen::MatrixXd::Ones(2, 1));
    camera->setProjectionMatrix(Eigen::MatrixXd::Ones(3, 3));
    EXPECT_EQ(camera->projectionMatrix, P);
    EXPECT_TRUE(camera->rotation.isApprox(R));
    EXPECT_EQ(log.count("Invalid input."), 3);

    // Without a calibration a projection matrix is refused.
    const auto plain = unitCamera(false);
    const Eigen::MatrixXd plainP = plain->projectionMatrix;
    const Eigen::MatrixXd plainR = plain->rotation;
    // The shape is right this time, so the refusal can only come from the missing calibration.
    plain->setProjectionMatrix(Eigen::MatrixXd::Ones(3, 4));
    EXPECT_EQ(plain->projectionMatrix, plainP);
    EXPECT_EQ(plain->rotation, plainR);
    EXPECT_TRUE(plain->getCalibrationMatrix().isZero());
    EXPECT_TRUE(log.contains("Invalid pointer."));

    // setProjectionMatrix derives the pose back.
    const auto other = unitCamera();
    // The other camera has the same K, which is what lets the pose be recovered: removing K from
    // the projection matrix leaves [R t].
    other->setProjectionMatrix(camera->projectionMatrix);
    EXPECT_TRUE(other->rotation.isApprox(R, 1e-12));
    EXPECT_TRUE(other->translation.isApprox(t, 1e-12));
}

TEST(CameraGeometry, TransformMovesTheCameraWithTheCloud) {
    const auto camera = unitCamera();
    // Identity with a unit third row: unchanged.
    const Eigen::MatrixXd P = camera->projectionMatrix;
    camera->transform(Eigen::Matrix4d::Identity());
    EXPECT_TRUE(camera->projectionMatrix.isApprox(P, 1e-15));

    // A scaled P is brought back to a unit third row.
    Eigen::MatrixXd scaled = P * 4.0;
    // A projection matrix is defined only up to scale: 4 * P gives the same pixels. Even the
    // identity transform has to divide the factor out, so that the length of the third row is 1
    // again.
    camera->projectionMatrix = scaled;
    camera->transform(Eigen::Matrix4d::Identity());
    EXPECT_TRUE(camera->projectionMatrix.isApprox(P, 1e-15));

    // Moving the world by T and the camera along: a point moved by T projects where it did.
    Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
    T.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitY()).matrix();
    T.topRightCorner<3, 1>() = Eigen::Vector3d(2, 3, -1);
    const Eigen::Vector4d X(0.5, -0.25, 4, 1);
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    camera->projectVisible(X.x(), X.y(), X.z(), x0, y0, false);
    // The camera receives the inverse of what the points receive. P * T^-1 applied to T * X is P *
    // X, so the pixel stays the same.
    camera->transform(T.inverse());
    const Eigen::Vector4d moved = T * X;
    camera->projectVisible(moved.x(), moved.y(), moved.z(), x1, y1, false);
    EXPECT_NEAR(x0, x1, 1e-9);
    EXPECT_NEAR(y0, y1, 1e-9);
    EXPECT_TRUE(camera->rotation.isApprox(camera->rotation, 1e-12));
    // The product with the transpose must be the identity, so the rotation has to stay orthonormal
    // after the transform.
    EXPECT_NEAR(
        (camera->rotation * camera->rotation.transpose() - Eigen::MatrixXd::Identity(3, 3)).norm(),
        0.0, 1e-12);
}

TEST(CameraGeometry, UndistortionRequestsAreCheckedBySize) {
    const auto camera = unitCamera();
    // Must not be 0, because size failures go unreported for such a camera, as the end of this
    // test shows.
    camera->imageFileSize = 1234;
    TolvDax::UndistortOptions gray;
    gray.wantGrayscale = true;
    TolvDax::UndistortOptions rgbPreview;
    rgbPreview.wantRgb = true;
    rgbPreview.rgbPreview = true;
    TolvDax::UndistortOptions rgb;
    rgb.wantRgb = true;
    TolvDax::UndistortOptions lut;
    lut.requireLut = true;

    struct Case {
        const char* what;
        FakeUndistortionSetup setup;
        TolvDax::UndistortOptions options;
        bool made;
        const char* message;
    };
    // Each setup spoils one kind of result. Requests below ask for 100 x 80, so a grey width of
    // 10, a 10 x 5 colour image or a table height of 3 does not match.
    FakeUndistortionSetup smallGray;
    smallGray.grayWidth = 10;
    FakeUndistortionSetup smallColor;
    smallColor.colorWidth = 10;
    smallColor.colorHeight = 5;
    FakeUndistortionSetup smallLut;
    smallLut.lutHeight = 3;
    FakeUndistortionSetup throwing;
    throwing.throwing = true;
    // The same 10 x 5 colour image passes as a preview and fails as a full image: a preview is not
    // held to the requested size.
    const Case cases[] = {
        {"grey of the size", FakeUndistortionSetup(), gray, true, nullptr},
        {"grey of another size", smallGray, gray, false, "Failed to load grayscale image."},
        {"colour preview", smallColor, rgbPreview, true, nullptr},
        {"colour of another size", smallColor, rgb, false, "Failed to load rgb image."},
        {"table of another size", smallLut, lut, false, "Could not load lut image."},
        {"an exception", throwing, gray, false, "Error in computing undistorted image: cam"},
    };
    camera->name = "cam";
    for (const Case& c : cases) {
        FakeUndistortionGuard guard(c.setup);
        TolvTest::LogCapture log;
        const auto made = camera->createUndistortImage(c.options, 100, 80);
        EXPECT_EQ(bool(made), c.made) << c.what;
        if (c.message) {
            EXPECT_TRUE(log.has(1, c.message)) << c.what;
        }
    }

    // No request without an image or a calibration.
    FakeUndistortionGuard guard;
    camera->imageExists = false;
    EXPECT_FALSE(camera->createUndistortImage(gray, 100, 80));
    // The missing image is noticed before the undistortion is asked for anything.
    EXPECT_EQ(TolvTest::fakeUndistortion().requests, 0);
    // A camera that has never seen its file (size 0) reports no size failures.
    camera->imageExists = true;
    camera->imageFileSize = 0;
    TolvTest::fakeUndistortion().grayWidth = 3;
    TolvTest::LogCapture quiet;
    EXPECT_FALSE(camera->createUndistortImage(gray, 100, 80));
    EXPECT_FALSE(quiet.contains("Failed to load grayscale image."));
}

TEST(CameraGeometry, UndistortedMaskFollowsTheLens) {
    const auto camera = unitCamera();
    camera->mask = BitMask(100, 80);
    camera->mask.set(10, 10, true);
    camera->mask.set(99, 5, true);

    // Negligible distortion: a copy, no undistortion asked for.
    {
        FakeUndistortionGuard guard;
        // The coefficients are deliberately not zero: the shortcut must also apply when they are
        // merely tiny.
        camera->calibration->setDistortion(5e-8, -5e-8, 0, 0, 0);
        camera->createUndistortedMask("cache/");
        EXPECT_TRUE(camera->undistortedMask == camera->mask);
        EXPECT_EQ(TolvTest::fakeUndistortion().requests, 0);
    }
    // Distortion: remapped through the lookup table (here a shift of one column).
    {
        FakeUndistortionSetup setup;
        // Each output column takes its bit from the column one to the right, so the bit at (10,
        // 10) turns up at (9, 10).
        setup.shiftX = 1.0f;
        FakeUndistortionGuard guard(setup);
        camera->calibration->setDistortion(0.1, 0, 0, 0, 0);
        camera->createUndistortedMask("cache/");
        EXPECT_EQ(TolvTest::fakeUndistortion().requests, 1);
        const TolvDax::UndistortOptions& asked = TolvTest::fakeUndistortion().lastOptions;
        EXPECT_TRUE(asked.writeLutCache);
        EXPECT_TRUE(asked.requireLut);
        // Only the table is asked for, since remapping a mask needs no pixels.
        EXPECT_FALSE(asked.wantRgb || asked.wantGrayscale || asked.skipUndistortion);
        EXPECT_EQ(asked.cacheDirectory, "cache/");
        EXPECT_TRUE(camera->undistortedMask.get(9, 10));
        EXPECT_FALSE(camera->undistortedMask.get(10, 10));
        // Column 99 + 1 is limited to the last column.
        EXPECT_TRUE(camera->undistortedMask.get(99, 5));
        // Column 98 reads column 99 in the regular way and column 99 reads it because of the
        // limit, so the one source bit appears twice.
        EXPECT_TRUE(camera->undistortedMask.get(98, 5));
    }
    // No undistortion available: the old undistorted mask stays, with a warning.
    {
        FakeUndistortionSetup none;
        none.makeNothing = true;
        FakeUndistortionGuard guard(none);
        // A copy, since the camera's own mask is what the call might change.
        const BitMask before = camera->undistortedMask;
        TolvTest::LogCapture log;
        camera->createUndistortedMask("");
        EXPECT_TRUE(camera->undistortedMask == before);
        EXPECT_TRUE(log.has(1, "Cannot create undistorted mask."));
    }
    // A mask not of the image size: the undistorted mask becomes empty.
    camera->mask = BitMask(5, 5);
    camera->createUndistortedMask("");
    EXPECT_EQ(camera->undistortedMask.width, 0);
}

TEST(CameraGeometry, SampleColorsRequestsTheScaledSize) {
    auto camera = unitCamera();
    camera->width = 4000;
    camera->height = 3000;
    FakeUndistortionGuard guard;
    // The scale only shrinks: 0.5 gives 2000 x 1500, while 2.0 is held at the full 4000 x 3000.
    const struct {
        float scale;
        uint32_t width, height;
    } cases[] = {{0.5f, 2000, 1500}, {2.0f, 4000, 3000}, {1.0f, 4000, 3000}, {0.25f, 1000, 750}};
    Eigen::MatrixXf points(3, 2);
    // One point per column, filled in row by row: (0, 0, 1) in front of the camera and (100, 100,
    // -1) behind it.
    points << 0, 100, 0, 100, 1, -1;
    for (const auto& c : cases) {
        const Eigen::MatrixXf colors = camera->sampleColors(points, false, c.scale);
        EXPECT_EQ(TolvTest::fakeUndistortion().lastWidth, c.width) << c.scale;
        EXPECT_EQ(TolvTest::fakeUndistortion().lastHeight, c.height) << c.scale;
        EXPECT_TRUE(TolvTest::fakeUndistortion().lastOptions.wantRgb);
        EXPECT_TRUE(TolvTest::fakeUndistortion().lastOptions.skipUndistortion);
        // Every point gets the image's colour, also behind the camera.
        EXPECT_TRUE((colors.array() == 7.0f).all()) << c.scale;
        EXPECT_TRUE((camera->sampleColors(points, true, c.scale).array() == 7.0f).all());
    }
    // Portrait: the height is the longer side.
    camera->width = 3000;
    camera->height = 4000;
    camera->sampleColors(points, false, 0.5f);
    EXPECT_EQ(TolvTest::fakeUndistortion().lastWidth, 1500u);
    EXPECT_EQ(TolvTest::fakeUndistortion().lastHeight, 2000u);

    // No image: -1 colours; a matrix without 3 rows: -1 and "Invalid input.".
    TolvTest::fakeUndistortion().makeNothing = true;
    EXPECT_TRUE((camera->sampleColors(points, false, 1.0f).array() == -1.0f).all());
    TolvTest::LogCapture log;
    const Eigen::MatrixXf wrong = camera->sampleColors(Eigen::MatrixXf::Zero(2, 4), false, 1.0f);
    // The result keeps one column per input column even for a refused matrix, so callers can still
    // index it by point.
    EXPECT_EQ(wrong.cols(), 4);
    EXPECT_TRUE((wrong.array() == -1.0f).all());
    EXPECT_TRUE(log.contains("Invalid input."));
}

TEST(CameraGeometry, CopyMasksFromResizesMasksInUse) {
    const auto source = unitCamera();
    source->mask = BitMask(100, 80);
    source->mask.set(0, 0, true);
    // 7 x 7 does not match the 100 x 80 image, so the target must get an empty undistorted mask
    // instead of a resized one.
    source->undistortedMask = BitMask(7, 7);  // not in use
    const auto target = unitCamera();
    // Half the source size in both directions: the copied mask must take the target's dimensions,
    // 50 x 40, and the bit in the corner must survive the reduction.
    target->width = 50;
    target->height = 40;
    target->copyMasksFrom(source.get());
    EXPECT_EQ(target->mask.width, 50);
    EXPECT_TRUE(target->mask.get(0, 0));
    EXPECT_EQ(target->undistortedMask.width, 0);
    // A null source is ignored, and the masks copied before stay in place.
    target->copyMasksFrom(nullptr);
    EXPECT_EQ(target->mask.width, 50);
}
