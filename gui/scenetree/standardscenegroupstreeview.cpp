/*
 * Turns hovering and context menu choices in the project tree into work on groups and scans. The
 * rows come from the scene model, which also gives access to the 3D display; without that model
 * the handlers find no rows to work on, and without a display the hover, camera and colouring
 * handlers do nothing. Building the menu reads the state of the current item and of the selection
 * once, and sets ticks and enabled entries from it. Afterwards a slot works either on the current
 * item or on the selection flattened to distinct scans, and hands the work to the display, the
 * model, the converter or the group and bubble view actions.
 */
#include "gui/scenetree/standardscenegroupstreeview.h"

#include "app/application/application.h"
#include "app/conversion/conversiondriver.h"
#include "app/jobs/blockablescene.h"
#include "app/jobs/sceneupdateblocker.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "app/workspace/workspacedocument.h"
#include "gui/dialogs/splitgroupdialog.h"
#include "gui/scenetree/bubbleviewactions.h"
#include "gui/scenetree/groupstructureactions.h"
#include "gui/scenetree/scenetreedisplay.h"
#include "gui/scenetree/standardscenegroupstreemodel.h"
#include "gui/scenetree/treeicons.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QMenu>

#include <algorithm>
#include <unordered_set>

namespace {

// A null scan counts as not converted, so callers can pass the result of currentScan() directly
// and get false when a group, or nothing, is current.
bool isConverted(const TolvOmbrin::Scan* scan) {
    return scan && !ConversionDriver::needsConversion(*scan);
}

}  // namespace

StandardSceneGroupsTreeView::StandardSceneGroupsTreeView(QWidget* parent) : QTreeView(parent) {
    // Qt emits entered only while mouse tracking is on, so hover highlighting depends on
    // WA_MouseTracking being set below; without it the signal would come only with a button held
    // down.
    connect(this, &QAbstractItemView::entered, this, &StandardSceneGroupsTreeView::onItemEntered);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Selecting whole rows means selectedIndexes() returns one index per column of a row. Code
    // that walks the selection therefore has to drop repeats or look at column 0 only.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHeaderHidden(true);
    setAttribute(Qt::WA_MouseTracking);
    // Every row has the height of its icons: the view need not ask each row for its size.
    setUniformRowHeights(true);
    TreeIcons::registerIcons();
}

// Gives null when no model is set or when the model is of another type, because qobject_cast
// checks the real type. Callers test for this before using the result.
StandardSceneGroupsTreeModel* StandardSceneGroupsTreeView::sceneModel() const {
    return qobject_cast<StandardSceneGroupsTreeModel*>(model());
}

// Looks at the current item, not the selection: with several rows selected there is still only one
// current index. Any column of a group row will do; a scan row gives null.
TolvOmbrin::ScansGroup* StandardSceneGroupsTreeView::currentGroup() const {
    const QModelIndex current = currentIndex();
    auto* m = sceneModel();
    if (!current.isValid() || !m || m->itemKind(current) != GroupsTreeModel::GROUP) return nullptr;
    return GroupsTreeModel::groupAt(current);
}

// Counterpart of currentGroup() for scan rows. At most one of the two is non-null for the same
// current index, which the menu code relies on when it branches on group first and scan second.
TolvOmbrin::Scan* StandardSceneGroupsTreeView::currentScan() const {
    const QModelIndex current = currentIndex();
    auto* m = sceneModel();
    if (!current.isValid() || !m || m->itemKind(current) != GroupsTreeModel::SCAN) return nullptr;
    return GroupsTreeModel::scanAt(current);
}

// Flattens the selection to distinct scans in the order they are first met. With a group of scans
// A and B selected together with A's own row, the result holds A and B once each, however many
// columns are selected. The pointers are not owned, and an empty group adds nothing.
std::vector<TolvOmbrin::Scan*> StandardSceneGroupsTreeView::selectedScans() const {
    std::vector<TolvOmbrin::Scan*> scans;
    std::unordered_set<TolvOmbrin::Scan*> seen;
    auto* m = sceneModel();
    if (!m) return scans;
    // insert().second is true only for a pointer not seen before, so the set filters repeats while
    // the vector keeps the order. Null scans are dropped here, so callers need not test for them.
    const auto add = [&](TolvOmbrin::Scan* scan) {
        if (scan && seen.insert(scan).second) scans.push_back(scan);
    };
    for (const QModelIndex& index : selectedIndexes()) {
        if (m->itemKind(index) == GroupsTreeModel::GROUP) {
            if (TolvOmbrin::ScansGroup* group = GroupsTreeModel::groupAt(index))
                for (const auto& scan : group->scans) add(scan.get());
        } else {
            add(GroupsTreeModel::scanAt(index));
        }
    }
    return scans;
}

