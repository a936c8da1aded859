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
#include "tolvcore/math/icp.h"
#include "tolvmvs/src/tolvombrin/normals/smoothnormalestimator.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QUndoStack>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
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
    LogCapture log;
    EXPECT_TRUE(tool.summaryLabel()->isHidden());
    tool.alignButton()->click();

    ASSERT_TRUE(dialogs.shown.empty()) << dialogs.texts().join("\n").toStdString();
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), "Moving aligned (fine) with Fixed");
    // Each step's threshold in force is logged and shown with the pose kept.
    for (const char* line : {"Fine alignment step 1 of 3: threshold 1;",
                             "Fine alignment step 2 of 3: threshold 0.51;",
                             "Fine alignment step 3 of 3: threshold 0.02;"})
        EXPECT_EQ(log.count(0, line), 1) << line << "\n" << log.text();
    EXPECT_FALSE(tool.summaryLabel()->isHidden());
    const QString unit = tool.paramsWidget()->maxThresholdSpinBox->suffix();
    EXPECT_TRUE(tool.summaryLabel()->text().startsWith(
        "Last run, thresholds in force: 1" + unit + ", 0.51" + unit + ", 0.02" + unit + "."))
        << tool.summaryLabel()->text().toStdString();
    EXPECT_TRUE(tool.summaryLabel()->text().contains("RMS distance within 0.02" + unit));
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

// A corner of three planes, x = 0, y = 0 and z = 0, each a square of 60 x 60 points 1 cm
// apart with 2 mm of noise across it; `far` more points in a cluster about 5 units away.
Eigen::MatrixXd corner(int far) {
    std::mt19937 rng(61);
    // Uniform over +-2 sqrt(3) mm: a deviation of 2 mm.
    std::uniform_real_distribution<double> noise(-0.002 * std::sqrt(3.0), 0.002 * std::sqrt(3.0));
    const int side = 60;
    const int perPlane = side * side;
    Eigen::MatrixXd points(3, 3 * perPlane + far);
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j) {
                Eigen::Vector3d p;
                p[plane] = noise(rng);
                p[(plane + 1) % 3] = 0.01 * (i + 1);
                p[(plane + 2) % 3] = 0.01 * (j + 1);
                points.col(plane * perPlane + i * side + j) = p;
            }
    std::uniform_real_distribution<double> spread(-0.1, 0.1);
    for (int i = 0; i < far; ++i) {
        const double x = spread(rng);
        const double y = spread(rng);
        const double z = spread(rng);
        points.col(3 * perPlane + i) = Eigen::Vector3d(3.0 + x, 4.0 + y, z);
    }
    return points;
}

// A: the corner and a copy of it. B: the corner, and a copy with a tenth more points far
// away that no cut-off of the schedule reaches. C: a copy that also saw a panel 5 cm in
// front of the x = 0 wall (a door open in one scan only), within the wide cut-offs and
// outside the last. None has normals.
SplitScan cornerPair(int far, bool panel = false) {
    SplitScan pair;
    pair.fixed = corner(0);
    pair.moving = corner(far);
    if (panel) {
        const int side = 60;
        pair.moving.conservativeResize(3, pair.moving.cols() + side * side);
        for (int i = 0; i < side; ++i)
            for (int j = 0; j < side; ++j)
                pair.moving.col(pair.moving.cols() - side * side + i * side + j) =
                    Eigen::Vector3d(0.05, 0.1 + 0.005 * i, 0.1 + 0.005 * j);
    }
    pair.fixedNormals = pair.movingNormals = Eigen::MatrixXf(3, 0);
    return pair;
}

Eigen::Matrix4d shiftedBy(const Eigen::Vector3d& shift) {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.block<3, 1>(0, 3) = shift;
    return t;
}

