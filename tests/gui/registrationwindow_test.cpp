/*
 * Tests the behaviour that registration windows share, using a minimal subclass whose hooks and
 * tools only record what reaches them. A choice in the fixed or moving selector travels through
 * the window: the group hook runs, the cloud is loaded, the view hook shows it, and the tools are
 * then given the scan and its cloud. The fixture replaces the cloud loader, so most tests need no
 * real files and can make a load fail in a chosen way. The tests then compare the order of hooks,
 * the tools' calls, the recorded dialogs and the state of both selectors. The window has to go
 * before the fixture takes the progress bar from the application.
 */
#include "gui/registration/registrationwindow.h"

#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/mergesummarywidget.h"
#include "gui/progress/guiprogresswindowhost.h"
#include "gui/scenetree/extendedgroupstreemodel.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"
#include "viewport/connexion/connexionevent.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDockWidget>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <fstream>
#include <ios>
#include <memory>
#include <stdexcept>

using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

namespace {

// Keeps only whether there was a cloud, not the cloud itself, so a record does not prolong its
// life. The scan pointer may outlive its scan and is meant for comparing, not for reading through.
struct ToolCall {
    int role;
    Scan* scan;
    bool hasCloud;
};

// A tool of the protocol that only remembers what it was given.
struct RecordingTool {
    std::vector<ToolCall> calls;
    // RecordingTool has no base class: addTool takes it for this member function alone. The role
    // arrives as a number, 0 for fixed and 1 for moving.
    void setScan(int role, Scan* scan, TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud) {
        calls.push_back({role, scan, bool(cloud)});
    }
};

// The smallest window on the shared behaviour: two recording tools, hooks that log.
class TestWindow : public RegistrationWindow {
public:
    // Each TestWindow passes the same three names, which is what lets a second window find the
    // layout that a first one stored.
    TestWindow()
        : RegistrationWindow({"TestWindowGeometry", "TestWindowState", "TestCentralGeometry"},
                             nullptr, {}) {
        setCentralWidget(new QWidget(this));
        // The tools are members of this class, so they are already constructed here, but gone by
        // the time the base class destructor runs; that destructor must not call them.
        addTool(&first);
        addTool(&second);
        // Gives docks[0] for A and docks[1] for B, each around a tool with one button. The object
        // names ButtonA and ButtonB are what the buttons are looked up by.
        for (const char* name : {"A", "B"}) {
            auto* tool = new QWidget(this);
            auto* button = new QPushButton(tool);
            button->setObjectName(QStringLiteral("Button") + name);
            docks.push_back(addToolDock(QStringLiteral("Dock") + name, name, tool));
        }
    }
    using RegistrationWindow::connectSummary;
    using RegistrationWindow::raiseDockAfter;
    using RegistrationWindow::runDeferred;

