/*
 * Extends a plain table view with centred cell decorations and with removal of the selected rows
 * through the undo stack. The context menu is built anew for each request, so its Remove entry
 * reflects the current index at that moment.
 */
#include "gui/constraints/constraintstableview.h"

#include "app/application/application.h"
#include "app/commands/removeconstraintcommand.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/treeicons.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QUndoStack>

#include <algorithm>
#include <functional>

ConstraintsTableView::ConstraintsTableView(QWidget* parent) : QTableView(parent) {
    TreeIcons::registerIcons();
}

QStyleOptionViewItem ConstraintsTableView::viewOptions() const {
    QStyleOptionViewItem options = QTableView::viewOptions();
    options.decorationAlignment = Qt::AlignCenter;
    options.decorationPosition = QStyleOptionViewItem::Top;
    return options;
}

QMenu* ConstraintsTableView::createContextMenu() {
    auto* menu = new QMenu();
    QAction* remove =
        menu->addAction(QIcon(QStringLiteral(":/Icons/828282/Remove.png")), tr("&Remove"), this,
                        &ConstraintsTableView::removeSelectedConstraints);
    remove->setObjectName(QStringLiteral("Remove"));
    remove->setShortcut(QKeySequence::Delete);
    remove->setEnabled(currentIndex().isValid());
    return menu;
}

void ConstraintsTableView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu();
    // exec() returns only once the menu has closed, so the menu can be deleted straight
    // afterwards.
    menu->exec(event->globalPos());
    delete menu;
}

void ConstraintsTableView::removeSelectedConstraints() {
    std::vector<int> rows;
    // The selection lists cells, so a row with several selected cells is taken once.
    for (const QModelIndex& index : selectedIndexes())
        if (index.isValid() && std::find(rows.begin(), rows.end(), index.row()) == rows.end())
            rows.push_back(index.row());
    // Highest row first: with rows 1 and 4, removing 1 first would turn row 4 into row 3 before
    // its own command ran.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    auto* parent = new QUndoCommand(tr("Removed %1 constraint(s)").arg(rows.size()));
    for (int row : rows) new RemoveConstraintCommand(row, parent);
    Application* app = Application::instance();
    // push() takes ownership and runs the removals at once, so the autosave below sees the reduced
    // list.
    app->undoStack()->push(parent);
    app->workspaceDocument()->autosave();
}
