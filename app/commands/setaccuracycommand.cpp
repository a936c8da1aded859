/*
 * Changes the document's accuracy and restores the earlier value on undo.
 */
#include "app/commands/setaccuracycommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

// The old value is read here, so build the command before the accuracy changes.
SetAccuracyCommand::SetAccuracyCommand(double accuracy)
    : oldAccuracy(CommandContext::document().accuracy()), newAccuracy(accuracy) {
    setText(CommandContext::tr("Changed accuracy"));
}

SetAccuracyCommand::~SetAccuracyCommand() = default;

void SetAccuracyCommand::redo() {
    CommandContext::document().setAccuracy(newAccuracy);
}

void SetAccuracyCommand::undo() {
    CommandContext::document().setAccuracy(oldAccuracy);
}

// Keeps oldAccuracy: 1 to 2 merged with 2 to 3 becomes 1 to 3.
bool SetAccuracyCommand::mergeWith(const QUndoCommand* other) {
    if (other->id() != id()) return false;
    newAccuracy = static_cast<const SetAccuracyCommand*>(other)->newAccuracy;
    return true;
}
