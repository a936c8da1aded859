#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/finealignmentwidget.h"
#include "gui/alignment/icpparamswidget.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/bunny.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QUndoStack>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace TolvTest;
using Transform = TolvOmbrin::Scan::Transform;

class FineAlignment : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        guiTestApplication().setPointCloudCache(new PointCloudCache(0));
        doc = guiTestApplication().workspaceDocument();
        stack = guiTestApplication().undoStack();
        project = makeAlignmentProject();
    }

    // Panel values of a run that can pull in a 0.5 m displacement.
    static void setWideSchedule(ICPParamsWidget& panel) {
        panel.thresholdStepsSpinBox->setValue(3);
        panel.maxThresholdSpinBox->setValue(1.0);
        panel.minThresholdSpinBox->setValue(0.02);
        panel.relativeEpsilonSpinBox->setValue(1e-9);
        panel.maxIterationsSpinBox->setValue(200);
    }

    // Rotation angle (degrees) and translation length between two poses.
    static std::pair<double, double> poseError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
        const Eigen::Matrix4d d = a * b.inverse();
        const double angle =
            Eigen::AngleAxisd(Eigen::Matrix3d(d.topLeftCorner<3, 3>())).angle() * 180.0 / M_PI;
        return {angle, d.block<3, 1>(0, 3).norm()};
    }

    WorkspaceDocument* doc = nullptr;
    QUndoStack* stack = nullptr;
    AlignmentProject project;
};

TEST_F(FineAlignment, ButtonNeedsTwoScansOfDifferentGroups) {
    FineAlignmentWidget tool;
    QPushButton* button = tool.findChild<QPushButton*>("FineAlignmentButton");
    ASSERT_EQ(button, tool.alignButton());
    EXPECT_FALSE(button->isEnabled());
    tool.setScan(0, project.scan(project.fixed, 0), CloudPtr());
    EXPECT_FALSE(button->isEnabled());
    tool.setScan(1, project.scan(project.fixed, 1), CloudPtr());  // same group
    EXPECT_FALSE(button->isEnabled());
    tool.setScan(1, project.scan(project.moving, 0), CloudPtr());
    EXPECT_TRUE(button->isEnabled());
    tool.setScan(0, nullptr, CloudPtr());  // role cleared
    EXPECT_FALSE(button->isEnabled());
    TolvOmbrin::Scan loose;  // a scan of no group
    tool.setScan(0, &loose, CloudPtr());
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(FineAlignment, ThresholdScheduleAndSampleCounts) {
    FineAlignmentParameters p;
    p.maxThreshold = 0.10;
    p.minThreshold = 0.01;
    const struct {
        bool automatic;
        int steps;
        std::vector<double> expected;
    } schedules[] = {
        {true, 3, {0.01}},
        {false, 1, {0.055}},
        {false, 3, {0.10, 0.055, 0.01}},
        {false, 0, {}},
    };
    for (const auto& c : schedules) {
        p.automaticThreshold = c.automatic;
        p.steps = c.steps;
        const std::vector<double> got = FineAlignmentWidget::thresholdSchedule(p);
        ASSERT_EQ(got.size(), c.expected.size()) << c.steps;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], 1e-15);
    }

    const struct {
        uint32_t main, dense;
        int limit;
        Eigen::Index expected;
    } counts[] = {
        {800000, 500000, 1000000, 1000000},  // all main points and the first dense ones
        {1500000, 0, 1000000, 1500000},      // main points alone exceed the limit: all of them
        {400000, 200000, 1000000, 600000},   // everything fits
        {4, 3, 5, 5},
        {4, 3, 3, 4},
        {0, 0, 100000, 0},
    };
    for (const auto& c : counts)
        EXPECT_EQ(FineAlignmentWidget::sampleCount(c.main, c.dense, c.limit), c.expected)
            << c.main << " " << c.dense << " " << c.limit;
}

