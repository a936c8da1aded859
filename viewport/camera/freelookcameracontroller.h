#pragma once

#include "viewport/camera/camerastylecontroller.h"

// First-person camera: a left or middle drag looks around (pans in orthographic
// projection), the bound keys fly along the camera's axes, the wheel zooms the
// orthographic window.
class FreeLookCameraController : public CameraStyleController {
public:
    void resetInput() override;
    bool isMoving() const override;
    bool usesPivot() const override { return false; }
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void loadSettings() override;
    void update(const double& timeSinceLastFrame) override;

    Ogre::Vector3 velocity = Ogre::Vector3::ZERO;
    bool keyForward = false, keyBackwards = false, keyLeft = false, keyRight = false;
    bool keyUp = false, keyDown = false, keyFast = false;
    bool anyKeyHeld = false;
    bool dragging = false;
    QPointF lastMousePosition{0, 0};  // global
    double speed = 50.0;

protected:
    void setKey(QKeyEvent* event, bool held);
    // Moves the camera in its own plane by a mouse step (orthographic drags).
    void panBy(const QPointF& delta);
};
