/*
 * Turns a standing camera by drag steps and zooms by its field of view instead of moving it. The
 * key handlers are empty and set no flags for the inherited update to fly by. In orthographic
 * projection a drag falls back to the inherited panBy.
 */
#include "viewport/camera/tripodcameracontroller.h"

#include "viewport/camera/cameramaths.h"
#include "viewport/services/viewportservices.h"

#include <OGRE/OgreCamera.h>

#include <QMouseEvent>
#include <QWheelEvent>

void TripodCameraController::mousePressEvent(QMouseEvent* event) {
    if (event->buttons() & (Qt::LeftButton | Qt::MiddleButton))
        lastMousePosition = event->screenPos();
}

void TripodCameraController::mouseMoveEvent(QMouseEvent* event) {
    const QPointF delta = event->screenPos() - lastMousePosition;
    // The camera is tested here because its field of view is read below.
    if (camera && (event->buttons() & (Qt::LeftButton | Qt::MiddleButton))) {
        if (isOrthographic()) {
            panBy(delta);
        } else {
            const float f =
                CameraMaths::tripodLookFactor(camera->getFOVy().valueDegrees(), minFov, maxFov);
            // The sign is opposite to the free-look drag, so the same mouse step turns the view
            // the other way.
            yawCamera(double(0.15f * f) * delta.x());
            pitchCamera(double(0.15f * f) * delta.y());
        }
    }
    lastMousePosition = event->screenPos();
}

void TripodCameraController::wheelEvent(QWheelEvent* event) {
    if (!camera) return;
    // The new angle is computed from the camera's current one, so successive wheel events add up.
    const double fov = CameraMaths::tripodWheelFov(
        camera->getFOVy().valueDegrees(), event->angleDelta().y(), fovChangeSpeed, minFov, maxFov);
    camera->setFOVy(Ogre::Degree(Ogre::Real(fov)));
}

void TripodCameraController::loadSettings() {
    ViewportServices& services = ViewportServices::current();
    // These values replace the field defaults; until this runs, fovChangeSpeed is 1.0, not the
    // fallback of 5.0.
    fovChangeSpeed = services.settingDouble("Rendering", "CameraTripodFovChangeSpeed", 5.0);
    minFov = services.settingDouble("Rendering", "CameraTripodMinFov", 10.0);
    maxFov = services.settingDouble("Rendering", "CameraTripodMaxFov", 120.0);
}
