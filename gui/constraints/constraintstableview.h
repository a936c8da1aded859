#pragma once

#include <QTableView>

class QMenu;

// The table of the project's constraints: status icons and colour swatches centred, and a
// context menu that removes the selected rows as one undo step.
class ConstraintsTableView : public QTableView {
    Q_OBJECT

public:
    explicit ConstraintsTableView(QWidget* parent = nullptr);

    // The context menu as it would open now (the caller owns it).
    QMenu* createContextMenu();
    // Removes the constraints of the selected rows in one undo step, then autosaves.
    void removeSelectedConstraints();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    QStyleOptionViewItem viewOptions() const override;
};
