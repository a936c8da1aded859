/*
 * Inserts a scan group at an index and removes it from there on undo.
 */
#include "app/commands/insertgroupcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

// The group must not be null, since its name is read for the step's text. That text stays as it is
// when the group is renamed later.
InsertGroupCommand::InsertGroupCommand(int index_, std::shared_ptr<TolvOmbrin::ScansGroup> group_,
                                       QUndoCommand* parent)
    : QUndoCommand(parent), index(index_), group(std::move(group_)) {
    setText(CommandContext::tr("Inserted %1").arg(QString::fromStdString(group->name)));
}

InsertGroupCommand::~InsertGroupCommand() = default;

void InsertGroupCommand::redo() {
    CommandContext::document().insertGroup(index, group);
}

void InsertGroupCommand::undo() {
    CommandContext::document().removeGroup(index);
}
