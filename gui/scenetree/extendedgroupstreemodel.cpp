/*
 * Backs the base model's flags() with two lookups: an item's address is searched in the disabled
 * list of its kind.
 */
#include "gui/scenetree/extendedgroupstreemodel.h"

#include "tolvmvs/src/tolvombrin/scan/scan.h"

ExtendedGroupsTreeModel::ExtendedGroupsTreeModel(QObject* parent) : GroupsTreeModel(parent) {}

bool ExtendedGroupsTreeModel::isItemEnabled(const QModelIndex& index) const {
    const void* address = index.internalPointer();
    switch (itemKind(index)) {
        case GROUP:
            return !disabledGroups.contains(address);
        case SCAN: {
            const auto* scan = static_cast<const TolvOmbrin::Scan*>(address);
            // Checked first, so one listed group disables its scans without listing them.
            if (disabledGroups.contains(static_cast<const void*>(scan->owner))) return false;
            return !disabledScans.contains(address);
        }
    }
    return false;
}
