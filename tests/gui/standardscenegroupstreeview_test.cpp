/*
 * Puts a StandardSceneGroupsTreeView on a model and a FakeDisplay and checks its context menu, its
 * hover highlighting and its menu handlers without opening a menu or moving a mouse. A test fills
 * the document, calls makeView() and then usually select(), which sets the current item and the
 * selected rows apart from each other because the menu depends on both. Handlers are called
 * directly. Outcomes are read from a freshly built menu or from the display's records.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/scenetree/standardscenegroupstreeview.h"
#include "tests/gui/scenetreefixtures.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>

#include <gtest/gtest.h>

#include <map>

using namespace SceneTreeFixtures;
using TolvOmbrin::Scan;

namespace {

// The order of the members matters: they are destroyed from last to first, so the view goes before
// its model, and the model before the display it points to.
class SceneTreeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetServices();
        folder = TolvTest::scratchFolder("scenetreeview");
    }
    void makeView() {
        model = std::make_unique<StandardSceneGroupsTreeModel>(&display);
        model->connectToDocument();
        view = std::make_unique<StandardSceneGroupsTreeView>();
        view->setModel(model.get());
        // Opens only rows that exist by now, so the tests add their groups before calling
        // makeView().
        view->expandAll();
    }
    QModelIndex group(int g, int column = 0) { return model->index(g, column); }
    QModelIndex scan(int g, int s, int column = 0) {
        // Scans hang below column 0 of their group's row, whichever column of the scan is asked
        // for.
        return model->index(s, column, model->index(g, 0));
    }
    void select(const QModelIndex& current, const std::vector<QModelIndex>& rows) {
        view->selectionModel()->clearSelection();
        // NoUpdate moves the current item without selecting it. A case can therefore have rows
        // selected with nothing current, or a current cell in another column than the selection
        // was made from.
        view->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        for (const QModelIndex& row : rows)
            view->selectionModel()->select(row,
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Enabled entries of the menu as it would open now, by object name.
    std::map<std::string, bool> menuState(std::map<std::string, bool>* checked = nullptr) {
        // Built anew on each call, so it reflects the current item and selection of this moment;
        // the pointer deletes it on return.
        std::unique_ptr<QMenu> menu(view->createContextMenu());
        std::map<std::string, bool> enabled;
        // The search is recursive, so entries of submenus are found as well.
        for (QAction* a : menu->findChildren<QAction*>()) {
            // Entries without an object name, as separators usually are, cannot be told apart and
            // are left out.
            if (a->objectName().isEmpty()) continue;
            bool on = a->isEnabled();
            // An enabled entry inside a disabled submenu cannot be reached, so it counts as
            // disabled. The top menu is left out of this test.
            for (QWidget* w : a->associatedWidgets())
                if (auto* sub = qobject_cast<QMenu*>(w))
                    if (sub != menu.get()) on = on && sub->isEnabled();
            enabled[a->objectName().toStdString()] = on;
            // Overwrites the entries by name and does not clear the map, so one map can serve
            // several calls in a test.
            if (checked) (*checked)[a->objectName().toStdString()] = a->isChecked();
        }
        return enabled;
    }
    std::vector<std::string> enabledNames() {
        std::vector<std::string> names;
        // The map iterates in key order, so the names come out sorted and expected lists must be
        // sorted too.
        for (const auto& e : menuState())
            if (e.second) names.push_back(e.first);
        return names;
    }

    std::filesystem::path folder;
    FakeDisplay display;
    TolvTest::RecordingDialogs dialogs;
    std::unique_ptr<StandardSceneGroupsTreeModel> model;
    std::unique_ptr<StandardSceneGroupsTreeView> view;
};

using Names = std::vector<std::string>;

TEST_F(SceneTreeViewTest, MenuEnablementFollowsTheCurrentItemAndTheSelection) {
    // Nothing is written at these paths. Entries that differ between a .kcl and an .e57 scan
    // therefore follow from the path and not from the file's contents.
    addGroup("Mixed", {"/d/a.kcl", "/d/b.e57", "/d/c.kcl"});
    addGroup("One", {"/d/d.kcl"});
    addGroup("Empty", std::vector<std::string>{});
    addGroup("Raw", {"/d/e.e57", "/d/f.e57"});
    makeView();
    // Does nothing when called; its presence alone is what lets "GroupResiduals" be enabled.
    view->setGroupResidualsOpener([](TolvOmbrin::ScansGroup*) {});

    const Names always = {"CollapseAll", "ExpandAll"};
    const Names anyItem = {"BubbleViewVisible",
                           "Bottom",
                           "Back",
                           "EnsureVisible",
                           "Front",
                           "Left",
                           "Remove",
                           "Right",
                           "Top",
                           "UniformColoring",
                           "Visible"};
    // Joins the entries enabled for any current item with the extra ones and sorts the result to
    // match enabledNames(), so the lists here may be written in any order.
    const auto with = [&](Names extra) {
        Names all = always;
        all.insert(all.end(), anyItem.begin(), anyItem.end());
        all.insert(all.end(), extra.begin(), extra.end());
        std::sort(all.begin(), all.end());
        return all;
    };
    struct Case {
        const char* what;
        QModelIndex current;
        std::vector<QModelIndex> selected;
        Names expected;
    };
    // Explode, Split and the residuals need a group of more than one scan, and merging needs two
    // selected groups. Recalculating bubble views needs at least one converted scan: the mixed
    // group has it, the raw one does not.
    const Case cases[] = {
        {"nothing current", QModelIndex(), {}, always},
        {"nothing current, two groups selected",
         QModelIndex(),
         {group(0), group(1)},
         [&] {
             Names n = always;
             // Merging goes by the selection alone, so it is offered even with no current item.
             n.push_back("MergeGroups");
             std::sort(n.begin(), n.end());
             return n;
         }()},
        {"group of three",
         group(0),
         {group(0)},
         with({"ExplodeGroup", "GroupResiduals", "RecalculateBubbleView", "Rename", "SplitGroup"})},
        {"group of one", group(1), {group(1)}, with({"RecalculateBubbleView", "Rename"})},
        {"empty group", group(2), {group(2)}, with({"Rename"})},
        {"unconverted group",
         group(3),
         {group(3), group(0)},
         with({"ExplodeGroup", "GroupResiduals", "MergeGroups", "Rename", "SplitGroup"})},
        {"converted scan",
         scan(0, 0),
         {scan(0, 0)},
         with({"FromBubbleView", "ImportBubbleView", "LocateFile", "RecalculateBubbleView"})},
        {"unconverted scan", scan(0, 1), {scan(0, 1)}, with({"FromBubbleView"})},
        {"group and scan selected", scan(0, 1), {group(1), scan(0, 1)}, with({"FromBubbleView"})},
    };
    for (const Case& c : cases) {
        // Replaces both current item and selection, so the cases can share one view without
        // affecting each other.
        select(c.current, c.selected);
        EXPECT_EQ(enabledNames(), c.expected) << c.what;
    }
    // Without anyone to open them, the residuals stay disabled.
    view->setGroupResidualsOpener(nullptr);
    select(group(0), {group(0)});
    EXPECT_FALSE(menuState()["GroupResiduals"]);
}

TEST_F(SceneTreeViewTest, ToggleEntriesShowTheStateOfTheCurrentItem) {
    auto a = addGroup("A", 2);
    addGroup("Empty", 0);
    makeView();
    // The object is made on the display directly, with no cloud file and no word to the model, so
    // the menu has to ask the display for the state when it is built.
    display.createScanObject(a->scans[0].get(), Qt::red);
    std::map<std::string, bool> checked;
    select(group(0), {group(0)});
    menuState(&checked);
    EXPECT_FALSE(checked["Visible"]);  // one of two shown: partly checked is not checked
    EXPECT_FALSE(checked["BubbleViewVisible"]);
    display.createScanObject(a->scans[1].get(), Qt::red);
    display.setColourMode(a->scans[0].get(), SceneTreeDisplay::Uniform);
    display.setColourMode(a->scans[1].get(), SceneTreeDisplay::Uniform);
    menuState(&checked);
    EXPECT_TRUE(checked["Visible"]);
    EXPECT_TRUE(checked["BubbleViewVisible"]);
    EXPECT_TRUE(checked["UniformColoring"]);
    // Whichever cell of the row is current.
    select(group(0, 2), {group(0)});
    menuState(&checked);
    EXPECT_TRUE(checked["Visible"]);
    // An empty group counts as shown with its bubble views and uniform colours.
    select(group(1), {group(1)});
    menuState(&checked);
    EXPECT_TRUE(checked["BubbleViewVisible"]);
    EXPECT_TRUE(checked["UniformColoring"]);
    // With nothing current all three are unticked, unlike for the empty group above.
    select(QModelIndex(), {});
    menuState(&checked);
    EXPECT_FALSE(checked["Visible"] || checked["BubbleViewVisible"] || checked["UniformColoring"]);
}

TEST_F(SceneTreeViewTest, HoveringHighlightsExactlyTheHoveredItemsScans) {
    auto a = addGroup("A", 2);
    auto b = addGroup("B", 1);
    makeView();
    // Each scan needs an object first, because lit() reads the highlight with at(), which throws
    // for a missing one.
    for (auto* s : {a->scans[0].get(), a->scans[1].get(), b->scans[0].get()})
        display.createScanObject(s, Qt::red);
    const auto lit = [&] {
        std::vector<bool> result;
        for (auto* s : {a->scans[0].get(), a->scans[1].get(), b->scans[0].get()})
            result.push_back(display.objects.at(s).highlighted);
        return result;
    };
    // Entering any cell of a group's row, here column 2, lights all of its scans.
    view->onItemEntered(group(0, 2));
    EXPECT_EQ(lit(), (std::vector<bool>{true, true, false}));
    // No leave event comes between the two items, so entering the second has to put out the first
    // group's scans itself.
    view->onItemEntered(scan(1, 0));
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, true}));
    QEvent leave(QEvent::Leave);
    // sendEvent() delivers at once, so the highlight can be read without running the event loop.
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(lit(), (std::vector<bool>{false, false, false}));
}

TEST_F(SceneTreeViewTest, SelectedScansAreDistinctInFirstSeenOrder) {
    auto a = addGroup("A", 3);
    auto b = addGroup("B", 1);
    makeView();
    // A's second scan is selected by itself and again through its group: 1 + 1 + 3 = 5 mentions,
    // but 4 different scans.
    select(scan(0, 1), {scan(0, 1), group(1), group(0)});
    const auto scans = view->selectedScans();
    ASSERT_EQ(scans.size(), 4u);
    EXPECT_EQ(std::count(scans.begin(), scans.end(), a->scans[1].get()), 1);
    // "Ensure visible" frames each scan once.
    view->onEnsureVisibleActionTriggered();
    ASSERT_EQ(display.views.size(), 1u);
    EXPECT_EQ(display.views[0].first.size(), 4u);
    EXPECT_EQ(display.views[0].second, Eigen::Vector3d(-1, -1, 1));
    view->onViewFromBubbleViewActionTriggered();
    // Frames one scan, the current one, although four are selected.
    EXPECT_EQ(display.views[1].first, std::vector<Scan*>{a->scans[1].get()});
    EXPECT_TRUE(display.views[1].second.isZero());
}

TEST_F(SceneTreeViewTest, VisibleOffForAGroupHidesEveryScanWithOneRefresh) {
    auto a = addGroup("A", 4, folder.string());
    for (const auto& s : a->scans) {
        writeCloud(s->filePath, 30);
        display.createScanObject(s.get(), Qt::red);
    }
    makeView();
    select(group(0), {group(0)});
    // Calls the handler as the menu's toggle would; the objects already exist, so only their
    // visibility changes.
    view->onVisibleActionToggled(false);
    for (const auto& s : a->scans) EXPECT_FALSE(display.objects.at(s.get()).visible);
    // One refresh for four scans, so the toggle has to be applied to the group as a batch.
    EXPECT_EQ(display.scene.refreshes, 1);
    EXPECT_EQ(display.scene.blockCount, 0);
    view->onVisibleActionToggled(true);
    EXPECT_EQ(group(0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(display.scene.refreshes, 2);
}

TEST_F(SceneTreeViewTest, BubbleViewAndColouringTogglesTouchOnlyShownScans) {
    auto a = addGroup("A", 2);
    makeView();
    display.createScanObject(a->scans[0].get(), Qt::red);
    // The group and its first scan are both selected, so that scan is reached in two ways.
    select(group(0), {group(0), scan(0, 0)});
    view->onBubbleViewVisibleActionToggled(false);
    view->onUniformColoringActionToggled(true);
    EXPECT_FALSE(display.objects.at(a->scans[0].get()).bubbleView);
    EXPECT_EQ(display.objects.at(a->scans[0].get()).colourMode, SceneTreeDisplay::Uniform);
    // count() and not at(), since the object must be absent: the toggles skip a scan that is not
    // shown and do not load it.
    EXPECT_EQ(display.objects.count(a->scans[1].get()), 0u);
    std::map<std::string, bool> checked;
    menuState(&checked);
    EXPECT_FALSE(checked["UniformColoring"]);  // the second scan is not shown
    view->onUniformColoringActionToggled(false);
    EXPECT_EQ(display.objects.at(a->scans[0].get()).colourMode, SceneTreeDisplay::Default);
}

}  // namespace
