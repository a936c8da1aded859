#pragma once

#include "app/workspace/registrationrole.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <array>

class WorkspaceDocument;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// What a pairwise registration tool knows of one role: the scan its host window shows there
// (not owned: the document's) and the cloud the window loaded for it (shared).
struct RoleScan {
    TolvOmbrin::Scan* scan = nullptr;
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud;
};

// Both roles, indexed by RegistrationRole.
using RoleScans = std::array<RoleScan, 2>;
// The scans of the two roles, FIXED first: what the merge summary's signals carry.
using RegistrationScans = std::array<TolvOmbrin::Scan*, 2>;

// The owner group of a role's scan, or null.
TolvOmbrin::ScansGroup* roleGroup(const RoleScans& roles, RegistrationRole role);

// The common condition of the tools' action buttons: both roles hold a scan with an owner
// group, and the two groups differ.
bool rolesJoinTwoGroups(const RoleScans& roles);

// Each role's group's index in the document's group list, -1 when the role has no scan or
// its scan is no longer in the project.
std::array<int, 2> findGroupIndices(const WorkspaceDocument& document, const RoleScans& roles);

Q_DECLARE_METATYPE(RegistrationScans)
