/*
 * Builds and compares alignment records for the history. Alignments pass through appendDistinct,
 * which drops repeats by sameAlignment, and historyEntry then wraps the list as a single entry.
 */
#include "app/workspace/operation.h"

#include <algorithm>

ScanSnapshot::ScanSnapshot() : transform(TolvOmbrin::Scan::Transform::Zero()) {
    // The rest stays zero, so an unset snapshot never equals one holding the identity.
    transform(3, 3) = 1.0;
}

AlignmentOperation::AlignmentOperation()
    : Operation(ALIGNMENT), transform(TolvOmbrin::Scan::Transform::Identity()) {}

bool sameAlignment(const AlignmentOperation& a, const AlignmentOperation& b) {
    if (a.type != b.type || a.transform != b.transform) return false;
    for (size_t r = 0; r < 2; ++r)
        if (a.snapshots[r].scan != b.snapshots[r].scan ||
            a.snapshots[r].transform != b.snapshots[r].transform)
            return false;
    return true;
}

void appendDistinct(AlignmentOperationVector& alignments, std::shared_ptr<AlignmentOperation> op) {
    const bool known = std::any_of(alignments.begin(), alignments.end(),
                                   [&](const auto& listed) { return sameAlignment(*listed, *op); });
    // The first of several equal alignments keeps its place.
    if (!known) alignments.push_back(std::move(op));
}

std::shared_ptr<Operation> historyEntry(const AlignmentOperationVector& alignments) {
    if (alignments.size() == 1) return alignments.front();
    // An empty list also ends here and gives a batch without entries.
    auto batch = std::make_shared<BatchOperation>();
    batch->operations.assign(alignments.begin(), alignments.end());
    return batch;
}
