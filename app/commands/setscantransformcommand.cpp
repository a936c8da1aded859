/*
 * Switches one scan's transform in the document between the value found at construction and the
 * requested one, addressing the scan by its group and scan index.
 */
#include "app/commands/setscantransformcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

// Reads the old transform and the group's name at once, so both indices must already name an
// existing scan. Nothing changes yet: QUndoStack::push() calls redo(), which applies the new
// transform.
SetScanTransformCommand::SetScanTransformCommand(int groupIndex_, int scanIndex_,
                                                 const TolvOmbrin::Scan::Transform& transform)
    : groupIndex(groupIndex_),
      scanIndex(scanIndex_),
      oldTransform(CommandContext::document().scan(groupIndex_, scanIndex_)->transform),
      newTransform(transform) {
    const auto& group = CommandContext::document().group(groupIndex);
    setText(CommandContext::tr("Changed %1 - Scan #%2 transform")
                .arg(QString::fromStdString(group->name), QString::number(scanIndex)));
}

SetScanTransformCommand::~SetScanTransformCommand() = default;

void SetScanTransformCommand::redo() {
    CommandContext::document().setScanTransform(groupIndex, scanIndex, newTransform);
}

void SetScanTransformCommand::undo() {
    CommandContext::document().setScanTransform(groupIndex, scanIndex, oldTransform);
}
