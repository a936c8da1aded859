/*
 * Exercises merging, exploding and removing groups and scans on the shared document. Each action
 * must land on the undo stack as a single step, however many groups, operations and constraints it
 * touches, and undoing that step must bring them back. Tests compare the group list as
 * "name:count" strings, keep plain scan pointers to follow single scans between rows, and read the
 * recorded merge and split operations. Some also save the result and load it again.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/groupstructureactions.h"
#include "tests/gui/scenetreefixtures.h"
#include "tests/support/recordingdialogs.h"
#include "tests/support/scratchfiles.h"

#include <QUndoStack>

#include <gtest/gtest.h>

using namespace SceneTreeFixtures;
using TolvOmbrin::Scan;

namespace {

class GroupStructureActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetServices();
        folder = TolvTest::scratchFolder("groupstructure");
        // The autosave goes into the project's folder, where two tests look for "~autosave.xml".
        document().setFilePath(QString::fromStdString((folder / "project.xml").string()));
        document().setAccuracy(0.02);  // as every project the program makes has one
    }
    QUndoStack& stack() { return *Application::instance()->undoStack(); }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (const auto& g : document().groups())
            result.push_back(g->name + ":" + std::to_string(g->scans.size()));
        return result;
    }
    // The project saved and read back into a fresh document.
    bool savesAndLoads() {
        const QString path = QString::fromStdString((folder / "copy.xml").string());
        if (!document().save(path)) return false;
        WorkspaceDocument reread;
        return reread.load(path);
    }
    std::filesystem::path folder;
    // A member, so it is in place before a test body runs and records messages that would
    // otherwise be shown.
    TolvTest::RecordingDialogs dialogs;
};

// The cast is unchecked: the operation at this index must be a merge or split, as it is in these
// tests, which add no other kind.
MergeSplitOperation& mergeSplit(int index) {
    return static_cast<MergeSplitOperation&>(*document().operation(index));
}

TEST_F(GroupStructureActionsTest, MergeMovesScansIntoTheLowestRowAsOneUndoStep) {
    // Odd rows get two scans and even rows one, so merging rows 1, 3 and 5 gives 2 + 2 + 2 = 6.
    for (int i = 0; i < 6; ++i) addGroup("G" + std::to_string(i), i % 2 ? 2 : 1);
    Scan* target = document().scan(1, 0).get();
    Scan* fromThree = document().scan(3, 1).get();
    Scan* fromFive = document().scan(5, 0).get();
    Scan* elsewhere = document().scan(0, 0).get();
    addConstraint(target, fromFive);      // joins two scans of one group afterwards: dropped
    addConstraint(elsewhere, fromThree);  // stays
    addConstraint(fromThree, nullptr);    // one point unset: stays
    const auto before = names();

    // Given out of order on purpose: the lowest row, 1, is the target, not the first one listed.
    GroupStructureActions::mergeGroups({3, 1, 5});
    EXPECT_EQ(names(), (std::vector<std::string>{"G0:1", "G1:6", "G2:1", "G4:1"}));
    const auto& merged = document().group(1)->scans;
    EXPECT_EQ(merged[2].get(), document().group(1)->scans[2].get());
    EXPECT_EQ(merged[3].get(), fromThree);  // G3's scans, then G5's, in their order
    EXPECT_EQ(merged[4].get(), fromFive);
    ASSERT_EQ(document().operationCount(), 2);
    // One operation per group merged in. The first takes G1 from two scans to four with G3's; the
    // second brings in G5's.
    EXPECT_EQ(mergeSplit(0).scansBefore.first.size(), 2u);
    EXPECT_EQ(mergeSplit(0).scansAfter.first.size(), 4u);
    EXPECT_TRUE(mergeSplit(0).scansAfter.second.empty());
    EXPECT_EQ(mergeSplit(1).scansBefore.second.count(fromFive), 1u);
    ASSERT_EQ(document().constraintCount(), 2);
    // The dropped constraint was the first, so the one from "elsewhere" moves up to index 0.
    EXPECT_EQ(document().constraint(0)->points[0].scan, elsewhere);
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(stack().text(0), "3 Groups merged");
    EXPECT_TRUE(std::filesystem::exists(folder / "~autosave.xml"));

    stack().undo();
    EXPECT_EQ(names(), before);
    EXPECT_EQ(document().scan(5, 0).get(), fromFive);
    EXPECT_EQ(document().constraintCount(), 3);
    EXPECT_EQ(document().operationCount(), 0);
}

TEST_F(GroupStructureActionsTest, ExplodeNamesNewGroupsWithTheFirstFreeNumbers) {
    addGroup("Site", 4);
    addGroup("Site (2)", 1);
    Scan* second = document().scan(0, 1).get();
    GroupStructureActions::explodeGroup(0);
    // "Site" keeps its first scan. "Site (2)" is taken, so the other three scans go to numbers 3
    // to 5, in rows after the existing groups.
    EXPECT_EQ(names(), (std::vector<std::string>{"Site:1", "Site (2):1", "Site (3):1", "Site (4):1",
                                                 "Site (5):1"}));
    EXPECT_EQ(document().scan(2, 0).get(), second);
    // Four scans come apart in three splits; the first has three of them on its second side.
    EXPECT_EQ(document().operationCount(), 3);
    EXPECT_EQ(mergeSplit(0).scansAfter.second.size(), 3u);
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(stack().text(0), "Site exploded");
    stack().undo();
    EXPECT_EQ(names(), (std::vector<std::string>{"Site:4", "Site (2):1"}));
    EXPECT_TRUE(savesAndLoads());
}

TEST_F(GroupStructureActionsTest, RemoveDropsEmptiedGroupsAndRecordsPartialRemovals) {
    addGroup("A", 5);
    addGroup("B", 2);
    // B is listed whole and A in part, with the groups interleaved, so the action has to sort the
    // scans by group itself.
    std::vector<Scan*> doomed = {document().scan(1, 0).get(), document().scan(0, 1).get(),
                                 document().scan(1, 1).get(), document().scan(0, 3).get()};
    EXPECT_TRUE(GroupStructureActions::removeScans(doomed));
    EXPECT_EQ(names(), (std::vector<std::string>{"A:3"}));
    ASSERT_EQ(document().operationCount(), 1);  // none for the group that went whole
    // A's five scans are recorded as three kept and two removed.
    EXPECT_EQ(mergeSplit(0).scansAfter.first.size(), 3u);
    EXPECT_EQ(mergeSplit(0).scansAfter.second.size(), 2u);
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(stack().text(0), "Removed 4 Scans");
    stack().undo();
    EXPECT_EQ(names(), (std::vector<std::string>{"A:5", "B:2"}));
}

TEST_F(GroupStructureActionsTest, RemovingAScanWithConstraintsLeavesAProjectThatSavesAndLoads) {
    addGroup("A", 2);
    addGroup("B", 2);
    Scan* removed = document().scan(1, 0).get();
    addConstraint(document().scan(0, 0).get(), removed);
    addConstraint(document().scan(0, 1).get(), document().scan(1, 1).get());
    // Touches the removed scan at one point only, which is enough for it to be dropped.
    addConstraint(removed, nullptr);
    EXPECT_TRUE(GroupStructureActions::removeScans({removed}));
    ASSERT_EQ(document().constraintCount(), 1);
    // B's second scan has moved up to row 0, so scan(1, 0) now names the scan that was at (1, 1).
    EXPECT_EQ(document().constraint(0)->points[1].scan, document().scan(1, 0).get());
    EXPECT_TRUE(savesAndLoads());
    // The autosave written after the removal reads again too.
    WorkspaceDocument autosaved;
    EXPECT_TRUE(autosaved.load(QString::fromStdString((folder / "~autosave.xml").string())));
    EXPECT_EQ(autosaved.constraintCount(), 1);
    stack().undo();
    EXPECT_EQ(document().constraintCount(), 3);
    // Undo also restores the order: the first constraint is at index 0 again.
    EXPECT_EQ(document().constraint(0)->points[1].scan, removed);
}

TEST_F(GroupStructureActionsTest, RemoveNeverTakesTheLastScan) {
    addGroup("A", 2);
    addGroup("B", 1);
    std::vector<Scan*> all = {document().scan(0, 0).get(), document().scan(0, 1).get(),
                              document().scan(1, 0).get()};
    EXPECT_FALSE(GroupStructureActions::removeScans(all));
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text,
              "Operation aborted. At least one Scan must remain in the Workspace.");
    // The refusal comes before anything is pushed, so there is no step to undo.
    EXPECT_EQ(stack().count(), 0);
    // Leaves A's two scans. A goes with them, and B's single scan satisfies the rule.
    all.pop_back();
    EXPECT_TRUE(GroupStructureActions::removeScans(all));
    EXPECT_EQ(names(), (std::vector<std::string>{"B:1"}));
    // Nothing selected: an empty step.
    EXPECT_TRUE(GroupStructureActions::removeScans({}));
    EXPECT_EQ(stack().text(1), "Removed 0 Scans");
}

}  // namespace
