/*
 * Writes the move of a whole group into the project as a single undo step and builds the history
 * entry that describes an alignment. The entry copies the scans' transforms, so callers build it
 * before they ask for the move to be recorded. Recording then pushes the group transform, the
 * point moves and the entry, in that order. The checks come before the macro opens, so a refused
 * call leaves the undo stack untouched.
 */
#include "gui/alignment/grouptransformrecord.h"

#include "app/application/application.h"
#include "app/commands/applytransformtogroupcommand.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/setconstraintpointpositioncommand.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QUndoStack>

bool recordGroupTransform(const QString& macroText, int groupIndex,
                          const Eigen::Matrix4d& transform, std::shared_ptr<Operation> entry,
                          FollowingPoints following) {
    Application* app = Application::instance();
    WorkspaceDocument* document = app ? app->workspaceDocument() : nullptr;
    QUndoStack* stack = app ? app->undoStack() : nullptr;
    if (!document || !stack) return false;
    if (groupIndex < 0 || groupIndex >= document->groupCount()) {
        TOLV_LOG(1, "No transform recorded: the group is no longer in the project.");
        return false;
    }
    const TolvOmbrin::ScansGroup* group = document->groups()[size_t(groupIndex)].get();

    stack->beginMacro(macroText);
    // push() runs a command at once, so the group is already in its new place when the points
    // below are moved.
    stack->push(new ApplyTransformToGroupCommand(groupIndex, transform));
    for (int k = 0; k < document->constraintCount(); ++k) {
        for (const RegistrationRole role : {RegistrationRole::FIXED, RegistrationRole::MOVING}) {
            if (role == RegistrationRole::FIXED && following == FollowingPoints::MovingRole)
                continue;
            const Constraint::Point& point = document->constraint(k)->point(role);
            if (!point.scan || point.scan->owner != group || !point.position.allFinite()) continue;
            // Rotation part times position, plus translation: without rotation, a translation of
            // (1, 0, 0) takes (2, 3, 4) to (3, 3, 4).
            const Eigen::Vector3d moved =
                transform.topLeftCorner<3, 3>() * point.position + transform.block<3, 1>(0, 3);
            stack->push(new SetConstraintPointPositionCommand(k, role, moved));
        }
    }
    stack->push(new InsertOperationCommand(document->operationCount(), std::move(entry)));
    stack->endMacro();
    // Saving waits for endMacro(), so it sees the transform, the points and the entry together.
    document->autosave();
    return true;
}

std::shared_ptr<AlignmentOperation> makeAlignmentOperation(const RoleScans& roles,
                                                           const Eigen::Matrix4d& transform) {
    auto operation = std::make_shared<AlignmentOperation>();
    operation->transform = transform;
    for (size_t r = 0; r < 2; ++r) {
        operation->snapshots[r].scan = roles[r].scan;
        if (roles[r].scan) operation->snapshots[r].transform = roles[r].scan->transform;
    }
    return operation;
}
