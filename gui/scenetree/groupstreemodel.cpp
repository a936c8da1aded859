/*
 * Presents the document's groups and scans through Qt's item model interface, with the raw address
 * of the group or scan inside each index. An address alone does not tell its type, so itemKinds
 * decides every cast: it is filled before an insertion ends and cleared only after a removal has
 * ended. Document signals come in pairs, the first opening a row change and the second closing it.
 * The data, check and flag methods answer the common roles themselves and leave decorations, check
 * states and enabling to virtual hooks.
 */
#include "gui/scenetree/groupstreemodel.h"

#include "app/application/application.h"
#include "app/commands/setgroupnamecommand.h"
#include "app/conversion/conversiondriver.h"
#include "app/workspace/workspacedocument.h"
#include "gui/scenetree/treeicons.h"

#include <QFileInfo>
#include <QUndoStack>

#include <stdexcept>

namespace {

// Fetched anew on each use instead of being stored. The Application and its document must exist
// before a model is built, since the constructor already reads them.
WorkspaceDocument& document() {
    return *Application::instance()->workspaceDocument();
}

bool isConverted(const TolvOmbrin::Scan& scan) {
    return !ConversionDriver::needsConversion(scan);
}

}  // namespace

GroupsTreeModel::GroupsTreeModel(QObject* parent) : QAbstractItemModel(parent) {
    const auto& groups = document().groups();
    for (int i = 0; i < int(groups.size()); ++i) {
        // Groups already present take the same path as later ones, which fills itemKinds and
        // groupRows. onGroupInserted() closes the row insertion opened here.
        beginInsertRows(QModelIndex(), i, i);
        onGroupInserted(i, groups[size_t(i)].get());
    }
}

GroupsTreeModel::~GroupsTreeModel() = default;

// Call it once per model: a second call would connect every slot again, so each change would begin
// and end its rows twice. Groups added between construction and this call are not picked up.
void GroupsTreeModel::connectToDocument() {
    WorkspaceDocument* d = &document();
    using D = WorkspaceDocument;
    using M = GroupsTreeModel;
    connect(d, &D::groupAboutToBeInserted, this, &M::onGroupAboutToBeInserted);
    // Passing this as the context object makes Qt drop the lambda connections when the model is
    // destroyed.
    connect(d, &D::groupInserted, this,
            [this](int i, TolvOmbrin::ScansGroup* g) { onGroupInserted(i, g); });
    connect(d, &D::groupAboutToBeRemoved, this,
            [this](int i, TolvOmbrin::ScansGroup* g) { onGroupAboutToBeRemoved(i, g); });
    connect(d, &D::groupRemoved, this, &M::onGroupRemoved);
    connect(d, &D::groupNameChanged, this, &M::onGroupNameChanged);
    connect(d, &D::scanAboutToBeInserted, this, &M::onScanAboutToBeInserted);
    connect(d, &D::scanInserted, this,
            [this](int g, int s, TolvOmbrin::Scan* scan) { onScanInserted(g, s, scan); });
    connect(d, &D::scanAboutToBeRemoved, this,
            [this](int g, int s, TolvOmbrin::Scan* scan) { onScanAboutToBeRemoved(g, s, scan); });
    connect(d, &D::scanRemoved, this, &M::onScanRemoved);
    connect(d, &D::scanFilePathChanged, this, &M::onScanFilePathChanged);
    connect(d, &D::scanIndexChanged, this, &M::onScanIndexChanged);
}

// ---- Slots --------------------------------------------------------------------------------

void GroupsTreeModel::onGroupAboutToBeInserted(int index) {
    beginInsertRows(QModelIndex(), index, index);
}

void GroupsTreeModel::onGroupInserted(int index, const TolvOmbrin::ScansGroup* group) {
    // Appending moves no other group, so the map can be extended. With three rows known, a group
    // at 3 just adds an entry, while one at 1 shifts rows 1 and 2 and the map is given up.
    if (groupRowsValid && index == int(groupRows.size()))
        groupRows[group] = index;
    else
        groupRowsValid = false;
    // The kinds must be known before endInsertRows(), because views may ask about the new rows as
    // soon as it signals them. A group can arrive with scans in it, so these are entered too.
    itemKinds[group] = GROUP;
    for (const auto& scan : group->scans) itemKinds[scan.get()] = SCAN;
    endInsertRows();
}

