/*
 * Rotates the camera about a pivot that need not lie in the centre of the view. Instead of a
 * distance along the view axis, pivotOffset holds the camera's place relative to the pivot in
 * camera axes, and update rebuilds the position from it. Drags come in through the base
 * mouseMoveEvent, which calls the pan and dolly overrides here. Whatever moves the camera relative
 * to the pivot must therefore refresh pivotOffset, or the next update undoes the move.
 */
#include "viewport/camera/pivotcameracontroller.h"

#include "viewport/camera/cameramaths.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreSceneNode.h>

#include <QMouseEvent>
#include <QWheelEvent>

void PivotCameraController::update(const double&) {
    if (!camera) return;
    const Ogre::Quaternion q = CameraMaths::orientationFromYawPitch(yaw, pitch);
    // The camera keeps its offset from the pivot in its own axes.
    setCameraPosition(pivot + q * pivotOffset);
    setCameraOrientation(q);
}

void PivotCameraController::syncFromCamera() {
    clearFlags();
    clearConnexionMotion();
    if (!camera) return;
    pivot = Ogre::Vector3::ZERO;
    // The inverse rotation turns the world offset into camera axes, which is exactly what update
    // reverses with q * pivotOffset.
    pivotOffset = cameraOrientation().Inverse() * (cameraPosition() - pivot);
    setPitchYawFromCamera();
    normalizeState();
    pivotDistance = pivotOffset.length();
    pickPivotAt(lastPressPosition);
}

void PivotCameraController::mousePressEvent(QMouseEvent* event) {
    // Widget coordinates, kept for the pick in syncFromCamera; the base class stores the global
    // position for drag steps.
    lastPressPosition = event->localPos();
    OrbitCameraController::mousePressEvent(event);
}

void PivotCameraController::mouseMoveEvent(QMouseEvent* event) {
    OrbitCameraController::mouseMoveEvent(event);
    setPivotIndicatorVisible(event->buttons() & (Qt::LeftButton | Qt::MiddleButton));
}

void PivotCameraController::mouseReleaseEvent(QMouseEvent*) {
    dragging = false;
    setPivotIndicatorVisible(false);
    if (pivotIndicatorNode) pivotIndicatorNode->setPosition(pivot);
}

void PivotCameraController::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (isOrthographic())
        orthographicWheel(delta);
    else
        zoom(CameraMaths::orbitWheelAmount(delta, distance, zoomSpeed));
    setPivotIndicatorVisible(true);
    updatePivotIndicatorScale();
}

void PivotCameraController::zoom(float amount) {
    if (!camera) return;
    const Ogre::Vector3 v = pivot - cameraPosition();
    // Each unit of amount covers 2 % of the way to the pivot: an amount of 5 at 100 units moves
    // the camera by 10. Negative amounts move it away.
    setCameraPosition(cameraPosition() + v * amount * 0.02f);
    // Taken after the move, since update would otherwise return the camera to its old offset.
    pivotOffset = cameraOrientation().Inverse() * (cameraPosition() - pivot);
    pivotDistance = pivotDistance - v.length() * amount * 0.02f;
}

void PivotCameraController::dolly(const double* delta, bool) {
    // Shift drags end up here; the vertical step becomes a zoom amount and the pivot stays in
    // place.
    zoom(float(delta[1]));
}

void PivotCameraController::pan(const double* delta) {
    // Without a viewport scale the pixel step cannot be converted to the view, so the fixed step
    // per pixel of the base class is used.
    if (!viewportScaleCallback || !camera) {
        OrbitCameraController::pan(delta);
        return;
    }
    double sx = 1, sy = 1;
    viewportScaleCallback(sx, sy);
    double k = double(camera->getPixelDisplayRatio()) * double(camera->getFocalLength()) *
               double(cameraPosition().distance(pivot));
    // The factor above grows with the distance to the pivot, but orthographic size does not depend
    // on depth, so the distance is divided out again. The test also avoids a division by zero.
    if (isOrthographic() && pivotDistance > 0) k /= pivotDistance;
    const Ogre::Vector3 m =
        up() * Ogre::Real(delta[1] * sy * k) - right() * Ogre::Real(delta[0] * sx * k);
    pivot += m;
    // Pivot and camera shift by the same vector, so pivotOffset remains valid without being
    // recomputed.
    setCameraPosition(cameraPosition() + m);
}

void PivotCameraController::loadSettings() {
    loadKeys("CameraPivotZoomSpeed", "CameraPivotInvertPitch", "CameraPivotInvertYaw");
}
