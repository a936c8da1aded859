/*
 * Runs the merge summary widget against the shared test application and its document. The tests
 * hand it one scan and cloud per role, then read back its residuals, histogram, register button
 * and signals. Completing the pair starts a residual job, and setScan returns only once that job
 * and those queued behind it are done, so results are checked straight after the call. Threshold
 * edits, the distance type and document transforms each ask for a new job. The register button
 * moves the scans into the fixed group through the undo stack, and the last test checks the
 * histogram view without the widget.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/finealignmentwidget.h"
#include "gui/alignment/icpparamswidget.h"
#include "gui/alignment/mergesummarywidget.h"
#include "gui/residuals/residualhistogramview.h"
#include "gui/residuals/residualstatistics.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUndoStack>

#include <qwt_plot_marker.h>
#include <qwt_text.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace TolvTest;
using Transform = TolvOmbrin::Scan::Transform;

class MergeSummary : public ::testing::Test {
protected:
    // The application and document outlive each test, so they are reset before the accuracy, the
    // unit and the project are put in. The accuracy has to be set before a widget is built for its
    // threshold to start at 0.1.
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        doc = guiTestApplication().workspaceDocument();
        doc->setAccuracy(0.02);
        doc->setUnitOfMeasurement(QStringLiteral("m"));
        stack = guiTestApplication().undoStack();
        project = makeAlignmentProject();
        // Irregular samples, as scans are: on a regular grid the nearest neighbours lie in
        // a row and give no plane.
        fixedPoints = wavyScene(60, &fixedNormals, 1);
        movingPoints = wavyScene(57, &movingNormals, 2);
    }

    // The first call leaves the pair incomplete and computes nothing; the second completes it and
    // runs the job. Once this returns, the residuals belong to the pair.
    void showPair(MergeSummaryWidget& summary) {
        summary.setScan(0, project.scan(project.fixed, 0), makeCloud(fixedPoints, fixedNormals));
        summary.setScan(1, project.scan(project.moving, 0), makeCloud(movingPoints, movingNormals));
    }

    WorkspaceDocument* doc = nullptr;
    QUndoStack* stack = nullptr;
    AlignmentProject project;
    Eigen::MatrixXd fixedPoints, movingPoints;
    Eigen::MatrixXf fixedNormals, movingNormals;
};

TEST_F(MergeSummary, StartsEmptyAndShowsNoDataForAnIncompletePair) {
    MergeSummaryWidget summary;
    EXPECT_EQ(summary.distanceTypeComboBox()->currentData().toInt(), 4);
    EXPECT_DOUBLE_EQ(summary.inliersThresholdSpinBox()->value(), 0.1);  // 5 x accuracy
    EXPECT_EQ(summary.inliersThresholdSpinBox()->suffix(), "m");
    EXPECT_FALSE(summary.view()->showsData());
    EXPECT_EQ(summary.findChild<QPushButton*>("MergeButton"), summary.registerButton());

    const CloudPtr cloud = makeCloud(fixedPoints);
    struct Case {
        const char* what;
        TolvOmbrin::Scan* fixed;
        CloudPtr fixedCloud;
        TolvOmbrin::Scan* moving;
        CloudPtr movingCloud;
        bool registerEnabled;
    };
    // The button and the view follow different rules. Registering needs two scans from different
    // groups and no clouds, so the last case enables the button. Showing data also needs both
    // clouds, so no case here shows any.
    const Case cases[] = {
        {"moving role empty", project.scan(project.fixed, 0), cloud, nullptr, CloudPtr(), false},
        {"one group", project.scan(project.fixed, 0), cloud, project.scan(project.fixed, 1), cloud,
         false},
        {"moving cloud missing", project.scan(project.fixed, 0), cloud,
         project.scan(project.moving, 0), CloudPtr(), true},
    };
    // One widget goes through all the cases. Each pass sets both roles again, so nothing of the
    // previous case remains when the checks run.
    for (const Case& c : cases) {
        summary.setScan(0, c.fixed, c.fixedCloud);
        summary.setScan(1, c.moving, c.movingCloud);
        EXPECT_FALSE(summary.view()->showsData()) << c.what;
        EXPECT_EQ(summary.registerButton()->isEnabled(), c.registerEnabled) << c.what;
    }

    // An automatic threshold (accuracy 0) reads "Automatic".
    doc->setAccuracy(0.0);
    MergeSummaryWidget automatic;
    EXPECT_EQ(automatic.inliersThresholdSpinBox()->text(), "Automatic");
}

TEST_F(MergeSummary, MedianDropsToTheAccuracyOnceTheFineAlignmentRan) {
    // Every scan of the moving group gets the same displacement, so a single group transform can
    // bring them all back.
    for (const auto& scan : project.moving->scans) scan->transform = displacement(0.5, 5.0);
    MergeSummaryWidget summary;
    summary.inliersThresholdSpinBox()->setValue(0.0);  // every residual counts
    // The edit above has started the delay for a recomputation. Stopping it leaves the pair itself
    // as the only cause of the first job.
    summary.delayTimer()->stop();
    showPair(summary);
    ASSERT_TRUE(summary.view()->showsData());
    const double before = median(summary.residuals());
    EXPECT_GT(before, 0.05);

    // The fine alignment's group transform reaches the summary through the document.
    FineAlignmentWidget tool;
    ICPParamsWidget& panel = *tool.paramsWidget();
    panel.maxThresholdSpinBox->setValue(1.0);
    panel.minThresholdSpinBox->setValue(0.02);
    panel.relativeEpsilonSpinBox->setValue(1e-9);
    tool.setScan(0, project.scan(project.fixed, 0), makeCloud(fixedPoints, fixedNormals));
    tool.setScan(1, project.scan(project.moving, 0), makeCloud(movingPoints, movingNormals));
    QSignalSpy updated(&summary, &MergeSummaryWidget::residualsUpdated);
    tool.alignButton()->click();
    // There is no waiting between the click and this check: the alignment, the document's signal
    // and the new residuals all have to be finished when click() returns.
    ASSERT_GE(updated.count(), 1);
    const double after = median(summary.residuals());
    EXPECT_LT(after, doc->accuracy());
    // Which of the two bounds is stricter depends on the start. From a median of 0.3 this one
    // allows 0.03 and the accuracy of 0.02 decides; from 0.06 it allows only 0.006 and decides
    // itself.
    EXPECT_LT(after, before / 10);
    const QString label = summary.view()->medianMarker()->label().text();
    EXPECT_TRUE(label.startsWith("Median: 0.0")) << label.toStdString();
}

TEST_F(MergeSummary, ThresholdEditsRecomputeOnceASecondAfterTheLastOne) {
    MergeSummaryWidget summary;
    showPair(summary);
    // The spy is made after the pair is shown, so the job of showPair is not counted.
    QSignalSpy updated(&summary, &MergeSummaryWidget::residualsUpdated);
    for (double t : {0.2, 0.3, 0.4}) {
        summary.inliersThresholdSpinBox()->setValue(t);
        QTest::qWait(200);
    }
    // About 600 ms have passed since the first edit and 200 ms since the last, so nothing may have
    // run yet.
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(updated.wait(1500));
    // Separate delays for each edit would end about 1000, 1200 and 1400 ms after the first one.
    // The extra 300 ms would then catch a second signal, so a count of 1 shows that each edit
    // restarts the same delay.
    QTest::qWait(300);
    EXPECT_EQ(updated.count(), 1);

    // The distance type recomputes at once.
    summary.distanceTypeComboBox()->setCurrentIndex(0);
    EXPECT_EQ(updated.count(), 2);
}

TEST_F(MergeSummary, RequestsDuringARunningJobWaitForIt) {
    MergeSummaryWidget summary;
    // The source runs on a worker thread while the test's thread handles events, hence the
    // atomics. The highest value of running is kept in most, which would reach 2 if two jobs
    // overlapped.
    std::atomic<int> running{0}, most{0}, calls{0};
    summary.setRolePointsSource([&](const RoleScan& role) {
        const int now = ++running;
        most = std::max(most.load(), now);
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        --running;
        return MergeSummaryWidget::roleScanPoints(role);
    });
    // Document signals and the distance type arrive while the first job runs.
    QTimer::singleShot(50, &summary, [&]() {
        // The identity moves nothing, but the signal still asks for a recomputation. At 50 ms it
        // falls within the first role's sleep of 100 ms.
        emit doc->transformAppliedToGroup(0, Transform::Identity());
        summary.distanceTypeComboBox()->setCurrentIndex(0);
    });
    showPair(summary);
    EXPECT_EQ(most.load(), 1);
    // The run of the second setScan, then one more for both requests made meanwhile (two
    // roles each).
    EXPECT_EQ(calls.load(), 2 + 2);
    EXPECT_TRUE(summary.view()->showsData());
}

TEST_F(MergeSummary, FailingJobWarnsAndShowsNoData) {
    MergeSummaryWidget summary;
    // The exception is thrown inside the job and has to reach the user as a warning with its text,
    // leaving the view without data.
    summary.setRolePointsSource(
        [](const RoleScan&) -> Eigen::MatrixXd { throw std::runtime_error("disk on fire"); });
    RecordingDialogs dialogs;
    showPair(summary);
    ASSERT_FALSE(dialogs.shown.empty());
    EXPECT_TRUE(dialogs.shown.back().text.contains("disk on fire"));
    EXPECT_FALSE(summary.view()->showsData());
}

TEST_F(MergeSummary, SummaryClosedDuringItsJobIsLeftAlone) {
    // It lives on the heap because the timer deletes it while showPair is still waiting in
    // setScan. The timer gets no context object, and 30 ms falls within the first sleep of 100 ms.
    // Nothing may be read from the widget afterwards, so the test passes by getting to its end.
    auto* summary = new MergeSummaryWidget;
    summary->setRolePointsSource([](const RoleScan& role) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return MergeSummaryWidget::roleScanPoints(role);
    });
    QTimer::singleShot(30, [summary]() { delete summary; });
    showPair(*summary);  // returns into a deleted widget's frame without touching it
    SUCCEED();
}

TEST_F(MergeSummary, RegisterMergesTheMovingGroupAsOneUndoStep) {
    addConstraint(project.scan(project.fixed, 0), {0, 0, 0}, project.scan(project.moving, 1),
                  {0, 0, 0});
    addConstraint(project.scan(project.fixed, 1), {1, 0, 0}, project.scan(project.other, 0),
                  {1, 0, 0});
    addConstraint(project.scan(project.moving, 0), {2, 0, 0}, project.scan(project.fixed, 1),
                  {2, 0, 0});
    addConstraint(nullptr, {3, 0, 0}, project.scan(project.moving, 0), {3, 0, 0});
    // Constraints 0 and 2 join the fixed and moving groups, 1 joins fixed and other, and 3 has one
    // point without a scan. Only the first two become internal to the merged group.
    MergeSummaryWidget summary;
    summary.setScan(0, project.scan(project.fixed, 0), CloudPtr());
    summary.setScan(1, project.scan(project.moving, 1), CloudPtr());
    ASSERT_TRUE(summary.registerButton()->isEnabled());
    QSignalSpy before(&summary, &MergeSummaryWidget::scansAboutToBeMerged);
    QSignalSpy after(&summary, &MergeSummaryWidget::scansMerged);
    // The pointers are taken before the merge to show that the scan objects themselves change
    // groups. Only m1 is chosen in the widget, yet m0 moves too, because the whole group is
    // merged.
    TolvOmbrin::Scan* const m0 = project.scan(project.moving, 0);
    TolvOmbrin::Scan* const m1 = project.scan(project.moving, 1);

    summary.registerButton()->click();
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), "Fixed merged with Moving");
    EXPECT_EQ(before.count(), 1);
    EXPECT_EQ(after.count(), 1);
    ASSERT_EQ(doc->groupCount(), 2);  // Fixed and Other
    ASSERT_EQ(project.fixed->scans.size(), 4u);
    EXPECT_EQ(project.fixed->scans[2].get(), m0);
    EXPECT_EQ(project.fixed->scans[3].get(), m1);
    EXPECT_EQ(m0->owner, project.fixed.get());
    // The two constraints inside the merged group went; the others stayed, in order.
    ASSERT_EQ(doc->constraintCount(), 2);
    EXPECT_EQ(doc->constraint(0)->points[1].scan, project.scan(project.other, 0));
    EXPECT_EQ(doc->constraint(1)->points[0].scan, nullptr);
    ASSERT_EQ(doc->operationCount(), 1);
    const auto* op = static_cast<const MergeSplitOperation*>(doc->operation(0).get());
    EXPECT_EQ(op->type, Operation::MERGE_SPLIT);
    // Each pair holds the fixed group's scans first and the moving group's second: 2 and 2 before
    // the merge, 4 and none after it.
    EXPECT_EQ(op->scansBefore.first.size(), 2u);
    EXPECT_EQ(op->scansBefore.second, (ScanSet{m0, m1}));
    EXPECT_EQ(op->scansAfter.first.size(), 4u);
    EXPECT_TRUE(op->scansAfter.second.empty());

    stack->undo();
    ASSERT_EQ(doc->groupCount(), 3);
    EXPECT_EQ(doc->group(1), project.moving);
    EXPECT_EQ(project.moving->scans.size(), 2u);
    EXPECT_EQ(project.moving->scans[0].get(), m0);
    EXPECT_EQ(m1->owner, project.moving.get());
    EXPECT_EQ(project.fixed->scans.size(), 2u);
    EXPECT_EQ(doc->constraintCount(), 4);
    // Undo puts the removed constraints back in their old rows. Had they been appended, the order
    // would be 1, 3, 0, 2, and row 2 would start with a scan of the fixed group instead of m0.
    EXPECT_EQ(doc->constraint(2)->points[0].scan, m0);
    EXPECT_EQ(doc->operationCount(), 0);
}

TEST(ResidualHistogram, LabelAndMarkersShowMedianAndVariance) {
    guiTestApplication();
    ResidualHistogramView view;
    EXPECT_FALSE(view.showsData());
    Eigen::VectorXd residuals(3);
    residuals << 0.01, 0.02, 0.5;
    // The threshold drops 0.5. The other two have the median 0.015 and lie 0.005 from their mean,
    // so the variance is 0.005 squared, 0.000025, when divided by the count of 2.
    const ResidualSummary s = summarizeResiduals(residuals, 0.05);
    view.showResiduals(residuals, s.median, s.variance);
    EXPECT_TRUE(view.showsData());
    EXPECT_EQ(view.medianMarker()->label().text(), "Median: 0.015000\nVariance: 0.000025");
    // The outer markers stand one variance to each side of the median: 0.015 - 0.000025 = 0.014975
    // and 0.015 + 0.000025 = 0.015025.
    EXPECT_NEAR(view.lowerMarker()->xValue(), 0.014975, 1e-12);
    EXPECT_NEAR(view.upperMarker()->xValue(), 0.015025, 1e-12);
    EXPECT_NEAR(view.medianMarker()->xValue(), 0.015, 1e-12);
    view.setUnit(QString());
    view.showNoData();
    EXPECT_FALSE(view.showsData());
}

}  // namespace
