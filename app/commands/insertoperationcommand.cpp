/*
 * Inserts an operation at an index and removes it by that index on undo. The shared pointer is
 * copied on insertion, not given away, so redo can repeat.
 */
#include "app/commands/insertoperationcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

InsertOperationCommand::InsertOperationCommand(int index_, std::shared_ptr<Operation> operation_)
    : index(index_), operation(std::move(operation_)) {
    setText(CommandContext::tr("Inserted Operation #%1").arg(index));
}

InsertOperationCommand::~InsertOperationCommand() = default;

void InsertOperationCommand::redo() {
    CommandContext::document().insertOperation(index, operation);
}

void InsertOperationCommand::undo() {
    CommandContext::document().removeOperation(index);
}