    RecordingTool first, second;
    std::vector<QDockWidget*> docks;
    // One line of text per hook, in the order the window called them, so a test can compare a
    // whole sequence at once.
    QStringList hooks;
    int forwarded = 0;
    // Makes the view hook throw for a real scan, as a view would that cannot draw what was loaded.
    bool failShowing = false;

protected:
    // Logs for example "group 0 Other", with "-" in place of a null group.
    void roleGroupChanged(RegistrationRole role, ScansGroup* group) override {
        hooks << QString("group %1 %2").arg(int(role)).arg(group ? group->name.c_str() : "-");
    }
    void showRoleScan(RegistrationRole role, Scan* scan) override {
        // A null scan still passes, because after the failure the window has to be able to clear
        // the view through this same hook.
        if (failShowing && scan) throw std::runtime_error("no render object");
        // The cloud is looked up while the hook runs, so "loaded" proves that the window stores it
        // before it calls the view.
        hooks << QString("show %1 %2 %3")
                     .arg(int(role))
                     .arg(scan ? QString::fromStdString(scan->filePath) : "-")
                     .arg(roleCloud(role) ? "loaded" : "empty");
    }
    // Logs the groups as they were before the exchange, for example "swap Fixed Other".
    void aboutToSwapGroups(ScansGroup* f, ScansGroup* m) override {
        hooks
            << QString("swap %1 %2").arg(f ? f->name.c_str() : "-").arg(m ? m->name.c_str() : "-");
    }
    void groupsSwapped() override { hooks << "swapped"; }
    void scansMergedShown() override { hooks << "merged"; }
    // Reads the group's name, so the window has to call this while the group still exists.
    void groupAboutToBeRemoved(ScansGroup* g) override {
        hooks << QString("drop group %1").arg(g->name.c_str());
    }
    void scanAboutToBeRemoved(Scan*) override { hooks << "drop scan"; }
    void forwardConnexionEvent(QEvent*) override { ++forwarded; }
    void releaseScenes() override { hooks << "release"; }
};

class RegistrationWindowTest : public ::testing::Test {
protected:
    // The project is in place before the window is built, and the loader is set before a test can
    // choose anything, so no choice reaches the default loader by accident.
    void SetUp() override {
        resetGuiTestApplication();
        project = TolvTest::makeAlignmentProject();
        window = std::make_unique<TestWindow>();
        // The loader of the tests stands in for the cache: a file that is not there cannot be
        // opened; "bad" names an unreadable one.
        window->setCloudLoader([this](Scan* scan) {
            // Counts attempts, including those that throw below, so an unchanged number means that
            // the window did not even try to load.
            ++loads;
            // The whole path is searched, folders included, and this test comes before the one for
            // missing files.
            if (scan->filePath.find("bad") != std::string::npos)
                throw std::runtime_error("invalid file");
            // rfind with position 0 is a prefix test. The type of the exception matters:
            // ios_base::failure leads the window to offer a search for the file, while the
            // runtime_error above leads to the "Loading Failed" box.
            if (scan->filePath.rfind("/nonexistent/", 0) == 0 && !loadMissing)
                throw std::ios_base::failure("cannot open " + scan->filePath);
            // Ten random points are enough, as the tests look at whether there is a cloud and not
            // at what it holds.
            Eigen::MatrixXd points = Eigen::MatrixXd::Random(3, 10);
            return TolvTest::makeCloud(points);
        });
    }
    // Drops the window first, then the bar that one test installs, so that later tests do not meet
    // it in the shared application. The cast gives the null a definite pointer type.
    void TearDown() override {
        window.reset();
        guiTestApplication().setProgressBar(static_cast<ProgressBar*>(nullptr));
    }
    // Asked from the window each time; once the window is reset, neither this nor moving() may be
    // called.
    ScanSelectionWidget* fixed() const { return window->scanSelector(RegistrationRole::FIXED); }
    ScanSelectionWidget* moving() const { return window->scanSelector(RegistrationRole::MOVING); }
    Scan* scan(const std::shared_ptr<ScansGroup>& g, int i) const { return project.scan(g, i); }

