#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/finealignmentwidget.h"
#include "gui/alignment/icpparamswidget.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "platform/tolvio/meshreader.h"
#include "tests/engine/support/syntheticsite.h"
#include "tests/support/bunny.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tolvmvs/src/tolvombrin/normals/smoothnormalestimator.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QUndoStack>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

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

// One scan cut in two overlapping parts, the second part turned 30 degrees about z in its
// own file: points in each part's frame, normals from five neighbours facing the scanner, as
// the conversion gives them.
struct SplitScan {
    Eigen::MatrixXd fixed, moving;  // 3 x N, 3 x M; the moving part in its own frame
    Eigen::MatrixXf fixedNormals, movingNormals;
    Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();  // moving part's frame to the fixed
};

Eigen::MatrixXf scannerFacingNormals(const Eigen::MatrixXd& points) {
    const Eigen::MatrixXf cloud = points.cast<float>();
    TolvOmbrin::SmoothNormalEstimator estimator(cloud);
    estimator.compute(0, 5, Eigen::MatrixXf());
    Eigen::MatrixXf normals = estimator.normals;
    for (Eigen::Index j = 0; j < normals.cols(); ++j)
        if (normals.col(j).dot(cloud.col(j)) > 0.0f) normals.col(j) *= -1.0f;
    return normals;
}

