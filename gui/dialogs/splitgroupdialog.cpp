/*
 * Splits a group by letting the user drag scans between a list of those that stay and a list of
 * those that go to a new group. The lists hold plain scan addresses, so the dialog follows the
 * document's signals and drops entries when their scan or group is about to be removed. Dragging
 * changes only the lists; the project changes in accept, which pushes all commands as one undo
 * step.
 */
#include "gui/dialogs/splitgroupdialog.h"

#include "app/application/application.h"
#include "app/commands/insertgroupcommand.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/removescancommand.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/scenetree/extendedgroupstreemodel.h"
#include "gui/widgets/sharedwidgets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QUndoStack>
#include <QVBoxLayout>

namespace {

// Dereferenced unchecked, so the application and its document must exist before the dialog is
// constructed.
WorkspaceDocument& document() {
    return *Application::instance()->workspaceDocument();
}

TolvOmbrin::Scan* scanOf(const QListWidgetItem* item) {
    return static_cast<TolvOmbrin::Scan*>(GroupsTreeModel::addressOf(item->data(Qt::UserRole)));
}

}  // namespace

SplitGroupDialog::SplitGroupDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags),
      m_groupCombo(new QComboBox(this)),
      m_remainingList(new QListWidget(this)),
      m_splitList(new QListWidget(this)),
      m_buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    using D = WorkspaceDocument;
    WorkspaceDocument* d = &document();
    connect(d, &D::groupInserted, this, &SplitGroupDialog::updateDisabledGroups);
    // The slots that drop entries listen to the announcement before a removal, while group and
    // scan can still be compared; the disabled groups are rebuilt after it, from what is left.
    connect(d, &D::groupAboutToBeRemoved, this, &SplitGroupDialog::onGroupAboutToBeRemoved);
    connect(d, &D::groupRemoved, this, &SplitGroupDialog::updateDisabledGroups);
    connect(d, &D::scanInserted, this, &SplitGroupDialog::updateDisabledGroups);
    connect(d, &D::scanInserted, this, &SplitGroupDialog::onScanInserted);
    connect(d, &D::scanAboutToBeRemoved, this, &SplitGroupDialog::onScanAboutToBeRemoved);
    connect(d, &D::scanRemoved, this, &SplitGroupDialog::updateDisabledGroups);
    connect(m_groupCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &SplitGroupDialog::onGroupComboBoxIndexChanged);
    // A drag between the lists inserts rows in one model and removes them from the other, so
    // watching both keeps the OK button in step.
    for (QListWidget* list : {m_remainingList, m_splitList}) {
        connect(list->model(), &QAbstractItemModel::rowsInserted, this,
                &SplitGroupDialog::updateButtonBox);
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this,
                &SplitGroupDialog::updateButtonBox);
    }
    connect(m_buttonBox, &QDialogButtonBox::accepted, this, &SplitGroupDialog::accept);
    connect(m_buttonBox, &QDialogButtonBox::rejected, this, &SplitGroupDialog::reject);

    m_model = new ExtendedGroupsTreeModel(this);
    m_model->connectToDocument();
    {
        // Setting a model makes the combo select a row by itself. The index goes back to -1 while
        // signals are blocked, so the dialog opens with no group chosen and no lists filled.
        const QSignalBlocker blocker(m_groupCombo);
        m_groupCombo->setModel(m_model);
        m_groupCombo->setCurrentIndex(-1);
    }

    for (QListWidget* list : {m_remainingList, m_splitList}) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setDragDropMode(QAbstractItemView::DragDrop);
        // A dragged scan leaves its old list, so it does not end up in both.
        list->setDefaultDropAction(Qt::MoveAction);
    }

    auto* frame = new QFrame(this);
    auto* grid = new QGridLayout(frame);
    grid->addWidget(new QLabel(tr("Group:"), frame), 0, 0);
    grid->addWidget(m_groupCombo, 0, 1);
    grid->addWidget(new QLabel(tr("Remaining Scans:"), frame), 1, 0);
    grid->addWidget(new QLabel(tr("Split Scans:"), frame), 1, 1);
    grid->addWidget(m_remainingList, 2, 0);
    grid->addWidget(m_splitList, 2, 1);
    grid->addWidget(createSeparatorLine(frame), 3, 0, 1, 2);
    grid->addWidget(m_buttonBox, 4, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(frame);

    setObjectName(QStringLiteral("SplitGroupDialog"));
    setWindowTitle(tr("Split Group"));
    updateDisabledGroups();
    updateButtonBox();
}

TolvOmbrin::ScansGroup* SplitGroupDialog::currentGroup() const {
    if (m_groupCombo->currentIndex() < 0) return nullptr;
    return static_cast<TolvOmbrin::ScansGroup*>(
        GroupsTreeModel::addressOf(m_groupCombo->currentData(Qt::UserRole)));
}

void SplitGroupDialog::addScanItem(QListWidget* list, TolvOmbrin::Scan* scan) {
    auto* item = new QListWidgetItem(GroupsTreeModel::scanLabel(*scan));
    item->setToolTip(QString::fromStdString(scan->filePath));
    item->setData(Qt::UserRole, QVariant::fromValue(qulonglong(uintptr_t(scan))));
    list->addItem(item);
}

