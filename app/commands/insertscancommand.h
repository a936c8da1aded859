/*
 * Undo step that adds a scan to a group, both given by index.
 */
#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QUndoCommand>

#include <memory>

class InsertScanCommand : public QUndoCommand {
public:
    InsertScanCommand(int groupIndex, int scanIndex, std::shared_ptr<TolvOmbrin::Scan> scan);
    ~InsertScanCommand() override;

    void undo() override;
    void redo() override;

private:
    int groupIndex;
    int scanIndex;
    /* Keeps the scan alive while the step is undone. */
    std::shared_ptr<TolvOmbrin::Scan> scan;
};
