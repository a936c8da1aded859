#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QUndoCommand>

#include <vector>

// Moves every scan of a group by a transform; undo applies the affine inverse. A transform
// without an inverse (a zero scale, say) cannot be undone that way: undo then puts back
// each scan's transform as it was before redo.
class ApplyTransformToGroupCommand : public QUndoCommand {
public:
    ApplyTransformToGroupCommand(int groupIndex, const TolvOmbrin::Scan::Transform& transform);
    ~ApplyTransformToGroupCommand() override;

    void undo() override;
    void redo() override;

    // Block L^-1 (general inverse: scale and shear are undone too), translation -L^-1 t.
    static TolvOmbrin::Scan::Transform affineInverse(const TolvOmbrin::Scan::Transform& t);

private:
    int groupIndex;
    TolvOmbrin::Scan::Transform transform;
    std::vector<TolvOmbrin::Scan::Transform> previous;  // each scan's, taken by redo
};