std::vector<TolvOmbrin::Scan*> StandardSceneGroupsTreeView::toggleTargets() const {
    // A scan reached several times (once per column, or with its group) gets the same value
    // every time, so each is handled once.
    return selectedScans();
}

// ---- Hover ---------------------------------------------------------------------------------

void StandardSceneGroupsTreeView::onItemEntered(const QModelIndex& index) {
    // A group row highlights all its scans, a scan row just the one. The whole list goes to the
    // display in a single call, so the previous row's highlight need not be cleared separately.
    auto* m = sceneModel();
    if (!m || !index.isValid() || !m->display()) return;
    std::vector<TolvOmbrin::Scan*> scans;
    if (m->itemKind(index) == GroupsTreeModel::GROUP) {
        if (TolvOmbrin::ScansGroup* group = GroupsTreeModel::groupAt(index))
            for (const auto& scan : group->scans) scans.push_back(scan.get());
    } else {
        scans.push_back(GroupsTreeModel::scanAt(index));
    }
    m->display()->highlightOnly(scans);
}

void StandardSceneGroupsTreeView::leaveEvent(QEvent*) {
    // No entered signal arrives when the mouse leaves the widget, so the highlight of the last row
    // is replaced by an empty list here.
    if (auto* m = sceneModel())
        if (m->display()) m->display()->highlightOnly({});
}

// ---- Context menu --------------------------------------------------------------------------

