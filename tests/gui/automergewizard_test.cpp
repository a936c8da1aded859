/*
 * Takes the automatic registration wizard through its pages, from group selection and settings to
 * the summary and the run itself. The engine is mostly replaced by a runner function that fills in
 * merge records or fails, so the tests decide what the run page has to apply to the document.
 * Dialogs are recorded instead of shown, and blocking menus and windows are answered by timers
 * queued beforehand. Application, document, settings and undo stack are shared by the whole
 * process, which is why the fixture resets them before each test. A text snapshot of the document
 * shows whether a failed or undone run left it as it was.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTextEdit>
#include <QTimer>
#include <QUndoStack>

#include <Eigen/Geometry>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "app/application/application.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/constraint.h"
#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"
#include "engine/records/drevantisscansgroup.h"
#include "engine/run/drevantisengine.h"
#include "gui/automerge/automergewizard.h"
#include "gui/automerge/automergewizardrunpage.h"
#include "gui/automerge/automergewizardselectgroupspage.h"
#include "gui/automerge/automergewizardsettingspage.h"
#include "gui/menus/workflowmenu.h"
#include "gui/progress/guiprogresswindowhost.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/threads/threading.h"

namespace {

using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

const QString kCheckLog =
    QStringLiteral("Automatic registration failed.\nCheck the Log for more information.");
// A run that ends well but merges nothing did not fail: it found nothing to merge.
const QString kManualTools = QStringLiteral(
    "Automatic registration found no groups to merge.\nRegister the Scans using the manual "
    "tools.");

WorkspaceDocument& document() {
    return *guiTestApplication().workspaceDocument();
}
QUndoStack& undoStack() {
    return *guiTestApplication().undoStack();
}
TolvCore::Settings& settings() {
    return *guiTestApplication().settings();
}

// One host for the whole process: progress bars hold its address and are replaced from test to
// test, so it must outlive them.
GuiProgressWindowHost& progressHost() {
    static GuiProgressWindowHost host;
    return host;
}

class AutoMergeWizardTest : public ::testing::Test {
protected:
    // The reset comes first, so that the new progress bar is attached to an application already in
    // its starting state.
    void SetUp() override {
        resetGuiTestApplication();
        guiTestApplication().setProgressBar(new ProgressBar(&progressHost(), nullptr, nullptr));
    }
    void TearDown() override {
        guiTestApplication().setProgressBar(static_cast<ProgressBar*>(nullptr));
    }

    // A group of scans named by file, each with its own made-up placement.
    std::shared_ptr<ScansGroup> addGroup(const std::string& name,
                                         std::initializer_list<const char*> files) {
        auto group = std::make_shared<ScansGroup>(name);
        for (const char* file : files) {
            auto scan = std::make_shared<Scan>(group.get(), std::string("/data/") + file + ".kcl",
                                               nextIndex);
            scan->transform = Eigen::Matrix4d::Identity();
            // The placement follows from the index, (1, 0.5, 0) for the first scan and (2, 1, 0)
            // for the second, so a transform applied to the wrong scan shows up in the comparison.
            scan->transform.topRightCorner<3, 1>() << nextIndex, 0.5 * nextIndex, 0.0;
            scan->poseTransform.setIdentity();
            ++nextIndex;
            group->addScan(scan);
        }
        document().insertGroup(document().groupCount(), group);
        return group;
    }

    // Searches all groups, so it also finds a scan that a merge has moved. Returns null for an
    // unknown name; the file name must match in full, so "b1" does not find "b10".
    Scan* scanNamed(const std::string& file) {
        for (const auto& group : document().groups())
            for (const auto& scan : group->scans)
                if (scan->filePath == "/data/" + file + ".kcl") return scan.get();
        return nullptr;
    }

    // Accepts a null scan and NaN positions as well, which gives a constraint whose points are not
    // placed yet.
    void addConstraint(Scan* fixed, const Eigen::Vector3d& fixedAt, Scan* moving,
                       const Eigen::Vector3d& movingAt) {
        auto c = std::make_shared<Constraint>();
        c->point(RegistrationRole::FIXED).scan = fixed;
        c->point(RegistrationRole::FIXED).position = fixedAt;
        c->point(RegistrationRole::MOVING).scan = moving;
        c->point(RegistrationRole::MOVING).position = movingAt;
        document().insertConstraint(document().constraintCount(), c);
    }

    // Everything a run may change, as text.
    static std::string describe() {
        // Scans in constraints and operations are written as addresses. An undo therefore has to
        // bring back the same objects; equal copies would make the text differ.
        std::ostringstream out;
        out << std::fixed << std::setprecision(9);
        for (const auto& group : document().groups()) {
            out << group->name << ":";
            for (const auto& scan : group->scans) {
                // A scan whose owner is not the group that lists it is marked, so a move that
                // updates only one side of the relation is noticed.
                out << " " << scan->filePath << (scan->owner == group.get() ? "" : "(stray)")
                    << "[";
                for (int i = 0; i < 16; ++i) out << scan->transform(i) << ",";
                out << "]";
            }
            out << "\n";
        }
        for (const auto& c : document().constraints())
            for (const auto& p : c->points) out << p.scan << " " << p.position.transpose() << "\n";
        for (const auto& op : document().operations()) out << op.get() << " ";
        return out.str();
    }

    // Starts at 1 so that even the first scan is displaced from the origin.
    int nextIndex = 1;
};

// The entry as its kind, or null for another kind.
template <class T>
T* entryAs(Operation* op) {
    // The type field is compared before the cast, so a wrong kind gives null instead of a bad
    // pointer. Each T other than the two named here is treated as an alignment.
    const int type = std::is_same<T, BatchOperation>::value        ? Operation::BATCH
                     : std::is_same<T, MergeSplitOperation>::value ? Operation::MERGE_SPLIT
                                                                   : Operation::ALIGNMENT;
    return op && op->type == type ? static_cast<T*>(op) : nullptr;
}

// Waits on the worker thread until the condition holds; false after 30 s.
bool waitFor(const std::function<bool()>& condition) {
    // The limit turns a signal that never arrives into a failed check instead of a test that
    // hangs. The steady clock is not affected by changes of the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the context menu of the groups list and answers it from a timer: the "Select" action
// is toggled when `toggle` is set, else the menu is closed.
void useContextMenu(AutoMergeWizardSelectGroupsPage& page, bool toggle, bool* enabled = nullptr) {
    // Queued before the menu opens, because the call below blocks until the menu closes and the
    // timer can only fire inside its event loop. That also keeps the variables captured by
    // reference alive.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        QAction* select = menu->findChild<QAction*>(QStringLiteral("selectAction"));
        ASSERT_NE(select, nullptr);
        // Read before the toggle, so it reports the state in which the menu was offered.
        if (enabled) *enabled = select->isEnabled();
        if (toggle) select->toggle();
        menu->close();
    });
    page.onGroupsListWidgetContextMenuRequested(QPoint(5, 5));
}

// Completeness depends on the number of checked groups, not on how many there are. All groups
// start checked, so a single group gives one index and an incomplete page.
TEST_F(AutoMergeWizardTest, GroupSelectionNeedsTwoCheckedGroupsAndTheMenuChecksTheSelection) {
    addGroup("Alone", {"a1"});
    {
        // This wizard lives in its own block and is gone before more groups are added; the later
        // one is built from the full list.
        AutoMergeWizard wizard;
        auto* page = static_cast<AutoMergeWizardSelectGroupsPage*>(
            wizard.page(AutoMergeWizard::SelectGroupsPage));
        EXPECT_FALSE(page->isComplete());
        EXPECT_EQ(page->groupsIndices(), QList<int>{0});
    }

    addGroup("Second", {"a2"});
    addGroup("Empty", {});
    addGroup("Fourth", {"a4"});
    AutoMergeWizard wizard;
    EXPECT_EQ(wizard.windowTitle(), QStringLiteral("Automatic Registration"));
    EXPECT_EQ(int(wizard.wizardStyle()), 4);  // the page style of every wizard
    auto* page = static_cast<AutoMergeWizardSelectGroupsPage*>(
        wizard.page(AutoMergeWizard::SelectGroupsPage));
    QListWidget* list = page->groupsList();
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Empty"));
    // The same indices are published as a wizard field, through which other pages can read the
    // selection.
    EXPECT_EQ(wizard.field(QStringLiteral("groupsIndices")).value<QList<int>>(),
              (QList<int>{0, 1, 2, 3}));

    // No current item: "Select" is offered disabled.
    bool enabled = true;
    useContextMenu(*page, false, &enabled);
    EXPECT_FALSE(enabled);

    // One toggle unchecks every selected group, not only the current one.
    QSignalSpy complete(page, &QWizardPage::completeChanged);
    // Row 1 is current and rows 1 and 3 are selected. The toggle must clear both, which leaves 0
    // and 2 checked and the page still complete.
    list->setCurrentRow(1);
    list->item(1)->setSelected(true);
    list->item(3)->setSelected(true);
    useContextMenu(*page, true, &enabled);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(page->groupsIndices(), (QList<int>{0, 2}));  // the empty group counts
    EXPECT_TRUE(page->isComplete());
    // Two items change their state, so at least two signals are due; further ones do no harm.
    EXPECT_GE(complete.count(), 2);

    // Without clearing, rows 1 and 3 would take part in the toggle again. Now only row 2 loses its
    // check, one group remains and the page becomes incomplete.
    list->clearSelection();
    list->setCurrentRow(2);
    list->item(2)->setSelected(true);
    useContextMenu(*page, true);
    EXPECT_EQ(page->groupsIndices(), QList<int>{0});
    EXPECT_FALSE(page->isComplete());
}

TEST_F(AutoMergeWizardTest, WorkflowEntryOpensTheWizardModally) {
    QWidget mainWindow;
    WorkflowMenu menu(&mainWindow);
    // One group is not enough to merge, so the entry is enabled only when the second one arrives.
    addGroup("A", {"a1"});
    EXPECT_FALSE(menu.autoMergeAction->isEnabled());
    addGroup("B", {"b1"});
    ASSERT_TRUE(menu.autoMergeAction->isEnabled());
    QString title;
    QSize size;
    // trigger() does not return while the wizard is open, so the answer is queued first. Any other
    // modal window is closed too: the test then fails on the empty title instead of waiting
    // forever.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* wizard = qobject_cast<AutoMergeWizard*>(modal)) {
            title = wizard->windowTitle();
            size = wizard->size();
            wizard->reject();
        } else if (modal) {
            modal->close();
        }
    });
    menu.autoMergeAction->trigger();
    EXPECT_EQ(title, QStringLiteral("Automatic Registration"));
    EXPECT_EQ(size, QSize(960, 540));
    // Opening and cancelling the wizard leaves no undo step.
    EXPECT_EQ(undoStack().count(), 0);
}

// Values out of range are shown at the nearest limit, and validatePage stores what is shown. Row
// two: accuracy 0.0001 becomes 0.001, downscale 7 becomes 4, 500 keypoints become 3000, and (2, 8)
// is the first preset. In row three a downscale of 1.9 is cut to 1, not rounded to 2.
TEST_F(AutoMergeWizardTest, SettingsPageShowsClampedValuesAndStoresThePreset) {
    document().setUnitOfMeasurement(QStringLiteral("m"));
    const struct {
        double accuracy, downscale;
        int keypoints, breakup, preemptive;
        double shownAccuracy;
        int shownDownscale, shownKeypoints, shownButton;
    } cases[] = {
        // The engine's defaults (1, 8) are no preset: "Fast" is shown.
        {0.05, 1.0, 7500, 1, 8, 0.05, 1, 7500, 1},
        {0.0001, 7.0, 500, 2, 8, 0.001, 4, 3000, 0},
        {20000.0, 1.9, 30000, 0, 0, 10000.0, 1, 20000, 2},
        {1.0, 0.0, 5000, 2, 3, 1.0, 0, 5000, 1},
    };
    for (const auto& c : cases) {
        settings().set("Drevantis", "AccuracyThreshold", c.accuracy);
        settings().set("Drevantis", "DownscaleFactor", c.downscale);
        settings().set("Drevantis", "MaxKeypointsPerImage", c.keypoints);
        settings().set("Drevantis", "MatchingBreakup", c.breakup);
        settings().set("Drevantis", "MatchingPreemptiveNeighborFeatures", c.preemptive);
        // A new page for each case, so nothing chosen in the previous round can hide a value that
        // was not read from the settings.
        AutoMergeWizardSettingsPage page;
        page.initializePage();
        EXPECT_EQ(page.inliersThreshold()->suffix(), QStringLiteral("m"));
        EXPECT_DOUBLE_EQ(page.inliersThreshold()->value(), c.shownAccuracy) << c.accuracy;
        EXPECT_EQ(page.downscaleFactor()->value(), c.shownDownscale) << c.downscale;
        EXPECT_EQ(page.maxKeypoints()->value(), c.shownKeypoints) << c.keypoints;
        EXPECT_EQ(page.matchingType()->checkedId(), c.shownButton) << c.breakup << c.preemptive;

        // Storing replaces a pair that matches no preset: (1, 8) is shown as "Fast" and is written
        // back as (1, 10).
        ASSERT_TRUE(page.validatePage());
        const auto preset = AutoMergeWizardSettingsPage::preset(
            AutoMergeWizardSettingsPage::MatchingType(c.shownButton));
        EXPECT_DOUBLE_EQ(settings().getDouble("Drevantis", "AccuracyThreshold"), c.shownAccuracy);
        EXPECT_EQ(settings().getInt("Drevantis", "DownscaleFactor"), c.shownDownscale);
        EXPECT_EQ(settings().getInt("Drevantis", "MaxKeypointsPerImage"), c.shownKeypoints);
        EXPECT_EQ(settings().getInt("Drevantis", "MatchingBreakup"), preset.breakup);
        EXPECT_EQ(settings().getInt("Drevantis", "MatchingPreemptiveNeighborFeatures"),
                  preset.preemptiveNeighborFeatures);
    }

    // The table's values for the three buttons, as the user picks them.
    const int expected[3][2] = {{2, 8}, {1, 10}, {0, 0}};
    for (int id = 0; id < 3; ++id) {
        AutoMergeWizardSettingsPage page;
        page.initializePage();
        // A click is the user's way of choosing; the button ids equal the row numbers of the
        // table.
        page.matchingType()->button(id)->click();
        page.validatePage();
        EXPECT_EQ(settings().getInt("Drevantis", "MatchingBreakup"), expected[id][0]) << id;
        EXPECT_EQ(settings().getInt("Drevantis", "MatchingPreemptiveNeighborFeatures"),
                  expected[id][1])
            << id;
    }
}

// The name requires both numbers to match a preset exactly. The engine's defaults (1, 8) are
// therefore called "Custom" here, although the settings page selects "Fast" for them.
TEST_F(AutoMergeWizardTest, SummaryNamesTheMatchingTypeAndEscapesGroupNames) {
    const struct {
        int breakup, preemptive;
        const char* name;
    } names[] = {{2, 8, "Very fast"}, {1, 10, "Fast"}, {0, 0, "Accurate"}, {1, 8, "Custom"}};
    for (const auto& n : names)
        EXPECT_EQ(AutoMergeWizardRunPage::matchingTypeName(n.breakup, n.preemptive),
                  QString::fromUtf8(n.name));

    // The unit and a group name contain markup. Read back as plain text they are complete only if
    // they were escaped: otherwise <b> would disappear as a tag and &amp; would shrink to a single
    // character.
    document().setUnitOfMeasurement(QStringLiteral("<u>"));
    addGroup("North <b>&amp;", {"n1"});
    addGroup("Skipped", {"s1"});
    addGroup("South", {"s2"});
    settings().set("Drevantis", "AccuracyThreshold", 0.25);
    settings().set("Drevantis", "MatchingBreakup", 0);
    settings().set("Drevantis", "MatchingPreemptiveNeighborFeatures", 0);
    AutoMergeWizard wizard;
    auto* select = static_cast<AutoMergeWizardSelectGroupsPage*>(
        wizard.page(AutoMergeWizard::SelectGroupsPage));
    select->groupsList()->item(1)->setCheckState(Qt::Unchecked);
    auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
    // Called after the group has been unchecked, because the summary is put together from the
    // selection at this moment.
    run->initializePage();
    const QString text = run->summaryView()->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("North <b>&amp;"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("0.25<u>"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Accurate")));
    EXPECT_TRUE(text.contains(QStringLiteral("South")));
    EXPECT_FALSE(text.contains(QStringLiteral("Skipped")));
}

// Three selected groups, two merges, under the C locale. The second record numbers the
// moving group's scans as the engine left them (the first merge's scan appended at the
// end), which differs from the project's name order.
TEST_F(AutoMergeWizardTest, TwoMergesAreOneUndoStepInNaturalOrder) {
    // Keeps the current default so that the end of the test can restore it. The sort order of
    // names may depend on the locale, and the default applies to the whole process.
    const QLocale previousLocale;
    QLocale::setDefault(QLocale::c());
    addGroup("F", {"b3"});
    addGroup("M1", {"b1", "b10"});
    addGroup("M2", {"b2"});
    addGroup("Empty", {});
    addGroup("Other", {"o1"});
    // An entry from before the run, to show that the run appends to the history and leaves what is
    // there.
    auto earlier = std::make_shared<AlignmentOperation>();
    document().insertOperation(0, earlier);
    Scan* b1 = scanNamed("b1");
    Scan* b2 = scanNamed("b2");
    Scan* b3 = scanNamed("b3");
    Scan* b10 = scanNamed("b10");
    Scan* o1 = scanNamed("o1");
    const Eigen::Vector3d nan = Constraint::unsetPosition();
    addConstraint(b3, {0, 0, 0}, b1, {1, 2, 3});    // ends within one group: removed
    addConstraint(o1, {0, 0, 0}, b2, {0.5, 0, 0});  // moves twice, stays
    addConstraint(o1, {0, 0, 0}, b3, {4, 4, 4});    // on the fixed group: unchanged
    addConstraint(nullptr, nan, b1, nan);           // unplaced: stays as it is
    // Copies, since the run changes the transforms of these same scans.
    const Eigen::Matrix4d b1Before = b1->transform, b2Before = b2->transform;
    const std::string before = describe();
    const int undoCount = undoStack().count();

    // The two motions do not commute, so a wrong order is detected. t2 * t1 takes the origin to
    // (0, 1, 2), while t1 * t2 would take it to (1, 0, 2).
    Eigen::Matrix4d t1 = Eigen::Matrix4d::Identity();
    t1.topRightCorner<3, 1>() << 1, 0, 0;
    Eigen::Affine3d t2a =
        Eigen::Translation3d(0, 0, 2) * Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ());
    const Eigen::Matrix4d t2 = t2a.matrix();
    std::vector<DrevantisGroupMerge> records(2);
    // Records are applied in sequence: M2 goes into M1 first, then M1 with all it holds goes into
    // F. The indices refer to the document's groups as they were before the run.
    records[0].movingGroupIndex = 2;
    records[0].fixedGroupIndex = 1;
    // The first number of a pair counts in the fixed group, the second in the moving one. M1 holds
    // b1 and b10, so 1 is b10, and 0 is the only scan of M2.
    records[0].scanPairs = {{1, 0}};  // (b10, b2)
    std::copy(t1.data(), t1.data() + 16, records[0].transform.begin());
    records[1].movingGroupIndex = 1;
    records[1].fixedGroupIndex = 0;
    // After the first merge the engine has M1 as b1, b10, b2, so 2 means b2. In the project's name
    // order b1, b2, b10 the same number would pick b10.
    records[1].scanPairs = {{0, 2}, {0, 0}};  // (b3, b2), (b3, b1) in the engine's order
    std::copy(t2.data(), t2.data() + 16, records[1].transform.begin());

    AutoMergeWizard wizard;
    auto* select = static_cast<AutoMergeWizardSelectGroupsPage*>(
        wizard.page(AutoMergeWizard::SelectGroupsPage));
    // Leaves F, M1 and M2 checked, the three groups that the undo text counts.
    select->groupsList()->item(3)->setCheckState(Qt::Unchecked);
    select->groupsList()->item(4)->setCheckState(Qt::Unchecked);
    auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
    std::vector<int> engineGroupsWithScans;
    std::string engineUnit;
    document().setUnitOfMeasurement(QStringLiteral("ft"));
    // Takes the place of the real engine. It sees the engine as the page has prepared it, and the
    // records it leaves in merges are what the page applies.
    run->setEngineRunner([&](DrevantisEngine& engine) {
        for (const auto& g : engine.groups) engineGroupsWithScans.push_back(int(g->scans.size()));
        engineUnit = engine.lengthUnit;  // the merges' residuals are logged in it
        engine.merges = records;
        return true;
    });
    TolvTest::RecordingDialogs dialogs;
    ASSERT_TRUE(run->validatePage());
    EXPECT_TRUE(dialogs.shown.empty());
    // All five groups are handed over, the unselected ones without scans. "Other" has one scan in
    // the project but 0 here; keeping its slot makes the engine's group numbers equal to the
    // document's.
    EXPECT_EQ(engineGroupsWithScans, (std::vector<int>{1, 2, 1, 0, 0}));
    EXPECT_EQ(engineUnit, "ft");

    // Two merges, with their moved scans, removed groups and constraints, make up a single step.
    ASSERT_EQ(undoStack().count(), undoCount + 1);
    EXPECT_EQ(undoStack().text(undoCount),
              QStringLiteral("Automatic registration run on 3 Groups"));

    // M1 and M2 have given their scans away and are gone.
    ASSERT_EQ(document().groupCount(), 3);
    EXPECT_EQ(document().group(0)->name, "F");
    EXPECT_EQ(document().group(1)->name, "Empty");  // unselected and empty: kept
    EXPECT_EQ(document().group(2)->name, "Other");
    const auto& merged = document().group(0)->scans;
    ASSERT_EQ(merged.size(), 4u);
    // Natural order compares digits as numbers: b2 comes before b10, which plain text order would
    // turn around. The scans of F and those moved in are sorted together.
    EXPECT_EQ(merged[0].get(), b1);
    EXPECT_EQ(merged[1].get(), b2);
    EXPECT_EQ(merged[2].get(), b3);
    EXPECT_EQ(merged[3].get(), b10);
    // Moving a scan must also change its owner; a stale one would point at a group that is no
    // longer in the document.
    for (const auto& scan : merged) EXPECT_EQ(scan->owner, document().group(0).get());
    // b2 travels twice, first by t1 into M1 and then with M1 by t2. b1 was already in M1 and moves
    // by t2 only.
    EXPECT_TRUE(b2->transform.isApprox(t2 * t1 * b2Before, 1e-12));
    EXPECT_TRUE(b1->transform.isApprox(t2 * b1Before, 1e-12));

    // History: the earlier entry, then per merge its alignment entries and the merge.
    ASSERT_EQ(document().operationCount(), 5);
    EXPECT_EQ(document().operation(0), earlier);
    auto* first = entryAs<AlignmentOperation>(document().operation(1).get());
    ASSERT_NE(first, nullptr);
    // Snapshot 0 is the fixed scan and snapshot 1 the moving one, the latter with its transform
    // from before this merge.
    EXPECT_EQ(first->snapshots[0].scan, b10);
    EXPECT_EQ(first->snapshots[1].scan, b2);
    EXPECT_TRUE(first->snapshots[1].transform.isApprox(b2Before));
    EXPECT_TRUE(first->transform.isApprox(t1));
    auto* firstMerge = entryAs<MergeSplitOperation>(document().operation(2).get());
    ASSERT_NE(firstMerge, nullptr);
    // The first set is the fixed group and the second the moving group, which is empty afterwards.
    EXPECT_EQ(firstMerge->scansBefore.first, (ScanSet{b1, b10}));
    EXPECT_EQ(firstMerge->scansBefore.second, (ScanSet{b2}));
    EXPECT_EQ(firstMerge->scansAfter.first, (ScanSet{b1, b2, b10}));
    EXPECT_TRUE(firstMerge->scansAfter.second.empty());
    auto* batch = entryAs<BatchOperation>(document().operation(3).get());
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->operations.size(), 2u);
    // The batch keeps the pair order of the record, (b3, b2) before (b3, b1).
    auto* viaB2 = entryAs<AlignmentOperation>(batch->operations[0].get());
    auto* viaB1 = entryAs<AlignmentOperation>(batch->operations[1].get());
    ASSERT_TRUE(viaB2 && viaB1);
    EXPECT_EQ(viaB2->snapshots[0].scan, b3);
    EXPECT_EQ(viaB2->snapshots[1].scan, b2);
    // Recorded between the merges: b2 has already been moved by t1 but not yet by t2.
    EXPECT_TRUE(viaB2->snapshots[1].transform.isApprox(t1 * b2Before));
    EXPECT_EQ(viaB1->snapshots[1].scan, b1);
    EXPECT_NE(entryAs<MergeSplitOperation>(document().operation(4).get()), nullptr);

    // Four were added and the one between b3 and b1 is gone, so the others move up by one index.
    ASSERT_EQ(document().constraintCount(), 3);
    const auto moving = [](int c) {
        return document().constraint(c)->point(RegistrationRole::MOVING).position;
    };
    // The point on b2 follows its scan: (0.5, 0, 0) goes to (1.5, 0, 0) by t1, and the quarter
    // turn and lift of t2 take it to (0, 1.5, 2).
    EXPECT_TRUE(moving(0).isApprox((t2 * t1 * Eigen::Vector4d(0.5, 0, 0, 1)).head<3>()));
    EXPECT_TRUE(moving(1).isApprox(Eigen::Vector3d(4, 4, 4)));
    EXPECT_TRUE(std::isnan(moving(2).x()));

    // One undo has to restore transforms, groups, owners, constraints and history together,
    // including the removed constraint as the same object.
    undoStack().undo();
    EXPECT_EQ(describe(), before);
    QLocale::setDefault(previousLocale);
}

// A run that joins only some of the selected groups says how many remain and that the
// manual tools join them; one that joins them all closes without a word (groups the user
// did not select, or that hold no scan, are not counted).
TEST_F(AutoMergeWizardTest, ARunThatLeavesSeveralGroupsSaysHowManyRemain) {
    // Builds a record that joins the first scans of two groups. No transform is given, as only the
    // number of remaining groups is examined.
    const auto merge = [](int moving, int fixed) {
        DrevantisGroupMerge m;
        m.movingGroupIndex = moving;
        m.fixedGroupIndex = fixed;
        m.scanPairs = {{0, 0}};
        return m;
    };
    // Four groups count, A to D, and each merge takes away one: 4 - 1 = 3, 4 - 3 = 1, 4 - 2 = 2.
    // In the last case D goes into C and C into A, so A and B remain.
    const struct {
        const char* name;
        std::vector<DrevantisGroupMerge> merges;
        int remaining;  // 1: no message
    } cases[] = {
        {"one merge", {merge(1, 0)}, 3},
        {"all joined", {merge(1, 0), merge(2, 0), merge(3, 0)}, 1},
        {"two pairs", {merge(1, 0), merge(3, 2)}, 2},
        {"a merged group moves on", {merge(3, 2), merge(2, 0)}, 2},
    };
    for (const auto& c : cases) {
        // Each case changes the groups, so the next one needs the full set again with the same
        // numbering.
        resetGuiTestApplication();  // a fresh project; the progress window stays
        nextIndex = 1;
        addGroup("A", {"a1"});
        addGroup("B", {"b1", "b2"});
        addGroup("C", {"c1"});
        addGroup("D", {"d1"});
        addGroup("Empty", {});
        addGroup("Other", {"o1"});
        AutoMergeWizard wizard;
        auto* select = static_cast<AutoMergeWizardSelectGroupsPage*>(
            wizard.page(AutoMergeWizard::SelectGroupsPage));
        // "Other" holds a scan but is not selected, and "Empty" is selected but holds none.
        // Counting either would make the number in the message too high by one.
        select->groupsList()->item(5)->setCheckState(Qt::Unchecked);
        auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
        run->setEngineRunner([&](DrevantisEngine& engine) {
            engine.merges = c.merges;
            return true;
        });
        TolvTest::RecordingDialogs dialogs;
        TolvTest::LogCapture log;
        ASSERT_TRUE(run->validatePage()) << c.name;
        if (c.remaining == 1) {
            EXPECT_TRUE(dialogs.shown.empty()) << c.name;
            // Once everything is joined there is no message to compare, so silence is the whole
            // expectation.
            continue;
        }
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.name;
        EXPECT_EQ(dialogs.shown[0].text,
                  QStringLiteral("Automatic registration could not join every group: %1 groups "
                                 "remain.\nJoin them using the manual tools.")
                      .arg(c.remaining))
            << c.name;
        EXPECT_TRUE(log.contains("Automatic registration left " + std::to_string(c.remaining) +
                                 " groups that it could not join."))
            << c.name << "\n"
            << log.text();
    }
}

TEST_F(AutoMergeWizardTest, RunsThatFailOrFindNothingLeaveTheProjectAsItWas) {
    addGroup("A", {"a1"});
    addGroup("B", {"b1"});
    addGroup("Empty", {});  // an empty group survives a run without merges
    // The pair asks for scan 7 of a group that has just one, while both group numbers are valid.
    DrevantisGroupMerge badScan;
    badScan.movingGroupIndex = 1;
    badScan.fixedGroupIndex = 0;
    badScan.scanPairs = {{0, 7}};
    // The pairs are removed so that the group number is the only thing wrong with this record.
    DrevantisGroupMerge badGroup = badScan;
    badGroup.scanPairs.clear();
    badGroup.movingGroupIndex = 9;
    // The result is what validatePage returns: false keeps the wizard on its page after a failure,
    // true lets it close although nothing was merged. The runner that throws shows that an
    // exception ends as a dialog and a log line and does not leave the page.
    const struct {
        const char* name;
        std::function<bool(DrevantisEngine&)> runner;
        bool result;
        QString text;
        const char* logged;
    } cases[] = {
        {"engine fails", [](DrevantisEngine&) { return false; }, false, kCheckLog, nullptr},
        {"engine throws", [](DrevantisEngine&) -> bool { throw std::runtime_error("disk gone"); },
         false, kCheckLog, "Automatic registration failed: disk gone"},
        {"no merge", [](DrevantisEngine&) { return true; }, true, kManualTools,
         "Automatic registration found no groups to merge."},
        {"scan index outside the group",
         [&](DrevantisEngine& e) {
             e.merges = {badScan};
             return true;
         },
         false, kCheckLog, "invalid scan index 7"},
        {"group index outside the project",
         [&](DrevantisEngine& e) {
             e.merges = {badGroup};
             return true;
         },
         false, kCheckLog, "invalid group index 9"},
    };
    // Taken once for all cases: as none of them may change the project, each one starts from the
    // same state.
    const std::string before = describe();
    const int undoCount = undoStack().count();
    for (const auto& c : cases) {
        AutoMergeWizard wizard;
        auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
        run->setEngineRunner(c.runner);
        TolvTest::RecordingDialogs dialogs;
        TolvTest::LogCapture log;
        EXPECT_EQ(run->validatePage(), c.result) << c.name;
        ASSERT_EQ(dialogs.shown.size(), 1u) << c.name;
        EXPECT_EQ(dialogs.shown[0].text, c.text) << c.name;
        EXPECT_EQ(dialogs.shown[0].icon, QMessageBox::Warning) << c.name;
        // The runner that just returns false gives no reason, so there is no particular line to
        // look for.
        if (c.logged) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << "\n" << log.text();
        }
        EXPECT_EQ(undoStack().count(), undoCount) << c.name;
        EXPECT_EQ(describe(), before) << c.name;
    }
}

TEST_F(AutoMergeWizardTest, FailedConversionNamesTheFirstFailedScanAndRunsNoEngine) {
    const auto folder = TolvTest::scratchFolder("automerge_conversion");
    document().setFilePath(QString::fromStdString((folder / "project.xml").string()));
    // A .kcl scan has nothing to convert, so the failure can only come from the two .ptx scans in
    // the other group.
    addGroup("A", {"a1"});
    auto group = addGroup("B", {});
    // Neither file exists, so both conversions fail and the dialog has to name the first. The
    // scans are inserted through the document because their group is already part of it.
    for (const char* name : {"missing1.ptx", "missing2.ptx"}) {
        auto scan = std::make_shared<Scan>(group.get(), (folder / name).string(), nextIndex++);
        document().insertScan(1, document().group(1)->scans.size(), scan);
    }
    AutoMergeWizard wizard;
    auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
    bool engineRan = false;
    // The assignment is also the return value, so the runner would report success if it were
    // reached.
    run->setEngineRunner([&](DrevantisEngine&) { return engineRan = true; });
    TolvTest::RecordingDialogs dialogs;
    EXPECT_FALSE(run->validatePage());
    EXPECT_FALSE(engineRan);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, QStringLiteral("Conversion Failed"));
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Unable to convert '%1'.\nCheck the Log for more information.")
                  .arg(QString::fromStdString((folder / "missing1.ptx").string())));
}

// Pause, Resume and Abort pressed in the progress window reach the running engine.
TEST_F(AutoMergeWizardTest, ProgressWindowPausesResumesAndAbortsTheEngine) {
    addGroup("A", {"a1"});
    addGroup("B", {"b1"});
    const std::string before = describe();
    const int undoCount = undoStack().count();
    ProgressBar* bar = guiTestApplication().progressBar();

    // Written by the engine thread and read by the timer on the GUI thread, hence atomic. Values 1
    // to 3 mean waiting for pause, for resume and for abort.
    std::atomic<int> stage{0};
    std::atomic<bool> sawPause{false}, sawResume{false}, sawAbort{false};
    AutoMergeWizard wizard;
    auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
    run->setEngineRunner([&](DrevantisEngine& engine) {
        stage = 1;
        // The flags are read through readFlag because the GUI thread changes them while this
        // thread polls.
        sawPause = waitFor([&] { return TolvCore::readFlag(&engine.paused); });
        stage = 2;
        sawResume = waitFor([&] { return !TolvCore::readFlag(&engine.paused); });
        stage = 3;
        sawAbort = waitFor([&] { return TolvCore::readFlag(&engine.aborted); });
        stage = 4;
        engine.merges.resize(1);  // never used: an aborted run fails
        return !TolvCore::readFlag(&engine.aborted);
    });
    int pressed = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        // Presses only when the engine has reached the matching stage. After the first press
        // `pressed` is 1, so further ticks do nothing until the stage is 2; without this, a second
        // tick could resume before the pause was noticed.
        if (!bar->isProcessing() || stage != pressed + 1) return;
        // One button serves both purposes: its first press pauses and its second resumes. The
        // third action is the abort.
        if (pressed < 2)
            bar->pauseButtonPressed();
        else
            bar->abort();
        ++pressed;
    });
    // Started before validatePage, which blocks; the ticks arrive while it processes events during
    // the run.
    driver.start(5);

    TolvTest::RecordingDialogs dialogs;
    EXPECT_FALSE(run->validatePage());
    // Stopped here so that it cannot press anything during the second run below.
    driver.stop();
    EXPECT_TRUE(sawPause);
    EXPECT_TRUE(sawResume);
    EXPECT_TRUE(sawAbort);
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, kCheckLog);
    EXPECT_EQ(undoStack().count(), undoCount);
    EXPECT_EQ(describe(), before);

    // A second Finish is a fresh run: the first run's abort does not carry over.
    bool abortedAtStart = true;
    run->setEngineRunner([&](DrevantisEngine& engine) {
        abortedAtStart = TolvCore::readFlag(&engine.aborted);
        return true;
    });
    // A run without merges still counts as completed, so the page accepts it.
    EXPECT_TRUE(run->validatePage());
    EXPECT_FALSE(abortedAtStart);
}

}  // namespace
