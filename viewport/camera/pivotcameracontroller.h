#pragma once

#include "viewport/camera/orbitcameracontroller.h"

// Turns the view around the point picked under the last press, which stays put on screen;
// pans so that the picked point follows the cursor; the wheel moves toward the point.
class PivotCameraController : public OrbitCameraController {
public:
    void syncFromCamera() override;
    void keyPressEvent(QKeyEvent*) override { setPivotIndicatorVisible(true); }
    void keyReleaseEvent(QKeyEvent*) override { setPivotIndicatorVisible(false); }
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void loadSettings() override;
    void update(const double& timeSinceLastFrame) override;
    void zoom(float amount) override;
    void pan(const double* delta) override;
    void dolly(const double* delta, bool moveTarget) override;
};
