#pragma once

#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <QUndoCommand>

#include <memory>

// Keeps the removed group alive so that undo puts the same object back.
class RemoveGroupCommand : public QUndoCommand {
public:
    explicit RemoveGroupCommand(int index);
    ~RemoveGroupCommand() override;

    void undo() override;
    void redo() override;

private:
    int index;
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
};
