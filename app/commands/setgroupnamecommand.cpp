/*
 * Renames a scan group and gives it back its earlier name on undo.
 */
#include "app/commands/setgroupnamecommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

SetGroupNameCommand::SetGroupNameCommand(int groupIndex_, const QString& name)
    : groupIndex(groupIndex_),
      oldName(QString::fromStdString(CommandContext::document().group(groupIndex_)->name)),
      newName(name) {
    // The step's text shows the old name, which the group still bears until redo runs, and keeps
    // it afterwards.
    setText(CommandContext::tr("Changed %1 name").arg(oldName));
}

SetGroupNameCommand::~SetGroupNameCommand() = default;

void SetGroupNameCommand::redo() {
    CommandContext::document().setGroupName(groupIndex, newName);
}

void SetGroupNameCommand::undo() {
    CommandContext::document().setGroupName(groupIndex, oldName);
}
