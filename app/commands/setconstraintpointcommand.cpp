/*
 * Changes the scan and the position of one constraint point together, so that one undo restores
 * both. The constructor records the point's present state, and redo and undo write the new or the
 * old pair through the document.
 */
#include "app/commands/setconstraintpointcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

SetConstraintPointCommand::SetConstraintPointCommand(int index_, RegistrationRole role_,
                                                     TolvOmbrin::Scan* scan,
                                                     const Eigen::Vector3d& position)
    : index(index_), role(role_), newScan(scan), newPosition(position) {
    // The old values are copied, since the point itself is overwritten by redo.
    const Constraint::Point& point = CommandContext::document().constraint(index)->point(role);
    oldScan = point.scan;
    oldPosition = point.position;
    setText((role == RegistrationRole::FIXED
                 ? CommandContext::tr("Changed Constraint #%1 [fixed point]")
                 : CommandContext::tr("Changed Constraint #%1 [moving point]"))
                .arg(index));
}

SetConstraintPointCommand::~SetConstraintPointCommand() = default;

void SetConstraintPointCommand::redo() {
    WorkspaceDocument& doc = CommandContext::document();
    // The position is written after the scan, here and in undo, so it has the last word on the
    // point.
    doc.setConstraintPointScan(index, role, newScan);
    doc.setConstraintPointPosition(index, role, newPosition);
}

void SetConstraintPointCommand::undo() {
    WorkspaceDocument& doc = CommandContext::document();
    doc.setConstraintPointScan(index, role, oldScan);
    doc.setConstraintPointPosition(index, role, oldPosition);
}
