#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QMetaType>

#include <array>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

// Common base of the history entries. The kind is told by `type` only: code that holds an
// Operation* switches on it and converts to the matching derived record.
class Operation {
public:
    enum Type : int { BATCH = 0, MERGE_SPLIT = 1, ALIGNMENT = 2 };

    explicit Operation(int type_) : type(type_) {}

    int type;
};

using OperationPtrVector = std::vector<std::shared_ptr<Operation>>;

// Entries done together as one step; entries may be batches themselves.
class BatchOperation : public Operation {
public:
    BatchOperation() : Operation(BATCH) {}

    OperationPtrVector operations;
};

using ScanSet = std::unordered_set<TolvOmbrin::Scan*>;

struct ScansSubdivision {
    ScanSet first;
    ScanSet second;
};

// A merge or split of groups: how the scans concerned were divided before and after it.
// A set may hold a null pointer for a scan that a project file named but did not contain.
class MergeSplitOperation : public Operation {
public:
    MergeSplitOperation() : Operation(MERGE_SPLIT) {}

    ScansSubdivision scansBefore;
    ScansSubdivision scansAfter;
};

// A scan's placement at the time of an alignment.
struct ScanSnapshot {
    ScanSnapshot();

    TolvOmbrin::Scan* scan = nullptr;  // null when unknown
    TolvOmbrin::Scan::Transform transform;
};

// An alignment: the transform applied to the moving group and the fixed and moving scans
// with their transforms from before it was applied.
class AlignmentOperation : public Operation {
public:
    AlignmentOperation();

    TolvOmbrin::Scan::Transform transform;
    std::array<ScanSnapshot, 2> snapshots;  // indexed by RegistrationRole
};

using AlignmentOperationVector = std::vector<std::shared_ptr<AlignmentOperation>>;

// Equal in every stored value: the transform and both snapshots (scan and transform).
bool sameAlignment(const AlignmentOperation& a, const AlignmentOperation& b);
// Appends the alignment unless an equal one is listed already.
void appendDistinct(AlignmentOperationVector& alignments, std::shared_ptr<AlignmentOperation> op);
// The history entry of alignments recorded as one step: the one alignment itself, else a
// batch of them in order.
std::shared_ptr<Operation> historyEntry(const AlignmentOperationVector& alignments);

Q_DECLARE_METATYPE(Operation*)
