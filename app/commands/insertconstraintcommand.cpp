/*
 * Puts a constraint into the document at a set index and takes it out by that same index on undo.
 * The command keeps its share of the constraint, so a later redo inserts the same object.
 */
#include "app/commands/insertconstraintcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

InsertConstraintCommand::InsertConstraintCommand(int index_,
                                                 std::shared_ptr<Constraint> constraint_)
    : index(index_), constraint(std::move(constraint_)) {
    setText(CommandContext::tr("Inserted Constraint #%1").arg(index));
}

InsertConstraintCommand::~InsertConstraintCommand() = default;

void InsertConstraintCommand::redo() {
    CommandContext::document().insertConstraint(index, constraint);
}

void InsertConstraintCommand::undo() {
    CommandContext::document().removeConstraint(index);
}
