/*
 * Moves one point of a constraint and leaves its scan setting to SetConstraintPointCommand. Undo
 * writes back the position read at construction.
 */
#include "app/commands/setconstraintpointpositioncommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

// The constraint must exist at this index already, and the command must be built before the point
// moves, or the old position is lost.
SetConstraintPointPositionCommand::SetConstraintPointPositionCommand(
    int index_, RegistrationRole role_, const Eigen::Vector3d& position)
    : index(index_),
      role(role_),
      oldPosition(CommandContext::document().constraint(index_)->point(role_).position),
      newPosition(position) {
    // Each role has a whole text of its own, so translators see full phrases.
    setText((role == RegistrationRole::FIXED
                 ? CommandContext::tr("Changed Constraint #%1 position [fixed point]")
                 : CommandContext::tr("Changed Constraint #%1 position [moving point]"))
                .arg(index));
}

SetConstraintPointPositionCommand::~SetConstraintPointPositionCommand() = default;

void SetConstraintPointPositionCommand::redo() {
    CommandContext::document().setConstraintPointPosition(index, role, newPosition);
}

void SetConstraintPointPositionCommand::undo() {
    CommandContext::document().setConstraintPointPosition(index, role, oldPosition);
}