// The bunny scan `scan` and bun000 in the world frame, `scale` times life size.
SplitScan bunnyPair(const BunnyScans& bunny, int scan, double scale) {
    SplitScan pair;
    const auto s = size_t(scan);
    pair.fixed = scale * (bunny.truth[0].topLeftCorner<3, 3>() * bunny.points[0]);
    pair.fixed.colwise() += scale * Eigen::Vector3d(bunny.truth[0].block<3, 1>(0, 3));
    pair.fixedNormals = bunny.truth[0].topLeftCorner<3, 3>().cast<float>() *
                        scannerFacingNormals(bunny.points[0]);
    pair.moving = scale * bunny.points[s];
    pair.movingNormals = scannerFacingNormals(bunny.points[s]);
    pair.truth = bunny.truth[s];
    pair.truth.block<3, 1>(0, 3) *= scale;
    return pair;
}

enum class Outcome {
    Corrected,  // ends within the case's tolerance of the truth
    Stays,      // the start is the truth and it ends there
    Worse,      // ends farther from the truth than it started
    AsPlain,    // the plain ICP's pose, whatever it is
};

struct ScheduleCase {
    const char* name;
    double minThreshold;     // the schedule runs 0.10 down to this in 3 steps
    Eigen::Matrix4d offset;  // the start: offset * truth
    Outcome expected;        // of the fine alignment
    Outcome plain;           // of the plain ICP at each threshold
    double degrees, metres;  // Corrected: the end's tolerance
};

// The pair of a case; false when its data is not there.
bool schedulePair(const std::string& name, SplitScan& pair) {
    if (name == "A") {
        pair = cornerPair(0);
        return true;
    }
    if (name == "B") {
        pair = cornerPair(1080);
        return true;
    }
    if (name == "C") {
        pair = cornerPair(0, true);
        return true;
    }
    if (name.rfind("room", 0) == 0) {
        static const SplitScan room = syntheticPair();
        pair = room;
        return true;
    }
    if (name == "pump") {
        static SplitScan pump;
        static const bool read = pumpSplit(pump);
        pair = pump;
        return read;
    }
    static BunnyScans bunny;
    static const bool read = readBunnyScans(3, bunny);
    if (!read) return false;
    if (name == "bunnyStatue") pair = bunnyPair(bunny, 1, 10.0);
    if (name == "bunny045") pair = bunnyPair(bunny, 1, 1.0);
    if (name == "bunny315") pair = bunnyPair(bunny, 7, 1.0);
    return true;
}

// The thresholds as they come, each step a plain ICP at its square.
Eigen::Matrix4d plainSchedule(const SplitScan& pair, Eigen::MatrixXd moving,
                              Eigen::MatrixXf movingNormals, const FineAlignmentParameters& p) {
    const bool normals = hasValidNormals(pair.fixedNormals, movingNormals);
    Eigen::Matrix4d total = Eigen::Matrix4d::Identity();
    for (const double t : FineAlignmentWidget::thresholdSchedule(p)) {
        TolvCore::Icp icp;
        icp.maxIterations = p.maxIterations;
        icp.epsilon = p.relativeError;
        icp.relativeEpsilon = true;
        icp.estimateScale = false;
        icp.useAutomaticInliers = false;
        icp.maxCorrespondences = p.numberOfMatches;
        icp.maxNormalAngle = normals ? p.normalsThreshold : 180.0;
        icp.maxSqDistance = t * t;
        icp.run(pair.fixed, moving, pair.fixedNormals, movingNormals);
        const Eigen::Matrix4d step = icp.transform;
        moving = step.topLeftCorner<3, 3>() * moving;
        moving.colwise() += Eigen::Vector3d(step.block<3, 1>(0, 3));
        if (movingNormals.cols())
            movingNormals = FineAlignmentWidget::rotationOf(step).cast<float>() * movingNormals;
        total = step * total;
    }
    return total;
}

class FineAlignmentSchedule : public ::testing::TestWithParam<ScheduleCase> {};

