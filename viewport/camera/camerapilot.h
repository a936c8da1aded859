#pragma once

#include <OGRE/OgreVector.h>

#include <QObject>

#include <memory>

class CameraStyleController;
class QEvent;

// Owns the active camera controller of a render widget, replaces it when another type is
// chosen (the new one takes over the camera and projection), and routes the widget's input
// to it. GUI thread only.
class CameraPilot {
    Q_GADGET

public:
    enum ControllerType { FreeLook = 0, Orbit = 1, Pivot = 2, Tripod = 3 };
    Q_ENUM(ControllerType)
    enum ProjectionMode { Perspective = 0, Orthographic = 1 };
    Q_ENUM(ProjectionMode)

    CameraPilot();
    ~CameraPilot();
    CameraPilot(const CameraPilot&) = delete;
    CameraPilot& operator=(const CameraPilot&) = delete;

    void dispatchEvent(QEvent* event);
    // Types outside 0..3 change nothing.
    void setControllerType(int type);
    // The pivot at a point of the scene's local Ogre coordinates.
    void setPivotPoint(const Ogre::Vector3& point);

    CameraStyleController* controller() const { return mController.get(); }
    int controllerType() const { return mControllerType; }

private:
    std::unique_ptr<CameraStyleController> mController;
    int mControllerType = FreeLook;
};
