/*
 * Drives the window for merging by constraints through its scan selectors, buttons and tool
 * signals, then checks the pages, the tools' roles, the document and the undo stack. A choice in a
 * selector sets that role's page and passes the scan and its cloud on to the coarse, fine and
 * summary tools. Swapping changes constraints through the shared undo stack, while a finished
 * merge comes back as signals of the summary tool. The last tests cover what goes beyond one
 * window: the saved dock layout, the workflow menu's entries and which window has the keyboard.
 * The application is shared, so each test starts by resetting it.
 */
#include "gui/registration/mergeusingconstraintsmainwindow.h"

#include "app/commands/setconstraintpointpositioncommand.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/coarsealignmentwidget.h"
#include "gui/alignment/finealignmentwidget.h"
#include "gui/alignment/mergesummarywidget.h"
#include "gui/menus/workflowmenu.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "viewport/widgets/constraintsrenderwidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

namespace {

// The window without Ogre: no scenes, but every choice, page, tool call and project change.
class MergeUsingConstraintsTest : public ::testing::Test {
protected:
    // The window is not made here, because most tests fill the project first and some need more
    // than one window in turn.
    void SetUp() override { resetGuiTestApplication(); }
    // The loader is replaced before any scan is chosen, so each scan yields ten random points and
    // no scan file is needed. The values don't matter, as the tests only check that a cloud
    // arrived.
    void makeWindow() {
        window = std::make_unique<MergeUsingConstraintsMainWindow>();
        window->setCloudLoader(
            [](Scan*) { return TolvTest::makeCloud(Eigen::MatrixXd::Random(3, 10)); });
    }
    ScanSelectionWidget* selector(RegistrationRole role) const {
        return window->scanSelector(role);
    }
    WorkspaceDocument& doc() const { return *guiTestApplication().workspaceDocument(); }
    QUndoStack& stack() const { return *guiTestApplication().undoStack(); }

