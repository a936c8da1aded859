#pragma once

#include "app/workspace/operation.h"
#include "gui/alignment/rolescan.h"

#include <Eigen/Core>

#include <QString>

#include <memory>

// Which constraint points follow a transformed group: those of the moving role only (the
// group was aligned onto another one, whose points stay), or those of both roles (the group
// itself was turned, so every point placed on its scans turns with it).
enum class FollowingPoints { MovingRole, BothRoles };

// Records a transform of one group as one undo macro named `macroText` on the
// Application's undo stack: the transform applied to the group at `groupIndex`, every
// constraint point of the chosen roles that lies on a scan of that group (with a finite
// position) moved with it, in constraint order, and the history entry appended at the end
// of the history; then the project is autosaved. A group index that is not in the project
// records nothing and returns false. GUI thread only.
bool recordGroupTransform(const QString& macroText, int groupIndex,
                          const Eigen::Matrix4d& transform, std::shared_ptr<Operation> entry,
                          FollowingPoints following);

// The alignment of the moving role's group onto the fixed role's group by `transform`, with
// both roles' scans and their transforms from before it.
std::shared_ptr<AlignmentOperation> makeAlignmentOperation(const RoleScans& roles,
                                                           const Eigen::Matrix4d& transform);
