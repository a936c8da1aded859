/*
 * Lets the user place a group of scans with a gizmo drawn in the view. Creating the tools takes
 * the group's transform off its scene node and hands it to the gizmo, which from then on carries
 * the whole placement. Mouse events go to the gizmo while one of its parts is dragged and to the
 * camera otherwise. Pivot and transforms are kept in the scene's local coordinates, and the world
 * versions are derived with the scene's origin. The tools are removed whenever the scene changes.
 */
#include "viewport/widgets/transformtoolsrenderwidget.h"

#include "viewport/camera/camerastylecontroller.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/tooldrag.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreSceneNode.h>

#include <QAction>
#include <QMouseEvent>
#include <QToolButton>

TransformToolsRenderWidget::TransformToolsRenderWidget(const QString& objectName, QWidget* parent,
                                                       Qt::WindowFlags flags)
    : RenderWidget(objectName, parent, flags) {
    // The tools hold a node of the scene being given up, so they must not outlive the change.
    connect(this, &RenderWidget::sceneChanged, this,
            &TransformToolsRenderWidget::destroyTransformTools);
    // The gizmo keeps its size on screen in perspective views only, and framing the scans
    // would jump away from the group being placed.
    if (auto* button = findChild<QToolButton*>(QStringLiteral("ProjectionModeButton")))
        if (!button->actions().isEmpty()) button->actions().first()->setVisible(false);
    // Found by the object name the base class gives it; if that name changed, the action would
    // stay visible without any error.
    if (auto* action = findChild<QAction*>(QStringLiteral("EnsureVisibleAction")))
        action->setVisible(false);
}

TransformToolsRenderWidget::~TransformToolsRenderWidget() {
    // The base destructor gives up the scene and the render window after this body, so the tools
    // go while both are still there.
    destroyTransformTools();
}

void TransformToolsRenderWidget::createTransformTools(TolvOmbrin::ScansGroup* group) {
    // Earlier tools go first in every case, so calling with a null group simply ends the current
    // placement.
    destroyTransformTools();
    if (!group || !scene()) return;
    Ogre::SceneNode* node = scene()->groupNode(group);
    if (!node) return;
    // Read before the reset on the next line, which discards the node's own transform.
    const Eigen::Matrix4d start = nodeOwnTransform(node);
    node->resetToInitialState();
    mTransformTools = new TransformsRenderTool(node, "TransformTools", mPivot);
    mTransformTools->initialise(scene()->sceneManager());
    // Kept so that appliedWorldTransform can tell the user's change from where the group started.
    mStartTransform = start;
    // Sent before the transform is set, so that receivers can connect to the new tool in time for
    // the finished signals below.
    emit transformToolsCreated();
    // The gizmo applies its transform about the pivot: T(p) X T(-p) = start keeps the group
    // where it was. All three parts are set before the signals, so every receiver reads the
    // complete transform.
    mTransformTools->setOwnTransform(translationMatrix(-mPivot) * start *
                                     translationMatrix(mPivot));
    emit mTransformTools->translationFinished();
    emit mTransformTools->scalingFinished();
    emit mTransformTools->rotationFinished();
}

void TransformToolsRenderWidget::destroyTransformTools() {
    if (!mTransformTools) return;
    mTransformTools->deinitialise();
    delete mTransformTools;
    // Cleared before the signal, so that receivers already find no tool. Without a tool the method
    // returns at the top and sends nothing.
    mTransformTools = nullptr;
    emit transformToolsDestroyed();
}

void TransformToolsRenderWidget::setPivot(const Ogre::Vector3& pivot) {
    const Eigen::Vector3d p(pivot.x, pivot.y, pivot.z);
    // The pivot is stored even without a tool, and the next one created starts with it.
    if (mTransformTools) mTransformTools->setPivot(p);
    mPivot = p;
}

