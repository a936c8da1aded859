/*
 * Keeps the view as a target point, a distance and two angles, and derives the camera from them.
 * Mouse handlers mostly change only this state and then normalize it; update writes the resulting
 * position and orientation to the camera. Going the other way, syncFromCamera and
 * setPivotFromCamera rebuild the state from a camera placed by other means. One of them has to run
 * after such a placement, or the next update puts the camera back where the old state says.
 */
#include "viewport/camera/orbitcameracontroller.h"

#include "viewport/camera/cameramaths.h"
#include "viewport/services/viewportservices.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreSceneNode.h>

#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

void OrbitCameraController::clearFlags() {
    dollyModifierHeld = panModifierHeld = modifierHeld = dragging = false;
}

void OrbitCameraController::resetInput() {
    clearFlags();
}

void OrbitCameraController::refresh() {
    // The time step is ignored by update, so 0.0 simply applies the current state.
    update(0.0);
    refreshed();
}

void OrbitCameraController::update(const double&) {
    if (!camera) return;
    const Ogre::Quaternion q = CameraMaths::orientationFromYawPitch(yaw, pitch);
    // The camera looks along its negative z axis, so stepping back from the pivot along positive z
    // leaves the pivot in the centre of the view. With an identity orientation, the pivot at the
    // origin and distance 50, the camera stands at (0, 0, 50).
    setCameraPosition(pivot + Ogre::Real(distance) * q.zAxis());
    setCameraOrientation(q);
}

void OrbitCameraController::normalizeState() {
    // The distance limits come from the clip planes, so without a camera only the angles are
    // normalized.
    if (camera)
        distance = CameraMaths::clampOrbitDistance(distance, camera->getNearClipDistance(),
                                                   camera->getFarClipDistance());
    yaw = CameraMaths::wrapDegrees(yaw);
    pitch = CameraMaths::wrapDegrees(pitch);
}

void OrbitCameraController::mouseMoveEvent(QMouseEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    dollyModifierHeld = modifiers & dollyModifier;
    panModifierHeld = modifiers & panModifier;
    modifierHeld = dollyModifierHeld || panModifierHeld;
    const Qt::MouseButtons buttons = event->buttons();
    // An exact comparison: with two buttons down neither matches, and the move only updates the
    // stored position.
    if (buttons == Qt::LeftButton || buttons == Qt::MiddleButton) {
        const QPointF step = event->screenPos() - lastMousePosition;
        const double delta[2] = {step.x(), step.y()};
        // Pan is tested first and therefore wins when both modifiers are held.
        if (panModifierHeld) {
            pan(delta);
        } else if (dollyModifierHeld) {
            dolly(delta, true);
        } else if (buttons == Qt::LeftButton) {
            // A quarter of a degree per pixel: 40 pixels to the right change yaw by -10, or by +10
            // when inverted.
            yaw += invertYaw ? 0.25 * delta[0] : -0.25 * delta[0];
            pitch += invertPitch ? 0.25 * delta[1] : -0.25 * delta[1];
        } else {
            pan(delta);
        }
        normalizeState();
    }
    lastMousePosition = event->screenPos();
}

void OrbitCameraController::mousePressEvent(QMouseEvent* event) {
    lastMousePosition = event->screenPos();
    dragging = true;
    setPivotIndicatorVisible(true);
}

void OrbitCameraController::mouseReleaseEvent(QMouseEvent*) {
    dragging = false;
    setPivotIndicatorVisible(false);
    if (pivotIndicatorNode) pivotIndicatorNode->setPosition(pivot);
}

void OrbitCameraController::orthographicWheel(int delta) {
    if (!camera) return;
    // A usual wheel notch of 120 changes the height by 1.2. Only the lower end is limited, which
    // keeps the height from reaching zero or below.
    const double h =
        std::max(double(camera->getOrthoWindowHeight()) - delta * 0.01, CameraMaths::kMinOrthoSize);
    // The width is derived from the height, so the aspect ratio survives the zoom.
    camera->setOrthoWindow(Ogre::Real(camera->getAspectRatio() * h), Ogre::Real(h));
}

void OrbitCameraController::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (isOrthographic())
        orthographicWheel(delta);
    else
        zoom(CameraMaths::orbitWheelAmount(delta, distance, zoomSpeed));
    setPivotIndicatorVisible(true);
}

void OrbitCameraController::zoom(float amount) {
    // A positive amount brings the camera closer; normalizeState then keeps the distance inside
    // the clip range.
    distance -= amount;
    normalizeState();
}

void OrbitCameraController::pan(const double* delta) {
    const Ogre::Quaternion q = cameraOrientation();
    // Only the pivot shifts, 0.1 units per pixel; the camera follows at the next update, which
    // keeps the distance.
    pivot -= q.xAxis() * Ogre::Real(delta[0]) * 0.1f;
    pivot += q.yAxis() * Ogre::Real(delta[1]) * 0.1f;
}

// With moveTarget the pivot slides along the view axis and the distance stays, so the camera can
// pass its old target. Without it the camera nears or leaves a fixed pivot. A vertical step of 10
// pixels means 8 units in both cases.
void OrbitCameraController::dolly(const double* delta, bool moveTarget) {
    if (moveTarget)
        pivot += cameraOrientation().zAxis() * Ogre::Real(delta[1]) * 0.8f;
    else
        distance += delta[1] * double(0.8f);
}

void OrbitCameraController::syncFromCamera() {
    clearFlags();
    clearConnexionMotion();
    if (!camera) return;
    const Ogre::Vector3 p = cameraPosition();
    Ogre::Vector3 d = direction();
    // Unit length makes t below a true distance along the view.
    d.normalise();
    pivot = Ogre::Vector3::ZERO;
    // The target is where the view meets the ground (y = 0 of the camera frame, world z = 0).
    const Ogre::Vector3 n = Ogre::Vector3::UNIT_Y;
    const float dn = d.dotProduct(n);
    // Zero means the view runs parallel to the ground and never meets it, so the pivot stays at
    // the origin. Otherwise, from (0, 6, 0) along (0, -0.6, -0.8), t is 10 and the pivot becomes
    // (0, 0, -8). A negative t means the ground lies behind the camera, and the origin is kept
    // too.
    if (dn != 0.0f) {
        const float t = -p.dotProduct(n) / dn;
        if (t >= 0.0f) pivot = p + t * d;
    }
    distance = pivot.distance(p);
    setPitchYawFromCamera();
    normalizeState();
}

void OrbitCameraController::setPivotFromCamera() {
    const Ogre::Vector3 p = cameraPosition();
    Ogre::Vector3 d = direction();
    d.normalise();
    // The pivot is projected onto the view axis. The absolute value puts a pivot lying 5 units
    // behind the camera 5 units in front of it, so the distance is not negative.
    distance = std::abs(double(d.dotProduct(pivot - p)));
    pivot = p + d * Ogre::Real(distance);
}

// The key names are parameters so that a derived controller can keep its own settings while
// sharing the fields.
void OrbitCameraController::loadKeys(const char* zoomKey, const char* pitchKey,
                                     const char* yawKey) {
    ViewportServices& services = ViewportServices::current();
    zoomSpeed = services.settingDouble("Rendering", zoomKey, 1.0);
    invertPitch = services.settingInt("Rendering", pitchKey, 0) != 0;
    invertYaw = services.settingInt("Rendering", yawKey, 0) != 0;
}

void OrbitCameraController::loadSettings() {
    loadKeys("CameraOrbitZoomSpeed", "CameraOrbitInvertPitch", "CameraOrbitInvertYaw");
}
