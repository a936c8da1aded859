#pragma once

#include "viewport/camera/camerastylecontroller.h"

// Turns the camera around a target (the base field pivot) at a distance: a left drag
// rotates, a drag with Ctrl (or with the middle button) pans the target, a drag with Shift
// moves it along the view, the wheel moves closer by 7 % of the distance per notch.
class OrbitCameraController : public CameraStyleController {
public:
    void resetInput() override;
    void refresh() override;
    void syncFromCamera() override;
    bool usesPivot() const override { return true; }
    void keyPressEvent(QKeyEvent*) override {}
    void keyReleaseEvent(QKeyEvent*) override {}
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void loadSettings() override;
    void update(const double& timeSinceLastFrame) override;
    virtual void zoom(float amount);
    virtual void pan(const double* delta);
    virtual void dolly(const double* delta, bool moveTarget);

    // Keeps the camera where it is and puts the target on the view axis at the depth of
    // the current pivot (after the pivot was set from a pick).
    void setPivotFromCamera();
    void normalizeState();

    QPointF lastMousePosition{0, 0};  // global
    double distance = 50.0;
    bool dollyModifierHeld = false, panModifierHeld = false, modifierHeld = false;
    bool dragging = false;
    double zoomSpeed = 1.0;
    int panModifier = Qt::ControlModifier;
    int dollyModifier = Qt::ShiftModifier;
    bool invertPitch = false;
    bool invertYaw = false;

protected:
    void clearFlags();
    // The orthographic part of the wheel, shared with the Pivot controller.
    void orthographicWheel(int delta);
    void loadKeys(const char* zoomKey, const char* pitchKey, const char* yawKey);
};
