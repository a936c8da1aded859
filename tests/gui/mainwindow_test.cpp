/*
 * Drives the main window, its menus and its panels without a visible screen. The tests change the
 * shared document, undo stack and settings, then check that titles, actions, tool tips and
 * controls follow; others go the other way, editing a control and reading the document. The
 * fixture resets that shared state first, and each window or panel is built afterwards so that it
 * works on the new objects. A test that uses the menus must call deferredSteps() once the window
 * exists, and answers to modal questions are queued before the call that asks them.
 */
#include "app/projectfiles/projecthold.h"
#include "app/projectfiles/projectlock.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/menus/editmenu.h"
#include "gui/menus/workflowmenu.h"
#include "gui/multiicp/multiicpwizard.h"
#include "gui/export/exportgroupsdialog.h"
#include "gui/scenetree/standardscenegroupstreeview.h"
#include "gui/dialogs/editunitsofmeasurementdialog.h"
#include "gui/properties/workspacepropertieswidget.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>



#include <gtest/gtest.h>

namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = &guiTestApplication();
        resetGuiTestApplication();
    }
    WorkspaceDocument& document() { return *app->workspaceDocument(); }
    // Appends a group directly to the document, without an undo command, so it does not by itself
    // mark the project as changed. Zero scans gives an empty but valid group.
    void addGroup(int scans) {
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
        for (int i = 0; i < scans; ++i) group->addScan(std::make_shared<TolvOmbrin::Scan>());
        document().insertGroup(int(document().groups().size()), group);
    }
    // processEvents() leaves deferred deletions alone when no event loop is running, as in a test,
    // so they are sent by hand first.
    static void deferredSteps() {
        // The menus are built on the first pass of the event loop (a deferred deletion).
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    Application* app = nullptr;
};

TEST_F(MainWindowTest, DocksMenusAndTitleAsBuilt) {
    MainWindow window;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TVK Lumarin 5.003"));
    EXPECT_EQ(window.dockWidgetArea(window.logDock()), Qt::BottomDockWidgetArea);
    // Qt's list of docks tabbed with a given dock leaves out that dock itself, so the size of 2
    // below stands for three docks.
    for (QDockWidget* dock :
         {window.workspaceDock(), window.workspacePropertiesDock(), window.commandHistoryDock()})
        EXPECT_EQ(window.dockWidgetArea(dock), Qt::LeftDockWidgetArea);
    // The three left docks share one tab group.
    EXPECT_EQ(window.tabifiedDockWidgets(window.workspaceDock()).size(), 2);
    EXPECT_TRUE(window.findChild<QWidget*>(QStringLiteral("MWRenderWidget")));

    // Menus are built late: the bar is still empty right after construction and fills in the
    // deferred step.
    EXPECT_TRUE(window.menuBar()->actions().isEmpty());
    deferredSteps();
    QStringList titles;
    for (QAction* a : window.menuBar()->actions()) titles << a->text();
    EXPECT_EQ(titles, QStringList({"&File", "&Edit", "&View", "&Workflow", "&Tools", "&Help"}));
    QStringList viewEntries;
    for (QAction* a : window.findChild<QMenu*>(QStringLiteral("ViewMenu"))->actions())
        if (!a->isSeparator()) viewEntries << a->text();
    EXPECT_EQ(viewEntries,
              QStringList({"&Full Screen", "Log", "Project", "Properties", "Command History"}));
    // Clicking a dock's title-bar close button hides it; the View entry shows it again.
    window.show();
    window.logDock()->titleBarWidget()->findChild<QPushButton*>()->click();
    EXPECT_FALSE(window.logDock()->isVisible());
    window.logDock()->toggleViewAction()->trigger();
    EXPECT_TRUE(window.logDock()->isVisible());
}

