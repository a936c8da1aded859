/*
 * Checks that choosing a group and a scan in a ScanSelectionWidget shows up in its signals, its
 * getters and its combo boxes, and that a combo box delegate turns a table cell into a choice
 * among one group's scans. The fixture fills the shared document with four groups first, then
 * builds the tree model and the widget on top of it. The delegate test needs no widget: it calls
 * the create, load and store methods of the delegate by hand on a plain item model.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/extendedgroupstreemodel.h"
#include "gui/scenetree/groupscanscomboboxitemdelegate.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tests/gui/scenetreefixtures.h"

#include <QComboBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

using namespace SceneTreeFixtures;
using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

namespace {

class ScanSelectionWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetServices();
        one = addGroup("One", 1);
        two = addGroup("Two", 2);
        none = addGroup("None", 0);
        off = addGroup("Off", 2);
        model = std::make_unique<ExtendedGroupsTreeModel>();
        // The group is disabled before the widget is built on the model, so no test sees it as a
        // valid choice first.
        model->disabledGroups = {off.get()};
        widget = std::make_unique<ScanSelectionWidget>(model.get());
    }
    std::shared_ptr<ScansGroup> one, two, none, off;
    std::unique_ptr<ExtendedGroupsTreeModel> model;
    // Declared after the model it points to, so it is destroyed before it.
    std::unique_ptr<ScanSelectionWidget> widget;
};

TEST_F(ScanSelectionWidgetTest, ChoosingAGroupReportsItAndItsOnlyScan) {
    QSignalSpy groups(widget.get(), &ScanSelectionWidget::currentGroupChanged);
    QSignalSpy scans(widget.get(), &ScanSelectionWidget::currentScanChanged);
    EXPECT_FALSE(widget->scanComboBox->isEnabled());
    EXPECT_EQ(widget->currentGroup(), nullptr);

    struct Case {
        ScansGroup* group;
        Scan* scan;
    };
    // A lone scan is chosen along with its group. With two scans the user has to decide, and with
    // none there is nothing to choose, so both report null.
    const Case cases[] = {
        {one.get(), one->scans[0].get()}, {two.get(), nullptr}, {none.get(), nullptr}};
    for (const Case& c : cases) {
        // Clearing the spies makes each count belong to one choice. The step from "Two" to "None"
        // must still send currentScanChanged once, though the scan is null before and after.
        groups.clear();
        scans.clear();
        widget->setCurrentGroup(c.group);
        ASSERT_EQ(groups.count(), 1) << c.group->name;
        EXPECT_EQ(groups[0][0].value<ScansGroup*>(), c.group);
        ASSERT_EQ(scans.count(), 1) << c.group->name;
        EXPECT_EQ(scans[0][0].value<Scan*>(), c.scan);
        EXPECT_EQ(widget->currentScan(), c.scan);
        EXPECT_TRUE(widget->scanComboBox->isEnabled());
    }
    // The last case was "None": its scan box is empty yet still enabled.
    EXPECT_EQ(widget->scanComboBox->count(), 0);
}

TEST_F(ScanSelectionWidgetTest, ADisabledOrUnknownGroupLeavesNothingChosen) {
    widget->setCurrentGroup(two.get());
    QSignalSpy groups(widget.get(), &ScanSelectionWidget::currentGroupChanged);
    widget->groupComboBox->setCurrentIndex(3);  // "Off" is disabled
    EXPECT_EQ(widget->currentGroup(), nullptr);
    // The number of signals is left open; only the last one has to carry null.
    ASSERT_GE(groups.count(), 1);
    EXPECT_EQ(groups.last()[0].value<ScansGroup*>(), nullptr);
    EXPECT_FALSE(widget->scanComboBox->isEnabled());
    ScansGroup stranger("Stranger");
    // A valid choice first, so that the -1 below comes from the unknown group and is not left over
    // from the disabled one.
    widget->setCurrentGroup(one.get());
    widget->setCurrentGroup(&stranger);
    EXPECT_EQ(widget->groupComboBox->currentIndex(), -1);
}

TEST_F(ScanSelectionWidgetTest, AScanOfAnotherGroupClearsOnlyTheScanChoice) {
    widget->setCurrentGroup(two.get());
    widget->setCurrentScan(two->scans[1].get());
    EXPECT_EQ(widget->currentScan(), two->scans[1].get());
    QSignalSpy scans(widget.get(), &ScanSelectionWidget::currentScanChanged);
    // This scan belongs to "One" while "Two" is chosen.
    widget->setCurrentScan(one->scans[0].get());
    EXPECT_EQ(widget->currentScan(), nullptr);
    EXPECT_EQ(widget->currentGroup(), two.get());
    ASSERT_EQ(scans.count(), 1);
    EXPECT_EQ(scans[0][0].value<Scan*>(), nullptr);
}

TEST(GroupScansComboBoxItemDelegate, EditsACellIntoAnotherScanOfTheGroup) {
    resetServices();
    auto group = addGroup("G", {"/d/first.kcl", "/d/second.e57"});
    auto empty = addGroup("E", std::vector<std::string>{});
    QStandardItemModel cells(2, 1);
    // The same text as the entry of scan 1: file name without folder and suffix, then the scan
    // number.
    cells.setData(cells.index(0, 0), "second (Scan #1)", Qt::EditRole);
    cells.setData(cells.index(1, 0), "nothing like it", Qt::EditRole);
    GroupScansComboBoxItemDelegate delegate(nullptr, group.get());
    QWidget parent;

    std::unique_ptr<QWidget> editor(delegate.createEditor(&parent, {}, cells.index(0, 0)));
    auto* combo = qobject_cast<QComboBox*>(editor.get());
    ASSERT_TRUE(combo);
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "first (Scan #0)");
    delegate.setEditorData(combo, cells.index(0, 0));
    EXPECT_EQ(combo->currentIndex(), 1);
    delegate.setEditorData(combo, cells.index(1, 0));
    EXPECT_EQ(combo->currentIndex(), 1);  // no match: the choice stays

    combo->setCurrentIndex(0);
    // Storing fills three roles of the cell: the entry's text, the full path as tool tip and the
    // scan's address as an integer.
    delegate.setModelData(combo, &cells, cells.index(1, 0));
    EXPECT_EQ(cells.index(1, 0).data(Qt::DisplayRole), "first (Scan #0)");
    EXPECT_EQ(cells.index(1, 0).data(Qt::ToolTipRole), "/d/first.kcl");
    EXPECT_EQ(cells.index(1, 0).data(Qt::UserRole).toULongLong(),
              qulonglong(uintptr_t(group->scans[0].get())));
    // A round trip: the text just stored must be found again by a new editor.
    std::unique_ptr<QWidget> again(delegate.createEditor(&parent, {}, cells.index(1, 0)));
    delegate.setEditorData(again.get(), cells.index(1, 0));
    EXPECT_EQ(qobject_cast<QComboBox*>(again.get())->currentIndex(), 0);

    GroupScansComboBoxItemDelegate emptyDelegate(nullptr, empty.get());
    std::unique_ptr<QWidget> emptyEditor(
        emptyDelegate.createEditor(&parent, {}, cells.index(0, 0)));
    EXPECT_EQ(qobject_cast<QComboBox*>(emptyEditor.get())->count(), 0);
    // With no entry to store, the cell must keep its old text.
    emptyDelegate.setModelData(emptyEditor.get(), &cells, cells.index(0, 0));
    EXPECT_EQ(cells.index(0, 0).data(Qt::EditRole), "second (Scan #1)");
}

}  // namespace
