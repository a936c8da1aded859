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
    std::array<int, 2> indices{-1, -1};
    for (int r = 0; r < 2; ++r) {
        TolvOmbrin::ScansGroup* group = roleGroup(roles, RegistrationRole(r));
        for (int g = 0; g < document.groupCount() && group; ++g)
            if (document.groups()[size_t(g)].get() == group) {
                indices[size_t(r)] = g;
                break;
            }
    }
    return indices;
}