QMenu* StandardSceneGroupsTreeView::createContextMenu() {
    // The menu is made without a parent, so the caller owns it and must delete it;
    // contextMenuEvent() does so. Ticks and enabled states are a snapshot taken now and do not
    // follow later changes of the selection.
    auto* menu = new QMenu();
    using V = StandardSceneGroupsTreeView;
    // The object name identifies the action independently of its translated text. The slots take
    // no argument; Qt drops the checked flag that triggered carries.
    const auto add = [menu, this](QMenu* into, const char* name, const QString& text,
                                  const char* icon, void (V::*slot)()) {
        QAction* action = into->addAction(text);
        action->setObjectName(QLatin1String(name));
        if (icon) action->setIcon(QIcon(QLatin1String(icon)));
        if (slot) connect(action, &QAction::triggered, this, slot);
        (void)menu;
        return action;
    };
    // These actions use toggled, not triggered, so the slot receives the new state. The signal
    // also fires on a programmatic setChecked(), which is why the initial state is set further
    // down with signals blocked.
    const auto addToggle = [menu, this](const char* name, const QString& text,
                                        void (V::*slot)(bool)) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::toggled, this, slot);
        return action;
    };

    QAction* visible = addToggle("Visible", tr("Visible"), &V::onVisibleActionToggled);
    QAction* bubbleView = addToggle("BubbleViewVisible", tr("Bubble View visible"),
                                    &V::onBubbleViewVisibleActionToggled);
    QAction* uniform =
        addToggle("UniformColoring", tr("Uniform coloring"), &V::onUniformColoringActionToggled);
    QAction* locate = add(menu, "LocateFile", tr("Locate file..."), ":/Icons/828282/Find.png",
                          &V::onLocateFileActionTriggered);
    QAction* recalculate =
        add(menu, "RecalculateBubbleView", tr("Recalculate Bubble View"),
            ":/Icons/828282/ScannerFull.png", &V::onRecalculateBubbleViewActionTriggered);
    QAction* import = add(menu, "ImportBubbleView", tr("Import Bubble View..."),
                          ":/Icons/828282/ScannerFull.png", &V::onImportBubbleViewActionTriggered);
    menu->addSeparator();
    QAction* ensure = add(menu, "EnsureVisible", tr("Ensure visible"), nullptr,
                          &V::onEnsureVisibleActionTriggered);
    QMenu* viewFrom = menu->addMenu(tr("View from the..."));
    viewFrom->setObjectName(QStringLiteral("ViewFrom"));
    add(viewFrom, "Top", tr("Top"), nullptr, &V::onViewFromTopActionTriggered);
    add(viewFrom, "Bottom", tr("Bottom"), nullptr, &V::onViewFromBottomActionTriggered);
    add(viewFrom, "Front", tr("Front"), nullptr, &V::onViewFromFrontActionTriggered);
    add(viewFrom, "Back", tr("Back"), nullptr, &V::onViewFromBackActionTriggered);
    add(viewFrom, "Left", tr("Left"), nullptr, &V::onViewFromLeftActionTriggered);
    add(viewFrom, "Right", tr("Right"), nullptr, &V::onViewFromRightActionTriggered);
    viewFrom->addSeparator();
    QAction* fromBubbleView = add(viewFrom, "FromBubbleView", tr("Bubble View"), nullptr,
                                  &V::onViewFromBubbleViewActionTriggered);
    menu->addSeparator();
    QAction* merge = add(menu, "MergeGroups", tr("Merge Groups"), ":/Icons/828282/Merge.png",
                         &V::onMergeGroupsActionTriggered);
    QAction* split = add(menu, "SplitGroup", tr("Split Group..."), ":/Icons/828282/Split.png",
                         &V::onSplitGroupActionTriggered);
    QAction* explode = add(menu, "ExplodeGroup", tr("Explode Group"), ":/Icons/828282/Explode.png",
                           &V::onExplodeGroupActionTriggered);
    menu->addSeparator();
    QAction* residuals = add(menu, "GroupResiduals", tr("Group residuals..."),
                             ":/Icons/828282/Chart.png", &V::onGroupResidualsActionTriggered);
    menu->addSeparator();
    QAction* rename =
        add(menu, "Rename", tr("Rename"), ":/Icons/828282/Edit.png", &V::onRenameActionTriggered);
    QAction* remove =
        add(menu, "Remove", tr("Remove"), ":/Icons/828282/Remove.png", &V::onRemoveActionTriggered);
    menu->addSeparator();
    // These two connect straight to QTreeView and work on the whole tree, so they stay enabled
    // even with no current item.
    QAction* expand = menu->addAction(tr("Expand all"), this, &QTreeView::expandAll);
    expand->setObjectName(QStringLiteral("ExpandAll"));
    QAction* collapse = menu->addAction(tr("Collapse all"), this, &QTreeView::collapseAll);
    collapse->setObjectName(QStringLiteral("CollapseAll"));

    StandardSceneGroupsTreeModel* m = sceneModel();
    SceneTreeDisplay* display = m ? m->display() : nullptr;
    const QModelIndex current = currentIndex();
    const bool valid = current.isValid() && m;
    TolvOmbrin::ScansGroup* group = currentGroup();
    TolvOmbrin::Scan* scan = currentScan();

    // Bubble view and uniform colouring read as ticked when every scan concerned shows it.
    const auto all = [&](bool (SceneTreeDisplay::*test)(TolvOmbrin::Scan*) const) {
        // Without a display or a scene nothing can be shown, so both ticks read as off.
        if (!display || !display->hasScene()) return false;
        std::vector<TolvOmbrin::Scan*> scans;
        if (group)
            for (const auto& s : group->scans) scans.push_back(s.get());
        else if (scan)
            scans.push_back(scan);
        else
            return false;
        // A scan without a render object counts as not showing the property, and the display is
        // asked about it only after hasScanObject() succeeds. One such scan in a group is enough
        // to clear the tick. For an empty group all_of gives true.
        return std::all_of(scans.begin(), scans.end(), [&](TolvOmbrin::Scan* s) {
            return display->hasScanObject(s) && (display->*test)(s);
        });
    };
    struct Toggle {
        QAction* action;
        bool checked;
    };
    // The visibility tick comes from the check box in column 0, whichever column is current. A
    // partly checked group is not equal to Qt::Checked, so it reads as unticked and choosing the
    // entry passes true to the slot.
    const Toggle toggles[] = {
        {visible, valid && current.sibling(current.row(), 0).data(Qt::CheckStateRole).toInt() ==
                               Qt::Checked},
        {bubbleView, valid && all(&SceneTreeDisplay::isBubbleViewShown)},
        {uniform, valid && all(&SceneTreeDisplay::isUniformlyColoured)},
    };
    for (const Toggle& t : toggles) {
        // The slots are already connected, so setChecked(true) without blocking would run them
        // while the menu is being built, and could start conversions or change the view before the
        // user chose anything. The earlier blocking state is put back afterwards.
        const bool blocked = t.action->blockSignals(true);
        t.action->setCheckable(true);
        t.action->setEnabled(valid);
        t.action->setChecked(t.checked);
        t.action->blockSignals(blocked);
    }

    bool anyConverted = false;
    if (group)
        for (const auto& s : group->scans) anyConverted = anyConverted || isConverted(s.get());
    // Split, explode and residuals need a current group with at least two scans; a group of one
    // leaves all three disabled.
    const bool groupOfTwo = group && group->scans.size() >= 2;
    bool mergeable = false;
    if (m) {
        int groups = 0;
        bool onlyGroups = true;
        for (const QModelIndex& index : selectedIndexes()) {
            // Each selected row appears once per column, so only column 0 is counted. Otherwise a
            // single group with two selected cells would count as two groups.
            if (index.column() != 0) continue;
            ++groups;
            onlyGroups = onlyGroups && m->itemKind(index) == GroupsTreeModel::GROUP;
        }
        // Two selected groups give groups = 2 and onlyGroups = true, so merging is enabled. Two
        // groups and one scan give groups = 3 but onlyGroups = false, so it is not.
        mergeable = groups >= 2 && onlyGroups;
    }

    locate->setEnabled(isConverted(scan));
    // Unlike locating and importing, which need a converted current scan, recalculating is also
    // offered for a group as soon as one of its scans is converted.
    recalculate->setEnabled(isConverted(scan) || (group && anyConverted));
    import->setEnabled(isConverted(scan));
    ensure->setEnabled(valid);
    viewFrom->setEnabled(valid);
    fromBubbleView->setEnabled(scan != nullptr);
    merge->setEnabled(mergeable);
    split->setEnabled(groupOfTwo);
    explode->setEnabled(groupOfTwo);
    residuals->setEnabled(groupOfTwo && bool(m_residualsOpener));
    rename->setEnabled(group != nullptr);
    remove->setEnabled(valid);
    return menu;
}

