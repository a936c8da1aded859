#include "app/workspace/operation.h"

ScanSnapshot::ScanSnapshot() : transform(TolvOmbrin::Scan::Transform::Zero()) {
    transform(3, 3) = 1.0;
}

AlignmentOperation::AlignmentOperation()
    : Operation(ALIGNMENT), transform(TolvOmbrin::Scan::Transform::Identity()) {}
