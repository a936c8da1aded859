/*
 * Checks the alignment of one scan group onto another from pairs of constraint points. The fixture
 * displaces the moving group by a known transform and gives the tool one scan of each group. Pairs
 * made with that same transform can be matched exactly, so a right result brings the group back to
 * the identity. The document holds the constraints and the operation history, while the undo stack
 * shows how many steps an alignment took. Both belong to a shared test application, which is reset
 * before each test.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/alignment/coarsealignmentwidget.h"
#include "gui/constraints/constraintstablemodel.h"
#include "gui/constraints/constraintstableview.h"
#include "tests/gui/alignmentfixtures.h"
#include "tests/gui/guitestapplication.h"
#include "tests/support/recordingdialogs.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace TolvTest;
using Transform = TolvOmbrin::Scan::Transform;

class CoarseAlignment : public ::testing::Test {
protected:
    // The application is reset before the project is built, so the project goes into a fresh
    // state. The moving scans get their displacement before the tool is handed any scan. Slot 0
    // takes the fixed side and slot 1 the moving side, both with a null cloud, as these tests work
    // from constraints alone.
    void SetUp() override {
        guiTestApplication();
        resetGuiTestApplication();
        doc = guiTestApplication().workspaceDocument();
        stack = guiTestApplication().undoStack();
        project = makeAlignmentProject();
        for (const auto& scan : project.moving->scans) scan->transform = moved;
        tool = std::make_unique<CoarseAlignmentWidget>();
        tool->setScan(0, project.scan(project.fixed, 0), CloudPtr());
        tool->setScan(1, project.scan(project.moving, 0), CloudPtr());
    }

    // A constraint whose moving point is the fixed point as the displaced group sees it.
    void addPair(const Eigen::Vector3d& p, int fixedScan = 0, int movingScan = 0) {
        // Rotation times p plus translation, which is where p would lie had it been displaced
        // along with the moving group. Aligning must therefore bring q back onto p.
        const Eigen::Vector3d q =
            moved.topLeftCorner<3, 3>() * p + Eigen::Vector3d(moved.block<3, 1>(0, 3));
        addConstraint(project.scan(project.fixed, fixedScan), p,
                      project.scan(project.moving, movingScan), q);
    }

    const Transform moved = displacement(0.5, 5.0);
    WorkspaceDocument* doc = nullptr;
    QUndoStack* stack = nullptr;
    AlignmentProject project;
    std::unique_ptr<CoarseAlignmentWidget> tool;
};

TEST_F(CoarseAlignment, ButtonFollowsTheUsableConstraints) {
    // Found by object name and compared with the accessor, so both ways lead to the same button.
    QPushButton* button = tool->findChild<QPushButton*>("CoarseAlignmentButton");
    ASSERT_EQ(button, tool->alignButton());
    addPair({0, 0, 0});
    addPair({5, 0, 0});
    // Two usable pairs are too few, as they leave the rotation about the line through them open.
    EXPECT_FALSE(button->isEnabled());
    // A third constraint on the wrong group does not count ...
    addConstraint(project.scan(project.fixed, 0), {0, 5, 0}, project.scan(project.other, 0),
                  {0, 5, 0});
    EXPECT_FALSE(button->isEnabled());
    // ... until its moving point is put on the moving group.
    doc->setConstraintPointScan(2, RegistrationRole::MOVING, project.scan(project.moving, 1));
    EXPECT_TRUE(button->isEnabled());
    // A NaN coordinate makes the point unusable, which brings the count of usable constraints back
    // to two.
    doc->setConstraintPointPosition(2, RegistrationRole::MOVING,
                                    Eigen::Vector3d(std::nan(""), 0, 0));
    EXPECT_FALSE(button->isEnabled());
    doc->setConstraintPointPosition(2, RegistrationRole::MOVING, Eigen::Vector3d(1, 2, 3));
    // Any finite position will do: the button does not depend on how well the pairs fit.
    EXPECT_TRUE(button->isEnabled());
    // Both roles in one group: never.
    tool->setScan(1, project.scan(project.fixed, 1), CloudPtr());
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(CoarseAlignment, RigidTransformMovesTheGroupAndItsPointsInOneStep) {
    // The four points do not lie in one plane, so they determine the rotation fully.
    const Eigen::Vector3d fixedPoints[] = {{0, 0, 0}, {5, 0, 0}, {0, 4, 1}, {2, 2, 3}};
    for (const auto& p : fixedPoints) addPair(p);
    // The moving points of a scaled copy would fit better with a scale: none is estimated.
    tool->align();
    // Adding the constraints left no entries on the stack, so the alignment accounts for this one
    // alone.
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->text(0), "Moving aligned (coarse) with Fixed");
    for (const auto& scan : project.moving->scans)
        EXPECT_LT((scan->transform - Transform::Identity()).norm(), 1e-9);
    // The moving point is computed and gets a tolerance, while the fixed point must not change at
    // all and is compared exactly. For the second pair, both points end at (5, 0, 0).
    for (int row = 0; row < 4; ++row) {
        EXPECT_LT((doc->constraint(row)->points[1].position - fixedPoints[row]).norm(), 1e-9);
        EXPECT_EQ(doc->constraint(row)->points[0].position, fixedPoints[row]);
    }
    // One pair of scans: the alignment itself is the history entry.
    ASSERT_EQ(doc->operationCount(), 1);
    EXPECT_EQ(doc->operation(0)->type, Operation::ALIGNMENT);
    const auto* op = static_cast<const AlignmentOperation*>(doc->operation(0).get());
    // The operation keeps the moving side's transform from before the alignment, not the result.
    EXPECT_EQ(op->snapshots[1].transform, moved);

    stack->undo();
    for (const auto& scan : project.moving->scans)
        EXPECT_LT((scan->transform - moved).norm(), 1e-12);
    // Undo takes the history entry back together with the transforms.
    EXPECT_EQ(doc->operationCount(), 0);
}

TEST_F(CoarseAlignment, ScaledPairsStillGiveARigidTransform) {
    // Moving points at twice the distances: a similarity would fit exactly; the rotation
    // block must stay orthonormal.
    for (const Eigen::Vector3d& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 0, 0),
                                    Eigen::Vector3d(0, 3, 0), Eigen::Vector3d(0, 0, 3)})
        addConstraint(project.scan(project.fixed, 0), p, project.scan(project.moving, 0), 2 * p);
    tool->align();
    // Multiplying by the transposed start rotation cancels it and leaves the rotation block that
    // the alignment itself applied. A fit with scale would shrink by half, as (6, 0, 0) has to
    // meet (3, 0, 0); r times its transpose would then be a quarter of the identity, far beyond
    // the tolerance.
    const Eigen::Matrix3d r = project.scan(project.moving, 0)->transform.topLeftCorner<3, 3>() *
                              moved.topLeftCorner<3, 3>().transpose();
    EXPECT_LT((r * r.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
}

TEST_F(CoarseAlignment, InvalidConstraintsAreRemovedOnlyWhenTheUserAgrees) {
    // These four pairs cover each combination of two fixed and two moving scans, and they fill
    // rows 0 to 3. The three invalid ones follow in rows 4 to 6.
    addPair({0, 0, 0});
    addPair({5, 0, 0}, 1, 0);
    addPair({0, 4, 1}, 0, 1);
    addPair({2, 2, 3}, 1, 1);
    addConstraint(project.scan(project.fixed, 0), {1, 1, 1}, project.scan(project.other, 0),
                  {1, 1, 1});                               // third group
    addConstraint(nullptr, {1, 1, 1}, nullptr, {2, 2, 2});  // no scans at all
    addPair({std::nan(""), 0, 0});                          // unplaced
    // Invalid constraints do not block the button as long as enough usable ones remain.
    ASSERT_TRUE(tool->alignButton()->isEnabled());

    {
        // The enclosing block ends this recorder's life before the next one is made, so the two
        // answers cannot mix.
        RecordingDialogs dialogs;
        dialogs.answer(QMessageBox::No);
        tool->align();
        ASSERT_EQ(dialogs.shown.size(), 1u);
        EXPECT_EQ(dialogs.shown[0].text,
                  "One or more invalid constraints will be removed.\nProceed?");
        EXPECT_TRUE(dialogs.shown[0].title.isEmpty());
        // Declining leaves everything as it was: no undo entry, all seven constraints and the
        // displaced transform.
        EXPECT_EQ(stack->count(), 0);
        EXPECT_EQ(doc->constraintCount(), 7);
        EXPECT_EQ(project.scan(project.moving, 0)->transform, moved);
    }
    RecordingDialogs dialogs;
    dialogs.answer(QMessageBox::Yes);
    tool->align();
    // Removal and alignment are separate entries, with the removal first, so undoing once takes
    // back the alignment alone.
    ASSERT_EQ(stack->count(), 2);
    EXPECT_EQ(stack->text(0), "Removed 3 invalid constraint(s)");
    EXPECT_EQ(stack->text(1), "Moving aligned (coarse) with Fixed");
    EXPECT_EQ(doc->constraintCount(), 4);
    EXPECT_LT((project.scan(project.moving, 1)->transform - Transform::Identity()).norm(), 1e-9);
    // Four scan pairs joined by constraints: one batch of four alignments.
    ASSERT_EQ(doc->operationCount(), 1);
    ASSERT_EQ(doc->operation(0)->type, Operation::BATCH);
    EXPECT_EQ(static_cast<const BatchOperation*>(doc->operation(0).get())->operations.size(), 4u);

    // Each entry undoes by itself.
    stack->undo();
    EXPECT_LT((project.scan(project.moving, 0)->transform - moved).norm(), 1e-12);
    EXPECT_EQ(doc->constraintCount(), 4);
    stack->undo();
    EXPECT_EQ(doc->constraintCount(), 7);
    // Row 4 holds the third-group constraint again, so undo restores the removed rows at their old
    // places and with their scans.
    EXPECT_EQ(doc->constraint(4)->points[1].scan, project.scan(project.other, 0));
}

TEST_F(CoarseAlignment, ConstraintTableHidesThePositionColumns) {
    // Six columns without rows or header labels: the view can pick the columns to hide by index
    // alone.
    QStandardItemModel model(0, 6);
    tool->setConstraintsModel(&model);
    EXPECT_TRUE(tool->constraintsView()->isColumnHidden(2));
    EXPECT_TRUE(tool->constraintsView()->isColumnHidden(4));
    EXPECT_FALSE(tool->constraintsView()->isColumnHidden(5));
}

// The table is the constraints view: its context menu removes the selected constraints in
// one undo step.
TEST_F(CoarseAlignment, TableMenuRemovesTheSelectedConstraintsInOneStep) {
    for (const Eigen::Vector3d& p :
         {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(5, 0, 0), Eigen::Vector3d(0, 4, 1)})
        addPair(p);
    ConstraintsTableModel model;
    tool->setConstraintsModel(&model);
    auto* view = qobject_cast<ConstraintsTableView*>(tool->constraintsView());
    ASSERT_NE(view, nullptr);
    // Counted here so that the check below measures only what the menu action adds.
    const int before = stack->count();
    // Setting the current index comes first because it can replace an existing selection. The
    // select call then adds row 2 without clearing, so rows 0 and 2 are selected and row 1 is the
    // one that stays.
    view->setCurrentIndex(model.index(0, 0));
    view->selectionModel()->select(model.index(2, 0),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The caller owns the menu. Its action is triggered directly, so the menu need not be shown
    // and nothing waits for a click.
    std::unique_ptr<QMenu> menu(view->createContextMenu());
    auto* remove = menu->findChild<QAction*>(QStringLiteral("Remove"));
    ASSERT_TRUE(remove && remove->isEnabled());
    remove->trigger();
    EXPECT_EQ(doc->constraintCount(), 1);
    EXPECT_EQ(stack->count(), before + 1);
    stack->undo();
    EXPECT_EQ(doc->constraintCount(), 3);
}

}  // namespace
