/*
 * Checks a dialog that splits a group in two by moving entries from a list of remaining scans to a
 * list of split ones. Accepting it changes the shared document, records an operation there and
 * pushes a single undo step, and the first test follows all three. Later tests change the document
 * while the dialog is open and expect its lists and its chosen group to keep up.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/dialogs/splitgroupdialog.h"
#include "tests/gui/scenetreefixtures.h"
#include "tests/support/scratchfiles.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QUndoStack>

#include <gtest/gtest.h>

using namespace SceneTreeFixtures;

namespace {

class SplitGroupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetServices();
        folder = TolvTest::scratchFolder("splitgroup");
        // The autosave file is written beside the project file, so this path keeps it in the
        // scratch folder, where the first test looks for it.
        document().setFilePath(QString::fromStdString((folder / "project.xml").string()));
    }
    QUndoStack& stack() { return *Application::instance()->undoStack(); }
    bool okEnabled(SplitGroupDialog& d) {
        return d.buttonBox()->button(QDialogButtonBox::Ok)->isEnabled();
    }
    // Moves row `row` of the remaining list to the split list, as a drag would.
    static void move(SplitGroupDialog& d, int row) {
        // takeItem removes the entry from its list and hands over ownership, which addItem passes
        // to the other list. The rows after it move up by one.
        d.splitList()->addItem(d.remainingList()->takeItem(row));
    }
    std::filesystem::path folder;
};

TEST_F(SplitGroupDialogTest, SplitsIntoANumberedGroupAndUndoesInOneStep) {
    auto group = addGroup("Group", 3);
    // Takes the name "Group (2)", so the new group has to become "Group (3)".
    addGroup("Group (2)", 1);
    addGroup("Single", 1);
    const std::vector<TolvOmbrin::Scan*> scans = {group->scans[0].get(), group->scans[1].get(),
                                                  group->scans[2].get()};
    SplitGroupDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Split Group");
    EXPECT_EQ(dialog.groupComboBox()->currentIndex(), -1);
    EXPECT_FALSE(okEnabled(dialog));
    // Groups of fewer than two scans cannot be chosen.
    auto* combo = dialog.groupComboBox();
    // Row 2 is "Single", with its one scan; row 0 is "Group", with three.
    EXPECT_FALSE(combo->model()->flags(combo->model()->index(2, 0)) & Qt::ItemIsEnabled);
    EXPECT_TRUE(combo->model()->flags(combo->model()->index(0, 0)) & Qt::ItemIsEnabled);

    combo->setCurrentIndex(0);
    ASSERT_EQ(dialog.remainingList()->count(), 3);
    EXPECT_EQ(dialog.remainingList()->item(1)->text(), "Group_1 (Scan #1)");
    EXPECT_FALSE(okEnabled(dialog));
    // The higher row goes first, so row 0 is still scan 0 afterwards. The split list then holds
    // scan 2 before scan 0.
    move(dialog, 2);
    move(dialog, 0);
    EXPECT_TRUE(okEnabled(dialog));
    dialog.accept();

    ASSERT_EQ(document().groupCount(), 4);
    EXPECT_EQ(document().group(3)->name, "Group (3)");
    ASSERT_EQ(document().group(3)->scans.size(), 2u);
    EXPECT_EQ(document().group(3)->scans[0].get(), scans[2]);  // in the split list's order
    EXPECT_EQ(document().group(3)->scans[1].get(), scans[0]);
    EXPECT_EQ(document().group(0)->scans.size(), 1u);
    ASSERT_EQ(document().operationCount(), 1);
    const auto& op = static_cast<MergeSplitOperation&>(*document().operation(0));
    EXPECT_EQ(op.scansBefore.first.size(), 3u);
    // In the recorded operation, first stands for the group that was split and second for the new
    // one.
    EXPECT_EQ(op.scansAfter.first, (ScanSet{scans[1]}));
    EXPECT_EQ(op.scansAfter.second, (ScanSet{scans[0], scans[2]}));
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(stack().text(0), "Group split");
    EXPECT_TRUE(std::filesystem::exists(folder / "~autosave.xml"));

    // One undo removes the new group and the operation, and puts the scans back in their old order
    // although they were moved as 2, 0.
    stack().undo();
    EXPECT_EQ(document().groupCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(document().scan(0, i).get(), scans[size_t(i)]);
    EXPECT_EQ(document().operationCount(), 0);
}

TEST_F(SplitGroupDialogTest, MovingEveryScanDisablesOk) {
    addGroup("Pair", 2);
    SplitGroupDialog dialog;
    dialog.groupComboBox()->setCurrentIndex(0);
    // Row 0 both times: after the first move the other scan has taken its place. OK needs at least
    // one scan in each list.
    move(dialog, 0);
    EXPECT_TRUE(okEnabled(dialog));
    move(dialog, 0);
    EXPECT_FALSE(okEnabled(dialog));
}

TEST_F(SplitGroupDialogTest, FollowsScansAddedToAndRemovedFromTheChosenGroup) {
    auto group = addGroup("G", 3);
    SplitGroupDialog dialog;
    dialog.groupComboBox()->setCurrentIndex(0);
    move(dialog, 1);
    // The scan's number is 4 while its position will be 3; the entry's text shows the number.
    auto added = std::make_shared<TolvOmbrin::Scan>(nullptr, "/d/late.kcl", 4);
    document().insertScan(0, 3, added);
    // Scans 0 and 2 were left after the move, and the new one joins them at the end.
    ASSERT_EQ(dialog.remainingList()->count(), 3);
    EXPECT_EQ(dialog.remainingList()->item(2)->text(), "late (Scan #4)");
    document().removeScan(0, 1);  // the scan in the split list
    EXPECT_EQ(dialog.splitList()->count(), 0);
    EXPECT_EQ(dialog.groupComboBox()->currentIndex(), 0);
    // The group now holds scans 0, 2 and the late one. The first removal leaves two, still enough
    // to split; the second leaves one.
    document().removeScan(0, 0);
    document().removeScan(0, 0);  // one scan left: the choice is cleared
    EXPECT_EQ(dialog.groupComboBox()->currentIndex(), -1);
    EXPECT_EQ(dialog.remainingList()->count(), 0);
    EXPECT_FALSE(okEnabled(dialog));
}

TEST_F(SplitGroupDialogTest, RemovingTheChosenGroupClearsTheChoice) {
    addGroup("A", 2);
    addGroup("B", 2);
    SplitGroupDialog dialog;
    dialog.groupComboBox()->setCurrentIndex(1);
    // Index 1 is "B" in both the combo box and the document. "A" could still be split, but the
    // choice must not jump to it.
    document().removeGroup(1);
    EXPECT_EQ(dialog.groupComboBox()->currentIndex(), -1);
    EXPECT_EQ(dialog.remainingList()->count(), 0);
}

}  // namespace
