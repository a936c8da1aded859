/*
 * Runs the group residuals dialog on a small alignment project whose points come from matrices in
 * the fixture. The fixture pairs two scans of one group through an operation, and a loader lambda
 * hands out their points while counting calls and overlaps. Setting the group loads and returns
 * with the result already in the view, so tests read it straight after makeDialog. Timers that
 * fire during a slowed load reach the dialog while its job runs; that is how tests ask for more
 * refreshes or delete it midway.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/residuals/groupresidualsdialog.h"
#include "gui/residuals/residualhistogramview.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <qwt_plot.h>
#include <qwt_plot_marker.h>
#include <qwt_text.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace {

using namespace TolvTest;

// Scan 0 of "Fixed" at x = 0, 10, 20; scan 1 at 0.01, 10.02, 20.5 further along x: the
// residuals of both directions are 0.01, 0.02 and 0.5.
class GroupResiduals : public ::testing::Test {
protected:
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        doc = guiTestApplication().workspaceDocument();
        doc->setAccuracy(0.05);
        project = makeAlignmentProject();
        // This operation pairs the two scans. "Moving" has two scans as well but no operation, and
        // nothing is loaded for it.
        auto op = std::make_shared<AlignmentOperation>();
        op->snapshots[0].scan = project.scan(project.fixed, 0);
        op->snapshots[1].scan = project.scan(project.fixed, 1);
        doc->insertOperation(0, op);
        // Each column is a point and the values fill row by row: the second point of b is (10.02,
        // 0, 0), 0.02 from (10, 0, 0).
        Eigen::MatrixXd a(3, 3), b(3, 3);
        a << 0, 10, 20, 0, 0, 0, 0, 0, 0;
        b << 0.01, 10.02, 20.5, 0, 0, 0, 0, 0, 0;
        points[project.scan(project.fixed, 0)] = a;
        points[project.scan(project.fixed, 1)] = b;
    }

    GroupResidualsDialog* makeDialog(TolvOmbrin::ScansGroup* group, int delayMs = 0) {
        dialog = new GroupResidualsDialog;
        dialog->setWorldPointsLoader([this, delayMs](const TolvOmbrin::Scan& s) {
            const int now = ++running;
            most = std::max(most.load(), now);
            ++loads;
            if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            // Counted down before the throw, so a failed load does not stay counted as running.
            --running;
            if (failLoads) throw std::runtime_error("unreadable cloud");
            return points.at(&s);
        });
        {
            // The opening sequence: threshold first, then the group.
            const QSignalBlocker block(dialog->inliersThresholdSpinBox());
            // Above the largest residual, 0.5, so all six are kept until a test lowers it.
            dialog->inliersThresholdSpinBox()->setValue(1.0);
        }
        dialog->distanceTypeComboBox()->blockSignals(true);
        dialog->distanceTypeComboBox()->setCurrentIndex(0);
        dialog->distanceTypeComboBox()->blockSignals(false);
        dialog->setGroup(group);
        return dialog;
    }

    // The QPointer is null once a test has deleted the dialog, and deleting null does nothing.
    void TearDown() override { delete dialog.data(); }

    WorkspaceDocument* doc = nullptr;
    AlignmentProject project;
    std::map<const TolvOmbrin::Scan*, Eigen::MatrixXd> points;
    QPointer<GroupResidualsDialog> dialog;
    std::atomic<int> running{0}, most{0}, loads{0};
    std::atomic<bool> failLoads{false};
};

TEST_F(GroupResiduals, ShowsMedianVarianceAndTheGroupName) {
    makeDialog(project.fixed.get());
    EXPECT_EQ(dialog->groupComboBox()->currentIndex(), 0);
    EXPECT_TRUE(dialog->refreshButton()->isEnabled());
    ASSERT_TRUE(dialog->view()->showsData());
    // All six residuals are kept, but the label's numbers fit only the four small ones: 0.01,
    // 0.01, 0.02, 0.02 have median 0.015 and variance 0.005² = 0.000025.
    EXPECT_EQ(dialog->residuals().size(), 6);
    EXPECT_EQ(dialog->view()->medianMarker()->label().text(),
              "Median: 0.015000\nVariance: 0.000025");
    // The outer markers stand one variance, not one deviation, from the median: 0.015 - 0.000025.
    EXPECT_NEAR(dialog->view()->lowerMarker()->xValue(), 0.014975, 1e-9);
    EXPECT_NEAR(dialog->view()->upperMarker()->xValue(), 0.015025, 1e-9);
    EXPECT_EQ(dialog->view()->plot()->title().text(), "Fixed");
    EXPECT_EQ(dialog->windowTitle(), "Group Residuals");
}

TEST_F(GroupResiduals, GroupsWithoutPairsShowNoData) {
    // "Other" has one scan: its row is disabled and choosing it selects nothing.
    makeDialog(project.other.get());
    EXPECT_EQ(dialog->groupComboBox()->currentIndex(), -1);
    EXPECT_FALSE(dialog->refreshButton()->isEnabled());
    EXPECT_FALSE(dialog->view()->showsData());
    // "Moving" has two scans but no alignment between them.
    dialog->setGroup(project.moving.get());
    EXPECT_EQ(dialog->groupComboBox()->currentIndex(), 1);
    EXPECT_FALSE(dialog->view()->showsData());
    EXPECT_EQ(loads.load(), 0);
    // A group that left the project after the dialog was built counts as none.
    dialog->setGroup(project.fixed.get());
    ASSERT_TRUE(dialog->view()->showsData());
    doc->removeGroup(0);
    dialog->refresh();
    EXPECT_FALSE(dialog->view()->showsData());
}

TEST_F(GroupResiduals, ThresholdEditsRefreshOnceAndTheDistanceTypeAtOnce) {
    makeDialog(project.fixed.get());
    QSignalSpy refreshed(dialog.data(), &GroupResidualsDialog::refreshed);
    // The edits come 150 ms apart, faster than the delay, so none may refresh within the loop.
    for (double t : {0.2, 0.3, 0.4}) {
        dialog->inliersThresholdSpinBox()->setValue(t);
        QTest::qWait(150);
    }
    EXPECT_EQ(refreshed.count(), 0);
    EXPECT_TRUE(refreshed.wait(1500));
    // Were each edit to keep its own timer, the other two would fire 150 and 300 ms after the
    // first.
    QTest::qWait(300);
    EXPECT_EQ(refreshed.count(), 1);
    // 0.4 drops the 0.5 pairs.
    EXPECT_EQ(dialog->residuals().size(), 4);

    dialog->distanceTypeComboBox()->setCurrentIndex(1);
    EXPECT_EQ(refreshed.count(), 2);
    dialog->refreshButton()->click();
    EXPECT_EQ(refreshed.count(), 3);
}

TEST_F(GroupResiduals, RefreshesAskedForDuringAJobRunAfterIt) {
    makeDialog(nullptr, 100);
    // Fires while the first scan's 100 ms load sleeps. Stopping the delay timer leaves two
    // requests, the click and the direct refresh.
    QTimer::singleShot(50, dialog.data(), [this]() {
        dialog->refreshButton()->click();
        dialog->inliersThresholdSpinBox()->setValue(0.4);
        dialog->delayTimer()->stop();
        dialog->refresh();
    });
    dialog->setGroup(project.fixed.get());
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(loads.load(), 2 + 2);  // the first refresh, then one for both requests
    // The later request's threshold is the one shown.
    EXPECT_EQ(dialog->residuals().size(), 4);
}

TEST_F(GroupResiduals, DialogClosedDuringItsJobIsNotTouched) {
    makeDialog(project.fixed.get(), 100);
    QTimer::singleShot(30, [this]() { delete dialog.data(); });
    dialog->refresh();  // returns into the deleted dialog's frame without touching it
    EXPECT_TRUE(dialog.isNull());
}

TEST_F(GroupResiduals, FailedJobWarnsAndShowsNoData) {
    // Set before makeDialog, because setting the group already loads.
    failLoads = true;
    RecordingDialogs dialogs;
    makeDialog(project.fixed.get());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_TRUE(dialogs.shown[0].text.contains("unreadable cloud"));
    EXPECT_FALSE(dialog->view()->showsData());
}

TEST_F(GroupResiduals, OpeningFunctionSetsTheThresholdFromTheAccuracy) {
    QWidget parent;
    // Declared after parent and so destroyed first, which takes it off the parent's child list
    // before the parent deletes its children.
    std::unique_ptr<GroupResidualsDialog> opened(
        createGroupResidualsDialog(&parent, project.moving.get()));
    // Five times the accuracy of 0.05 given in SetUp.
    EXPECT_DOUBLE_EQ(opened->inliersThresholdSpinBox()->value(), 0.25);
    EXPECT_EQ(opened->groupComboBox()->currentIndex(), 1);
    EXPECT_EQ(opened->parentWidget(), &parent);
    EXPECT_EQ(opened->size(), QSize(960, 540));
}

}  // namespace
