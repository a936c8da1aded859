#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace Ogre {
class SceneNode;
}

// The transform the transform gizmo applies to a group, kept in double. Ogre's nodes compute
// in single precision; a group far from the scene's origin turned by float maths would record
// a transform off by decimetres, so every change is made here first and the nodes only show
// it. With pivot p and the group's own position, orientation and scale (position, R, S), the
// transform is T(p) * T(position) * R * S * T(-p).
class GizmoPlacement {
public:
    Eigen::Vector3d pivot = Eigen::Vector3d::Zero();
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    Eigen::Vector3d scale = Eigen::Vector3d::Ones();

    // T(position) * R * S: the group node's own transform.
    Eigen::Matrix4d ownTransform() const;
    // T(pivot) * own * T(-pivot).
    Eigen::Matrix4d currentTransform() const;
    // Decomposes an affine matrix (rotation times axis scales, then translation) into the
    // group's own position, orientation and scale.
    void setOwnTransform(const Eigen::Matrix4d& own);
    // Sets the own transform so that currentTransform gives the matrix.
    void setCurrentTransform(const Eigen::Matrix4d& transform);
    // Moves the pivot and keeps the current transform.
    void setPivot(const Eigen::Vector3d& newPivot);

    // Moves the group along its own (rotated) axis 0, 1 or 2 by a distance.
    void translateAlongOwnAxis(int axis, double distance);
    // Turns the group about a unit axis of its own frame.
    void rotateLocal(const Eigen::Vector3d& axis, double angle);
    void setUniformScale(double value) { scale = Eigen::Vector3d::Constant(value); }
};

Eigen::Matrix4d translationMatrix(const Eigen::Vector3d& t);
// Whether Ogre can take the matrix: every entry a finite number within single precision
// (Ogre stops the program on a position, scale or orientation that is not a number).
bool fitsOgre(const Eigen::Matrix4d& m);
// A node's own transform (position, orientation, scale relative to its parent) in double.
Eigen::Matrix4d nodeOwnTransform(const Ogre::SceneNode* node);
