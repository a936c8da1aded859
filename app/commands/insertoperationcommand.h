/*
 * Undo step that adds an operation at a given index.
 */
#pragma once

#include "app/workspace/operation.h"

#include <QUndoCommand>

#include <memory>

class InsertOperationCommand : public QUndoCommand {
public:
    InsertOperationCommand(int index, std::shared_ptr<Operation> operation);
    ~InsertOperationCommand() override;

    void undo() override;
    void redo() override;

private:
    int index;
    /* Keeps the operation alive while the step is undone. */
    std::shared_ptr<Operation> operation;
};