    std::unique_ptr<MergeUsingConstraintsMainWindow> window;
};

TEST_F(MergeUsingConstraintsTest, AnEmptyProjectShowsBothGroupHintsAndTheToolsInTheirDocks) {
    makeWindow();
    EXPECT_EQ(window->objectName(), "MergeUsingConstraintsMainWindow");
    EXPECT_EQ(window->windowTitle(), "Merge using Constraints");
    EXPECT_FALSE(window->swapButton()->isEnabled());
    EXPECT_FALSE(window->swapButton()->icon().isNull());
    EXPECT_FALSE(window->windowIcon().isNull());
    // The list is indexed by the role's integer value, so it relies on FIXED being 0 and MOVING
    // being 1.
    const QStringList hints = {"Select the Fixed Group", "Select the Moving Group"};
    for (RegistrationRole role : {RegistrationRole::FIXED, RegistrationRole::MOVING}) {
        // This local variable hides the fixture's stack() inside the loop; it is the role's page
        // stack and not the undo stack. Its pages are in the order group hint, scan hint, view.
        QStackedWidget* stack = window->viewStack(role);
        EXPECT_EQ(stack->currentIndex(), MergeUsingConstraintsMainWindow::GroupHintPage);
        EXPECT_EQ(qobject_cast<QLabel*>(stack->widget(0))->text(), hints[int(role)]);
        EXPECT_EQ(qobject_cast<QLabel*>(stack->widget(1))->text(), "Select the Scan");
        EXPECT_EQ(stack->widget(2), window->view(role));
    }
    EXPECT_EQ(window->view(RegistrationRole::FIXED)->objectName(), "FixedMCMWRenderWidget");
    EXPECT_EQ(window->view(RegistrationRole::MOVING)->role, 1);
    // Docks: bottom only, not closable, tabbed coarse | fine | summary.
    const std::vector<std::pair<QDockWidget*, QString>> docks = {
        {window->coarseDock(), "CoarseAlignmentDock"},
        {window->fineDock(), "FineAlignmentDock"},
        {window->summaryDock(), "SummaryDock"}};
    for (const auto& [dock, name] : docks) {
        EXPECT_EQ(dock->objectName(), name);
        EXPECT_EQ(dock->allowedAreas(), Qt::BottomDockWidgetArea);
        EXPECT_FALSE(dock->features() & QDockWidget::DockWidgetClosable);
        EXPECT_EQ(window->dockWidgetArea(dock), Qt::BottomDockWidgetArea);
    }
    // Qt leaves out the dock it is asked about, so 2 means that all three docks share one tab
    // group.
    EXPECT_EQ(window->tabifiedDockWidgets(window->coarseDock()).size(), 2);
    EXPECT_EQ(window->coarseDock()->widget(), window->coarseTool());
    EXPECT_TRUE(window->fullScreenAction()->isCheckable());
    // The full screen key differs between platforms, so the expected value is Qt's standard key
    // and not a fixed combination.
    EXPECT_EQ(window->fullScreenAction()->shortcut(), QKeySequence(QKeySequence::FullScreen));
}

TEST_F(MergeUsingConstraintsTest, ChoosingGroupsAndScansMovesThePagesAndFeedsEveryTool) {
    TolvTest::AlignmentProject project = TolvTest::makeAlignmentProject();
    makeWindow();
    QStackedWidget* fixedStack = window->viewStack(RegistrationRole::FIXED);
    // A group of two scans waits for the scan.
    selector(RegistrationRole::FIXED)->setCurrentGroup(project.fixed.get());
    EXPECT_EQ(fixedStack->currentIndex(), MergeUsingConstraintsMainWindow::ScanHintPage);
    // While the scan hint shows, the tools must not be given a scan: choosing a group with several
    // scans settles nothing yet.
    EXPECT_EQ(window->coarseTool()->roles()[0].scan, nullptr);
    selector(RegistrationRole::FIXED)->setCurrentScan(project.scan(project.fixed, 1));
    EXPECT_EQ(fixedStack->currentIndex(), MergeUsingConstraintsMainWindow::ViewPage);
    // A group of one scan shows it at once.
    selector(RegistrationRole::MOVING)->setCurrentGroup(project.other.get());
    EXPECT_EQ(window->viewStack(RegistrationRole::MOVING)->currentIndex(),
              MergeUsingConstraintsMainWindow::ViewPage);
    // Indexed by role like the tools' roles: the second scan of the fixed group, then the only
    // scan of the other group, which the selector picked by itself.
    Scan* shown[2] = {project.scan(project.fixed, 1), project.scan(project.other, 0)};
    for (int r = 0; r < 2; ++r) {
        EXPECT_EQ(window->coarseTool()->roles()[size_t(r)].scan, shown[r]);
        EXPECT_EQ(window->fineTool()->roles()[size_t(r)].scan, shown[r]);
        EXPECT_EQ(window->summaryTool()->roles()[size_t(r)].scan, shown[r]);
        // Checked with no waiting, so the cloud has to be loaded and passed on by the time the
        // selector calls return.
        EXPECT_TRUE(window->fineTool()->roles()[size_t(r)].cloud);
    }
    // Clearing the moving group brings its hint back and empties the tools' moving role.
    selector(RegistrationRole::MOVING)->setCurrentGroup(nullptr);
    EXPECT_EQ(window->viewStack(RegistrationRole::MOVING)->currentIndex(),
              MergeUsingConstraintsMainWindow::GroupHintPage);
    EXPECT_EQ(window->summaryTool()->roles()[1].scan, nullptr);
}

// Swap exchanges the points of the constraints that join the two chosen groups (a missing
// group matches a point without scan), as one undo step that marks the project modified.
TEST_F(MergeUsingConstraintsTest, SwapExchangesTheJoiningConstraintPointsAsOneUndoStep) {
    TolvTest::AlignmentProject project = TolvTest::makeAlignmentProject();
    const auto scan = [&](const std::shared_ptr<ScansGroup>& g, int i) {
        return project.scan(g, i);
    };
    const Eigen::Vector3d a(1, 2, 3), b(4, 5, 6), c(7, 8, 9), d(10, 11, 12);
    // The unset position contains NaN, which is why the position check further down treats it
    // separately.
    const Eigen::Vector3d unset = Constraint::unsetPosition();
    TolvTest::addConstraint(scan(project.fixed, 0), a, scan(project.moving, 1), b);  // F-M
    TolvTest::addConstraint(scan(project.fixed, 1), c, nullptr, unset);              // F-none
    TolvTest::addConstraint(scan(project.other, 0), d, scan(project.moving, 0), a);  // O-M

    struct Case {
        const char* name;
        ScansGroup* fixed;
        ScansGroup* moving;
        std::vector<int> swapped;
    };
    // The first case swaps only row 0, since row 1 has no scan on its moving side. In the second,
    // the empty moving role matches that missing scan, so row 1 is swapped and row 0 is not. No
    // constraint joins the two groups of the last case.
    const std::vector<Case> cases = {
        {"both groups", project.fixed.get(), project.moving.get(), {0}},
        {"fixed only", project.fixed.get(), nullptr, {1}},
        {"other groups", project.other.get(), project.fixed.get(), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        makeWindow();
        // The scans and positions are copied out of the document before anything is clicked,
        // because the swap changes the constraints themselves. The copy serves as the reference
        // both after the swap and after its undo.
        std::vector<std::array<std::pair<Scan*, Eigen::Vector3d>, 2>> before;
        for (int row = 0; row < doc().constraintCount(); ++row) {
            const Constraint& con = *doc().constraint(row);
            before.push_back({std::make_pair(con.points[0].scan, con.points[0].position),
                              std::make_pair(con.points[1].scan, con.points[1].position)});
        }
        selector(RegistrationRole::FIXED)->setCurrentGroup(k.fixed);
        selector(RegistrationRole::MOVING)->setCurrentGroup(k.moving);
        stack().setClean();
        // The index counts the commands in effect, whereas count() includes undone ones. After the
        // first case's undo the stack still holds one command; the next swap replaces it, so
        // count() would stay at 1 while the index goes from 0 to 1.
        const int commands = stack().index();
        window->swapButton()->click();

        // The selectors trade groups in every case, even when no constraint is swapped.
        EXPECT_EQ(selector(RegistrationRole::FIXED)->currentGroup(), k.moving);
        EXPECT_EQ(selector(RegistrationRole::MOVING)->currentGroup(), k.fixed);
        for (int row = 0; row < doc().constraintCount(); ++row) {
            const bool swapped =
                std::find(k.swapped.begin(), k.swapped.end(), row) != k.swapped.end();
            const Constraint& con = *doc().constraint(row);
            for (int r = 0; r < 2; ++r) {
                // For a swapped row the expected point is the one from the other side. In row 0 of
                // the first case, r = 0 expects before[0][1], the moving scan 1 at (4, 5, 6).
                const auto& expected = before[size_t(row)][size_t(swapped ? 1 - r : r)];
                EXPECT_EQ(con.points[size_t(r)].scan, expected.first) << row;
                // NaN equals nothing, itself included, so isApprox cannot match an unset position
                // and that case is accepted by the second condition.
                EXPECT_TRUE(con.points[size_t(r)].position.isApprox(expected.second) ||
                            std::isnan(expected.second.x()))
                    << row;
            }
        }
        EXPECT_EQ(stack().index(), commands + (k.swapped.empty() ? 0 : 1));
        // With nothing to swap, no command may be pushed, or the project would be marked modified
        // for no reason.
        EXPECT_EQ(stack().isClean(), k.swapped.empty());
        // Puts the constraints back, so the next case starts from the same rows as this one.
        if (!k.swapped.empty()) stack().undo();
        for (int row = 0; row < doc().constraintCount(); ++row)
            for (int r = 0; r < 2; ++r)
                EXPECT_EQ(doc().constraint(row)->points[size_t(r)].scan,
                          before[size_t(row)][size_t(r)].first);
        // The old window goes before the next one is made. Otherwise makeWindow would build the
        // new one while the old still existed, since an assignment destroys the old object last.
        window.reset();
    }
}

// A point edit recorded before the swap is undone onto the point it was made on.
TEST_F(MergeUsingConstraintsTest, EditsBeforeASwapUndoOntoTheirOwnPoint) {
    TolvTest::AlignmentProject project = TolvTest::makeAlignmentProject();
    const Eigen::Vector3d f(1, 0, 0), m(0, 1, 0), moved(0, 2, 0);
    TolvTest::addConstraint(project.scan(project.fixed, 0), f, project.scan(project.moving, 0), m);
    makeWindow();
    selector(RegistrationRole::FIXED)->setCurrentGroup(project.fixed.get());
    selector(RegistrationRole::MOVING)->setCurrentGroup(project.moving.get());
    // The command names its point by row and role, not by scan. After the swap the same row and
    // role mean the other point, so undoing is only right in reverse order.
    stack().push(new SetConstraintPointPositionCommand(0, RegistrationRole::MOVING, moved));
    window->swapGroups();
    // One reference is read all the way through, so the swap and both undos have to change this
    // constraint in place.
    const Constraint& c = *doc().constraint(0);
    EXPECT_TRUE(c.points[0].position.isApprox(moved));
    EXPECT_TRUE(c.points[1].position.isApprox(f));
    // The first undo takes back the swap, which brings the moved point to the moving side again.
    // The second then resets it from (0, 2, 0) to (0, 1, 0).
    stack().undo();
    stack().undo();
    EXPECT_EQ(c.points[0].scan, project.scan(project.fixed, 0));
    EXPECT_TRUE(c.points[0].position.isApprox(f));
    EXPECT_EQ(c.points[1].scan, project.scan(project.moving, 0));
    EXPECT_TRUE(c.points[1].position.isApprox(m));
}

TEST_F(MergeUsingConstraintsTest, AfterRegisterTheFixedRoleShowsTheFormerMovingScan) {
    TolvTest::AlignmentProject project = TolvTest::makeAlignmentProject();
    makeWindow();
    selector(RegistrationRole::FIXED)->setCurrentGroup(project.fixed.get());
    selector(RegistrationRole::FIXED)->setCurrentScan(project.scan(project.fixed, 0));
    selector(RegistrationRole::MOVING)->setCurrentGroup(project.other.get());
    // Both signals are emitted by hand, in the order of a real merge. Each carries the fixed scan
    // first and the moving scan second.
    emit window->summaryTool()->scansAboutToBeMerged(
        {project.scan(project.fixed, 0), project.scan(project.other, 0)});
    // Stand-in for the merge: the former moving scan now lies in the fixed group.
    emit window->summaryTool()->scansMerged(
        {project.scan(project.fixed, 0), project.scan(project.fixed, 1)});
    // The fixed role showed scan 0 and now takes the second scan of the signal. The moving role is
    // cleared, as its group would be gone after a merge.
    EXPECT_EQ(window->roleScan(RegistrationRole::FIXED), project.scan(project.fixed, 1));
    EXPECT_EQ(selector(RegistrationRole::MOVING)->currentGroup(), nullptr);
    EXPECT_EQ(window->viewStack(RegistrationRole::MOVING)->currentIndex(),
              MergeUsingConstraintsMainWindow::GroupHintPage);
}

TEST_F(MergeUsingConstraintsTest, TheToolButtonsRaiseTheDocksInWorkflowOrder) {
    makeWindow();
    window->show();
    const struct {
        QWidget* tool;
        const char* button;
        QDockWidget* next;
    } steps[] = {{window->coarseTool(), "CoarseAlignmentButton", window->fineDock()},
                 {window->fineTool(), "FineAlignmentButton", window->summaryDock()},
                 {window->summaryTool(), "MergeButton", window->coarseDock()}};
    for (const auto& step : steps) {
        auto* button = step.tool->findChild<QAbstractButton*>(step.button);
        ASSERT_NE(button, nullptr) << step.button;
        // Emitting the signal reaches its receivers even if the button is disabled, whereas
        // click() would do nothing then. No scan has been chosen in this test.
        emit button->clicked();
        QCoreApplication::processEvents();
        // A dock behind another tab has no visible region, so a region that isn't empty shows that
        // its tab came to the front.
        EXPECT_FALSE(step.next->visibleRegion().isEmpty()) << step.button;
    }
}

// The reviewer's path: a dock moved out survives closing the window and opening it again,
// restored once the new window is up (after its constructor has returned).
TEST_F(MergeUsingConstraintsTest, TheDockLayoutSurvivesCloseAndReopen) {
    makeWindow();
    window->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window->fineDock()->setFloating(true);
    window->close();
    // The fixture's pointer owns this window, so closing must not delete it as well. The layout
    // has to be kept somewhere that outlives the window object.
    window.reset();

    makeWindow();
    // The constructor leaves the dock in place; it may float only after the window is shown and
    // the pending events are delivered.
    EXPECT_FALSE(window->fineDock()->isFloating());
    window->show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window->fineDock()->isFloating());
    EXPECT_FALSE(window->coarseDock()->isFloating());
}

TEST_F(MergeUsingConstraintsTest, TheWorkflowEntryOpensOneWindowAndDisablesTheRegisterEntries) {
    // The returned project isn't needed, because its groups are in the document, where the menu
    // finds something to merge.
    TolvTest::makeAlignmentProject();
    QWidget main;
    WorkflowMenu menu(&main);
    ASSERT_TRUE(menu.mergeUsingConstraintsAction->isEnabled());
    menu.mergeUsingConstraintsAction->trigger();
    // The menu doesn't hand out the window, so it is looked up among all widgets. A QPointer turns
    // null when its object is destroyed, which lets the test see the deletion.
    QPointer<MergeUsingConstraintsMainWindow> opened;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* m = qobject_cast<MergeUsingConstraintsMainWindow*>(w))
            if (m->isVisible()) opened = m;
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(menu.mergeUsingConstraintsAction->isEnabled());
    EXPECT_FALSE(menu.mergeUsingTransformToolsAction->isEnabled());
    EXPECT_FALSE(menu.transformGroupAction->isEnabled());
    opened->close();
    // Closing only schedules the deletion. With no event loop running here, deferred deletes have
    // to be delivered explicitly before the pointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(menu.mergeUsingConstraintsAction->isEnabled());
}

// A window whose scans load while it is made: the end of the load, queued before the window
// is shown, gives the keyboard back to the main window the load started from. The new window
// still ends up in front with the keyboard.
TEST_F(MergeUsingConstraintsTest, AJobEndingAsTheWindowOpensLeavesItInFront) {
    QWidget main;
    main.show();
    main.activateWindow();
    QElapsedTimer waited;
    // The window system activates windows in its own time, so the test waits up to five seconds.
    // The queued call below only means something if the main window had the keyboard first.
    waited.start();
    while (!main.isActiveWindow() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(main.isActiveWindow());
    WorkflowMenu menu(&main);
    QPointer<QWidget> window = new QWidget;
    // Queued, so it runs when events are next processed and not at this point. It is posted before
    // the window is opened, like the end of a load would be.
    QMetaObject::invokeMethod(
        &main,
        [&main] {
            main.raise();
            main.activateWindow();
        },
        Qt::QueuedConnection);
    menu.openRegistrationWindow(window);
    // Gives the queued call, and whatever the opening has queued itself, 300 ms to run. Checking
    // at once could pass before the main window has tried to take the keyboard back.
    waited.restart();
    while (waited.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isActiveWindow());
    window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
