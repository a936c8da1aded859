#pragma once

#include <QStyledItemDelegate>

namespace TolvOmbrin {
class ScansGroup;
}

// Edits a cell that names one scan of a group with a combo box of the group's scans, and
// writes the chosen scan back as label, tool tip (its file) and address (Qt::UserRole).
class GroupScansComboBoxItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    GroupScansComboBoxItemDelegate(QObject* parent, TolvOmbrin::ScansGroup* group);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

    TolvOmbrin::ScansGroup* group;
};