TEST_F(MainWindowTest, TitleFollowsTheFileAndItsChanges) {
    MainWindow window;
    addGroup(1);
    document().setFilePath(QStringLiteral("/scans/site.xml"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TVK Lumarin 5.003 (/scans/site.xml)"));
    // A plain QUndoCommand does nothing when run; pushing it only moves the stack off its clean
    // state, which is what adds the star to the title.
    app->undoStack()->push(new QUndoCommand(QStringLiteral("change")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TVK Lumarin 5.003 (/scans/site.xml*)"));
    // Undoing brings the stack back to its clean state, so the star goes although nothing was
    // saved.
    app->undoStack()->undo();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("TVK Lumarin 5.003 (/scans/site.xml)"));

    // Open read-only (another program has it): the title says so until the project is closed.
    ProjectHold::attach(document(), nullptr, true, ProjectHold::FileState());
    EXPECT_EQ(window.windowTitle().toStdString(),
              "TVK Lumarin 5.003 (/scans/site.xml) [Read-Only]");
    // Clearing the path must remove both the file name and the read-only mark.
    document().setFilePath(QString());  // closed
    EXPECT_EQ(window.windowTitle().toStdString(), "TVK Lumarin 5.003");
}

// Redo answers Ctrl+Y as well as the platform's own keys (Ctrl+Shift+Z), from anywhere in
// the program.
TEST_F(MainWindowTest, CtrlYAndCtrlShiftZBothRedo) {
    MainWindow window;
    deferredSteps();  // the menus and their shortcuts
    window.show();
    // Shortcuts are matched against the active window, so the test makes this one active itself.
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    QUndoStack& stack = *app->undoStack();
    int value = 0;
    // Counts through a reference to the local value, so the test can see exactly how often the
    // stack ran the step.
    struct Step : QUndoCommand {
        explicit Step(int& v) : QUndoCommand(QStringLiteral("step")), value(v) {}
        void redo() override { ++value; }
        void undo() override { --value; }
        int& value;
    };
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_Y),
                                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        // push() runs redo() at once, giving 1, and undo() returns it to 0; a 1 after the key
        // press therefore comes from the shortcut alone.
        stack.push(new Step(value));
        stack.undo();
        ASSERT_EQ(value, 0);
        QTest::keySequence(&window, keys);
        EXPECT_EQ(value, 1);
        // clear() deletes the step without undoing it, so the counter is put back by hand before
        // the next key sequence.
        stack.clear();
        value = 0;
    }
    // The simulated keys leave the application's modifier state as the last event had it.
    QTest::keyRelease(&window, Qt::Key_Shift, Qt::NoModifier);
}

// The windows that work on one group start from what the user chose in the project tree (or
// from the only group they can work on), and a disabled Workflow entry says what it needs.
TEST_F(MainWindowTest, WindowsStartFromTheTreesChoiceAndDisabledEntriesSayWhatTheyNeed) {
    MainWindow window;
    deferredSteps();
    auto* workflow = window.findChild<WorkflowMenu*>();
    ASSERT_TRUE(workflow);
    EXPECT_FALSE(workflow->multiICPAction->isEnabled());
    EXPECT_EQ(workflow->multiICPAction->toolTip(), "Needs a group of at least two scans.");
    EXPECT_EQ(workflow->autoMergeAction->toolTip(),
              "Needs at least two groups to register with each other.");
    EXPECT_EQ(workflow->processingReportAction->toolTip(),
              "Needs a project with at least one group.");

    // Group 0 gets one scan and group 1 gets three, so just one group can run Multi-ICP while both
    // can be exported.
    addGroup(1);
    addGroup(3);
    EXPECT_TRUE(workflow->multiICPAction->isEnabled());
    EXPECT_EQ(workflow->multiICPAction->toolTip(), "Multi-ICP");  // its name again
    EXPECT_EQ(workflow->autoMergeAction->toolTip(), "Automatic registration");

    auto* tree = window.findChild<StandardSceneGroupsTreeView*>();
    ASSERT_TRUE(tree);
    QAbstractItemModel* model = tree->model();
    // Each case names a tree row and the group index that both windows should start from. A scan
    // row counts as its group: the third scan under the second group gives index 1 in both.
    const struct {
        const char* name;
        QModelIndex row;
        int multiICP;  // the Multi-ICP group offered (-1: none, a one-scan group cannot run)
        int exported;
    } cases[] = {
        {"scan of the second group", model->index(2, 0, model->index(1, 0)), 1, 1},
        {"second group", model->index(1, 0), 1, 1},
        {"one-scan group", model->index(0, 0), -1, 0},
        // The one group that can run is offered; of two groups to export, neither.
        {"nothing chosen", QModelIndex(), 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Selection and current row are separate in Qt, so both are reset; otherwise the choice of
        // the previous case could leak into this one.
        tree->selectionModel()->clearSelection();
        tree->setCurrentIndex(c.row);
        MultiICPWizard wizard;
        // restart() enters the wizard's first page without showing it, so the page's fields can be
        // read.
        wizard.restart();
        EXPECT_EQ(wizard.field(QStringLiteral("groupIndex")).toInt(), c.multiICP);
        ExportGroupsDialog dialog;
        EXPECT_EQ(dialog.groupComboBox->currentIndex(), c.exported);
    }
}

// The settings are not reset between the two windows, so the layout saved by the first is there
// for the second.
TEST_F(MainWindowTest, MovedDockIsRestoredByTheNextWindow) {
    {
        MainWindow window;
        window.show();
        // removeDockWidget() also hides the dock, which is why it needs show() after being added
        // on the right.
        window.removeDockWidget(window.workspacePropertiesDock());
        window.addDockWidget(Qt::RightDockWidgetArea, window.workspacePropertiesDock());
        window.workspacePropertiesDock()->show();
        window.saveLayout();
    }
    MainWindow next;
    next.show();
    // A new window starts with the default layout, with this dock on the left; the saved one
    // applies only after restoreLayout().
    EXPECT_EQ(next.dockWidgetArea(next.workspacePropertiesDock()), Qt::LeftDockWidgetArea);
    next.restoreLayout();
    EXPECT_EQ(next.dockWidgetArea(next.workspacePropertiesDock()), Qt::RightDockWidgetArea);
}

TEST_F(MainWindowTest, ClosingWithChangesAsksAndCancelKeepsTheWindow) {
    MainWindow window;
    window.show();
    TolvTest::RecordingDialogs dialogs;
    // close() returns whether the window accepted it, so false below means that the user's answer
    // kept it open.
    EXPECT_TRUE(window.close());  // nothing to lose: closes without a question
    EXPECT_TRUE(dialogs.shown.empty());

    window.show();
    addGroup(1);
    // The unsaved change comes from this command, which makes the undo stack differ from its clean
    // state.
    app->undoStack()->push(new QUndoCommand(QStringLiteral("change")));
    dialogs.answer(QMessageBox::Cancel);
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    ASSERT_EQ(dialogs.texts().size(), 1);
    EXPECT_EQ(dialogs.texts().first(), QStringLiteral("Save changes to the current project?"));
    // Yes on a never-saved project asks for a name; cancelling that keeps the window too.
    dialogs.answer(QMessageBox::Yes);
    // An empty file name stands for a cancelled file dialog.
    dialogs.answerFile(QString());
    EXPECT_FALSE(window.close());
    // No discards the change, so the window closes without asking for a file name.
    dialogs.answer(QMessageBox::No);
    EXPECT_TRUE(window.close());
}

// Successive accuracy edits merge into one command, so a single undo takes back all three clicks.
TEST_F(MainWindowTest, ThreeAccuracyClicksAreOneUndoStep) {
    MainWindow window;
    deferredSteps();
    addGroup(1);
    document().setAccuracy(0.02);
    auto* panel = window.findChild<WorkspacePropertiesWidget*>();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->accuracySpinBox()->isEnabled());
    // The panel is set to the value the document already has; the count of 1 below shows that this
    // adds no undo step of its own.
    panel->accuracySpinBox()->setValue(0.02);
    for (int i = 0; i < 3; ++i) panel->accuracySpinBox()->stepUp();
    EXPECT_EQ(app->undoStack()->count(), 1);
    auto* edit = window.findChild<EditMenu*>();
    EXPECT_EQ(edit->undoAction->text(), QStringLiteral("&Undo Changed accuracy"));
    EXPECT_GT(document().accuracy(), 0.0205);
    // The new accuracy is stored in the settings as well as in the document.
    EXPECT_DOUBLE_EQ(app->settings()->getDouble("Workspace", "Accuracy"), document().accuracy());
    edit->undoAction->trigger();
    EXPECT_DOUBLE_EQ(document().accuracy(), 0.02);
    EXPECT_DOUBLE_EQ(panel->accuracySpinBox()->value(), 0.02);
    // With nothing left to undo, the entry loses the command's name and is disabled.
    EXPECT_EQ(edit->undoAction->text(), QStringLiteral("&Undo"));
    EXPECT_FALSE(edit->undoAction->isEnabled());

    // A unit change and its undo: the combo box follows without a new command.
    document().setUnitOfMeasurement(QStringLiteral("m"));
    panel->unitComboBox()->setCurrentText(QStringLiteral("in"));
    EXPECT_EQ(document().unitOfMeasurement(), QStringLiteral("in"));
    // count() includes commands that have been undone, so the undo does not lower it.
    const int commands = app->undoStack()->count();
    app->undoStack()->undo();
    EXPECT_EQ(panel->unitComboBox()->currentText(), QStringLiteral("m"));
    EXPECT_EQ(app->undoStack()->count(), commands);
}

// The panel is built without a main window and follows the document directly. A group without
// scans is enough to enable it, and removing the last group disables it again.
TEST_F(MainWindowTest, PanelIsEnabledWhileTheProjectHasAGroup) {
    WorkspacePropertiesWidget panel;
    EXPECT_FALSE(panel.accuracySpinBox()->isEnabled());
    addGroup(0);
    EXPECT_TRUE(panel.accuracySpinBox()->isEnabled());
    EXPECT_TRUE(panel.unitComboBox()->isEnabled());
    document().removeGroup(0);
    EXPECT_FALSE(panel.unitComboBox()->isEnabled());
}

// The pencil beside the unit opens the editor of the unit list; an accepted list refills the
// chooser and the project keeps its unit.
TEST_F(MainWindowTest, PanelPencilEditsTheUnitList) {
    // The unit list is stored as one string separated by semicolons, and must be in place before
    // the panel is built.
    app->settings()->set("Application", "UnitOfMeasurementList", std::string("m;cm"));
    app->settings()->set("Workspace", "UnitOfMeasurement", std::string("cm"));
    document().setUnitOfMeasurement(QStringLiteral("cm"));
    WorkspacePropertiesWidget panel;
    addGroup(1);
    ASSERT_TRUE(panel.editUnitsButton()->isEnabled());
    bool editorShown = false;
    // click() does not return while the modal editor is open, so the work is queued beforehand;
    // the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* editor = qobject_cast<EditUnitsOfMeasurementDialog*>(modal)) {
            editorShown = true;
            editor->addTypedUnit(QStringLiteral("ft"));
            editor->accept();
        } else if (modal) {
            // Any other modal window is closed, so that the test fails on editorShown instead of
            // waiting for ever.
            modal->close();
        }
    });
    panel.editUnitsButton()->click();
    EXPECT_TRUE(editorShown);
    QStringList units;
    for (int i = 0; i < panel.unitComboBox()->count(); ++i)
        units << panel.unitComboBox()->itemText(i);
    // The new unit goes to the end, and the order of the existing ones is kept.
    EXPECT_EQ(units, QStringList({"m", "cm", "ft"}));
    EXPECT_EQ(panel.unitComboBox()->currentText(), QStringLiteral("cm"));
    EXPECT_EQ(document().unitOfMeasurement(), QStringLiteral("cm"));
}

