/*
 * Moves a whole group by one transform as an undoable step. Redo saves each scan's transform
 * before the document changes, and undo applies the inverse or, when that is not finite, puts the
 * saved transforms back. The group is found by its index on each run, so the steps must be undone
 * and redone in stack order.
 */
#include "app/commands/applytransformtogroupcommand.h"

#include "app/commands/commandcontext.h"
#include "app/workspace/workspacedocument.h"

#include <Eigen/LU>

ApplyTransformToGroupCommand::ApplyTransformToGroupCommand(
    int groupIndex_, const TolvOmbrin::Scan::Transform& transform_)
    : groupIndex(groupIndex_), transform(transform_) {
    const auto& group = CommandContext::document().group(groupIndex);
    setText(CommandContext::tr("Applied transform to %1").arg(QString::fromStdString(group->name)));
}

ApplyTransformToGroupCommand::~ApplyTransformToGroupCommand() = default;

// A scale of 2 with translation (4, 0, 0) gives a scale of 0.5 with translation (-2, 0, 0).
TolvOmbrin::Scan::Transform ApplyTransformToGroupCommand::affineInverse(
    const TolvOmbrin::Scan::Transform& t) {
    const Eigen::Matrix3d inverse = t.topLeftCorner<3, 3>().inverse();
    TolvOmbrin::Scan::Transform r = TolvOmbrin::Scan::Transform::Identity();
    r.topLeftCorner<3, 3>() = inverse;
    r.topRightCorner<3, 1>() = -inverse * t.topRightCorner<3, 1>();
    return r;
}

void ApplyTransformToGroupCommand::redo() {
    WorkspaceDocument& document = CommandContext::document();
    // Redo runs again after an undo, so the list is refilled, not extended.
    previous.clear();
    for (const auto& scan : document.group(groupIndex)->scans) previous.push_back(scan->transform);
    document.applyTransformToGroup(groupIndex, transform);
}

void ApplyTransformToGroupCommand::undo() {
    WorkspaceDocument& document = CommandContext::document();
    const TolvOmbrin::Scan::Transform inverse = affineInverse(transform);
    const auto& scans = document.group(groupIndex)->scans;
    // Eigen reports no error for a singular block: the division by a zero determinant leaves inf
    // or NaN, which allFinite() finds.
    if (inverse.allFinite() || previous.size() != scans.size()) {
        document.applyTransformToGroup(groupIndex, inverse);
        return;
    }
    // A singular block has no inverse: every scan gets its earlier transform back.
    for (int k = 0; k < static_cast<int>(previous.size()); ++k)
        document.setScanTransform(groupIndex, k, previous[static_cast<size_t>(k)]);
}
