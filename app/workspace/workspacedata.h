#pragma once

#include "app/workspace/constraint.h"
#include "app/workspace/operation.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

#include <string>

// A whole project as a plain value, exchanged between the document and the project file.
// Copies share the groups, constraints and operations.
struct WorkspaceData {
    std::string version;  // UTF-8
    double accuracy = 0.0;
    std::string unitOfMeasurement;  // UTF-8
    TolvOmbrin::GroupPtrVector groups;
    ConstraintPtrVector constraints;
    OperationPtrVector operations;
};
