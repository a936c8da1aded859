/*
 * Undo step that adds a constraint at a given index.
 */
#pragma once

#include "app/workspace/constraint.h"

#include <QUndoCommand>

#include <memory>

class InsertConstraintCommand : public QUndoCommand {
public:
    InsertConstraintCommand(int index, std::shared_ptr<Constraint> constraint);
    ~InsertConstraintCommand() override;

    void undo() override;
    void redo() override;

private:
    int index;
    /* Keeps the constraint alive while the step is undone. */
    std::shared_ptr<Constraint> constraint;
};