    // Its groups stand in the document in the order Fixed, Moving, Other, which gives the row and
    // group numbers 0, 1 and 2 used in the tests.
    TolvTest::AlignmentProject project;
    std::unique_ptr<TestWindow> window;
    int loads = 0;
    // The project's scans carry paths such as /nonexistent/Other0.kcl. While this is true the
    // loader makes clouds for them anyway; false turns them into missing files.
    bool loadMissing = true;
};

// Groups are the top-level rows of the model, so the row number is the index of the group in the
// project.
bool rowEnabled(const ExtendedGroupsTreeModel* model, int row) {
    return model->flags(model->index(row, 0)) & Qt::ItemIsEnabled;
}

TEST_F(RegistrationWindowTest, AChosenGroupIsDisabledInTheOtherSelectorAndEnablesSwap) {
    EXPECT_FALSE(window->swapButton()->isEnabled());
    fixed()->setCurrentGroup(project.fixed.get());
    // One chosen group is enough for a swap; the other side may be empty.
    EXPECT_TRUE(window->swapButton()->isEnabled());
    const ExtendedGroupsTreeModel* movingModel = window->groupModel(RegistrationRole::MOVING);
    EXPECT_FALSE(rowEnabled(movingModel, 0));  // "Fixed"
    EXPECT_TRUE(rowEnabled(movingModel, 1));
    // The moving selector refuses it; the fixed model offers every group but its own choice.
    moving()->setCurrentGroup(project.fixed.get());
    // Setting a disabled group from code is refused as well: the selector stays empty instead of
    // showing the same group on both sides.
    EXPECT_EQ(moving()->currentGroup(), nullptr);
    moving()->setCurrentGroup(project.moving.get());
    EXPECT_FALSE(rowEnabled(window->groupModel(RegistrationRole::FIXED), 1));
    EXPECT_TRUE(rowEnabled(window->groupModel(RegistrationRole::FIXED), 2));
    // Clearing the fixed group gives the group back to the moving side.
    fixed()->setCurrentGroup(nullptr);
    EXPECT_TRUE(rowEnabled(movingModel, 0));
    // The moving group is still chosen, so swapping stays possible until that one is cleared too.
    EXPECT_TRUE(window->swapButton()->isEnabled());
    moving()->setCurrentGroup(nullptr);
    EXPECT_FALSE(window->swapButton()->isEnabled());
}

TEST_F(RegistrationWindowTest, AChosenScanLoadsUnderItsProgressTitleAndReachesEveryTool) {
    // Static because the bar still refers to it when TearDown takes the bar down, which happens
    // after the locals of this test are gone.
    static GuiProgressWindowHost host;
    auto* bar = new ProgressBar(&host, nullptr, nullptr);
    guiTestApplication().setProgressBar(bar);
    // "Other" has a single scan: choosing the group chooses and loads it.
    fixed()->setCurrentGroup(project.other.get());
    Scan* shown = scan(project.other, 0);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(bar->taskLabel()->text(), "Loading Other0...");
    EXPECT_TRUE(bar->windowTitle().endsWith("Loading Other0..."));
    ASSERT_TRUE(window->roleCloud(RegistrationRole::FIXED));
    EXPECT_EQ(window->roleScan(RegistrationRole::FIXED), shown);
    // Exactly two hooks: the group, then its scan with the cloud in place. A second "show" would
    // mean that the scan was handled twice.
    EXPECT_EQ(window->hooks,
              QStringList({"group 0 Other", "show 0 /nonexistent/Other0.kcl loaded"}));
    for (const RecordingTool* tool : {&window->first, &window->second}) {
        // Both tools hear of the scan once, so the window must not pass on the group choice as a
        // separate call.
        ASSERT_EQ(tool->calls.size(), 1u);
        EXPECT_EQ(tool->calls[0].role, 0);
        EXPECT_EQ(tool->calls[0].scan, shown);
        EXPECT_TRUE(tool->calls[0].hasCloud);
    }
    // Clearing the scan drops the cloud and tells the tools.
    fixed()->setCurrentScan(nullptr);
    EXPECT_FALSE(window->roleCloud(RegistrationRole::FIXED));
    EXPECT_EQ(window->first.calls.back().scan, nullptr);
    EXPECT_FALSE(window->first.calls.back().hasCloud);
}

// A scan whose cloud does not load leaves the role without a scan, whichever way it failed;
// the user is told once, and the tools hear of a null scan.
TEST_F(RegistrationWindowTest, AFailedLoadLeavesTheRoleWithoutAScan) {
    // An empty path stands for the unreadable file, whose name is known only at run time; its
    // expected text is therefore built in the loop. An empty title means that the title is not
    // checked.
    struct Case {
        const char* name;
        std::string path;
        std::vector<QMessageBox::StandardButton> answers;
        QStringList texts;
        QString title;
        int fileDialogs;
    };
    // In the second case Yes is answered but no file is queued, so the chooser that follows comes
    // back empty, as if cancelled.
    const std::vector<Case> cases = {
        {"missing, not located",
         "/nonexistent/gone.kcl",
         {QMessageBox::No},
         {"Could not find 'gone.kcl'.\nDo you want to locate it now?"},
         "",
         0},
        {"missing, dialog cancelled",
         "/nonexistent/gone.kcl",
         {QMessageBox::Yes},
         {"Could not find 'gone.kcl'.\nDo you want to locate it now?"},
         "",
         1},
        {"unconverted and gone",
         "/nonexistent/raw.e57",
         {QMessageBox::No},
         {"Could not find 'raw.e57'.\nDo you want to locate it now?"},
         "",
         0},
        {"unreadable", "", {}, {}, "Loading Failed", 0},
    };
    // An unreadable file is there but holds no cloud.
    const std::string bad = (TolvTest::scratchFolder("registration_bad") / "bad.kcl").string();
    // One byte is enough, as the loader above goes by the "bad" in the path and does not open the
    // file.
    std::ofstream(bad) << "x";
    loadMissing = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that the last call examined at the end cannot come from the
        // case before.
        window->first.calls.clear();
        // Without this the same group would still be chosen from the previous case, and choosing
        // it again further down would be no change.
        moving()->setCurrentGroup(nullptr);
        Scan* target = scan(project.moving, 1);
        // The path is replaced in the project's own scan while no group is chosen, so the load
        // below is the first to see it.
        target->filePath = c.path.empty() ? bad : c.path;
        const QStringList texts =
            c.path.empty() ? QStringList{QString("Unable to load '%1'.\nCheck the Log for more "
                                                 "information.")
                                             .arg(QString::fromStdString(bad))}
                           : c.texts;
        // Created after the selector was cleared and before the choice, so it records the boxes of
        // this one load.
        TolvTest::RecordingDialogs dialogs;
        TolvTest::LogCapture log;
        for (auto a : c.answers) dialogs.answer(a);
        // This group has several scans, so choosing it loads none; otherwise its first scan,
        // missing as well, would add a box to the texts compared below.
        moving()->setCurrentGroup(project.moving.get());
        moving()->setCurrentScan(target);
        EXPECT_EQ(dialogs.texts(), texts);
        // The file chooser is not among the texts, which are the same in the first two cases; it
        // has to be counted by its kind.
        int fileDialogs = 0;
        for (const auto& shown : dialogs.shown)
            if (shown.kind == TolvTest::RecordingDialogs::Shown::OpenFile) ++fileDialogs;
        EXPECT_EQ(fileDialogs, c.fileDialogs);
        if (!c.title.isEmpty()) {
            EXPECT_EQ(dialogs.shown.at(0).title, c.title);
            // The box sends the user to the log, so the log must name the full path and the
            // message of the exception.
            const std::string text = log.text();
            EXPECT_NE(text.find("Unable to load '" + bad + "'."), std::string::npos);
            EXPECT_NE(text.find("Exception occurred: invalid file."), std::string::npos);
        }
        // A scan not yet in the native format is converted first; here that fails, and the
        // load after it takes the missing-file path.
        if (c.path.find(".e57") != std::string::npos) {
            EXPECT_NE(log.text().find("Unable to convert '/nonexistent/raw.e57'."),
                      std::string::npos);
        }
        // The selector is emptied too; a scan still shown there would not match a role that has
        // none.
        EXPECT_EQ(moving()->currentScan(), nullptr);
        EXPECT_FALSE(window->roleCloud(RegistrationRole::MOVING));
        ASSERT_FALSE(window->first.calls.empty());
        EXPECT_EQ(window->first.calls.back().scan, nullptr);
        EXPECT_FALSE(window->first.calls.back().hasCloud);
    }
}

