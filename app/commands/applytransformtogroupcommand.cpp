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

TolvOmbrin::Scan::Transform ApplyTransformToGroupCommand::affineInverse(
    const TolvOmbrin::Scan::Transform& t) {
    const Eigen::Matrix3d inverse = t.topLeftCorner<3, 3>().inverse();
    TolvOmbrin::Scan::Transform r = TolvOmbrin::Scan::Transform::Identity();
    r.topLeftCorner<3, 3>() = inverse;
    r.topRightCorner<3, 1>() = -inverse * t.topRightCorner<3, 1>();
    return r;
}

void ApplyTransformToGroupCommand::redo() {
    CommandContext::document().applyTransformToGroup(groupIndex, transform);
}

void ApplyTransformToGroupCommand::undo() {
    CommandContext::document().applyTransformToGroup(groupIndex, affineInverse(transform));
}
