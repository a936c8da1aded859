/*
 * Sits between the Qt events of a widget and the one controller that is active. Button and key
 * events make mouse and keyboard the current input device before they are passed on, while
 * 3D-mouse events go to the controller, which switches the device itself. Changing the type builds
 * a new controller and moves the camera over to it.
 */
#include "viewport/camera/camerapilot.h"

#include "viewport/camera/freelookcameracontroller.h"
#include "viewport/camera/orbitcameracontroller.h"
#include "viewport/camera/pivotcameracontroller.h"
#include "viewport/camera/tripodcameracontroller.h"
#include "viewport/connexion/connexionevent.h"

#include <OGRE/OgreSceneNode.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

// Both are defined here because destroying the unique_ptr needs the complete controller type,
// which the header only declares.
CameraPilot::CameraPilot() = default;
CameraPilot::~CameraPilot() = default;

void CameraPilot::dispatchEvent(QEvent* event) {
    CameraStyleController* c = mController.get();
    if (!c || !event) return;
    const auto enterMouseMode = [c](bool held) {
        c->setPivotIndicatorVisible(false);
        // Saved before inputMode is overwritten: step() detects a change of device by comparing
        // the two.
        c->previousInputMode = c->inputMode;
        // While this is set, handleConnexionMotion() ignores the 3D mouse.
        c->inputHeld = held;
        c->inputMode = 1;
    };
    switch (int(event->type())) {
        case QEvent::MouseButtonPress:
            enterMouseMode(true);
            c->mousePressEvent(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            enterMouseMode(false);
            c->mouseReleaseEvent(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseMove:
            // Moving the mouse does not take control back from the 3D mouse; that needs a button
            // or key event. The wheel follows the same rule.
            if (c->inputMode == 1) c->mouseMoveEvent(static_cast<QMouseEvent*>(event));
            break;
        case QEvent::KeyPress:
            enterMouseMode(true);
            c->keyPressEvent(static_cast<QKeyEvent*>(event));
            break;
        case QEvent::KeyRelease:
            enterMouseMode(false);
            c->keyReleaseEvent(static_cast<QKeyEvent*>(event));
            break;
        case QEvent::Wheel:
            c->setPivotIndicatorVisible(false);
            if (c->inputMode == 1) c->wheelEvent(static_cast<QWheelEvent*>(event));
            break;
        case ConnexionEvent::Motion:
            c->handleConnexionMotion(static_cast<ConnexionEvent*>(event));
            break;
        default:
            break;
    }
}

void CameraPilot::setControllerType(int type) {
    if (type < FreeLook || type > Tripod) return;
    // Read before the old controller is destroyed. Camera and projection mode are all that is
    // carried over: the pivot and the callbacks stay behind with the old object, and choosing the
    // current type again also starts afresh.
    Ogre::Camera* camera = mController ? mController->camera : nullptr;
    const int mode = mController ? mController->projectionMode : 0;
    mControllerType = type;
    std::unique_ptr<CameraStyleController> next;
    switch (type) {
        case FreeLook:
            next = std::make_unique<FreeLookCameraController>();
            break;
        case Orbit:
            next = std::make_unique<OrbitCameraController>();
            break;
        case Pivot:
            next = std::make_unique<PivotCameraController>();
            break;
        default:
            next = std::make_unique<TripodCameraController>();
            break;
    }
    // The old controller leaves the frame listeners and removes its indicator first.
    mController = std::move(next);
    if (camera) {
        mController->attach(camera);
        // Has to follow attach(), which does not apply a projection mode to the camera.
        mController->setProjectionMode(mode);
    }
    mController->loadConnexionSettings();
}

void CameraPilot::setPivotPoint(const Ogre::Vector3& point) {
    CameraStyleController* c = mController.get();
    if (!c || !c->camera) return;
    if (Ogre::SceneNode* frame = c->frameNode())
        c->pivot = frame->convertWorldToLocalPosition(point);
    else
        c->pivot = point;
    // The camera's place relative to the pivot, in the camera's own axes: an unrotated camera at
    // (0, 0, 10) with the pivot at (0, 0, 4) gives (0, 0, 6). The pivot must therefore be set
    // first.
    c->pivotOffset = c->cameraOrientation().Inverse() * (c->cameraPosition() - c->pivot);
    if (c->pivotIndicatorNode) c->pivotIndicatorNode->setPosition(c->pivot);
    c->updatePivotIndicatorScale();
    // The cast relies on mControllerType changing together with mController.
    if (mControllerType == Orbit) static_cast<OrbitCameraController*>(c)->setPivotFromCamera();
}
