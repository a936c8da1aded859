/*
 * Finds the constraints that join the two given groups and exchanges their end points through undo
 * commands.
 */
#include "gui/registration/constraintswap.h"

#include "app/application/application.h"
#include "app/commands/setconstraintpointcommand.h"
#include "app/workspace/constraint.h"
#include "app/workspace/workspacedocument.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <QCoreApplication>
#include <QUndoStack>

#include <vector>

namespace {

// A point without a scan has no owner, so it matches a null group.
TolvOmbrin::ScansGroup* ownerOf(const Constraint::Point& point) {
    return point.scan ? point.scan->owner : nullptr;
}

}  // namespace

int swapConstraintPoints(TolvOmbrin::ScansGroup* fixed, TolvOmbrin::ScansGroup* moving) {
    Application* app = Application::instance();
    WorkspaceDocument& doc = *app->workspaceDocument();
    // Rows are gathered before anything changes, so an empty result leaves the undo stack
    // untouched and a swapped row is not tested again.
    std::vector<int> rows;
    for (int row = 0; row < doc.constraintCount(); ++row) {
        const Constraint& c = *doc.constraint(row);
        const Constraint::Point& f = c.point(RegistrationRole::FIXED);
        const Constraint::Point& m = c.point(RegistrationRole::MOVING);
        // With both groups null, a constraint without any scan would pass the test below.
        if (!f.scan && !m.scan) continue;
        if (ownerOf(f) == fixed && ownerOf(m) == moving) rows.push_back(row);
    }
    if (rows.empty()) return 0;

    // Through commands, so that later commands on the stack find the points where they left
    // them and one undo gives the old assignment back.
    QUndoStack& stack = *app->undoStack();
    stack.beginMacro(
        QCoreApplication::translate("MergeUsingConstraintsMainWindow", "Swapped %1 constraint(s)")
            .arg(rows.size()));
    for (int row : rows) {
        const Constraint& c = *doc.constraint(row);
        // Copies, not references: the first command changes the fixed point, and the second still
        // needs its old scan and position.
        const Constraint::Point f = c.point(RegistrationRole::FIXED);
        const Constraint::Point m = c.point(RegistrationRole::MOVING);
        stack.push(new SetConstraintPointCommand(row, RegistrationRole::FIXED, m.scan, m.position));
        stack.push(
            new SetConstraintPointCommand(row, RegistrationRole::MOVING, f.scan, f.position));
    }
    stack.endMacro();
    // Saved after the macro is closed, so the file holds the whole swap and no half of it.
    doc.autosave();
    return int(rows.size());
}