// Without a loader of its own the window tells a file that is gone from an unreadable one.
TEST_F(RegistrationWindowTest, TheDefaultLoadOffersToLocateAFileThatIsGone) {
    // An empty function takes the fixture's loader away and brings back the window's own, which
    // looks for the file itself.
    window->setCloudLoader({});
    TolvTest::RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::No);
    fixed()->setCurrentGroup(project.other.get());
    // The path is /nonexistent/Other0.kcl, but the question shows the file name alone.
    EXPECT_EQ(dialogs.texts(),
              QStringList{"Could not find 'Other0.kcl'.\nDo you want to locate it now?"});
    EXPECT_EQ(fixed()->currentScan(), nullptr);
}

TEST_F(RegistrationWindowTest, LocatingAMovedFileKeepsItsPathMarksTheProjectModifiedAndShowsIt) {
    const auto folder = TolvTest::scratchFolder("registration_locate");
    WorkspaceDocument& doc = *guiTestApplication().workspaceDocument();
    // The autosave is expected beside the project file, so the document needs a path in the
    // scratch folder first.
    doc.setFilePath(QString::fromStdString((folder / "site.xml").string()));
    const QString moved = QString::fromStdString((folder / "moved" / "Other0.kcl").string());
    std::filesystem::create_directories(folder / "moved");
    std::ofstream(moved.toStdString()) << "x";
    QUndoStack& stack = *guiTestApplication().undoStack();
    // Makes the stack clean beforehand, so that finding it changed later can only come from
    // locating the file.
    stack.setClean();
    loadMissing = false;

    TolvTest::RecordingDialogs dialogs;
    // Two answers for two dialogs: Yes to the question, then the new path for the chooser. Both
    // open inside setCurrentGroup() below.
    dialogs.answer(QMessageBox::Yes);
    dialogs.answerFile(moved);
    fixed()->setCurrentGroup(project.other.get());

    Scan* s = scan(project.other, 0);
    EXPECT_EQ(QString::fromStdString(s->filePath), moved);
    // The second path of the scan follows the first: same folder and base name, with .qbx in place
    // of .kcl.
    EXPECT_EQ(QString::fromStdString(s->bubbleViewFilePath),
              QString::fromStdString((folder / "moved" / "Other0.qbx").string()));
    EXPECT_EQ(QString::fromStdString(s->filePath).count('\\'), 0);
    EXPECT_FALSE(stack.isClean());
    EXPECT_TRUE(std::filesystem::exists(folder / "~autosave.xml"));
    // The folder of the located file becomes the starting folder of later choosers.
    EXPECT_EQ(guiTestApplication().settings()->value("Directories", "Project"),
              QString::fromStdString((folder / "moved").string()));
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[1].title, "Locate 'Other0.kcl'");
    EXPECT_EQ(dialogs.shown[1].filter, "Tolvek Point Cloud (*.kcl)");
    EXPECT_EQ(window->roleScan(RegistrationRole::FIXED), s);
    // One choice by the user has led to two loads, the failed one and the one with the new path,
    // and the tools end up with the second.
    EXPECT_TRUE(window->first.calls.back().hasCloud);
}

