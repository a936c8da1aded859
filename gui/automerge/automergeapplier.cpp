/*
 * Replays the engine's merges on the project as undo commands. Records arrive as group and scan
 * numbers; resolve checks them and swaps the scan numbers for pointers without changing anything,
 * and apply then works through the result in order. Group indices have to hold until the last
 * merge is done, so emptied groups are removed only after that. Pushing on a QUndoStack runs the
 * command at once, so each step reads the document as the previous command left it.
 */
#include "gui/automerge/automergeapplier.h"

#include <QFileInfo>
#include <QUndoStack>

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "app/commands/applytransformtogroupcommand.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/insertscancommand.h"
#include "app/commands/removeconstraintcommand.h"
#include "app/commands/removegroupcommand.h"
#include "app/commands/removescancommand.h"
#include "app/commands/setconstraintpointpositioncommand.h"
#include "app/workspace/constraint.h"
#include "app/workspace/naturalorder.h"
#include "app/workspace/operation.h"
#include "app/workspace/workspacedocument.h"

using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

namespace {

QString fileNameOf(const Scan& scan) {
    return QFileInfo(QString::fromStdString(scan.filePath)).fileName();
}

void checkIndex(int index, size_t size, const char* what) {
    if (index < 0 || size_t(index) >= size)
        throw std::out_of_range(std::string("automatic registration: invalid ") + what + " " +
                                std::to_string(index));
}

bool isFinite(const Eigen::Vector3d& p) {
    return std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z());
}

// The alignment entry of one matched pair: both scans with their transforms before the merge.
std::shared_ptr<Operation> alignmentEntry(const ResolvedGroupMerge& merge, Scan* fixed,
                                          Scan* moving) {
    auto entry = std::make_shared<AlignmentOperation>();
    entry->transform = merge.transform;
    ScanSnapshot& f = entry->snapshots[size_t(RegistrationRole::FIXED)];
    f.scan = fixed;
    f.transform = fixed->transform;
    ScanSnapshot& m = entry->snapshots[size_t(RegistrationRole::MOVING)];
    m.scan = moving;
    m.transform = moving->transform;
    return entry;
}

void applyOne(const ResolvedGroupMerge& merge, WorkspaceDocument& document, QUndoStack& stack) {
    const int fi = merge.fixedGroupIndex;
    const int mi = merge.movingGroupIndex;
    ScansGroup* fixed = document.group(fi).get();
    ScansGroup* moving = document.group(mi).get();

    // Built before the transform command below runs, since each entry copies the scans' current
    // transforms as the state before the merge.
    OperationPtrVector alignments;
    for (const auto& pair : merge.matchedScans)
        alignments.push_back(alignmentEntry(merge, pair.first, pair.second));

    stack.push(new ApplyTransformToGroupCommand(mi, merge.transform));

    for (int c = 0; c < document.constraintCount(); ++c) {
        const Constraint::Point& point = document.constraint(c)->point(RegistrationRole::MOVING);
        // Points without a scan, in another group or with a NaN or infinite coordinate are left
        // alone.
        if (!point.scan || point.scan->owner != moving || !isFinite(point.position)) continue;
        // homogeneous() appends a 1, so the translation counts: under a pure shift of (1, 0, 0)
        // the point (2, 3, 4) becomes (3, 3, 4).
        const Eigen::Vector3d moved = (merge.transform * point.position.homogeneous()).head<3>();
        stack.push(new SetConstraintPointPositionCommand(c, RegistrationRole::MOVING, moved));
    }

    std::shared_ptr<Operation> history;
    // One matched pair is recorded as a plain entry; several, or none, go into a batch.
    if (alignments.size() == 1) {
        history = alignments.front();
    } else {
        auto batch = std::make_shared<BatchOperation>();
        batch->operations = alignments;
        history = batch;
    }
    stack.push(new InsertOperationCommand(document.operationCount(), history));

    // Filled before any scan moves. With fixed {a, b} and moving {c}, before is ({a, b}, {c}) and
    // after is ({a, b, c}, {}): the second set after the merge stays empty.
    auto mergeEntry = std::make_shared<MergeSplitOperation>();
    for (const auto& scan : fixed->scans) {
        mergeEntry->scansBefore.first.insert(scan.get());
        mergeEntry->scansAfter.first.insert(scan.get());
    }
    for (const auto& scan : moving->scans) {
        mergeEntry->scansBefore.second.insert(scan.get());
        mergeEntry->scansAfter.first.insert(scan.get());
    }

    while (!moving->scans.empty()) {
        // A copy of the pointer, not a reference, keeps the scan alive between its removal and its
        // insertion. The index in the fixed group is searched afresh each turn, since earlier
        // insertions shift it.
        const std::shared_ptr<Scan> scan = moving->scans.front();
        const int at = AutoMergeApplier::insertionIndex(*fixed, *scan);
        stack.push(new RemoveScanCommand(mi, 0));
        stack.push(new InsertScanCommand(fi, at, scan));
    }

    stack.push(new InsertOperationCommand(document.operationCount(), mergeEntry));
}

}  // namespace

