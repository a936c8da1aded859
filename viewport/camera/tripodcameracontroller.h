#pragma once

#include "viewport/camera/freelookcameracontroller.h"

// Looks around from a fixed standpoint: drags turn the view (slower near the ends of the
// field-of-view range), the wheel zooms by changing the field of view; keys do nothing.
class TripodCameraController : public FreeLookCameraController {
public:
    void keyPressEvent(QKeyEvent*) override {}
    void keyReleaseEvent(QKeyEvent*) override {}
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void loadSettings() override;

    double fovChangeSpeed = 1.0;
    double minFov = 10.0;
    double maxFov = 120.0;
};