void StandardSceneGroupsTreeView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createContextMenu();
    // exec() runs its own event loop and returns once the menu has closed. The chosen action's
    // slot has run by then, so the menu and its actions can be deleted right after.
    menu->exec(event->globalPos());
    delete menu;
}

// ---- Display toggles -----------------------------------------------------------------------

void StandardSceneGroupsTreeView::onVisibleActionToggled(bool checked) {
    StandardSceneGroupsTreeModel* m = sceneModel();
    if (!m) return;
    std::vector<TolvOmbrin::Scan*> unconverted;
    for (TolvOmbrin::Scan* scan : selectedScans())
        if (!isConverted(scan)) unconverted.push_back(scan);
    // Scans that need conversion are passed to the converter together, before any check state is
    // set, rather than one by one from inside the loop below.
    if (!unconverted.empty()) ConversionDriver::convertScans(unconverted, false);

    // The indexes are fetched only after the conversion, because a QModelIndex must not be kept
    // across changes of the model.
    const QModelIndexList indexes = selectedIndexes();
    BlockableScene* scene = m->display() ? m->display()->blockableScene() : nullptr;
    if (scene) ++scene->updateBlockingCount();
    // The blocker and the progress live until the method returns and so span the whole loop. Being
    // destroyed in reverse order, the progress goes before the blocker. The scene passed here is
    // null when there is no display.
    SceneUpdateBlocker blocker(scene);
    ScopedProgress progress(tr("Updating rendering..."), false, false);
    if (ProgressBar* bar = progress.window())
        bar->resetTicks(uint(indexes.size()), tr("Updating rendering..."));
    const QVariant value = int(checked ? Qt::Checked : Qt::Unchecked);
    // One value per scan: a scan selected with its group, or once per column, is set once.
    std::unordered_set<const void*> done;
    for (const QModelIndex& index : indexes) {
        // The check box is in column 0, so the index is moved there first. This also gives the
        // same key in the done set for every cell of a row.
        const QModelIndex row = index.sibling(index.row(), 0);
        if (m->itemKind(index) == GroupsTreeModel::GROUP) {
            // A group's children are set one by one instead of setting the group row, so that each
            // goes through the done set. If scan A is selected along with its group, whichever of
            // the two comes first sets A and the other skips it.
            for (int i = 0; i < m->rowCount(row); ++i) {
                const QModelIndex child = m->index(i, 0, row);
                if (done.insert(child.internalPointer()).second)
                    m->setData(child, value, Qt::CheckStateRole);
            }
        } else if (isConverted(GroupsTreeModel::scanAt(index)) &&
                   done.insert(row.internalPointer()).second) {
            // Reached only by scans that are converted by now; one that still needs conversion
            // after the call above keeps its check state.
            m->setData(row, value, Qt::CheckStateRole);
        }
    }
}