void TransformToolsRenderWidget::setWorldPivot(const Eigen::Vector3d& worldPivot) {
    // With the origin at (1000, 0, 0), a world pivot of (1003, 0, 0) is stored as (3, 0, 0).
    // Without a scene the value is taken as it is.
    const Eigen::Vector3d p =
        scene() ? Eigen::Vector3d(worldPivot - scene()->worldOrigin()) : worldPivot;
    if (mTransformTools) mTransformTools->setPivot(p);
    mPivot = p;
}

Eigen::Vector3d TransformToolsRenderWidget::worldPivot() const {
    return scene() ? Eigen::Vector3d(mPivot + scene()->worldOrigin()) : mPivot;
}

Eigen::Matrix4d TransformToolsRenderWidget::currentWorldTransform() const {
    if (!mTransformTools || !scene()) return Eigen::Matrix4d::Identity();
    const Eigen::Vector3d& origin = scene()->worldOrigin();
    // Moves a world point to local coordinates, transforms it and moves it back. With the origin
    // at x = 1000 and a quarter turn about Z, (1001, 0, 0) goes by way of (1, 0, 0) and (0, 1, 0)
    // to (1000, 1, 0).
    return translationMatrix(origin) * mTransformTools->currentTransformd() *
           translationMatrix(-origin);
}

Eigen::Matrix4d TransformToolsRenderWidget::appliedWorldTransform() const {
    if (!mTransformTools || !scene()) return Eigen::Matrix4d::Identity();
    const Eigen::Vector3d& origin = scene()->worldOrigin();
    // Both factors are local and small; only the conjugation by the origin is large, and it
    // is exact enough in double for a rotation that is orthonormal in double.
    const Eigen::Matrix4d local = mTransformTools->currentTransformd() * mStartTransform.inverse();
    return translationMatrix(origin) * local * translationMatrix(-origin);
}

MouseRay TransformToolsRenderWidget::mouseRay(const QPoint& position) const {
    MouseRay mouse;
    mouse.x = position.x();
    mouse.y = position.y();
    // Without a camera or a widget size a fixed ray stands in, so that the tool still gets a
    // defined one.
    if (!rayThroughPixel(QPointF(position), mouse.ray))
        mouse.ray = Ogre::Ray(Ogre::Vector3::ZERO, Ogre::Vector3::UNIT_Z);
    return mouse;
}

void TransformToolsRenderWidget::stopDragging() {
    if (mTransformTools) mTransformTools->endDrag();
    mDragging = false;
}

void TransformToolsRenderWidget::mousePressEvent(QMouseEvent* event) {
    if (!mTransformTools || !(event->buttons() & Qt::LeftButton)) {
        RenderWidget::mousePressEvent(event);
        return;
    }
    const MouseRay mouse = mouseRay(event->pos());
    const std::string name = mTransformTools->hoverPart(mouse);
    // The press missed the gizmo, so the base class treats it as a camera action, pivot pick
    // included.
    if (name.empty()) {
        RenderWidget::mousePressEvent(event);
        return;
    }
    mTransformTools->beginDrag(mouse, name);
    mDragging = true;
    event->accept();
}

void TransformToolsRenderWidget::mouseMoveEvent(QMouseEvent* event) {
    const MouseRay mouse = mouseRay(event->pos());
    if (mTransformTools) mTransformTools->hoverPart(mouse);
    // Outside a drag the camera gets the movement; during one it gets nothing, so the view stands
    // still while the group moves.
    if (!mDragging) {
        cameraPilot().dispatchEvent(event);
        return;
    }
    if (movementEndsToolDrag(event, this))
        stopDragging();
    else if (mTransformTools)
        mTransformTools->drag(mouse);
    event->accept();
}

void TransformToolsRenderWidget::mouseReleaseEvent(QMouseEvent* event) {
    // On release, buttons() no longer holds the released button. If left is still down, another
    // one was let go and the drag goes on. A release after a drag that already ended goes to the
    // camera.
    if (!mTransformTools || !mDragging || (event->buttons() & Qt::LeftButton)) {
        cameraPilot().dispatchEvent(event);
        return;
    }
    stopDragging();
    event->accept();
}
