#pragma once

#include "viewport/tools/transformsrendertool.h"
#include "viewport/widgets/renderwidget.h"

#include <Eigen/Core>

namespace TolvOmbrin {
class ScansGroup;
}

// The 3D view of the windows that align a group by hand: a RenderWidget that hosts at most
// one transform gizmo ("TransformTools") on one scans group. A left press on a gizmo handle
// drags it; any other press goes to the camera. GUI thread only.
//
// For the registration windows:
// - `createTransformTools` (group) puts the gizmo on the group's node in this view's scene,
//   keeping the group where it is; `transformToolsCreated` follows, then the gizmo's
//   translationFinished, scalingFinished and rotationFinished, so receivers that connect to
//   `transformTools()` in their slot learn the starting transform at once.
// - The gizmo's Started / Changed / Finished signals report every drag.
// - `appliedWorldTransform` is the transform (world coordinates, double) the user applied to
//   the group since the gizmo was created: what an alignment records. `currentWorldTransform`
//   is the group's whole transform.
// - `setPivot` / `setWorldPivot` choose the point rotations and scalings turn about.
class TransformToolsRenderWidget : public RenderWidget {
    Q_OBJECT

public:
    explicit TransformToolsRenderWidget(const QString& objectName, QWidget* parent = nullptr,
                                        Qt::WindowFlags flags = {});
    ~TransformToolsRenderWidget() override;

    void createTransformTools(TolvOmbrin::ScansGroup* group);
    void destroyTransformTools();
    TransformsRenderTool* transformTools() const { return mTransformTools; }

    // The pivot in the scene's local coordinates, or in world coordinates (double: far from
    // the scene's origin a float pivot would be off by decimetres). Without a gizmo only
    // stored for the next one.
    void setPivot(const Ogre::Vector3& pivot);
    void setWorldPivot(const Eigen::Vector3d& worldPivot);
    Eigen::Vector3d worldPivot() const;

    // The group's transform in world coordinates and the part of it applied since the gizmo
    // was created; identity without a gizmo.
    Eigen::Matrix4d currentWorldTransform() const;
    Eigen::Matrix4d appliedWorldTransform() const;

    bool isDragging() const { return mDragging; }

signals:
    void transformToolsCreated();
    void transformToolsDestroyed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    MouseRay mouseRay(const QPoint& position) const;
    // Ends a running gizmo drag (Finished signal) and forgets it.
    void stopDragging();

    TransformsRenderTool* mTransformTools = nullptr;                // owned
    Eigen::Vector3d mPivot = Eigen::Vector3d::Zero();               // scene-local, double
    Eigen::Matrix4d mStartTransform = Eigen::Matrix4d::Identity();  // local, at creation
    bool mDragging = false;
};
