/*
 * Turns key and mouse events into camera motion. Key events only set flags; update, called with
 * the frame time, sums the flagged axes into a velocity and applies it, so key motion follows
 * elapsed time. Mouse moves act at once: each one turns or pans the camera by the step since the
 * last stored position. The projection decides the effect: in perspective the camera itself moves,
 * while in orthographic projection forward motion and the wheel resize the window instead.
 */
#include "viewport/camera/freelookcameracontroller.h"

#include "viewport/camera/cameramaths.h"
#include "viewport/services/viewportservices.h"

#include <OGRE/OgreCamera.h>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

namespace {

bool leftOrMiddle(Qt::MouseButtons buttons) {
    return buttons & (Qt::LeftButton | Qt::MiddleButton);
}

}  // namespace

void FreeLookCameraController::resetInput() {
    keyForward = keyBackwards = keyLeft = keyRight = keyUp = keyDown = false;
    // keyFast is the one flag not cleared above, so anyKeyHeld has to take its value here to stay
    // the OR of all seven flags.
    anyKeyHeld = keyFast;
    velocity = Ogre::Vector3::ZERO;
}

bool FreeLookCameraController::isMoving() const {
    // anyKeyHeld counts even when opposite keys cancel each other and give no velocity.
    return velocity != Ogre::Vector3::ZERO || dragging || anyKeyHeld;
}

void FreeLookCameraController::setKey(QKeyEvent* event, bool held) {
    // Bindings are read on every key event, so a changed binding applies at once.
    const struct {
        const char* key;
        int fallback;
        bool* flag;
    } bindings[] = {
        {"Camera_MoveForward", Qt::Key_W, &keyForward},
        {"Camera_MoveBackwards", Qt::Key_S, &keyBackwards},
        {"Camera_MoveLeft", Qt::Key_A, &keyLeft},
        {"Camera_MoveRight", Qt::Key_D, &keyRight},
        {"Camera_MoveUp", Qt::Key_Q, &keyUp},
        {"Camera_MoveDown", Qt::Key_E, &keyDown},
        {"Camera_Zoom", Qt::Key_Shift, &keyFast},
    };
    // The loop does not stop at the first match: a key bound to two actions sets both flags, on
    // press and on release alike.
    for (const auto& binding : bindings)
        if (event->key() ==
            ViewportServices::current().settingInt("KeyBindings", binding.key, binding.fallback))
            *binding.flag = held;
    // Recomputed from all flags, because releasing one key must not hide another that is still
    // down.
    anyKeyHeld = keyForward || keyBackwards || keyLeft || keyRight || keyUp || keyDown || keyFast;
}

void FreeLookCameraController::keyPressEvent(QKeyEvent* event) {
    setKey(event, true);
}

void FreeLookCameraController::keyReleaseEvent(QKeyEvent* event) {
    setKey(event, false);
}

void FreeLookCameraController::mousePressEvent(QMouseEvent* event) {
    if (leftOrMiddle(event->buttons())) {
        // Without a fresh start position the first move of the drag would include the distance
        // from an older position.
        lastMousePosition = event->screenPos();
        dragging = true;
    }
}

void FreeLookCameraController::mouseReleaseEvent(QMouseEvent*) {
    // Only isMoving reads this flag here; mouseMoveEvent goes by the buttons in its own event.
    dragging = false;
}

void FreeLookCameraController::panBy(const QPointF& delta) {
    // The camera moves against the cursor, so the scene follows it: 10 pixels to the right move
    // the camera 1.5 units left. Screen y grows downwards, so the vertical term has the opposite
    // sign.
    setCameraPosition(cameraPosition() + right() * Ogre::Real(-0.15 * delta.x()));
    setCameraPosition(cameraPosition() + up() * Ogre::Real(0.15 * delta.y()));
}

void FreeLookCameraController::mouseMoveEvent(QMouseEvent* event) {
    const QPointF delta = event->screenPos() - lastMousePosition;
    if (leftOrMiddle(event->buttons())) {
        if (isOrthographic()) {
            panBy(delta);
        } else {
            yawCamera(double(-0.15f) * delta.x());
            pitchCamera(double(-0.15f) * delta.y());
        }
    }
    // Stored with no button down as well, so that each delta covers a single step.
    lastMousePosition = event->screenPos();
}

void FreeLookCameraController::wheelEvent(QWheelEvent* event) {
    if (!camera || !isOrthographic()) return;
    const int delta = event->angleDelta().y();
    using CameraMaths::kMaxOrthoSize;
    using CameraMaths::kMinOrthoSize;
    camera->setOrthoWindowWidth(Ogre::Real(CameraMaths::orthoWheelSize(
        camera->getOrthoWindowWidth(), delta, kMinOrthoSize, kMaxOrthoSize)));
    camera->setOrthoWindowHeight(Ogre::Real(CameraMaths::orthoWheelSize(
        camera->getOrthoWindowHeight(), delta, kMinOrthoSize, kMaxOrthoSize)));
}

void FreeLookCameraController::loadSettings() {
    speed = ViewportServices::current().settingDouble("Rendering", "CameraFreeLookSpeed", 50.0);
}

void FreeLookCameraController::update(const double& dt) {
    if (!camera) return;
    Ogre::Vector3 axis = Ogre::Vector3::ZERO;
    if (keyForward) axis += direction();
    if (keyBackwards) axis -= direction();
    if (keyRight) axis += right();
    if (keyLeft) axis -= right();
    if (keyUp) axis += up();
    if (keyDown) axis -= up();
    // Stored before the early return below, so isMoving sees the current result also when no axis
    // key is down.
    velocity = CameraMaths::freeLookVelocity(axis, speed, keyFast, dt);
    if (velocity == Ogre::Vector3::ZERO) return;
    if (!isOrthographic()) {
        setCameraPosition(cameraPosition() + velocity * Ogre::Real(dt));
        return;
    }
    // In orthographic projection flying forward or back zooms the window.
    const double e = double(direction().dotProduct(velocity)) * dt;
    using CameraMaths::kMaxOrthoSize;
    using CameraMaths::kMinOrthoSize;
    // e is the travel along the view direction alone: a velocity of 50 straight ahead with dt 0.02
    // gives 1, and a purely sideways velocity gives 0. Flying forward makes e positive and shrinks
    // the window, and the clamp keeps its size within the shared limits.
    camera->setOrthoWindowWidth(Ogre::Real(
        std::clamp(double(camera->getOrthoWindowWidth()) - e, kMinOrthoSize, kMaxOrthoSize)));
    camera->setOrthoWindowHeight(Ogre::Real(
        std::clamp(double(camera->getOrthoWindowHeight()) - e, kMinOrthoSize, kMaxOrthoSize)));
}
