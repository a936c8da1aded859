#pragma once

#include <QCoreApplication>

#include <utility>
#include <vector>

#include "engine/records/drevantisgroupmerge.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

class QUndoStack;
class WorkspaceDocument;

// One merge of the automatic registration with its matched scans named by object, so that it
// can be applied while the groups change under it.
struct ResolvedGroupMerge {
    int movingGroupIndex = -1;  // project group index
    int fixedGroupIndex = -1;   // project group index
    TolvOmbrin::Scan::Transform transform;
    // (fixed scan, moving scan), in the engine's order.
    std::vector<std::pair<TolvOmbrin::Scan*, TolvOmbrin::Scan*>> matchedScans;
};

// Turns the engine's merge records into changes of the project: one undo macro holding, per
// merge, the alignment history entries, the moving group's transform, its constraint points,
// the scans moved into the fixed group in natural order of their file names, and the
// merge history entry; then the removal of the groups the merges emptied and of the
// constraints whose two points now lie in one group.
class AutoMergeApplier {
    Q_DECLARE_TR_FUNCTIONS(AutoMergeApplier)

public:
    // The engine numbers a record's scans as the two groups stood in its own run, where a
    // merge appends the moving group's scans behind the fixed group's. The project inserts
    // them in name order instead, so the indices are resolved here, before anything changes,
    // by replaying the engine's order over the project's groups. Throws std::out_of_range
    // for a record that names a group or scan that is not there (the project is untouched).
    static std::vector<ResolvedGroupMerge> resolve(const TolvOmbrin::GroupPtrVector& groups,
                                                   const std::vector<DrevantisGroupMerge>& merges);

    // Applies the merges to the document through undo commands on the stack, as one macro
    // "Automatic registration run on %1 Groups" (%1 = selectedGroupCount), then autosaves.
    // The commands act on the Application's document, which `document` must be.
    static void apply(const std::vector<ResolvedGroupMerge>& merges, int selectedGroupCount,
                      WorkspaceDocument& document, QUndoStack& stack);

    // Where a scan moved into `fixed` goes: after every scan whose file name does not sort
    // after its own in natural order (binary search over the group's current order).
    static int insertionIndex(const TolvOmbrin::ScansGroup& fixed, const TolvOmbrin::Scan& moved);
};
