/*
 * Lists the project's groups as checkable rows and offers the checked ones as the wizard field
 * groupsIndices. The list is filled once, when the page is built, and a row's number doubles as
 * the project's group index, so rows must keep that order. Checking a row, directly or through the
 * menu, changes the list's model, which makes the wizard ask isComplete again.
 */
#include "gui/automerge/automergewizardselectgroupspage.h"

#include <QAbstractItemModel>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"

AutoMergeWizardSelectGroupsPage::AutoMergeWizardSelectGroupsPage(QWidget* parent)
    : QWizardPage(parent), m_groupsList(new QListWidget(this)) {
    setTitle(tr("Select Groups"));
    setSubTitle(tr("Select the Groups on which to perform the automatic registration."));
    m_groupsList->setObjectName(QStringLiteral("groupsList"));
    m_groupsList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_groupsList->setContextMenuPolicy(Qt::CustomContextMenu);
    {
        const QSignalBlocker blocker(m_groupsList);
        const WorkspaceDocument* document = Application::instance()->workspaceDocument();
        for (const auto& group : document->groups()) {
            // A null group still gets a row, with an empty name; skipping it would shift the index
            // of the groups behind it.
            auto* item = new QListWidgetItem(QString::fromStdString(group ? group->name : ""));
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled |
                           Qt::ItemNeverHasChildren);
            item->setCheckState(Qt::Checked);
            m_groupsList->addItem(item);
        }
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_groupsList);

    connect(m_groupsList, &QWidget::customContextMenuRequested, this,
            &AutoMergeWizardSelectGroupsPage::onGroupsListWidgetContextMenuRequested);
    connect(m_groupsList->model(), &QAbstractItemModel::dataChanged, this,
            &AutoMergeWizardSelectGroupsPage::onGroupsListModelDataChanged);
    // The asterisk marks the field as mandatory and is not part of its name. isComplete is
    // overridden, so the count there decides about Next, not the wizard's usual test for a changed
    // value.
    registerField(QStringLiteral("groupsIndices*"), this, "groupsIndices");
}

QList<int> AutoMergeWizardSelectGroupsPage::groupsIndices() const {
    QList<int> indices;
    for (int row = 0; row < m_groupsList->count(); ++row)
        if (m_groupsList->item(row)->data(Qt::CheckStateRole).toInt() == Qt::Checked)
            indices.append(row);
    return indices;
}

bool AutoMergeWizardSelectGroupsPage::isComplete() const {
    return groupsIndices().size() >= 2;
}

void AutoMergeWizardSelectGroupsPage::onGroupsListWidgetContextMenuRequested(
    const QPoint& position) {
    QMenu menu(this);
    QAction* select = menu.addAction(tr("Select"));
    select->setObjectName(QStringLiteral("selectAction"));
    select->setCheckable(true);
    {
        const QSignalBlocker blocker(select);
        QListWidgetItem* current = m_groupsList->currentItem();
        select->setEnabled(current != nullptr);
        // The tick shows the current row, while a toggle acts on every selected row: with a
        // checked current row selected along with two unchecked ones, choosing the entry unchecks
        // all three.
        select->setChecked(current && current->checkState() == Qt::Checked);
    }
    connect(select, &QAction::toggled, this, [this](bool checked) {
        for (QListWidgetItem* item : m_groupsList->selectedItems())
            item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    });
    menu.exec(m_groupsList->viewport()->mapToGlobal(position));
}

void AutoMergeWizardSelectGroupsPage::onGroupsListModelDataChanged(const QModelIndex&,
                                                                   const QModelIndex&,
                                                                   const QVector<int>& roles) {
    if (roles.contains(Qt::CheckStateRole)) emit completeChanged();
}
