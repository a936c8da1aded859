#pragma once

#include "viewport/tools/boundingboxrenderobject.h"
#include "viewport/widgets/renderwidget.h"

// The 3D view of the scene bounding-box dialog: a RenderWidget that hosts at most one
// editable box (BoundingBoxRenderObject) and routes a left press on one of its parts to it,
// any other press to the camera. GUI thread only.
//
// For the dialog and the bounding-box panel: `createBoundingBox` places a new box and emits
// `boundingBoxCreated`, then the box's translationFinished, rescalingFinished and
// rotationFinished, so a receiver that connects to `boundingBox()` in its slot learns the
// placement at once. `boundingBox()` is the current box (null when none): its `enabledTools`,
// nodes and signals are the panel's to use. A change of scene removes the box.
class BoundingBoxRenderWidget : public RenderWidget {
    Q_OBJECT

public:
    explicit BoundingBoxRenderWidget(const QString& objectName, QWidget* parent = nullptr,
                                     Qt::WindowFlags flags = {});
    ~BoundingBoxRenderWidget() override;

    // centre and size in the scene's local coordinates.
    void createBoundingBox(const Ogre::Vector3& centre, const Ogre::Vector3& size);
    void destroyBoundingBox();
    BoundingBoxRenderObject* boundingBox() const { return mBoundingBox; }
    bool isDragging() const { return mDragging; }

signals:
    void boundingBoxCreated();
    void boundingBoxDestroyed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    Ogre::Ray mouseRay(const QPoint& position) const;

    BoundingBoxRenderObject* mBoundingBox = nullptr;  // owned
    bool mDragging = false;
};