void GroupsTreeModel::onGroupAboutToBeRemoved(int index, const TolvOmbrin::ScansGroup* group) {
    beginRemoveRows(QModelIndex(), index, index);
    // Removing the last group shifts nobody: of three rows, dropping row 2 erases one entry, while
    // dropping row 0 moves the other two.
    if (groupRowsValid && index == int(groupRows.size()) - 1)
        groupRows.erase(group);
    else
        groupRowsValid = false;
    // The addresses are gathered now because onGroupRemoved() receives only a row number. Their
    // kinds stay in itemKinds, as itemKind() would throw for an erased one.
    leavingItems.push_back(group);
    for (const auto& scan : group->scans) leavingItems.push_back(scan.get());
}

void GroupsTreeModel::onGroupRemoved(int) {
    // The rows must end first: endRemoveRows() notifies the views, and their questions can still
    // reach the kinds of the leaving items.
    endRemoveRows();
    forgetLeavingItems();
}

void GroupsTreeModel::forgetLeavingItems() {
    for (const void* item : leavingItems) itemKinds.erase(item);
    leavingItems.clear();
}

void GroupsTreeModel::onGroupNameChanged(int index, QString) {
    // The parameter hides the method index(), hence the explicit this.
    const QModelIndex cell = this->index(index, 0);
    emit dataChanged(cell, cell, {Qt::EditRole});
}

void GroupsTreeModel::onScanAboutToBeInserted(int groupIndex, int scanIndex) {
    // Scan rows hang under the group's column 0 cell. groupRows needs no update here or on
    // removal, as scans do not move groups.
    beginInsertRows(index(groupIndex, 0), scanIndex, scanIndex);
}

void GroupsTreeModel::onScanInserted(int, int, const TolvOmbrin::Scan* scan) {
    itemKinds[scan] = SCAN;
    endInsertRows();
}

void GroupsTreeModel::onScanAboutToBeRemoved(int groupIndex, int scanIndex,
                                             const TolvOmbrin::Scan* scan) {
    beginRemoveRows(index(groupIndex, 0), scanIndex, scanIndex);
    leavingItems.push_back(scan);
}

void GroupsTreeModel::onScanRemoved(int, int) {
    endRemoveRows();
    forgetLeavingItems();
}

void GroupsTreeModel::onScanFilePathChanged(int groupIndex, int scanIndex, QString) {
    // The path feeds both the label and the tool tip in column 0. Column 2 is announced as well,
    // so that views ask again whether the scan is converted.
    QModelIndex cell = scanCell(groupIndex, scanIndex, 0);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole, Qt::ToolTipRole});
    cell = scanCell(groupIndex, scanIndex, 2);
    emit dataChanged(cell, cell, {Qt::DecorationRole, Qt::ToolTipRole});
}

void GroupsTreeModel::onScanIndexChanged(int groupIndex, int scanIndex, int) {
    // The number appears only in the label, so the tool tip and the conversion column stay as they
    // are.
    const QModelIndex cell = scanCell(groupIndex, scanIndex, 0);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole});
}

QModelIndex GroupsTreeModel::scanCell(int groupIndex, int scanIndex, int column) const {
    return index(scanIndex, column, index(groupIndex, 0));
}

// ---- Structure -----------------------------------------------------------------------------

QModelIndex GroupsTreeModel::index(int row, int column, const QModelIndex& parent) const {
    // hasIndex() tests row and column against rowCount() and columnCount(), which keeps the
    // lookups below in range and rejects children of a scan.
    if (!hasIndex(row, column, parent)) return QModelIndex();
    const auto& groups = document().groups();
    if (!parent.isValid()) return createIndex(row, column, groups.at(size_t(row)).get());
    return createIndex(row, column, groups.at(size_t(parent.row()))->at(row).get());
}

QModelIndex GroupsTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || itemKind(child) != SCAN) return QModelIndex();
    const auto* scan = static_cast<const TolvOmbrin::Scan*>(child.internalPointer());
    const auto& groups = document().groups();
    // The owner is the group that holds the scan; its row is found without walking scans.
    const int row = groupRow(scan->owner);
    // The parent is given in column 0 whatever the child's column, matching the parent that
    // index() gets for scans.
    if (row >= 0) return createIndex(row, 0, groups[size_t(row)].get());
    // Reached when the owner is null or is no group of the document; the scan is then searched for
    // in every group.
    for (size_t r = 0; r < groups.size(); ++r)
        for (const auto& s : groups[r]->scans)
            if (s.get() == scan) return createIndex(int(r), 0, groups[r].get());
    return QModelIndex();
}