TEST_F(FineAlignment, SamplesAreInTheProjectFrameAndDensePointsTakeTheirParentsNormal) {
    Eigen::MatrixXd main(3, 4), dense(3, 3);
    main << 0, 1, 2, 3, 0, 0, 1, 1, 5, 5, 5, 6;
    dense << 7, 8, 9, 1, 1, 1, 2, 2, 2;
    Eigen::MatrixXf normals(3, 4);
    normals << 1, 0, 0, 0.6f, 0, 1, 0, 0.8f, 0, 0, 1, 0;
    CloudPtr cloud = makeCloud(main, normals, dense, {2, 0, 99});  // the last parent is bad
    Eigen::Matrix4d cloudFrame = Eigen::Matrix4d::Identity();
    cloudFrame.topLeftCorner<3, 3>() =
        2.0 * Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    cloudFrame.block<3, 1>(0, 3) << 10, 20, 30;
    cloud->transform = cloudFrame;
    TolvOmbrin::Scan* scan = project.scan(project.moving, 0);
    scan->transform.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitX()).toRotationMatrix();
    scan->transform.block<3, 1>(0, 3) << -1, 2, -3;
    const RoleScan role{scan, cloud};

    const Eigen::MatrixXd points = FineAlignmentWidget::sampleRolePoints(role, 100000);
    const Eigen::MatrixXf sampledNormals = FineAlignmentWidget::sampleRoleNormals(role, 100000);
    ASSERT_EQ(points.cols(), 7);
    ASSERT_EQ(sampledNormals.cols(), 7);
    Eigen::MatrixXd all(3, 7);
    all << main, dense;
    const Eigen::Matrix4d world = scan->transform * cloudFrame;
    const Eigen::Matrix3d rotation =
        Eigen::AngleAxisd(M_PI / 6, Eigen::Vector3d::UnitX()).toRotationMatrix() *
        Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const int normalSource[7] = {0, 1, 2, 3, 2, 0, -1};
    for (int i = 0; i < 7; ++i) {
        const Eigen::Vector3d expected =
            world.topLeftCorner<3, 3>() * all.col(i) + world.block<3, 1>(0, 3);
        EXPECT_LT((points.col(i) - expected).norm(), 1e-9) << i;
        const Eigen::Vector3f n =
            normalSource[i] < 0
                ? Eigen::Vector3f::Zero()
                : Eigen::Vector3f((rotation * normals.col(normalSource[i]).cast<double>())
                                      .normalized()
                                      .cast<float>());
        EXPECT_LT((sampledNormals.col(i) - n).norm(), 1e-5f) << i;
    }

    // The limit cuts the dense points first, never the main points.
    EXPECT_EQ(FineAlignmentWidget::sampleRolePoints(role, 5).cols(), 5);
    EXPECT_EQ(FineAlignmentWidget::sampleRolePoints(role, 2).cols(), 4);

    // Normals that say nothing (all zero, all alike, none stored) give an empty set.
    const Eigen::MatrixXf same = Eigen::Vector3f(0, 0, 1).replicate(1, 4);
    for (const Eigen::MatrixXf& n :
         {Eigen::MatrixXf(Eigen::MatrixXf::Zero(3, 4)), same, Eigen::MatrixXf(3, 0)}) {
        const RoleScan flat{scan, makeCloud(main, n)};
        EXPECT_EQ(FineAlignmentWidget::sampleRoleNormals(flat, 100000).cols(), 0);
        EXPECT_EQ(FineAlignmentWidget::sampleRolePoints(flat, 100000).cols(), 4);
    }
}

TEST_F(FineAlignment, DisplacedGroupIsRealignedAsOneUndoStep) {
    Eigen::MatrixXf fixedNormals, movingNormals;
    const Eigen::MatrixXd fixedPoints = wavyScene(40, &fixedNormals);
    const Eigen::MatrixXd movingPoints = wavyScene(37, &movingNormals);
    const Transform moved = displacement(0.5, 5.0);
    for (const auto& scan : project.moving->scans) scan->transform = moved;

    const Eigen::Vector3d onMoving(3, 4, 0.1), onOther(1, 1, 1);
    addConstraint(project.scan(project.fixed, 0), onMoving, project.scan(project.moving, 1),
                  onMoving);
    addConstraint(project.scan(project.fixed, 0), onOther, project.scan(project.other, 0), onOther);
    addConstraint(project.scan(project.fixed, 1), onOther, project.scan(project.moving, 0),
                  Eigen::Vector3d(1, std::nan(""), 1));

    FineAlignmentWidget tool;
    setWideSchedule(*tool.paramsWidget());
    tool.setScan(0, project.scan(project.fixed, 0), makeCloud(fixedPoints, fixedNormals));
    tool.setScan(1, project.scan(project.moving, 0), makeCloud(movingPoints, movingNormals));
    RecordingDialogs dialogs;
    tool.alignButton()->click();

    ASSERT_TRUE(dialogs.shown.empty()) << dialogs.texts().join("\n").toStdString();
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), "Moving aligned (fine) with Fixed");
    for (const auto& scan : project.moving->scans) {
        const auto [angle, shift] = poseError(scan->transform, Transform::Identity());
        // The two grids (0.25 m and 0.28 m spacing) never coincide: centimetre agreement.
        EXPECT_LT(angle, 0.1);
        EXPECT_LT(shift, 0.02);
    }
    EXPECT_EQ(project.scan(project.fixed, 0)->transform, Transform::Identity());
    // The moving group's constraint point went with its scan: back onto the original spot
    // after having been displaced with the scan.
    const Transform correction = project.scan(project.moving, 0)->transform * moved.inverse();
    const Eigen::Vector3d expected =
        correction.topLeftCorner<3, 3>() * onMoving + correction.block<3, 1>(0, 3);
    EXPECT_LT((doc->constraint(0)->points[1].position - expected).norm(), 1e-9);
    EXPECT_EQ(doc->constraint(1)->points[1].position, onOther);  // third group's scan
    EXPECT_TRUE(std::isnan(doc->constraint(2)->points[1].position.y()));
    ASSERT_EQ(doc->operationCount(), 1);
    const auto* op = static_cast<const AlignmentOperation*>(doc->operation(0).get());
    EXPECT_EQ(op->type, Operation::ALIGNMENT);
    EXPECT_EQ(op->snapshots[0].scan, project.scan(project.fixed, 0));
    EXPECT_EQ(op->snapshots[1].scan, project.scan(project.moving, 0));
    EXPECT_EQ(op->snapshots[1].transform, moved);  // taken before the alignment

    stack->undo();
    for (const auto& scan : project.moving->scans)
        EXPECT_LT((scan->transform - moved).norm(), 1e-12);
    EXPECT_EQ(doc->constraint(0)->points[1].position, onMoving);
    EXPECT_EQ(doc->operationCount(), 0);
}

