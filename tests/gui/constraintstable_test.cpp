/*
 * Checks the constraints table's model and view against the live document. A test fills the
 * document through the scene-tree fixtures, then reads cells by row, column and role, spies on the
 * model's signals, or triggers the Remove action of the view's context menu and looks at the
 * document and undo stack. Rows stand in document order, so a row number doubles as a constraint
 * index. The last test covers the finite check on vectors and needs no document.
 */
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "gui/constraints/constraintstablemodel.h"
#include "gui/constraints/constraintstableview.h"
#include "gui/constraints/isfinite.h"
#include "tests/gui/scenetreefixtures.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSignalSpy>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace SceneTreeFixtures;

namespace {

class ConstraintsTableTest : public ::testing::Test {
protected:
    void SetUp() override { resetServices(); }
    QUndoStack& stack() { return *Application::instance()->undoStack(); }
};

TEST_F(ConstraintsTableTest, ShowsSixColumnsInTheirFormats) {
    auto g = addGroup("G", {"/d/north.kcl"});
    document().setUnitOfMeasurement("m");
    addConstraint(g->scans[0].get(), g->scans[0].get());  // (1,2,3) and (1,2,3.5)
    // Only point 0 gets a scan, so the cells of the other point and the error must read
    // "undefined" and hold an empty variant under UserRole.
    auto half = std::make_shared<Constraint>();
    // The top byte 0x80 must not reach the icon colour: the test expects 0x12, 0x34, 0x56, and a
    // QColor built from three numbers is opaque.
    half->color = 0x80123456u;
    half->points[0].scan = g->scans[0].get();
    half->points[0].position = Eigen::Vector3d(0.5, -2, 1e7);
    document().insertConstraint(1, half);
    ConstraintsTableModel model;
    ASSERT_EQ(model.columnCount(), 6);
    ASSERT_EQ(model.rowCount(), 2);
    struct Case {
        int row, column, role;
        QVariant expected;
    };
    // The error is the distance between the two points: (1,2,3) to (1,2,3.5) gives 0.5, shown with
    // six decimals but kept as a number under UserRole. Positions use the short number form, so
    // 1e7 reads 1e+07.
    const Case cases[] = {
        {0, 2, Qt::DisplayRole, "(1;2;3)"},
        {0, 4, Qt::DisplayRole, "(1;2;3.5)"},
        {0, 5, Qt::DisplayRole, "0.500000"},
        {0, 5, Qt::UserRole, 0.5},
        {0, 1, Qt::ToolTipRole, "north (Scan #0)"},
        {0, 1, Qt::DisplayRole, QVariant()},
        {0, 3, Qt::TextAlignmentRole, int(Qt::AlignCenter)},
        {0, 0, Qt::TextAlignmentRole, QVariant()},
        {1, 2, Qt::DisplayRole, "(0.5;-2;1e+07)"},
        {1, 3, Qt::ToolTipRole, "undefined"},
        {1, 3, Qt::UserRole, QVariant()},
        {1, 4, Qt::DisplayRole, "undefined"},
        {1, 4, Qt::UserRole, QVariant()},
        {1, 5, Qt::DisplayRole, "undefined"},
        {1, 5, Qt::UserRole, QVariant()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(model.index(c.row, c.column).data(c.role), c.expected)
            << c.row << "," << c.column << " role " << c.role;
    EXPECT_EQ(model.index(1, 0).data(Qt::DecorationRole).value<QColor>(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(model.index(0, 1).data(Qt::UserRole).toULongLong(),
              qulonglong(uintptr_t(g->scans[0].get())));
    EXPECT_FALSE(model.index(0, 1).data(Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_EQ(model.index(5, 0).data(Qt::DisplayRole), QVariant());
    EXPECT_EQ(model.headerData(5, Qt::Horizontal), "Error [m]");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal), "Fixed");
    EXPECT_EQ(model.headerData(0, Qt::Horizontal), QVariant());
    EXPECT_EQ(model.headerData(1, Qt::Vertical), QVariant());
    EXPECT_TRUE(model.headerData(2, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    document().setUnitOfMeasurement("");
    EXPECT_EQ(model.headerData(5, Qt::Horizontal), "Error [N/A]");
}

TEST_F(ConstraintsTableTest, FollowsTheDocumentsConstraintSignals) {
    auto g = addGroup("G", 2);
    // QSignalSpy can record an argument only if its type is known to the meta-type system, so both
    // argument types of layoutChanged are registered before the spies exist.
    qRegisterMetaType<QList<QPersistentModelIndex>>();
    qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
    ConstraintsTableModel model;
    QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    addConstraint(g->scans[0].get(), g->scans[1].get());
    EXPECT_EQ(layout.count(), 1);
    EXPECT_EQ(model.rowCount(), 1);
    // Moving the second point to (1,2,4) makes the distance to (1,2,3) exactly 1. Two cells
    // change, the position in column 4 and the error in column 5, and they are announced
    // separately in that order.
    document().setConstraintPointPosition(0, RegistrationRole::MOVING, Eigen::Vector3d(1, 2, 4));
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].toModelIndex(), model.index(0, 4));
    EXPECT_EQ(changed[1][0].toModelIndex(), model.index(0, 5));
    EXPECT_EQ(model.index(0, 5).data().toString(), "1.000000");
    document().removeConstraint(0);
    EXPECT_EQ(layout.count(), 2);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(ConstraintsTableTest, RemoveTakesTheSelectedRowsInOneUndoStep) {
    auto g = addGroup("G", 2);
    for (int i = 0; i < 4; ++i) addConstraint(g->scans[0].get(), g->scans[1].get());
    std::vector<Constraint*> original;
    for (int i = 0; i < 4; ++i) original.push_back(document().constraint(i).get());
    ConstraintsTableModel model;
    ConstraintsTableView view;
    view.setModel(&model);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Three cells lie in two rows, so row 1 must count once although two of its cells are
    // selected.
    view.selectionModel()->select(model.index(1, 2), QItemSelectionModel::Select);
    view.selectionModel()->select(model.index(1, 4), QItemSelectionModel::Select);
    view.selectionModel()->select(model.index(3, 0), QItemSelectionModel::Select);
    // Remove is enabled by the current cell, not by the selection, as the end of this test shows;
    // NoUpdate sets the former without touching the latter.
    view.selectionModel()->setCurrentIndex(model.index(3, 0), QItemSelectionModel::NoUpdate);
    std::unique_ptr<QMenu> menu(view.createContextMenu());
    QAction* remove = menu->findChild<QAction*>("Remove");
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->text(), "&Remove");
    EXPECT_EQ(remove->shortcut(), QKeySequence(QKeySequence::Delete));
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    ASSERT_EQ(document().constraintCount(), 2);
    EXPECT_EQ(document().constraint(1).get(), original[2]);
    ASSERT_EQ(stack().count(), 1);
    EXPECT_EQ(stack().text(0), "Removed 2 constraint(s)");
    ASSERT_EQ(stack().command(0)->childCount(), 2);
    // Row 3 goes before row 1, so taking out the first does not shift the index of the second.
    // Undo runs the children backwards and reinserts row 1 first.
    EXPECT_EQ(stack().command(0)->child(0)->text(), "Removed Constraint #3");
    stack().undo();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(document().constraint(i).get(), original[size_t(i)]);

    // A current cell with nothing selected: an empty step.
    view.selectionModel()->clearSelection();
    menu.reset(view.createContextMenu());
    // Pushing after an undo discards the undone command, so the empty step is at position 0 again.
    menu->findChild<QAction*>("Remove")->trigger();
    EXPECT_EQ(stack().text(0), "Removed 0 constraint(s)");
    EXPECT_EQ(document().constraintCount(), 4);
    view.selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    menu.reset(view.createContextMenu());
    EXPECT_FALSE(menu->findChild<QAction*>("Remove")->isEnabled());
}

TEST(IsFinite, RejectsAnyInfiniteOrMissingComponent) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(isFinite(Eigen::Vector3d(1, -1e300, 0)));
    // The bad value sits in a different component each time, so a check of the first one alone
    // would fail.
    EXPECT_FALSE(isFinite(Eigen::Vector3d(inf, 0, 0)));
    EXPECT_FALSE(isFinite(Eigen::Vector3d(0, nan, 0)));
    EXPECT_FALSE(isFinite(Eigen::Vector3d(0, 0, -inf)));
}

}  // namespace