int GroupsTreeModel::groupRow(const TolvOmbrin::ScansGroup* group) const {
    const auto& groups = document().groups();
    if (!group) return -1;
    // Built on demand from const calls such as parent(), which is why the map and its flag are
    // mutable.
    if (!groupRowsValid) {
        groupRows.clear();
        for (size_t r = 0; r < groups.size(); ++r) groupRows[groups[r].get()] = int(r);
        groupRowsValid = true;
    }
    const auto found = groupRows.find(group);
    // A remembered row counts only if the document still has this group there. If a group has
    // entered at row 1 but onGroupInserted() has not run yet, the old row 1 is remembered as 1 but
    // sits at 2; the comparison fails and the walk below finds 2.
    if (found != groupRows.end() && size_t(found->second) < groups.size() &&
        groups[size_t(found->second)].get() == group)
        return found->second;
    // A group in the middle of its insertion or removal: the document has already changed.
    for (size_t r = 0; r < groups.size(); ++r)
        if (groups[r].get() == group) return int(r);
    return -1;
}

int GroupsTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return document().groupCount();
    // Only column 0 carries children, as Qt's views expect of a tree.
    if (parent.column() != 0 || itemKind(parent) == SCAN) return 0;
    return int(static_cast<const TolvOmbrin::ScansGroup*>(parent.internalPointer())->scans.size());
}

int GroupsTreeModel::columnCount(const QModelIndex&) const {
    return 3;
}

GroupsTreeModel::ItemKind GroupsTreeModel::itemKind(const QModelIndex& index) const {
    return itemKind(index.internalPointer());
}

GroupsTreeModel::ItemKind GroupsTreeModel::itemKind(const void* address) const {
    // at() throws for an unknown address, whereas a default entry would be 0 and pass for GROUP.
    return itemKinds.at(address);
}

// Other types are accepted if they convert to a number. An invalid QVariant, which an invalid
// index yields, does not convert and gives null.
void* GroupsTreeModel::addressOf(const QVariant& value) {
    if (value.userType() == QMetaType::ULongLong)
        return reinterpret_cast<void*>(uintptr_t(value.toULongLong()));
    bool ok = false;
    const qulonglong address = value.toULongLong(&ok);
    return ok ? reinterpret_cast<void*>(uintptr_t(address)) : nullptr;
}

// Reading Qt::UserRole instead of the internal pointer also works for an index of a proxy model
// that passes the role through. The kind is not checked, so the caller must know that the index is
// a group's; scanAt() likewise needs a scan's.
TolvOmbrin::ScansGroup* GroupsTreeModel::groupAt(const QModelIndex& index) {
    return static_cast<TolvOmbrin::ScansGroup*>(addressOf(index.data(Qt::UserRole)));
}

TolvOmbrin::Scan* GroupsTreeModel::scanAt(const QModelIndex& index) {
    return static_cast<TolvOmbrin::Scan*>(addressOf(index.data(Qt::UserRole)));
}

// Only the last suffix is cut: "hall.v2.kcl" with number 7 becomes "hall.v2 (Scan #7)".
QString GroupsTreeModel::scanLabel(const TolvOmbrin::Scan& scan) {
    return tr("%1 (Scan #%2)")
        .arg(QFileInfo(QString::fromStdString(scan.filePath)).completeBaseName())
        .arg(scan.getIndex());
}

// ---- Data ----------------------------------------------------------------------------------

QVariant GroupsTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return QVariant();
    const int column = index.column();
    if (itemKind(index) == GROUP) {
        const auto* group = static_cast<const TolvOmbrin::ScansGroup*>(index.internalPointer());
        switch (role) {
            case Qt::DisplayRole:
                if (column != 0) return QVariant();
                return QStringLiteral("%1 [%2]").arg(QString::fromStdString(group->name),
                                                     group->scans.size() == 1
                                                         ? tr("1 Scan")
                                                         : tr("%1 Scans").arg(group->scans.size()));
            // The bare name, without the scan count that the display text adds, so that an editor
            // does not write "[3 Scans]" into the name.
            case Qt::EditRole:
                return column == 0 ? QVariant(QString::fromStdString(group->name)) : QVariant();
            case Qt::DecorationRole:
                return groupDecoration(group, column);
            case Qt::ToolTipRole: {
                if (column != 2) return QVariant();
                int converted = 0;
                // Recounted on every request, so no count has to be kept in step with the scans.
                for (const auto& scan : group->scans) converted += isConverted(*scan) ? 1 : 0;
                return tr("Converted %1 out of %2 Scan(s)").arg(converted).arg(group->scans.size());
            }
            case Qt::CheckStateRole:
                return groupCheckState(group, column);
            case Qt::UserRole:
                return QVariant::fromValue(qulonglong(uintptr_t(group)));
            default:
                return QVariant();
        }
    }
    const auto* scan = static_cast<const TolvOmbrin::Scan*>(index.internalPointer());
    switch (role) {
        // The edit text equals the label although scans cannot be renamed here: flags() does not
        // make them editable and setData() refuses the role.
        case Qt::DisplayRole:
        case Qt::EditRole:
            return column == 0 ? QVariant(scanLabel(*scan)) : QVariant();
        case Qt::DecorationRole:
            return scanDecoration(scan, column);
        case Qt::ToolTipRole:
            if (column == 0) return QString::fromStdString(scan->filePath);
            if (column == 2) return isConverted(*scan) ? tr("Converted") : tr("Not converted");
            return QVariant();
        case Qt::CheckStateRole:
            return scanCheckState(scan, column);
        case Qt::UserRole:
            return QVariant::fromValue(qulonglong(uintptr_t(scan)));
        default:
            return QVariant();
    }
}

