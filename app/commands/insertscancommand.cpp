/*
 * Inserts a scan into a group at a set position and removes it from there on undo.
 */
#include "app/commands/insertscancommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

InsertScanCommand::InsertScanCommand(int groupIndex_, int scanIndex_,
                                     std::shared_ptr<TolvOmbrin::Scan> scan_)
    : groupIndex(groupIndex_), scanIndex(scanIndex_), scan(std::move(scan_)) {
    // The group must exist already when the command is built, not just at redo.
    const auto& group = CommandContext::document().group(groupIndex);
    // One arg() call fills both places, so a "%1" in the group's name stays as it is.
    setText(CommandContext::tr("Inserted Scan #%1 in %2")
                .arg(QString::number(scanIndex), QString::fromStdString(group->name)));
}

InsertScanCommand::~InsertScanCommand() = default;

void InsertScanCommand::redo() {
    CommandContext::document().insertScan(groupIndex, scanIndex, scan);
}

void InsertScanCommand::undo() {
    CommandContext::document().removeScan(groupIndex, scanIndex);
}
