/*
 * Removes a constraint by index and puts it back at the same index on undo.
 */
#include "app/commands/removeconstraintcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

// The constraint is fetched here, before redo removes it: afterwards the index would no longer
// lead to it.
RemoveConstraintCommand::RemoveConstraintCommand(int index_, QUndoCommand* parent)
    : QUndoCommand(parent),
      index(index_),
      constraint(CommandContext::document().constraint(index_)) {
    setText(CommandContext::tr("Removed Constraint #%1").arg(index));
}

RemoveConstraintCommand::~RemoveConstraintCommand() = default;

void RemoveConstraintCommand::redo() {
    CommandContext::document().removeConstraint(index);
}

void RemoveConstraintCommand::undo() {
    CommandContext::document().insertConstraint(index, constraint);
}