// part(j) is 0 (fixed only), 1 (moving only) or 2 (both).
template <class Part>
SplitScan splitScan(const Eigen::MatrixXd& points, Part part) {
    std::vector<Eigen::Index> a, b;
    for (Eigen::Index j = 0; j < points.cols(); ++j) {
        const int p = part(j);
        if (p != 1) a.push_back(j);
        if (p != 0) b.push_back(j);
    }
    SplitScan split;
    split.fixed.resize(3, Eigen::Index(a.size()));
    Eigen::MatrixXd moving(3, Eigen::Index(b.size()));
    for (size_t k = 0; k < a.size(); ++k) split.fixed.col(Eigen::Index(k)) = points.col(a[k]);
    for (size_t k = 0; k < b.size(); ++k) moving.col(Eigen::Index(k)) = points.col(b[k]);
    split.fixedNormals = scannerFacingNormals(split.fixed);
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(30.0 * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    split.truth.topLeftCorner<3, 3>() = turn;
    split.moving = turn.transpose() * moving;
    split.movingNormals = turn.transpose().cast<float>() * scannerFacingNormals(moving);
    return split;
}

// The pump scan of the shared data, cut across its rows with a hundred rows in common.
bool pumpSplit(SplitScan& split) {
    const std::string path =
        sharedDataDir() + "/libe57-reference/pumpARowColumnIndexNoInvalidPoints.e57";
    std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
    if (!reader || !reader->open(path.c_str(), 0)) return false;
    const auto p = reader->getPoints();
    const auto rc = reader->getRowColumnIndices();
    if (!p.data || !rc.data || rc.cols != p.cols) return false;
    const Eigen::MatrixXd points = Eigen::Map<const Eigen::MatrixXd>(p.data, 3, p.cols);
    std::vector<uint32_t> rows(size_t(rc.cols));
    for (int64_t i = 0; i < rc.cols; ++i) rows[size_t(i)] = rc.data[2 * i];
    split = splitScan(points, [&](Eigen::Index j) {
        const uint32_t row = rows[size_t(j)];
        return row < 487 ? 0 : row < 587 ? 2 : 1;
    });
    return true;
}

// Two stations of the synthetic room, as a held-out site has them: each cloud in its
// scanner's frame, the second placed onto the first by the truth.
SplitScan syntheticPair() {
    const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(3);
    const std::vector<Eigen::Isometry3d> poses = scene.scannerPoses(2, 11);
    SplitScan pair;
    pair.fixed = scene.scan(poses[0], 768, 384, 2).points;
    pair.moving = scene.scan(poses[1], 768, 384, 2).points;
    pair.fixedNormals = scannerFacingNormals(pair.fixed);
    pair.movingNormals = scannerFacingNormals(pair.moving);
    pair.truth = (poses[0].inverse() * poses[1]).matrix();
    return pair;
}

TEST_F(FineAlignment, NewProjectSettingsNeverLeaveAGoodStartWorse) {
    // The panel as a new project of the default accuracy (2 cm) sets it: 0.10, 0.06 and
    // 0.02 m, relative error 1e-5, 100 iterations. An absolute reading of the relative
    // error stopped each step after two iterations, at the fine thresholds before they
    // had moved; the coarse first step had meanwhile pulled a start of 0.09 degree and
    // 1.8 mm to 0.18 degree and 4 mm.
    FineAlignmentParameters p;
    p.maxThreshold = 0.10;
    p.minThreshold = 0.02;
    p.steps = 3;
    const struct {
        const char* name;
        double degrees, metres;  // start: the engine's error on the pump pair, and more
        double endDegrees, endMetres;
        double scale = 1.0;  // of the bunny: 10 makes it a statue of 1.5 m that the
                             // thresholds meet
        int bunnyScan = 1;   // the bunny scan that moves onto bun000
    } cases[] = {
        {"pump", 0.092, 0.0018, 0.01, 0.001},
        {"synthetic", 0.3, 0.01, 0.3, 0.01},
        {"synthetic", 0.1, 0.02, 0.1, 0.02},
        {"bunny", 0.3, 0.03, 0.3, 0.03, 10.0},
        // bun045 and bun315 at life size (15 cm): every step of the schedule is wider than
        // the model's detail, and the 0.10 m one spans all of it; they turned the pose 1.9
        // and 2.7 degrees off.
        {"bunny", 0.3, 0.003, 0.3, 0.003, 1.0, 1},
        {"bunny", 0.3, 0.003, 0.3, 0.003, 1.0, 7},
    };
    SplitScan pump, synthetic;
    const bool pumpRead = pumpSplit(pump);
    synthetic = syntheticPair();
    BunnyScans bunny;
    const bool bunnyRead = readBunnyScans(3, bunny);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " x" + std::to_string(c.scale) + " scan " +
                     std::to_string(c.bunnyScan) + " from " + std::to_string(c.degrees));
        Eigen::MatrixXd fixed, local;
        Eigen::MatrixXf fixedNormals, localNormals;
        Eigen::Matrix4d truth;
        if (std::string(c.name) == "bunny") {
            if (!bunnyRead) continue;
            const auto scan = size_t(c.bunnyScan);
            fixed = c.scale * (bunny.truth[0].topLeftCorner<3, 3>() * bunny.points[0]);
            fixed.colwise() += c.scale * Eigen::Vector3d(bunny.truth[0].block<3, 1>(0, 3));
            fixedNormals = bunny.truth[0].topLeftCorner<3, 3>().cast<float>() *
                           scannerFacingNormals(bunny.points[0]);
            local = c.scale * bunny.points[scan];
            localNormals = scannerFacingNormals(bunny.points[scan]);
            truth = bunny.truth[scan];
            truth.block<3, 1>(0, 3) *= c.scale;
        } else {
            const SplitScan& s = std::string(c.name) == "pump" ? pump : synthetic;
            if (std::string(c.name) == "pump" && !pumpRead) continue;
            fixed = s.fixed;
            fixedNormals = s.fixedNormals;
            local = s.moving;
            localNormals = s.movingNormals;
            truth = s.truth;
        }
        const Eigen::Matrix4d start = displacement(c.metres, c.degrees) * truth;
        Eigen::MatrixXd moving = start.topLeftCorner<3, 3>() * local;
        moving.colwise() += Eigen::Vector3d(start.block<3, 1>(0, 3));
        Eigen::MatrixXf movingNormals =
            localNormals.cols()
                ? Eigen::MatrixXf(start.topLeftCorner<3, 3>().cast<float>() * localNormals)
                : Eigen::MatrixXf(3, 0);
        const Eigen::Matrix4d t =
            FineAlignmentWidget::runSchedule(fixed, fixedNormals, moving, movingNormals, p);
        const auto [startAngle, startShift] = poseError(start, truth);
        const auto [angle, shift] = poseError(t * start, truth);
        EXPECT_LE(angle, std::min(startAngle, c.endDegrees)) << angle << " deg, " << shift << " m";
        EXPECT_LE(shift, std::min(startShift, c.endMetres)) << angle << " deg, " << shift << " m";
    }
}

}  // namespace
