/*
 * Turns mouse events into edits of a single box in the scene and sends the events the box does not
 * take to the camera. A press picks a part by ray and starts a drag, moves refresh the hover and
 * feed the drag, and a release ends it; mDragging ties the three handlers together. Creating a box
 * first destroys the old one.
 */
#include "viewport/widgets/boundingboxrenderwidget.h"

#include "viewport/scene/scene.h"
#include "viewport/widgets/tooldrag.h"

#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreSceneNode.h>

#include <QMouseEvent>

BoundingBoxRenderWidget::BoundingBoxRenderWidget(const QString& objectName, QWidget* parent,
                                                 Qt::WindowFlags flags)
    : RenderWidget(objectName, parent, flags) {
    connect(this, &RenderWidget::sceneChanged, this, &BoundingBoxRenderWidget::destroyBoundingBox);
}

BoundingBoxRenderWidget::~BoundingBoxRenderWidget() {
    // Signals still work in this destructor, so receivers get boundingBoxDestroyed for a box that
    // lives until the widget's end.
    destroyBoundingBox();
}

void BoundingBoxRenderWidget::createBoundingBox(const Ogre::Vector3& centre,
                                                const Ogre::Vector3& size) {
    destroyBoundingBox();
    // Without a scene the old box is gone and no new one is made, so boundingBox() is null
    // afterwards.
    if (!scene()) return;
    Ogre::SceneManager* manager = scene()->sceneManager();
    mBoundingBox = new BoundingBoxRenderObject();
    mBoundingBox->create(manager, manager->getRootSceneNode());
    // Grey translucent faces (130/255) with dark grey (56/255) edges.
    const Ogre::Real face = 0.5098039507865906f;
    const Ogre::Real border = 0.21960784494876862f;
    mBoundingBox->faceColour = Ogre::ColourValue(face, face, face, 0.3f);
    mBoundingBox->borderColour = Ogre::ColourValue(border, border, border, 0.0f);
    mBoundingBox->update(true);
    emit boundingBoxCreated();

    BoundingBoxRenderObject* box = mBoundingBox;
    box->rootNode->setPosition(centre);
    emit box->translationFinished();
    // The node's scale holds half the size: (4, 2, 6) gives (2, 1, 3).
    box->boxNode->setScale(size / 2);
    box->updateHandles();
    emit box->rescalingFinished();
    box->rootNode->setOrientation(Ogre::Quaternion::IDENTITY);
    emit box->rotationFinished();
    if (mBoundingBox == box) box->update(true);
}

void BoundingBoxRenderWidget::destroyBoundingBox() {
    if (!mBoundingBox) return;
    BoundingBoxRenderObject* box = mBoundingBox;
    // Cleared before the teardown, so boundingBox() is already null when boundingBoxDestroyed is
    // emitted.
    mBoundingBox = nullptr;
    // The box belongs to the scene it was made in, which is no longer scene() after a change.
    box->destroy(box->ownerSceneManager());
    delete box;
    emit boundingBoxDestroyed();
}

Ogre::Ray BoundingBoxRenderWidget::mouseRay(const QPoint& position) const {
    Ogre::Ray ray;
    // A pixel without a ray yields one from the origin along +Z, so the handlers need no failure
    // case.
    if (!rayThroughPixel(QPointF(position), ray))
        ray = Ogre::Ray(Ogre::Vector3::ZERO, Ogre::Vector3::UNIT_Z);
    return ray;
}

void BoundingBoxRenderWidget::mousePressEvent(QMouseEvent* event) {
    if (!mBoundingBox || !(event->buttons() & Qt::LeftButton)) {
        RenderWidget::mousePressEvent(event);
        return;
    }
    const Ogre::Ray ray = mouseRay(event->pos());
    const std::string name = mBoundingBox->partUnderRay(ray);
    if (name.empty()) {
        RenderWidget::mousePressEvent(event);
        return;
    }
    mBoundingBox->beginDrag(ray, name);
    mDragging = true;
    event->accept();
}

void BoundingBoxRenderWidget::mouseMoveEvent(QMouseEvent* event) {
    const Ogre::Ray ray = mouseRay(event->pos());
    if (mBoundingBox) {
        const std::string name = mBoundingBox->partUnderRay(ray);
        if (mBoundingBox->isVisible()) mBoundingBox->updateHover(ray, name);
    }
    if (!mDragging) {
        cameraPilot().dispatchEvent(event);
        return;
    }
    // A move can end the drag as well as a release. The flag drops even if the box is gone.
    if (movementEndsToolDrag(event, this)) {
        if (mBoundingBox) mBoundingBox->endDrag();
        mDragging = false;
    } else if (mBoundingBox) {
        mBoundingBox->drag(ray);
    }
    event->accept();
}

void BoundingBoxRenderWidget::mouseReleaseEvent(QMouseEvent* event) {
    // buttons() holds what is still pressed after the release: with the left button down, another
    // one came up and the drag goes on.
    if (!mBoundingBox || !mDragging || (event->buttons() & Qt::LeftButton)) {
        cameraPilot().dispatchEvent(event);
        return;
    }
    mBoundingBox->endDrag();
    mDragging = false;
    event->accept();
}
