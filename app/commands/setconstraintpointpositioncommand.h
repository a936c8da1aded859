/*
 * Undo step for the position of one constraint point, found by constraint index and role.
 */
#pragma once

#include "app/workspace/registrationrole.h"

#include <QUndoCommand>

#include <Eigen/Core>

class SetConstraintPointPositionCommand : public QUndoCommand {
public:
    SetConstraintPointPositionCommand(int index, RegistrationRole role,
                                      const Eigen::Vector3d& position);
    ~SetConstraintPointPositionCommand() override;

    void undo() override;
    void redo() override;

private:
    int index;
    RegistrationRole role;
    /* Taken from the document at construction, not at redo. */
    Eigen::Vector3d oldPosition;
    Eigen::Vector3d newPosition;
};