// A view that cannot show a loaded scan: the failure is told, the tools get no scan, and
// nothing leaves the selector's signal.
TEST_F(RegistrationWindowTest, AScanTheViewCannotShowIsReportedAndKeptFromTheTools) {
    window->failShowing = true;
    TolvTest::RecordingDialogs dialogs;
    TolvTest::LogCapture log;
    fixed()->setCurrentGroup(project.other.get());
    EXPECT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(log.text().find("no render object"), std::string::npos);
    // The cloud did load, yet the role is empty: a scan counts as chosen only once the view has
    // accepted it.
    EXPECT_EQ(window->roleScan(RegistrationRole::FIXED), nullptr);
    ASSERT_FALSE(window->first.calls.empty());
    EXPECT_EQ(window->first.calls.back().scan, nullptr);
    EXPECT_FALSE(window->first.calls.back().hasCloud);
}

TEST_F(RegistrationWindowTest, SwapExchangesTheGroupsAndScansOfTheTwoRoles) {
    fixed()->setCurrentGroup(project.fixed.get());
    // The second scan is taken on purpose. A swap that carried over the groups only and picked a
    // first scan anew would go unnoticed with scan 0.
    fixed()->setCurrentScan(scan(project.fixed, 1));
    moving()->setCurrentGroup(project.other.get());
    // Removes the entries of the choices above, so that the first hook left is the start of the
    // swap.
    window->hooks.clear();
    window->swapGroups();
    EXPECT_EQ(fixed()->currentGroup(), project.other.get());
    EXPECT_EQ(fixed()->currentScan(), scan(project.other, 0));
    EXPECT_EQ(moving()->currentGroup(), project.fixed.get());
    EXPECT_EQ(moving()->currentScan(), scan(project.fixed, 1));
    EXPECT_EQ(window->hooks.first(), "swap Fixed Other");
    EXPECT_EQ(window->hooks.last(), "swapped");
    EXPECT_EQ(window->roleScan(RegistrationRole::MOVING), scan(project.fixed, 1));
    // The groups are disabled across again.
    EXPECT_FALSE(rowEnabled(window->groupModel(RegistrationRole::MOVING), 2));
    EXPECT_FALSE(rowEnabled(window->groupModel(RegistrationRole::FIXED), 0));
}