void StandardSceneGroupsTreeView::onBubbleViewVisibleActionToggled(bool checked) {
    StandardSceneGroupsTreeModel* m = sceneModel();
    if (!m || !m->display()) return;
    // Scans without a render object are passed over: the setting is applied only to objects that
    // exist, and none is created for it.
    for (TolvOmbrin::Scan* scan : toggleTargets())
        if (m->display()->hasScanObject(scan)) m->display()->setBubbleViewShown(scan, checked);
}

void StandardSceneGroupsTreeView::onUniformColoringActionToggled(bool checked) {
    StandardSceneGroupsTreeModel* m = sceneModel();
    if (!m || !m->display()) return;
    for (TolvOmbrin::Scan* scan : toggleTargets())
        if (m->display()->hasScanObject(scan))
            m->display()->setColourMode(
                scan, checked ? SceneTreeDisplay::Uniform : SceneTreeDisplay::Default);
    // The scanner icons show the colouring.
    const int groups = m->rowCount();
    // dataChanged may only span rows under one parent, so the groups get one signal and each
    // group's scans get their own. With two groups of 3 and 0 scans, this sends groups 0 to 1,
    // then scans 0 to 2 of the first, and nothing for the second. The size checks avoid asking for
    // row -1.
    if (groups > 0) emit m->dataChanged(m->index(0, 1), m->index(groups - 1, 1));
    for (int g = 0; g < groups; ++g) {
        const QModelIndex parent = m->index(g, 0);
        const int scans = m->rowCount(parent);
        if (scans > 0)
            emit m->dataChanged(m->index(0, 1, parent), m->index(scans - 1, 1, parent),
                                {Qt::DecorationRole});
    }
}

// ---- Files and bubble views ----------------------------------------------------------------

void StandardSceneGroupsTreeView::onLocateFileActionTriggered() {
    if (TolvOmbrin::Scan* scan = currentScan()) BubbleViewActions::locateFile(scan);
}

void StandardSceneGroupsTreeView::onRecalculateBubbleViewActionTriggered() {
    StandardSceneGroupsTreeModel* m = sceneModel();
    // Works on the whole selection, not just the current item, and passes a null display when
    // there is no scene model.
    BubbleViewActions::recalculate(selectedScans(), m ? m->display() : nullptr);
}

void StandardSceneGroupsTreeView::onImportBubbleViewActionTriggered() {
    StandardSceneGroupsTreeModel* m = sceneModel();
    if (TolvOmbrin::Scan* scan = currentScan())
        BubbleViewActions::importBubbleView(scan, this, m ? m->display() : nullptr);
}

// ---- Camera --------------------------------------------------------------------------------

void StandardSceneGroupsTreeView::viewSelectionFrom(const Eigen::Vector3d& direction) {
    // The direction points from the scene towards the side viewed from: top is +Z, front is -Y and
    // right is +X. It is passed on as given, without being normalised.
    StandardSceneGroupsTreeModel* m = sceneModel();
    if (m && m->display()) m->display()->viewFrom(selectedScans(), direction);
}

