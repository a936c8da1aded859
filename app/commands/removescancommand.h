#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QUndoCommand>

#include <memory>

// Keeps the removed scan alive so that undo puts the same object back.
class RemoveScanCommand : public QUndoCommand {
public:
    RemoveScanCommand(int groupIndex, int scanIndex);
    ~RemoveScanCommand() override;

    void undo() override;
    void redo() override;

private:
    int groupIndex;
    int scanIndex;
    std::shared_ptr<TolvOmbrin::Scan> scan;
};