TEST_F(RegistrationWindowTest, AMergeHoldsTheSelectorsAndThenShowsTheMergedScanAsFixed) {
    MergeSummaryWidget summary;
    window->connectSummary(&summary);
    fixed()->setCurrentGroup(project.fixed.get());
    fixed()->setCurrentScan(scan(project.fixed, 0));
    moving()->setCurrentGroup(project.other.get());
    const int before = loads;
    // The signals of the summary are emitted by hand, so no merge is run; from here until
    // scansMerged the window ignores its selectors.
    emit summary.scansAboutToBeMerged({scan(project.fixed, 0), scan(project.other, 0)});
    // Changes during the merge do not reach the window.
    moving()->setCurrentGroup(project.moving.get());
    moving()->setCurrentScan(scan(project.moving, 0));
    EXPECT_EQ(loads, before);
    // Stand-in for the merged group: the former moving scan is the fixed group's second.
    emit summary.scansMerged({scan(project.fixed, 0), scan(project.fixed, 1)});
    // The second scan of the emitted list ends up in the fixed role, and the moving side is
    // emptied of both group and scan.
    EXPECT_EQ(window->roleScan(RegistrationRole::FIXED), scan(project.fixed, 1));
    EXPECT_EQ(moving()->currentGroup(), nullptr);
    EXPECT_EQ(window->roleScan(RegistrationRole::MOVING), nullptr);
    EXPECT_EQ(window->hooks.last(), "merged");
}

// Other tools may remove what the window shows while it stays open: the roles let go of it
// before the project does, so no tool is left holding a scan that is gone.
TEST_F(RegistrationWindowTest, RemovingAShownGroupOrScanClearsTheRoleFirst) {
    WorkspaceDocument& doc = *guiTestApplication().workspaceDocument();
    fixed()->setCurrentGroup(project.other.get());
    moving()->setCurrentGroup(project.moving.get());
    moving()->setCurrentScan(scan(project.moving, 1));
    ASSERT_TRUE(window->roleCloud(RegistrationRole::MOVING));

    Scan* removed = scan(project.moving, 1);
    // Marks where the calls caused by the removal begin.
    const size_t before = window->first.calls.size();
    // Group 1, scan 1 is the scan just chosen on the moving side.
    doc.removeScan(1, 1);
    EXPECT_TRUE(window->hooks.contains("drop scan"));
    // The tools let go first; the selector then moves on to a scan the group still has.
    ASSERT_GT(window->first.calls.size(), before);
    EXPECT_EQ(window->first.calls[before].role, 1);
    EXPECT_EQ(window->first.calls[before].scan, nullptr);
    // Compares addresses only, since the removed scan may no longer exist. One call with it after
    // this point would mean that a tool was handed a scan that is gone.
    for (size_t i = before; i < window->first.calls.size(); ++i)
        EXPECT_NE(window->first.calls[i].scan, removed);
    EXPECT_NE(window->roleScan(RegistrationRole::MOVING), removed);
    EXPECT_NE(moving()->currentScan(), removed);

    // Gives up the test's own share of the group, so that it does not keep the group alive past
    // its removal from the document.
    project.other.reset();
    doc.removeGroup(2);
    EXPECT_TRUE(window->hooks.contains("drop group Other"));
    // Whatever the selector moved on to, the role shows a scan the project still holds.
    int g = -1, i = -1;
    if (Scan* shown = window->roleScan(RegistrationRole::FIXED)) {
        EXPECT_TRUE(doc.findScan(shown, &g, &i));
    }
}