// The schedule of a new project's panel (0.10 m down to the accuracy in 3 steps, 100
// iterations, relative error 1e-5) against the same thresholds run by a plain ICP each: it
// corrects what they reach as the plain ICP does, and never ends agreeing less within the
// last cut-off than it started, which keeps a good start that the wide steps pull off.
TEST_P(FineAlignmentSchedule, CorrectsWhatItsThresholdsReachAndNeverEndsWorse) {
    const ScheduleCase& c = GetParam();
    SplitScan pair;
    if (!schedulePair(c.name, pair)) GTEST_SKIP() << "no shared data for " << c.name;
    FineAlignmentParameters p;
    p.maxThreshold = 0.10;
    p.minThreshold = c.minThreshold;
    p.steps = 3;

    const Eigen::Matrix4d start = c.offset * pair.truth;
    Eigen::MatrixXd moving = start.topLeftCorner<3, 3>() * pair.moving;
    moving.colwise() += Eigen::Vector3d(start.block<3, 1>(0, 3));
    Eigen::MatrixXf movingNormals =
        pair.movingNormals.cols()
            ? Eigen::MatrixXf(start.topLeftCorner<3, 3>().cast<float>() * pair.movingNormals)
            : Eigen::MatrixXf(3, 0);
    const Eigen::Matrix4d plain = plainSchedule(pair, moving, movingNormals, p);
    FineAlignmentReport report;
    const Eigen::Matrix4d t = FineAlignmentWidget::runSchedule(pair.fixed, pair.fixedNormals,
                                                               moving, movingNormals, p, &report);

    const auto error = [&](const Eigen::Matrix4d& pose) {
        const Eigen::Matrix4d d = pose * pair.truth.inverse();
        return std::make_pair(
            Eigen::AngleAxisd(Eigen::Matrix3d(d.topLeftCorner<3, 3>())).angle() * 180.0 / M_PI,
            d.block<3, 1>(0, 3).norm());
    };
    const auto [startAngle, startShift] = error(start);
    const auto [angle, shift] = error(t * start);
    const auto [plainAngle, plainShift] = error(plain * start);
    std::ostringstream seen;
    seen << "start " << startAngle << " deg " << startShift << " m; schedule " << angle
         << " deg " << shift << " m (kept " << int(report.kept) << "); plain ICP " << plainAngle
         << " deg " << plainShift << " m";
    SCOPED_TRACE(seen.str());
    const auto expect = [&](Outcome outcome, double a, double d, const char* who) {
        SCOPED_TRACE(who);
        switch (outcome) {
        case Outcome::Corrected:
            EXPECT_LE(a, c.degrees);
            EXPECT_LE(d, c.metres);
            break;
        case Outcome::Stays:
            EXPECT_LE(a, 1e-4);
            EXPECT_LE(d, 1e-6);
            break;
        case Outcome::Worse:
            EXPECT_TRUE(a > startAngle || d > startShift);
            break;
        case Outcome::AsPlain:
            EXPECT_LE((t - plain).cwiseAbs().maxCoeff(), 1e-9);
            break;
        }
    };
    expect(c.expected, angle, shift, "fine alignment");
    expect(c.plain, plainAngle, plainShift, "plain ICP");
    // Never worse than the start by what the last step aims for.
    EXPECT_LE(report.keptAgreement, report.startAgreement);
    EXPECT_NEAR(report.judgedAt, c.minThreshold, 1e-12);
    // The moving set ends where the transform puts it.
    Eigen::MatrixXd expected = t.topLeftCorner<3, 3>() * start.topLeftCorner<3, 3>() * pair.moving;
    expected.colwise() += Eigen::Vector3d((t * start).block<3, 1>(0, 3));
    EXPECT_LE((moving - expected).cwiseAbs().maxCoeff(), 1e-9);
}

