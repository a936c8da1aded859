#include "gui/alignment/rolescan.h"

#include "app/workspace/workspacedocument.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

TolvOmbrin::ScansGroup* roleGroup(const RoleScans& roles, RegistrationRole role) {
    const RoleScan& r = roles[size_t(checkedRoleIndex(role))];
    return r.scan ? r.scan->owner : nullptr;
}

bool rolesJoinTwoGroups(const RoleScans& roles) {
    TolvOmbrin::ScansGroup* fixed = roleGroup(roles, RegistrationRole::FIXED);
    TolvOmbrin::ScansGroup* moving = roleGroup(roles, RegistrationRole::MOVING);
    return fixed && moving && fixed != moving;
}

std::array<int, 2> findGroupIndices(const WorkspaceDocument& document, const RoleScans& roles) {
    // Looked up by address, never through the scan: a window that stays open while other
    // tools remove scans may still hold a scan that is gone.
    std::array<int, 2> indices{-1, -1};
    for (size_t r = 0; r < 2; ++r)
        if (roles[r].scan) document.findScan(roles[r].scan, &indices[r], nullptr);
    return indices;
}
