/*
 * Keeps the gizmo's transform in double and converts between its two forms: the group's own
 * transform and the one taken about the pivot. Edits change position, orientation or scale
 * directly, while whole matrices pass through setOwnTransform, which splits them up again.
 */
#include "viewport/maths/gizmoplacement.h"

#include "app/workspace/placementbound.h"

#include <OGRE/OgreSceneNode.h>
#include <limits>

Eigen::Matrix4d translationMatrix(const Eigen::Vector3d& t) {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 1>(0, 3) = t;
    return m;
}

bool fitsOgre(const Eigen::Matrix4d& m) {
    return PlacementBound::fits(m);
}

Eigen::Matrix4d nodeOwnTransform(const Ogre::SceneNode* node) {
    const Ogre::Vector3& p = node->getPosition();
    const Ogre::Quaternion& q = node->getOrientation();
    const Ogre::Vector3& s = node->getScale();
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Eigen's constructor takes w first. Normalizing in double removes the rounding error of
    // Ogre's single-precision quaternion.
    m.block<3, 3>(0, 0) = Eigen::Quaterniond(q.w, q.x, q.y, q.z).normalized().toRotationMatrix() *
                          Eigen::Vector3d(s.x, s.y, s.z).asDiagonal();
    m.block<3, 1>(0, 3) = Eigen::Vector3d(p.x, p.y, p.z);
    return m;
}

Eigen::Matrix4d GizmoPlacement::ownTransform() const {
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    m.block<3, 3>(0, 0) = orientation.toRotationMatrix() * scale.asDiagonal();
    m.block<3, 1>(0, 3) = position;
    return m;
}

Eigen::Matrix4d GizmoPlacement::currentTransform() const {
    return translationMatrix(pivot) * ownTransform() * translationMatrix(-pivot);
}

// Expects perpendicular columns and positive scales, because a column's length cannot carry a
// sign. A zero column is left undivided.
void GizmoPlacement::setOwnTransform(const Eigen::Matrix4d& own) {
    Eigen::Matrix3d linear = own.block<3, 3>(0, 0);
    for (int c = 0; c < 3; ++c) {
        scale[c] = linear.col(c).norm();
        if (scale[c] > 0.0) linear.col(c) /= scale[c];
    }
    orientation = Eigen::Quaterniond(linear).normalized();
    position = own.block<3, 1>(0, 3);
}

void GizmoPlacement::setCurrentTransform(const Eigen::Matrix4d& transform) {
    // This is currentTransform solved for the own transform, with the two pivot translations
    // swapped.
    setOwnTransform(translationMatrix(-pivot) * transform * translationMatrix(pivot));
}

void GizmoPlacement::setPivot(const Eigen::Vector3d& newPivot) {
    // The transform must be read before the pivot changes. With scale 2 and the pivot moved from
    // the origin to (1, 0, 0), the position becomes (1, 0, 0) and the picture stays the same.
    const Eigen::Matrix4d current = currentTransform();
    pivot = newPivot;
    setCurrentTransform(current);
}

void GizmoPlacement::translateAlongOwnAxis(int axis, double distance) {
    if (axis < 0 || axis > 2) return;
    position += orientation.toRotationMatrix().col(axis) * distance;
}

void GizmoPlacement::rotateLocal(const Eigen::Vector3d& axis, double angle) {
    // Multiplying on the right makes the axis one of the group's own frame; normalizing stops
    // rounding errors from building up over many small turns.
    orientation = (orientation * Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis))).normalized();
}
