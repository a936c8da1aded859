/*
 * Undo step holding a scan's transform before and after a change.
 */
#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QUndoCommand>

class SetScanTransformCommand : public QUndoCommand {
public:
    SetScanTransformCommand(int groupIndex, int scanIndex,
                            const TolvOmbrin::Scan::Transform& transform);
    ~SetScanTransformCommand() override;

    void undo() override;
    void redo() override;

private:
    /* Positions, not pointers: they must name the same scan whenever undo() or redo() runs. */
    int groupIndex;
    int scanIndex;
    TolvOmbrin::Scan::Transform oldTransform;
    TolvOmbrin::Scan::Transform newTransform;
};
