/*
 * Offers the scans of one group in a combo box and writes the choice back into the edited cell.
 * Each entry carries its scan's address as data, which setModelData() turns back into a scan to
 * derive the cell's texts. On opening, the entry is found by its label alone.
 */
#include "gui/scenetree/groupscanscomboboxitemdelegate.h"

#include "gui/scenetree/groupstreemodel.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QComboBox>
#include <QFileInfo>
#include <QSignalBlocker>

namespace {

// Gives the same form as GroupsTreeModel::scanLabel(), but is translated in this class's own
// context.
QString label(const TolvOmbrin::Scan& scan) {
    return GroupScansComboBoxItemDelegate::tr("%1 (Scan #%2)")
        .arg(QFileInfo(QString::fromStdString(scan.filePath)).completeBaseName())
        .arg(scan.getIndex());
}

}  // namespace

GroupScansComboBoxItemDelegate::GroupScansComboBoxItemDelegate(QObject* parent,
                                                               TolvOmbrin::ScansGroup* group_)
    : QStyledItemDelegate(parent), group(group_) {}

QWidget* GroupScansComboBoxItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                      const QModelIndex&) const {
    auto* combo = new QComboBox(parent);
    // The first insertion makes entry 0 current, which would otherwise be signalled as if the user
    // had chosen it.
    const QSignalBlocker blocker(combo);
    if (group)
        for (size_t i = 0; i < group->scans.size(); ++i) {
            const TolvOmbrin::Scan* scan = group->scans[i].get();
            combo->insertItem(int(i), label(*scan),
                              QVariant::fromValue(qulonglong(uintptr_t(scan))));
        }
    return combo;
}

void GroupScansComboBoxItemDelegate::setEditorData(QWidget* editor,
                                                   const QModelIndex& index) const {
    // Without an entry of that text, the box stays on its first scan.
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        combo->setCurrentText(index.data(Qt::EditRole).toString());
}

void GroupScansComboBoxItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                                  const QModelIndex& index) const {
    auto* combo = qobject_cast<QComboBox*>(editor);
    // An empty or null group leaves the box without a current entry, and the cell keeps its value.
    if (!combo || combo->currentIndex() < 0) return;
    auto* scan = static_cast<TolvOmbrin::Scan*>(
        GroupsTreeModel::addressOf(combo->currentData(Qt::UserRole)));
    if (!scan) return;
    const QString text = label(*scan);
    model->setData(index, text, Qt::DisplayRole);
    model->setData(index, text, Qt::EditRole);
    model->setData(index, QString::fromStdString(scan->filePath), Qt::ToolTipRole);
    model->setData(index, QVariant::fromValue(qulonglong(uintptr_t(scan))), Qt::UserRole);
}
