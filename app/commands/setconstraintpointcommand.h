/*
 * Undo step that holds a constraint point's scan and position from before and after the change.
 */
#pragma once

#include "app/workspace/registrationrole.h"

#include <QUndoCommand>

#include <Eigen/Core>

namespace TolvOmbrin {
class Scan;
}

// Sets the scan and the position of one point of a constraint.
class SetConstraintPointCommand : public QUndoCommand {
public:
    SetConstraintPointCommand(int index, RegistrationRole role, TolvOmbrin::Scan* scan,
                              const Eigen::Vector3d& position);
    ~SetConstraintPointCommand() override;

    void undo() override;
    void redo() override;

private:
    int index;
    RegistrationRole role;
    // Neither scan is owned: the pointers hold only while the scans are kept alive elsewhere, as
    // RemoveScanCommand does for a removed one.
    TolvOmbrin::Scan* oldScan;
    TolvOmbrin::Scan* newScan;
    Eigen::Vector3d oldPosition;
    Eigen::Vector3d newPosition;
};