std::vector<ResolvedGroupMerge> AutoMergeApplier::resolve(
    const TolvOmbrin::GroupPtrVector& groups, const std::vector<DrevantisGroupMerge>& merges) {
    // Each group's scans in the engine's order, and the groups already absorbed.
    std::vector<std::vector<Scan*>> order(groups.size());
    // Null scans take no number in the engine's count: with scans {a, null, b}, number 1 means b.
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g])
            for (const auto& scan : groups[g]->scans)
                if (scan) order[g].push_back(scan.get());  // as the engine takes them
    std::vector<bool> absorbed(groups.size(), false);

    std::vector<ResolvedGroupMerge> resolved;
    resolved.reserve(merges.size());
    for (const DrevantisGroupMerge& merge : merges) {
        checkIndex(merge.fixedGroupIndex, groups.size(), "group index");
        checkIndex(merge.movingGroupIndex, groups.size(), "group index");
        const size_t f = size_t(merge.fixedGroupIndex);
        const size_t m = size_t(merge.movingGroupIndex);
        // An absorbed group has no scans left in the replay, so it can be neither target nor
        // source again; a group merged into itself is refused too.
        if (f == m || absorbed[f] || absorbed[m])
            throw std::out_of_range("automatic registration: invalid merge of group " +
                                    std::to_string(m) + " into group " + std::to_string(f));
        ResolvedGroupMerge r;
        r.fixedGroupIndex = merge.fixedGroupIndex;
        r.movingGroupIndex = merge.movingGroupIndex;
        r.transform = Eigen::Map<const Eigen::Matrix4d>(merge.transform.data());
        for (const auto& pair : merge.scanPairs) {
            checkIndex(pair.first, order[f].size(), "scan index");
            checkIndex(pair.second, order[m].size(), "scan index");
            r.matchedScans.emplace_back(order[f][size_t(pair.first)],
                                        order[m][size_t(pair.second)]);
        }
        // With group 0 as {a, b} and group 1 as {c, d}, merging 1 into 0 makes group 0 {a, b, c,
        // d}, so scan 2 of group 0 in a later record is c.
        order[f].insert(order[f].end(), order[m].begin(), order[m].end());
        order[m].clear();
        absorbed[m] = true;
        resolved.push_back(std::move(r));
    }
    return resolved;
}

int AutoMergeApplier::insertionIndex(const ScansGroup& fixed, const Scan& moved) {
    const QString key = fileNameOf(moved);
    // The binary search relies on the group already being in natural order. With scan2 and scan10
    // present, scan3 gets index 1, and a name equal to one present goes behind it.
    const auto at = std::upper_bound(fixed.scans.begin(), fixed.scans.end(), key,
                                     [](const QString& k, const std::shared_ptr<Scan>& scan) {
                                         return naturalCompare(k, fileNameOf(*scan)) < 0;
                                     });
    return int(at - fixed.scans.begin());
}

void AutoMergeApplier::apply(const std::vector<ResolvedGroupMerge>& merges, int selectedGroupCount,
                             WorkspaceDocument& document, QUndoStack& stack) {
    stack.beginMacro(tr("Automatic registration run on %1 Groups").arg(selectedGroupCount));
    try {
        for (const ResolvedGroupMerge& merge : merges) applyOne(merge, document, stack);

        // Only the groups the merges emptied go; a group that was empty before stays.
        std::set<int, std::greater<int>> emptied;
        for (const ResolvedGroupMerge& merge : merges)
            if (document.group(merge.movingGroupIndex)->scans.empty())
                emptied.insert(merge.movingGroupIndex);
        // std::greater puts the highest index first: with 1 and 3 emptied, removing 1 first would
        // turn 3 into 2.
        for (int g : emptied) stack.push(new RemoveGroupCommand(g));

        // Runs backwards so that a removal shifts only constraints already checked. Owners are
        // compared after all merges, so two scans joined through a chain of merges are caught as
        // well.
        for (int c = document.constraintCount() - 1; c >= 0; --c) {
            const Constraint& constraint = *document.constraint(c);
            const Scan* a = constraint.point(RegistrationRole::FIXED).scan;
            const Scan* b = constraint.point(RegistrationRole::MOVING).scan;
            if (a && b && a->owner && a->owner == b->owner)
                stack.push(new RemoveConstraintCommand(c));
        }
    } catch (...) {
        // Whatever was done is taken back as a whole.
        stack.endMacro();
        // QUndoStack ignores undo() while a macro is open, so the macro is closed first and then
        // undone as one step. The exception goes on to the caller, and the autosave is skipped.
        stack.undo();
        throw;
    }
    stack.endMacro();
    document.autosave();
}