bool GroupsTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) return false;
    const int column = index.column();
    if (itemKind(index) == GROUP) {
        const auto* group = static_cast<const TolvOmbrin::ScansGroup*>(index.internalPointer());
        switch (role) {
            case Qt::DecorationRole:
                return setGroupDecoration(group, column, value);
            case Qt::EditRole:
                // push() takes ownership of the command and runs it at once. No dataChanged is
                // emitted here; that is left to onGroupNameChanged() when the document reports the
                // new name.
                Application::instance()->undoStack()->push(
                    new SetGroupNameCommand(index.row(), value.toString()));
                return true;
            case Qt::CheckStateRole:
                return setGroupCheckState(group, column, value);
            default:
                return false;
        }
    }
    const auto* scan = static_cast<const TolvOmbrin::Scan*>(index.internalPointer());
    switch (role) {
        case Qt::DecorationRole:
            return setScanDecoration(scan, column, value);
        case Qt::CheckStateRole:
            return setScanCheckState(scan, column, value);
        default:
            return false;
    }
}

// Replaces Qt's default, which would number the sections.
QVariant GroupsTreeModel::headerData(int, Qt::Orientation, int) const {
    return QVariant();
}

Qt::ItemFlags GroupsTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Enabled is not assumed: it is added below only when the hook agrees.
    Qt::ItemFlags result = Qt::ItemIsSelectable;
    if (itemKind(index) == GROUP) {
        if (index.column() == 0) result |= Qt::ItemIsEditable;
    } else {
        // Tells views not to look for children, in line with rowCount() returning 0 for scans.
        result |= Qt::ItemNeverHasChildren;
    }
    if (isItemCheckable(index)) result |= Qt::ItemIsUserCheckable;
    if (isItemEnabled(index)) result |= Qt::ItemIsEnabled;
    return result;
}

// ---- Defaults of the subclass hooks ----------------------------------------------------------

QVariant GroupsTreeModel::scanDecoration(const TolvOmbrin::Scan* scan, int column) const {
    if (column != 2) return QVariant();
    return TreeIcons::scanConversionRing(isConverted(*scan));
}

// An empty group passes 0 of 0 to the ring.
QVariant GroupsTreeModel::groupDecoration(const TolvOmbrin::ScansGroup* group, int column) const {
    if (column != 2) return QVariant();
    int converted = 0;
    for (const auto& scan : group->scans) converted += isConverted(*scan) ? 1 : 0;
    return TreeIcons::groupConversionRing(converted, int(group->scans.size()));
}

// False reports that nothing was changed; the other setter defaults answer the same way.
bool GroupsTreeModel::setScanDecoration(const TolvOmbrin::Scan*, int, const QVariant&) {
    return false;
}

bool GroupsTreeModel::setGroupDecoration(const TolvOmbrin::ScansGroup*, int, const QVariant&) {
    return false;
}

// An invalid value makes views draw no check box at all, unlike Qt::Unchecked, which draws an
// empty one.
QVariant GroupsTreeModel::scanCheckState(const TolvOmbrin::Scan*, int) const {
    return QVariant();
}

QVariant GroupsTreeModel::groupCheckState(const TolvOmbrin::ScansGroup*, int) const {
    return QVariant();
}

bool GroupsTreeModel::setScanCheckState(const TolvOmbrin::Scan*, int, const QVariant&) {
    return false;
}

bool GroupsTreeModel::setGroupCheckState(const TolvOmbrin::ScansGroup*, int, const QVariant&) {
    return false;
}

bool GroupsTreeModel::isItemEnabled(const QModelIndex&) const {
    return true;
}

// A subclass with check boxes must override this along with the check state hooks, or flags()
// leaves out the bit that lets users toggle them.
bool GroupsTreeModel::isItemCheckable(const QModelIndex&) const {
    return false;
}