// A cut-off of 0 or below pairs nothing: such a step is skipped and said so, and never
// reaches the ICP as "no cut-off", which would pull an exact copy towards a far cluster.
TEST(FineAlignmentThresholds, ACutOffNotAbove0SkipsItsStep) {
    const SplitScan pair = cornerPair(1080);
    const struct {
        double maxThreshold, minThreshold;
        int steps;
        std::vector<bool> skipped;
    } cases[] = {
        {0.0, 0.0, 1, {true}},
        {0.1, 0.0, 2, {false, true}},
        {0.05, -0.05, 3, {false, true, true}},
        {-1.0, -1.0, 1, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxThreshold << " to " << c.minThreshold);
        FineAlignmentParameters p;
        p.maxThreshold = c.maxThreshold;
        p.minThreshold = c.minThreshold;
        p.steps = c.steps;
        Eigen::MatrixXd moving = pair.moving;
        Eigen::MatrixXf movingNormals = pair.movingNormals;
        FineAlignmentReport report;
        LogCapture log;
        const Eigen::Matrix4d t = FineAlignmentWidget::runSchedule(
            pair.fixed, pair.fixedNormals, moving, movingNormals, p, &report);
        EXPECT_LE((t - Eigen::Matrix4d::Identity()).cwiseAbs().maxCoeff(), 1e-9);
        ASSERT_EQ(report.steps.size(), c.skipped.size());
        int skipped = 0;
        for (size_t i = 0; i < c.skipped.size(); ++i) {
            EXPECT_EQ(report.steps[i].skipped, c.skipped[i]) << i;
            skipped += c.skipped[i];
        }
        EXPECT_EQ(log.count(1, "is not above 0; the step is skipped."), skipped);
        EXPECT_EQ(FineAlignmentWidget::summaryText(report, "m").count("(skipped)"), skipped);
    }
}

INSTANTIATE_TEST_SUITE_P(
    NewProjectPanel, FineAlignmentSchedule,
    ::testing::Values(
        // A copy 4 cm off along x, well inside 0.10 m: two planes slide, the third alone
        // holds x, and every step must keep its pairs.
        ScheduleCase{"A", 0.01, shiftedBy({0.04, 0, 0}), Outcome::Corrected, Outcome::Corrected,
                     0.05, 0.001},
        // An exact copy with a far cluster: no cut-off reaches the cluster; nothing moves.
        ScheduleCase{"B", 0.01, Eigen::Matrix4d::Identity(), Outcome::Stays, Outcome::Stays, 0,
                     0},
        // An exact copy with a panel the other scan never saw: the wide steps pull it 2.4 cm
        // towards the wall and the last step cannot bring it back; that agrees less within
        // 0.01 m than the start, so the last step alone from the start is kept.
        ScheduleCase{"C", 0.01, Eigen::Matrix4d::Identity(), Outcome::Stays, Outcome::Worse, 0,
                     0},
        // The pump scan cut in two, from the engine's error on it.
        ScheduleCase{"pump", 0.02, displacement(0.0018, 0.092), Outcome::Corrected,
                     Outcome::Corrected, 0.01, 0.001},
        // Two stations of the synthetic room.
        ScheduleCase{"room1", 0.02, displacement(0.02, 0.1), Outcome::Corrected,
                     Outcome::Corrected, 0.05, 0.005},
        ScheduleCase{"room2", 0.02, displacement(0.01, 0.3), Outcome::Corrected,
                     Outcome::Corrected, 0.05, 0.005},
        // The bunny as a statue of 1.5 m, which the thresholds meet.
        ScheduleCase{"bunnyStatue", 0.02, displacement(0.03, 0.3), Outcome::Corrected,
                     Outcome::Corrected, 0.2, 0.003},
        // bun045 and bun315 at life size (15 cm): every step is wider than the model's
        // detail and the first spans all of it. The plain ICP turns them 1.9 and 2.7 degrees
        // off, and that pose agrees better within 0.02 m than the start: no rule of these
        // cut-offs tells it from a better one, so the result is the plain ICP's.
        ScheduleCase{"bunny045", 0.02, displacement(0.003, 0.3), Outcome::AsPlain, Outcome::Worse,
                     0, 0},
        ScheduleCase{"bunny315", 0.02, displacement(0.003, 0.3), Outcome::AsPlain, Outcome::Worse,
                     0, 0}),
    [](const ::testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

}  // namespace