TEST_F(FineAlignment, ForcedUpAxisDropsTheVerticalShiftButKeepsTheRotation) {
    Eigen::MatrixXf normals;
    const Eigen::MatrixXd fixed = wavyScene(25, &normals);
    const Transform d = displacement(0.05, 1.0);
    FineAlignmentParameters p;
    p.steps = 1;
    p.maxThreshold = p.minThreshold = 0.3;
    Eigen::Matrix4d results[2];
    for (int force = 0; force < 2; ++force) {
        p.forceUpAxis = force == 1;
        Eigen::MatrixXd moving = d.topLeftCorner<3, 3>() * fixed;
        moving.colwise() += Eigen::Vector3d(d.block<3, 1>(0, 3));
        Eigen::MatrixXf movingNormals = d.topLeftCorner<3, 3>().cast<float>() * normals;
        results[force] = FineAlignmentWidget::runSchedule(fixed, normals, moving, movingNormals, p);
    }
    EXPECT_GT(std::abs(results[0](2, 3)), 1e-4);
    EXPECT_EQ(results[1](2, 3), 0.0);
    const Eigen::Matrix3d forced = results[1].topLeftCorner<3, 3>();
    EXPECT_EQ(forced, Eigen::Matrix3d(results[0].topLeftCorner<3, 3>()));
}

TEST_F(FineAlignment, TooFewPointsWarnAndChangeNothing) {
    Eigen::MatrixXf normals;
    const Eigen::MatrixXd scene = wavyScene(10, &normals);
    const struct {
        const char* what;
        CloudPtr movingCloud;  // empty: the scan's file, which does not load
        const char* logged;
    } cases[] = {
        {"two points", makeCloud(scene.leftCols(2)), ""},
        {"unloadable file", CloudPtr(), "Unable to load '/nonexistent/Moving0.kcl'."},
    };
    for (const auto& c : cases) {
        FineAlignmentWidget tool;
        tool.setScan(0, project.scan(project.fixed, 0), makeCloud(scene, normals));
        tool.setScan(1, project.scan(project.moving, 0), c.movingCloud);
        const Transform before = project.scan(project.moving, 0)->transform;
        RecordingDialogs dialogs;
        LogCapture log;
        tool.alignButton()->click();

        ASSERT_EQ(dialogs.shown.size(), 1u) << c.what;
        EXPECT_TRUE(dialogs.shown[0].text.contains("at least 3 points")) << c.what;
        EXPECT_EQ(stack->count(), 0) << c.what;
        EXPECT_EQ(doc->operationCount(), 0) << c.what;
        EXPECT_EQ(project.scan(project.moving, 0)->transform, before) << c.what;
        EXPECT_TRUE(tool.alignButton()->isEnabled()) << c.what;  // ready for another try
        if (*c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
            EXPECT_NE(log.text().find("Exception occurred: invalid file."), std::string::npos);
        }
    }
}

TEST_F(FineAlignment, BunnyScansWithoutNormalsAreRealigned) {
    BunnyScans bunny;
    if (!readBunnyScans(3, bunny)) GTEST_SKIP() << "no bunny data under " << sharedDataDir();
    // Ten times life size, so that a 0.5 m displacement is a third of the model.
    auto scaled = [](Eigen::Matrix4d pose) {
        pose.block<3, 1>(0, 3) *= 10.0;
        return pose;
    };
    project.scan(project.fixed, 0)->transform = scaled(bunny.truth[0]);
    const Transform truth = scaled(bunny.truth[1]);
    const Transform moved = displacement(0.5, 5.0) * truth;
    for (const auto& scan : project.moving->scans) scan->transform = moved;

    FineAlignmentWidget tool;
    setWideSchedule(*tool.paramsWidget());
    tool.setScan(0, project.scan(project.fixed, 0), makeCloud(10.0 * bunny.points[0]));
    tool.setScan(1, project.scan(project.moving, 0), makeCloud(10.0 * bunny.points[1]));
    RecordingDialogs dialogs;
    LogCapture log;
    tool.alignButton()->click();

    EXPECT_NE(log.text().find("Invalid normals detected..."), std::string::npos);
    ASSERT_EQ(stack->count(), 1);
    const auto [angle, shift] = poseError(project.scan(project.moving, 1)->transform, truth);
    EXPECT_LT(angle, 0.5);
    EXPECT_LT(shift, 0.02);
}

}  // namespace
