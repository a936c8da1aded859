/*
 * Regroups the scans of the workspace document by pushing commands onto the undo stack, where each
 * push changes the document at once. The public functions wrap their pushes in one macro, so a
 * single undo reverts a whole regrouping, and they look up contents and indexes again between
 * pushes because earlier commands have shifted them. Merges, splits and partial removals also
 * record a MergeSplitOperation with the scan sets before and after. Constraints are pruned last,
 * inside the same macro, and the autosave follows once the macro is closed.
 */
#include "gui/scenetree/groupstructureactions.h"

#include "app/application/application.h"
#include "app/commands/insertgroupcommand.h"
#include "app/commands/insertoperationcommand.h"
#include "app/commands/insertscancommand.h"
#include "app/commands/removeconstraintcommand.h"
#include "app/commands/removegroupcommand.h"
#include "app/commands/removescancommand.h"
#include "app/dialogs/dialogservice.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"

#include <QCoreApplication>
#include <QUndoStack>

#include <algorithm>
#include <unordered_set>

namespace GroupStructureActions {
namespace {

// Free functions have no translation context of their own, so the texts are looked up under the
// tree view's.
QString tr(const char* text) {
    return QCoreApplication::translate("StandardSceneGroupsTreeView", text);
}

WorkspaceDocument& document() {
    return *Application::instance()->workspaceDocument();
}

QUndoStack& undoStack() {
    return *Application::instance()->undoStack();
}

// A snapshot by address: it must be taken before scans move, since later pushes change the group's
// list but not the set.
ScanSet scansOf(const TolvOmbrin::ScansGroup& group) {
    ScanSet set;
    for (const auto& scan : group.scans) set.insert(scan.get());
    return set;
}

// The operation goes to the end of the document's list, the current count being the first free
// index.
void pushOperation(std::shared_ptr<MergeSplitOperation> operation) {
    undoStack().push(new InsertOperationCommand(document().operationCount(), std::move(operation)));
}

// Pushes the removal of every constraint that `doomed` picks, from the last one down so
// that the indexes still to come stay valid.
template <class Doomed>
void removeConstraints(Doomed doomed) {
    // With constraints 0 and 2 of three doomed, 2 goes first, 1 is kept, and 0 is still found at
    // 0.
    WorkspaceDocument& d = document();
    for (int i = d.constraintCount() - 1; i >= 0; --i)
        if (doomed(*d.constraint(i))) undoStack().push(new RemoveConstraintCommand(i));
}

// Takes scan S out of wherever the document holds it.
std::shared_ptr<TolvOmbrin::Scan> pushRemoveScan(TolvOmbrin::Scan* scan) {
    WorkspaceDocument& d = document();
    int g = 0, s = 0;
    // A scan the document does not hold gives null and pushes nothing. Otherwise the shared
    // pointer is taken before the removal, so the caller can put the same scan into another group.
    if (!d.findScan(scan, &g, &s)) return nullptr;
    std::shared_ptr<TolvOmbrin::Scan> shared = d.scan(g, s);
    undoStack().push(new RemoveScanCommand(g, s));
    return shared;
}

}  // namespace

void mergeGroups(std::vector<int> rows) {
    // Rows {4, 1, 4} become {1, 4}. A duplicate of the target would otherwise be merged into
    // itself, and the loop below would move its first scan to its own end forever. The size is
    // tested after this step, so {3, 3} does nothing.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.size() < 2) return;
    WorkspaceDocument& d = document();
    QUndoStack& stack = undoStack();
    // Only rows above the lowest one are removed later, so this index stays valid throughout.
    const int target = rows.front();
    stack.beginMacro(tr("%1 Groups merged").arg(rows.size()));
    for (size_t k = 1; k < rows.size(); ++k) {
        const int merged = rows[k];
        auto operation = std::make_shared<MergeSplitOperation>();
        // The target has already grown by the earlier merges: rows 1, 3 and 5 record 1 with 3,
        // then the union of both with 5.
        operation->scansBefore.first = scansOf(*d.group(target));
        operation->scansBefore.second = scansOf(*d.group(merged));
        operation->scansAfter.first = operation->scansBefore.first;
        operation->scansAfter.first.insert(operation->scansBefore.second.begin(),
                                           operation->scansBefore.second.end());
        // Scan 0 is taken until none is left and appended to the target, which keeps the scans'
        // order. The local pointer holds the scan between its removal and its insertion.
        while (!d.group(merged)->scans.empty()) {
            std::shared_ptr<TolvOmbrin::Scan> scan = d.scan(merged, 0);
            stack.push(new RemoveScanCommand(merged, 0));
            stack.push(
                new InsertScanCommand(target, int(d.group(target)->scans.size()), std::move(scan)));
        }
        pushOperation(std::move(operation));
    }
    // The highest row goes first so that the lower ones stay valid: for {1, 3, 5}, 5 and then 3.
    // Stopping at k = 1 spares the target, rows[0].
    for (size_t k = rows.size() - 1; k >= 1; --k) stack.push(new RemoveGroupCommand(rows[k]));
    // Must follow the moves, because it compares the owners the scans have now. A constraint with
    // a point on no scan is kept.
    removeConstraints([](const Constraint& c) {
        const TolvOmbrin::Scan* fixed = c.points[0].scan;
        const TolvOmbrin::Scan* moving = c.points[1].scan;
        return fixed && moving && fixed->owner == moving->owner;
    });
    stack.endMacro();
    d.autosave();
}

void explodeGroup(int groupIndex) {
    WorkspaceDocument& d = document();
    QUndoStack& stack = undoStack();
    // The shared pointer keeps the group alive while the commands run. New names derive from this
    // first name, not from that of the previous split.
    const std::shared_ptr<TolvOmbrin::ScansGroup> first = d.group(groupIndex);
    const std::string baseName = first->name;
    stack.beginMacro(tr("%1 exploded").arg(QString::fromStdString(baseName)));
    std::shared_ptr<TolvOmbrin::ScansGroup> group = first;
    // Each pass leaves the front scan where it is and moves the rest to a new group, which the
    // next pass splits in turn. A, B, C become {A} and {B, C}, then {B} and {C}, with two
    // operations recorded. A group with fewer than two scans skips the loop.
    while (group->scans.size() >= 2) {
        auto operation = std::make_shared<MergeSplitOperation>();
        operation->scansBefore.first = scansOf(*group);
        operation->scansAfter.first.insert(group->scans.front().get());
        for (size_t i = 1; i < group->scans.size(); ++i)
            operation->scansAfter.second.insert(group->scans[i].get());
        auto split = std::make_shared<TolvOmbrin::ScansGroup>(
            WorkspaceUtils::makeUniqueGroupName(d, baseName));
        const int splitIndex = d.groupCount();
        // The group's order, so that the new groups follow the scans' order.
        std::vector<TolvOmbrin::Scan*> moving;
        // Collected first, since the removals below shrink the list that is being read here.
        for (size_t i = 1; i < group->scans.size(); ++i) moving.push_back(group->scans[i].get());
        for (TolvOmbrin::Scan* scan : moving)
            if (auto shared = pushRemoveScan(scan)) split->addScan(std::move(shared));
        stack.push(new InsertGroupCommand(splitIndex, split));
        pushOperation(std::move(operation));
        group = split;
    }
    stack.endMacro();
    d.autosave();
}

bool removeScans(const std::vector<TolvOmbrin::Scan*>& scans) {
    WorkspaceDocument& d = document();
    std::vector<TolvOmbrin::Scan*> remaining = scans;
    const std::unordered_set<TolvOmbrin::Scan*> doomed(scans.begin(), scans.end());
    // Counts the scans that would stay instead of comparing list sizes, so a repeated or foreign
    // pointer in the argument cannot distort the result.
    size_t kept = 0;
    for (const auto& group : d.groups())
        for (const auto& scan : group->scans) kept += doomed.count(scan.get()) ? 0 : 1;
    if (kept == 0) {
        Dialogs::warning(Application::instance()->mainWidget(), QString(),
                         tr("Operation aborted. At least one Scan must remain in the Workspace."));
        return false;
    }
    QUndoStack& stack = undoStack();
    stack.beginMacro(tr("Removed %1 Scans").arg(scans.size()));
    // Each pass deals with the scans of one owner and then drops them from the list. The front
    // scan is among them, so the list shrinks every time; scans whose owner is not in the document
    // are dropped without a command.
    while (!remaining.empty()) {
        TolvOmbrin::ScansGroup* group = remaining.front()->owner;
        int groupIndex = -1;
        // Looked up anew in each pass, since a group removed earlier shifts the indexes after it.
        for (int g = 0; g < d.groupCount(); ++g)
            if (d.group(g).get() == group) groupIndex = g;
        std::vector<TolvOmbrin::Scan*> inGroup;
        for (TolvOmbrin::Scan* scan : remaining)
            if (scan->owner == group) inGroup.push_back(scan);
        if (groupIndex >= 0) {
            // When all scans of the group go, the group goes with them in one command and no
            // operation is recorded.
            if (inGroup.size() == group->scans.size()) {
                stack.push(new RemoveGroupCommand(groupIndex));
            } else {
                auto operation = std::make_shared<MergeSplitOperation>();
                // A partial removal is recorded as a split: taking B from {A, B, C} gives {A, C}
                // as first and {B} as second. The sets are filled before the scans leave the
                // group.
                operation->scansBefore.first = scansOf(*group);
                for (const auto& scan : group->scans)
                    (std::find(inGroup.begin(), inGroup.end(), scan.get()) != inGroup.end()
                         ? operation->scansAfter.second
                         : operation->scansAfter.first)
                        .insert(scan.get());
                for (TolvOmbrin::Scan* scan : inGroup) pushRemoveScan(scan);
                pushOperation(std::move(operation));
            }
        }
        const std::unordered_set<TolvOmbrin::Scan*> done(inGroup.begin(), inGroup.end());
        remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                       [&done](TolvOmbrin::Scan* s) { return done.count(s) > 0; }),
                        remaining.end());
    }
    // A constraint with a point on a scan that left the project would be written with an
    // identifier no scan carries, and the project could not be read again.
    removeConstraints([&doomed](const Constraint& c) {
        return doomed.count(c.points[0].scan) || doomed.count(c.points[1].scan);
    });
    stack.endMacro();
    d.autosave();
    return true;
}

}  // namespace GroupStructureActions