// Automatic registration needs two groups, Multi-ICP a group of at least two scans, and the report
// one group. The registration windows need one group and none of them open already: the last case
// has two groups of two scans but gives false for that reason.
TEST_F(MainWindowTest, WorkflowEntriesFollowGroupsAndScans) {
    const struct {
        int groups, largest;
        bool windowOpen;
        bool autoMerge, registration, multiICP, report;
    } cases[] = {
        {0, 0, false, false, false, false, false}, {1, 1, false, false, true, false, true},
        {1, 2, false, false, true, true, true},    {2, 1, false, true, true, false, true},
        {2, 2, true, true, false, true, true},
    };
    // availability() depends only on its three arguments, so the table is checked before any
    // window exists.
    for (const auto& c : cases) {
        const auto a = WorkflowMenu::availability(c.groups, c.largest, c.windowOpen);
        EXPECT_EQ(a.autoMerge, c.autoMerge) << c.groups << c.largest;
        EXPECT_EQ(a.registrationWindows, c.registration) << c.groups << c.largest;
        EXPECT_EQ(a.multiICP, c.multiICP) << c.groups << c.largest;
        EXPECT_EQ(a.processingReport, c.report) << c.groups << c.largest;
    }

    MainWindow window;
    deferredSteps();
    auto* menu = window.findChild<WorkflowMenu*>();
    addGroup(1);
    EXPECT_TRUE(menu->currentAvailability().registrationWindows);
    EXPECT_FALSE(menu->currentAvailability().multiICP);
    // Adds a second scan to the first group, which is what makes Multi-ICP available without a new
    // group.
    document().insertScan(0, 1, std::make_shared<TolvOmbrin::Scan>());
    EXPECT_TRUE(menu->currentAvailability().multiICP);
    addGroup(1);
    EXPECT_TRUE(menu->currentAvailability().autoMerge);
    // Every window behind the entries is built: with two groups, one holding two scans,
    // every entry is enabled.
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator()) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }
    }
}

}  // namespace