TEST_F(RegistrationWindowTest, TheLayoutSurvivesCloseAndReopen) {
    window->resize(900, 700);
    window->show();
    // A floating dock differs from the state of a new window, so it shows later whether the layout
    // was really read back.
    window->docks[0]->setFloating(true);
    window->fullScreenAction()->setChecked(true);
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
    window->fullScreenAction()->setChecked(false);
    EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
    window->close();
    // Closing, not destruction, releases the scenes: the hook is logged while the window object
    // still exists.
    EXPECT_EQ(window->hooks.last(), "release");
    // The first window is gone before the second is built, so what the second restores can only
    // come from the settings.
    window.reset();

    TestWindow reopened;
    // Building a window does not apply the stored layout; that takes the call to restoreLayout().
    EXPECT_FALSE(reopened.docks[0]->isFloating());
    reopened.restoreLayout();
    EXPECT_TRUE(reopened.docks[0]->isFloating());
    EXPECT_EQ(reopened.size(), QSize(900, 700));
}

// The first opening, with nothing stored: a window the views have room in, inside the
// screen, its tools in tabs (side by side they would push it wider than the screen).
TEST_F(RegistrationWindowTest, AWindowWithNoStoredLayoutOpensInsideTheScreenWithItsToolsTabbed) {
    window->restoreLayout();
    ASSERT_NE(window->screen(), nullptr);
    const QSize screen = window->screen()->availableGeometry().size();
    EXPECT_LE(window->width(), screen.width());
    EXPECT_LE(window->height(), screen.height());
    // The lower bound follows the screen: 1920 pixels give min(1000, 1536) = 1000, while 1024
    // pixels give min(1000, 819) = 819, so that small screens can pass as well.
    EXPECT_GE(window->width(), std::min(1000, screen.width() * 8 / 10));
    EXPECT_EQ(window->tabifiedDockWidgets(window->docks[0]),
              QList<QDockWidget*>({window->docks[1]}));
}

TEST_F(RegistrationWindowTest, TheToolButtonRaisesTheNextDockAfterTheToolsOwnHandler) {
    QStringList order;
    auto* button = window->docks[0]->widget()->findChild<QPushButton*>("ButtonA");
    // Connected before raiseDockAfter(), as a tool does with its own buttons; Qt calls handlers in
    // the order they were connected.
    QObject::connect(button, &QPushButton::clicked, [&] { order << "tool"; });
    window->raiseDockAfter(window->docks[0]->widget(), "ButtonA", window->docks[1],
                           [&] { order << "window"; });
    // click() returns after the handlers have run. No event loop turns in between, so the window's
    // part may not be put off to a later event.
    button->click();
    EXPECT_EQ(order, QStringList({"tool", "window"}));
}

TEST_F(RegistrationWindowTest, ConnexionEventsAreConsumedAndForwardedOnlyWhileActive) {
    // sendEvent() does not take ownership, so the events stay with the test and the same motion
    // can be sent twice.
    std::unique_ptr<ConnexionEvent> motion(new ConnexionEvent(1, 0, 0, 0, 0, 0, true, false));
    std::unique_ptr<ConnexionEvent> button(ConnexionEvent::makeButton(2));
    // The window is not shown yet. True means that it consumed the event, which keeps Qt from
    // offering it elsewhere, although nothing was forwarded.
    EXPECT_TRUE(QCoreApplication::sendEvent(window.get(), motion.get()));
    EXPECT_EQ(window->forwarded, 0);
    window->show();
    QApplication::setActiveWindow(window.get());
    if (!window->isActiveWindow()) GTEST_SKIP() << "the platform does not activate windows";
    EXPECT_TRUE(QCoreApplication::sendEvent(window.get(), motion.get()));
    EXPECT_TRUE(QCoreApplication::sendEvent(window.get(), button.get()));
    // One motion and one button event; the motion sent while the window was inactive is not made
    // up for.
    EXPECT_EQ(window->forwarded, 2);
}

TEST_F(RegistrationWindowTest, ADeferredStepWaitsForTheEventLoopAndNeverOutlivesTheWindow) {
    int ran = 0;
    window->runDeferred([&] { ++ran; });
    EXPECT_EQ(ran, 0);
    // Delivers pending deferred deletions and nothing else. That this runs the step shows that it
    // hangs on such a deletion and needs no full event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ran, 1);
    window->runDeferred([&] { ++ran; });
    // The window goes while a step is still waiting. The step has to go with it, or it would run
    // against a destroyed window at the next delivery; the count stays at 1.
    window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ran, 1);
}

}  // namespace
