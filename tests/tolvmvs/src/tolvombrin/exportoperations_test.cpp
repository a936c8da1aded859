/*
 * Checks how a point cloud is thinned, joined with others and prepared for export, on
 * StereoPointCloud objects built in memory. A cloud holds main points with normals, colours and an
 * index into its visibility lists, plus dense points that name a main point as parent. The
 * visibility lists in turn hold positions in the cloud's camera list. Dropping, adding or moving
 * an entry therefore means renumbering whatever refers to it, and the tests set up such chains by
 * hand and follow them afterwards.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <memory>
#include <set>

#include "../../../support/logcapture.h"
#include "kclfixtures.h"
#include "tolvdax/camera/cameracalibration.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace {

using TolvCore::SmartPointer;
using TolvOmbrin::StereoPointCloud;
// Takes the place of a camera position in a visibility list; a list with just this value marks
// points for which no camera is known.
const uint16_t kUnknown = StereoPointCloud::kUnknownCamera;

// A camera with its centre at c looking straight down (-z), 100 x 100 pixels, focal 100.
SmartPointer<TolvDax::Camera> lookingDownFrom(const Eigen::Vector3d& c) {
    SmartPointer<TolvDax::CameraCalibration> calibration(new TolvDax::CameraCalibration);
    // At a height of 10 the image reaches 5 units each way, since 50 pixels / focal 100 * 10 = 5.
    // The expectations about which camera sees which point rest on this.
    calibration->setFocalLength(100, 100);
    calibration->setPrincipalPoint(50, 50);
    SmartPointer<TolvDax::Camera> camera(new TolvDax::Camera);
    camera->width = 100;
    camera->height = 100;
    camera->setCalibration(calibration);
    // Flips y and z so that points below the camera get a positive depth: from (0, 0, 10) the
    // point (1, 1, 0) becomes (1, -1, 10) and lands on pixel (60, 40).
    camera->setRotation(Eigen::Matrix3d(Eigen::Vector3d(1, -1, -1).asDiagonal()));
    // The translation is -R * c, not the centre itself; with R = diag(1, -1, -1) that is (-x, y,
    // z).
    camera->setTranslation(Eigen::Vector3d(-c.x(), c.y(), c.z()));
    return camera;
}

// --- limitPoints ---

TEST(ExportLimitPoints, ThinsDensePointsFirstThenMainPoints) {
    const int n = 300, m = 2000;
    // The limit counts main and dense points together. 2300 and 5000 leave all in place, 1000
    // leaves 300 main and 700 dense, 300 uses up the dense points, and only 120 cuts into the main
    // ones.
    struct Case {
        uint32_t maxPoints;
        int64_t main, dense;
    } cases[] = {{n + m, n, m}, {5000, n, m}, {n + 700, n, 700}, {n, n, 0}, {120, 120, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxPoints);
        std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", n, m));
        cloud->cameras = {lookingDownFrom({0, 0, 10})};
        cloud->visibility = {{0}, {}};
        cloud->visibilityIndex.resize(n);
        // Neighbours use different lists, so a kept point that took over another's list has a good
        // chance of showing up below.
        for (int i = 0; i < n; ++i) cloud->visibilityIndex[size_t(i)] = uint32_t(i % 2);
        // Same sizes and seed, hence the same contents: this is the cloud as it was before the
        // call.
        const std::unique_ptr<StereoPointCloud> before(TolvTest::makeCloud("c", n, m));
        cloud->limitPoints(c.maxPoints);
        EXPECT_EQ(cloud->points.cols(), c.main);
        EXPECT_EQ(cloud->densePoints.cols(), c.dense);
        EXPECT_TRUE(TolvTest::isConsistent(*cloud));
        ASSERT_EQ(cloud->normals.cols(), c.main);
        ASSERT_EQ(int64_t(cloud->visibilityIndex.size()), c.main);
        // Each kept main point keeps its own colour and list.
        for (int64_t i = 0; i < c.main; ++i) {
            // Finds the original by exact position, so a kept point must be one of the old ones
            // and not an average of several.
            int64_t source = -1;
            for (int j = 0; j < n && source < 0; ++j)
                if (before->points.col(j) == cloud->points.col(i)) source = j;
            ASSERT_GE(source, 0);
            EXPECT_EQ(cloud->colours.col(i), before->colours.col(source));
            EXPECT_EQ(cloud->visibilityIndex[size_t(i)], uint32_t(source % 2));
        }
    }
}

// --- merge ---

TEST(ExportMerge, SharedCamerasUnknownListAndParents) {
    SmartPointer<TolvDax::Camera> shared = lookingDownFrom({0, 0, 10});
    SmartPointer<TolvDax::Camera> own = lookingDownFrom({5, 0, 10});

    StereoPointCloud group;  // the accumulating cloud: identity transform
    std::unique_ptr<StereoPointCloud> a(TolvTest::makeCloud("a", 4, 6, 1));
    // makeCloud shifts the cloud by 100 in x; the identity keeps the position checks below simple.
    a->transform.setIdentity();
    a->cameras = {shared};
    a->visibility = {{0}, {kUnknown}};
    a->visibilityIndex = {0, 0, 1, 0};
    std::unique_ptr<StereoPointCloud> b(TolvTest::makeCloud("b", 3, 5, 2));
    b->transform.setIdentity();
    b->transform(0, 3) = 10.0;
    // The order differs from the group's on purpose: b's camera 0 becomes 1 in the group and its
    // camera 1 becomes 0, so unmapped lists would be wrong.
    b->cameras = {own, shared};
    b->visibility = {{1}, {0, 1}, {kUnknown}};
    b->visibilityIndex = {0, 1, 2};

    for (StereoPointCloud* part : {a.get(), b.get()})
        group.merge(part->points, part->normals, part->colours, part->transform,
                    part->visibilityIndex, part->visibility, part->cameras, part->densePoints,
                    part->denseColours, part->denseParents, false);

    EXPECT_EQ(group.points.cols(), 7);
    EXPECT_EQ(group.densePoints.cols(), 11);
    // Column 4 is b's first main point, behind a's four. It has b's shift of 10 applied, while the
    // dense check below looks at y, which b's transform leaves alone.
    EXPECT_FLOAT_EQ(group.points(0, 4), b->points(0, 0) + 10.0f);
    EXPECT_FLOAT_EQ(group.densePoints(1, 6), b->densePoints(1, 0));
    // The shared camera is listed once; b's lists name it by its place in the group.
    ASSERT_EQ(group.cameras.size(), 2u);
    EXPECT_EQ(group.cameras[0].get(), shared.get());
    EXPECT_EQ(group.cameras[1].get(), own.get());
    // a's unknown list went, b's lists follow (mapped), and b's own unknown list stays as
    // it came; the group ends with no second unknown list added.
    const std::vector<std::vector<uint16_t>> lists = {{0}, {0}, {1, 0}, {kUnknown}};
    EXPECT_EQ(group.visibility, lists);
    // One list of a's is left in front of b's, so b's indexes 0, 1, 2 become 1, 2, 3.
    EXPECT_EQ(group.visibilityIndex, (std::vector<uint32_t>{0, 0, 1, 0, 1, 2, 3}));
    // b's dense parents move by a's point count.
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(group.denseParents[size_t(6 + j)], 4 + b->denseParents[size_t(j)]);
}

TEST(ExportMerge, UnknownListMovesToTheEndAndBadVisibilityIsDropped) {
    SmartPointer<TolvDax::Camera> camera = lookingDownFrom({0, 0, 10});
    StereoPointCloud group;
    std::unique_ptr<StereoPointCloud> a(TolvTest::makeCloud("a", 4, 0, 1));
    a->transform.setIdentity();
    a->cameras = {camera};
    a->visibility = {{0}};
    a->visibilityIndex = {0, 0, 0, 0};
    group.merge(a->points, a->normals, a->colours, a->transform, a->visibilityIndex, a->visibility,
                a->cameras, a->densePoints, a->denseColours, a->denseParents, false);
    group.addUnknownVisibility();
    ASSERT_EQ(group.visibility.back(), std::vector<uint16_t>{kUnknown});
    // The second round has to take the unknown list off the end, append a's list and put the
    // unknown one back last. Equal lists are not folded into one, but the same camera object is
    // still listed once.
    group.merge(a->points, a->normals, a->colours, a->transform, a->visibilityIndex, a->visibility,
                a->cameras, a->densePoints, a->denseColours, a->denseParents, true);
    EXPECT_EQ(group.visibility, (std::vector<std::vector<uint16_t>>{{0}, {0}, {kUnknown}}));
    EXPECT_EQ(group.cameras.size(), 1u);
    // The spacing is not among merge's arguments, so the group cannot have taken a's 1.5 from the
    // call.
    EXPECT_GT(group.pointSpacing, 0.0);

    // A visibility index that does not match its points: the group drops its visibility.
    a->visibilityIndex.pop_back();
    group.merge(a->points, a->normals, a->colours, a->transform, a->visibilityIndex, a->visibility,
                a->cameras, a->densePoints, a->denseColours, a->denseParents, false);
    EXPECT_TRUE(group.visibility.empty());
    EXPECT_TRUE(group.visibilityIndex.empty());
    // Only the visibility is given up; the points of all three merges stay, 3 * 4 = 12.
    EXPECT_EQ(group.points.cols(), 12);
}

// --- processForExport ---

TEST(ExportProcess, SingleCameraTakesTheFirstThatSeesOrTheMostDirect) {
    StereoPointCloud cloud;
    cloud.points.resize(3, 4);
    // Each column is one point: (1, 1, 0), (150, 0, 0), (2, -1, 0) and (-1, 0, 0).
    cloud.points << 1, 150, 2, -1,  //
        1, 0, -1, 0,                //
        0, 0, 0, 0;
    cloud.normals = Eigen::MatrixXf::Zero(3, 4);
    cloud.colours = StereoPointCloud::ColourMatrix::Constant(3, 4, 9);
    const StereoPointCloud::CameraList cameras = {
        lookingDownFrom({0, 0, 10}), lookingDownFrom({100, 0, 10}), lookingDownFrom({0, 0, 20})};
    // The export works on these same camera objects, so their matrices are copied first to show
    // that the call leaves them as they were.
    std::vector<Eigen::MatrixXd> own;
    for (const auto& c : cameras) own.push_back(c->projectionMatrix);

    TolvTest::LogCapture quiet;
    ASSERT_TRUE(cloud.processForExport(cameras, false, false, 4, true));
    ASSERT_EQ(cloud.points.cols(), 4);
    // (1, 1, 0) is seen by the first and the third camera: the first only.
    EXPECT_EQ(cloud.visibility[cloud.visibilityIndex[0]], std::vector<uint16_t>{0});
    // (150, 0, 0) is seen by none: the second looks at it most directly.
    EXPECT_EQ(cloud.visibility[cloud.visibilityIndex[1]], std::vector<uint16_t>{1});
    // The third camera stays listed although the points need only the first two, so positions
    // still agree with the list passed in.
    EXPECT_EQ(cloud.cameras.size(), 3u);
    for (size_t c = 0; c < cameras.size(); ++c)
        EXPECT_TRUE(cameras[c]->projectionMatrix.isApprox(own[c], 1e-12));
}

TEST(ExportProcess, KeptNormalsStayInTheCloudFrame) {
    // A cloud frame with a rotation: the normals must come out placed once, not twice.
    const int n = 10000;
    std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", n, 0));
    Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
    // makeCloud's normals all point along z, so the axis must be tilted: a turn about z would not
    // move them and placing them twice would go unnoticed.
    frame.topLeftCorner<3, 3>() =
        2.0 * Eigen::AngleAxisd(0.9, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    frame.topRightCorner<3, 1>() = Eigen::Vector3d(5, -2, 1);
    cloud->transform = frame;
    const StereoPointCloud::CameraList cameras = {lookingDownFrom({0, 0, 10})};
    cloud->cameras = cameras;
    cloud->visibility = {{0}, {kUnknown}};
    // All points use the camera's list and none the unknown one, so all are expected to remain
    // main points.
    cloud->visibilityIndex.assign(size_t(n), 0);
    const Eigen::MatrixXf placedBefore = cloud->getTransformedNormals();

    TolvTest::LogCapture quiet;
    ASSERT_TRUE(cloud->processForExport(cameras, false, false, n, false));
    ASSERT_EQ(cloud->points.cols(), n);
    const Eigen::MatrixXf placedAfter = cloud->getTransformedNormals();
    // Compares column by column, so it also relies on the points keeping their order. The
    // tolerance leaves room for float rounding.
    EXPECT_LT((placedAfter - placedBefore).cwiseAbs().maxCoeff(), 1e-5f);
}

TEST(ExportProcess, PointsNoCameraSeesBecomeDensePoints) {
    const int n = 10000, m = 300;
    std::unique_ptr<StereoPointCloud> cloud(TolvTest::makeCloud("c", n, m));
    cloud->transform.setIdentity();
    const StereoPointCloud::CameraList cameras = {lookingDownFrom({0, 0, 10})};
    // The visibility ends with the unknown-camera list and its cameras are the export ones:
    // it is reused. Every third point was seen by no camera.
    cloud->cameras = cameras;
    cloud->visibility = {{0}, {kUnknown}};
    cloud->visibilityIndex.resize(n);
    int unseen = 0;
    for (int i = 0; i < n; ++i) {
        // Indexes 0, 3, ..., 9999 make 3334 unseen points, which leaves 6666 main points and gives
        // 300 + 3334 = 3634 dense ones.
        cloud->visibilityIndex[size_t(i)] = i % 3 == 0 ? 1 : 0;
        unseen += i % 3 == 0;
    }
    const Eigen::MatrixXd own = cameras[0]->projectionMatrix;

    TolvTest::LogCapture quiet;
    ASSERT_TRUE(cloud->processForExport(cameras, false, false, n, false));
    EXPECT_EQ(cloud->points.cols(), n - unseen);
    EXPECT_EQ(cloud->densePoints.cols(), m + unseen);
    // With its points gone the unknown list goes too, so index 0 is the only valid one left.
    EXPECT_EQ(cloud->visibility, std::vector<std::vector<uint16_t>>{{0}});
    for (uint32_t index : cloud->visibilityIndex) EXPECT_EQ(index, 0u);
    // Of the 300 old dense points, 100 had a parent that has moved away. Their parents must be
    // renumbered to below 6666; which parent they get is not checked.
    EXPECT_TRUE(TolvTest::isConsistent(*cloud));
    EXPECT_EQ(cloud->normals.cols(), cloud->points.cols());
    EXPECT_TRUE(cameras[0]->projectionMatrix.isApprox(own, 1e-12));

    // No export cameras, so no usable visibility: points, dense points and cameras are put
    // back.
    std::unique_ptr<StereoPointCloud> back(TolvTest::makeCloud("d", 50, 20000));
    back->cameras = cameras;
    // Full copies, since the cloud is changed and restored in place during the call.
    const Eigen::MatrixXf points = back->points, dense = back->densePoints;
    EXPECT_FALSE(back->processForExport({}, false, false, 0, false));
    EXPECT_EQ(back->points, points);
    EXPECT_EQ(back->densePoints, dense);
    EXPECT_EQ(back->cameras, cameras);
}

}  // namespace
