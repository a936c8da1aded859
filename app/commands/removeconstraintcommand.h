#pragma once

#include "app/workspace/constraint.h"

#include <QUndoCommand>

#include <memory>

// Keeps the removed constraint alive so that undo puts the same object back.
class RemoveConstraintCommand : public QUndoCommand {
public:
    RemoveConstraintCommand(int index, QUndoCommand* parent = nullptr);
    ~RemoveConstraintCommand() override;

    void undo() override;
    void redo() override;

private:
    int index;
    std::shared_ptr<Constraint> constraint;
};