void StandardSceneGroupsTreeView::onEnsureVisibleActionTriggered() {
    // An oblique view from the left, front and above at once, in the terms of the slots below. The
    // vector's length is about 1.73, not 1.
    viewSelectionFrom(Eigen::Vector3d(-1, -1, 1));
}
void StandardSceneGroupsTreeView::onViewFromTopActionTriggered() {
    viewSelectionFrom(Eigen::Vector3d(0, 0, 1));
}
void StandardSceneGroupsTreeView::onViewFromBottomActionTriggered() {
    viewSelectionFrom(Eigen::Vector3d(0, 0, -1));
}
void StandardSceneGroupsTreeView::onViewFromFrontActionTriggered() {
    viewSelectionFrom(Eigen::Vector3d(0, -1, 0));
}
void StandardSceneGroupsTreeView::onViewFromBackActionTriggered() {
    viewSelectionFrom(Eigen::Vector3d(0, 1, 0));
}
void StandardSceneGroupsTreeView::onViewFromLeftActionTriggered() {
    viewSelectionFrom(Eigen::Vector3d(-1, 0, 0));
}
void StandardSceneGroupsTreeView::onViewFromRightActionTriggered() {
    viewSelectionFrom(Eigen::Vector3d(1, 0, 0));
}

void StandardSceneGroupsTreeView::onViewFromBubbleViewActionTriggered() {
    StandardSceneGroupsTreeModel* m = sceneModel();
    if (!m || !m->display()) return;
    std::vector<TolvOmbrin::Scan*> scans;
    // Only the current scan is used, even with several selected. The zero vector is no direction,
    // which sets this request apart from the side views.
    if (TolvOmbrin::Scan* scan = currentScan()) scans.push_back(scan);
    m->display()->viewFrom(scans, Eigen::Vector3d::Zero());
}

// ---- Group structure -----------------------------------------------------------------------

void StandardSceneGroupsTreeView::onMergeGroupsActionTriggered() {
    std::vector<int> rows;
    // Only top-level rows are groups, and column 0 alone gives each row once. The rows follow the
    // order of the selection, which Qt does not sort, so groups 0 and 2 may arrive as 2, 0.
    for (const QModelIndex& index : selectedIndexes())
        if (index.column() == 0 && !index.parent().isValid()) rows.push_back(index.row());
    GroupStructureActions::mergeGroups(rows);
}

void StandardSceneGroupsTreeView::onSplitGroupActionTriggered() {
    TolvOmbrin::ScansGroup* group = currentGroup();
    auto* dialog = new SplitGroupDialog(Application::instance()->mainWidget());
    QComboBox* combo = dialog->groupComboBox();
    int row = -1;
    // The combo box items carry their group's address, so the current group is found by identity
    // and not by its name. The loop stops at the first match; with no match row stays -1, which
    // leaves the combo box without a selection.
    for (int i = 0; i < combo->count() && row < 0; ++i)
        if (GroupsTreeModel::addressOf(combo->itemData(i, Qt::UserRole)) == group) row = i;
    combo->setCurrentIndex(row);
    // show() returns at once and the dialog outlives this method, so it deletes itself on closing.
    // Its parent is the main widget, not the menu, which is deleted as soon as it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void StandardSceneGroupsTreeView::onExplodeGroupActionTriggered() {
    const QModelIndex current = currentIndex();
    // currentGroup() is non-null only for a group row, so current.row() is then the group's
    // position at the top level of the tree. For a scan it would be the position within its group.
    if (currentGroup()) GroupStructureActions::explodeGroup(current.row());
}

void StandardSceneGroupsTreeView::onGroupResidualsActionTriggered() {
    // Does nothing without a current group or while no opener has been set; the menu entry is
    // disabled in those cases too.
    if (TolvOmbrin::ScansGroup* group = currentGroup())
        if (m_residualsOpener) m_residualsOpener(group);
}

void StandardSceneGroupsTreeView::onRemoveActionTriggered() {
    // A selected group is passed as its scans, not as a group, and a scan selected along with its
    // group is passed once.
    GroupStructureActions::removeScans(selectedScans());
}

void StandardSceneGroupsTreeView::onRenameActionTriggered() {
    // The name is in column 0, whichever cell of the row is current.
    const QModelIndex current = currentIndex();
    // Opens the view's inline editor, which hands the new text to the model through setData().
    edit(current.sibling(current.row(), 0));
}