// A group with fewer than two scans cannot give two parts that both hold a scan. The model keeps
// group addresses, so the list is rebuilt whenever groups or scans come or go.
void SplitGroupDialog::updateDisabledGroups() {
    m_model->disabledGroups.clear();
    for (const auto& group : document().groups())
        if (group->scans.size() < 2) m_model->disabledGroups.push_back(group.get());
}

void SplitGroupDialog::updateButtonBox() {
    m_buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(m_groupCombo->currentIndex() >= 0 && m_remainingList->count() > 0 &&
                     m_splitList->count() > 0);
}

// Each choice starts over with all scans on the remaining side.
void SplitGroupDialog::onGroupComboBoxIndexChanged(int row) {
    m_remainingList->clear();
    m_splitList->clear();
    if (row >= 0)
        if (TolvOmbrin::ScansGroup* group = currentGroup())
            for (const auto& scan : group->scans) addScanItem(m_remainingList, scan.get());
    // Clearing a list widget resets its model without emitting rowsRemoved, so the button is
    // updated explicitly.
    updateButtonBox();
}

void SplitGroupDialog::onGroupAboutToBeRemoved(int index, TolvOmbrin::ScansGroup*) {
    // Moving to -1 runs onGroupComboBoxIndexChanged, which empties both lists before the group
    // goes away.
    if (index == m_groupCombo->currentIndex()) m_groupCombo->setCurrentIndex(-1);
}

void SplitGroupDialog::onScanInserted(int groupIndex, int, TolvOmbrin::Scan* scan) {
    if (groupIndex == m_groupCombo->currentIndex()) addScanItem(m_remainingList, scan);
    updateButtonBox();
}

void SplitGroupDialog::onScanAboutToBeRemoved(int groupIndex, int, TolvOmbrin::Scan* scan) {
    if (groupIndex == m_groupCombo->currentIndex()) {
        // Both lists are searched, as the user may have dragged the scan already. Going from the
        // last row down keeps the rows still to be visited in place after a deletion.
        for (QListWidget* list : {m_remainingList, m_splitList})
            for (int i = list->count() - 1; i >= 0; --i)
                if (scanOf(list->item(i)) == scan) delete list->takeItem(i);
        TolvOmbrin::ScansGroup* group = currentGroup();
        // The size still includes the scan that is leaving: with 2 scans just 1 would stay, so the
        // group is deselected, while 3 leave 2 that can still be split.
        if (group && group->scans.size() < 3) m_groupCombo->setCurrentIndex(-1);
    }
    updateButtonBox();
}

void SplitGroupDialog::accept() {
    TolvOmbrin::ScansGroup* group = currentGroup();
    if (!group || m_remainingList->count() == 0 || m_splitList->count() == 0) return;
    WorkspaceDocument& d = document();
    // Records the split by scan address. For a group of A, B and C with C split off, the state
    // before is A, B, C, and the state after is A, B on the first side and C on the second.
    auto operation = std::make_shared<MergeSplitOperation>();
    for (const auto& scan : group->scans) operation->scansBefore.first.insert(scan.get());
    // Collected before any command is pushed, because the removals below can empty the lists
    // through onScanAboutToBeRemoved.
    std::vector<TolvOmbrin::Scan*> splitScans;
    for (int i = 0; i < m_remainingList->count(); ++i)
        operation->scansAfter.first.insert(scanOf(m_remainingList->item(i)));
    for (int i = 0; i < m_splitList->count(); ++i) {
        splitScans.push_back(scanOf(m_splitList->item(i)));
        operation->scansAfter.second.insert(splitScans.back());
    }

    QUndoStack* stack = Application::instance()->undoStack();
    // Everything up to endMacro becomes one undo step, so the two calls must stay paired with no
    // return between them.
    stack->beginMacro(tr("%1 split").arg(QString::fromStdString(group->name)));
    // Used as the insert position, it places the new group after the existing ones.
    const int groupCount = d.groupCount();
    auto split = std::make_shared<TolvOmbrin::ScansGroup>(
        WorkspaceUtils::makeUniqueGroupName(d, group->name));
    // Every scan is looked up as the project is now: the removals already pushed shift the
    // indexes of the scans after them.
    for (TolvOmbrin::Scan* scan : splitScans) {
        int g = 0, s = 0;
        if (!d.findScan(scan, &g, &s)) continue;
        // Taken before the push, which runs the removal at once; this shared pointer keeps the
        // scan alive until the new group holds it.
        std::shared_ptr<TolvOmbrin::Scan> shared = d.scan(g, s);
        stack->push(new RemoveScanCommand(g, s));
        split->addScan(std::move(shared));
    }
    // Comes after the removals, so no scan belongs to two groups of the project at the same time.
    stack->push(new InsertGroupCommand(groupCount, split, nullptr));
    stack->push(new InsertOperationCommand(d.operationCount(), operation));
    stack->endMacro();
    d.autosave();
    QDialog::accept();
}
