/*
 * Offers a group and then one of its scans in two combo boxes that share one tree model: the first
 * lists the top-level rows, the second the children of the chosen group. Rows are matched to
 * objects by the address stored under Qt::UserRole. A change of group is announced first, then the
 * scan box is moved to the new group, and then its scan is reported, so a caller has to set the
 * group before the scan.
 */
#include "gui/widgets/scanselectionwidget.h"

#include "gui/scenetree/groupstreemodel.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QStandardItemModel>

ScanSelectionWidget::ScanSelectionWidget(GroupsTreeModel* model, QWidget* parent,
                                         Qt::WindowFlags flags)
    : QWidget(parent, flags),
      groupComboBox(new QComboBox(this)),
      scanComboBox(new QComboBox(this)) {
    connect(groupComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ScanSelectionWidget::onGroupIndexChanged);
    connect(scanComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ScanSelectionWidget::onScanIndexChanged);
    {
        // Setting a model makes a combo box pick a row by itself; the blocker hides both that and
        // the return to -1, so the widget starts silently with no group.
        const QSignalBlocker blocker(groupComboBox);
        groupComboBox->setModel(model);
        groupComboBox->setCurrentIndex(-1);
    }
    {
        const QSignalBlocker blocker(scanComboBox);
        scanComboBox->setEnabled(false);
    }
    for (QComboBox* combo : {groupComboBox, scanComboBox})
        combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(groupComboBox);
    layout->addWidget(scanComboBox);
    setObjectName(QStringLiteral("ScanSelectionWidget"));
    setWindowTitle(tr("Scan Selection"));
}

TolvOmbrin::ScansGroup* ScanSelectionWidget::currentGroup() const {
    const int row = groupComboBox->currentIndex();
    if (row < 0) return nullptr;
    QAbstractItemModel* model = groupComboBox->model();
    return static_cast<TolvOmbrin::ScansGroup*>(
        GroupsTreeModel::addressOf(model->index(row, 0).data(Qt::UserRole)));
}

void ScanSelectionWidget::setCurrentGroup(TolvOmbrin::ScansGroup* group) {
    int found = -1;
    QAbstractItemModel* model = groupComboBox->model();
    if (group)
        for (int row = 0; row < model->rowCount() && found < 0; ++row)
            if (GroupsTreeModel::addressOf(model->index(row, 0).data(Qt::UserRole)) == group)
                found = row;
    // A null or unknown group leaves -1, which clears the choice. The change handler runs only if
    // the index really differs.
    groupComboBox->setCurrentIndex(found);
}

TolvOmbrin::Scan* ScanSelectionWidget::currentScan() const {
    const int row = scanComboBox->currentIndex();
    if (row < 0) return nullptr;
    QAbstractItemModel* model = scanComboBox->model();
    return static_cast<TolvOmbrin::Scan*>(GroupsTreeModel::addressOf(
        model->index(row, 0, scanComboBox->rootModelIndex()).data(Qt::UserRole)));
}

void ScanSelectionWidget::setCurrentScan(TolvOmbrin::Scan* scan) {
    if (!currentGroup()) {
        scanComboBox->setCurrentIndex(-1);
        return;
    }
    int found = -1;
    QAbstractItemModel* model = scanComboBox->model();
    const QModelIndex root = scanComboBox->rootModelIndex();
    // Only the current group's rows are searched, so a scan of another group clears the choice.
    for (int row = 0; row < model->rowCount(root) && found < 0; ++row)
        if (GroupsTreeModel::addressOf(model->index(row, 0, root).data(Qt::UserRole)) == scan)
            found = row;
    scanComboBox->setCurrentIndex(found);
}

void ScanSelectionWidget::onGroupIndexChanged(int row) {
    QAbstractItemModel* model = groupComboBox->model();
    const QModelIndex groupIndex = model->index(row, 0);
    if (groupIndex.isValid() && !(model->flags(groupIndex) & Qt::ItemIsEnabled)) {
        // Setting the index to -1 enters this handler again with an invalid index, which passes
        // the check above. That inner call does all the reporting, so this one just returns.
        setCurrentGroup(nullptr);
        return;
    }
    TolvOmbrin::ScansGroup* group = currentGroup();
    // The scan box still shows the earlier group at this point, so a slot that reads currentScan()
    // here gets the earlier answer; currentScanChanged brings the new one.
    emit currentGroupChanged(group);
    scanComboBox->setEnabled(group != nullptr);
    if (group) {
        {
            const QSignalBlocker blocker(scanComboBox);
            scanComboBox->setModel(model);
            // The root index belongs to the new model, so it can only be set after setModel().
            scanComboBox->setRootModelIndex(groupIndex);
            // A lone scan is chosen at once; with none or several the choice stays open at -1.
            scanComboBox->setCurrentIndex(group->scans.size() == 1 ? 0 : -1);
        }
        // The steps above were silent, so the result is reported once here, with null when no scan
        // is chosen.
        onScanIndexChanged(scanComboBox->currentIndex());
    } else if (!qobject_cast<QStandardItemModel*>(scanComboBox->model())) {
        // One empty model, kept as the widget's child, stands for "no group".
        auto* empty = findChild<QStandardItemModel*>(QStringLiteral("EmptyScanModel"));
        if (!empty) {
            empty = new QStandardItemModel(this);
            empty->setObjectName(QStringLiteral("EmptyScanModel"));
        }
        // Read before the model is replaced, since the replacement loses the index. Listeners hear
        // of a null scan only if one had been chosen.
        const bool hadScan = scanComboBox->currentIndex() >= 0;
        {
            const QSignalBlocker blocker(scanComboBox);
            // Clearing just the root of the shared model would list the groups as if they were
            // scans.
            scanComboBox->setModel(empty);
        }
        if (hadScan) onScanIndexChanged(-1);
    }
}

void ScanSelectionWidget::onScanIndexChanged(int row) {
    TolvOmbrin::Scan* scan = nullptr;
    // A row of -1 means no choice and is reported as a null scan.
    if (row >= 0)
        scan = static_cast<TolvOmbrin::Scan*>(
            GroupsTreeModel::addressOf(scanComboBox->model()
                                           ->index(row, 0, scanComboBox->rootModelIndex())
                                           .data(Qt::UserRole)));
    emit currentScanChanged(scan);
}
