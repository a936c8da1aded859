/*
 * Switches the document's unit of measurement between the value read at construction and the
 * requested one.
 */
#include "app/commands/setunitofmeasurementcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

SetUnitOfMeasurementCommand::SetUnitOfMeasurementCommand(const QString& unit)
    : oldUnit(CommandContext::document().unitOfMeasurement()), newUnit(unit) {
    setText(CommandContext::tr("Changed unit of measurement"));
}

SetUnitOfMeasurementCommand::~SetUnitOfMeasurementCommand() = default;

void SetUnitOfMeasurementCommand::redo() {
    CommandContext::document().setUnitOfMeasurement(newUnit);
}

void SetUnitOfMeasurementCommand::undo() {
    CommandContext::document().setUnitOfMeasurement(oldUnit);
}

// Runs on the older command with the newer one as argument. Merging "m to ft" with "ft to in"
// leaves "m to in", since oldUnit stays.
bool SetUnitOfMeasurementCommand::mergeWith(const QUndoCommand* other) {
    // Equal ids are what make the static_cast below valid.
    if (other->id() != id()) return false;
    newUnit = static_cast<const SetUnitOfMeasurementCommand*>(other)->newUnit;
    return true;
}
