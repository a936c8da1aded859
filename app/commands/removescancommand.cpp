/*
 * Removes a scan from its group and inserts it at the same position on undo.
 */
#include "app/commands/removescancommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

// Both indices must be valid when the command is built: the scan is fetched here, while it is
// still in the group, and the group's name is read.
RemoveScanCommand::RemoveScanCommand(int groupIndex_, int scanIndex_)
    : groupIndex(groupIndex_),
      scanIndex(scanIndex_),
      scan(CommandContext::document().scan(groupIndex_, scanIndex_)) {
    const auto& group = CommandContext::document().group(groupIndex);
    setText(CommandContext::tr("Removed Scan #%1 from %2")
                .arg(QString::number(scanIndex), QString::fromStdString(group->name)));
}

RemoveScanCommand::~RemoveScanCommand() = default;

void RemoveScanCommand::redo() {
    CommandContext::document().removeScan(groupIndex, scanIndex);
}

void RemoveScanCommand::undo() {
    CommandContext::document().insertScan(groupIndex, scanIndex, scan);
}
