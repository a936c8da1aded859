/*
 * Removes a scan group by index and inserts it there again on undo.
 */
#include "app/commands/removegroupcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

// The group is taken before the removal, while the index still leads to it.
RemoveGroupCommand::RemoveGroupCommand(int index_)
    : index(index_), group(CommandContext::document().group(index_)) {
    setText(CommandContext::tr("Removed %1").arg(QString::fromStdString(group->name)));
}

RemoveGroupCommand::~RemoveGroupCommand() = default;

void RemoveGroupCommand::redo() {
    CommandContext::document().removeGroup(index);
}

void RemoveGroupCommand::undo() {
    CommandContext::document().insertGroup(index, group);
}
