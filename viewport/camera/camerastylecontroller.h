#pragma once

#include <Eigen/Core>
#include <OGRE/OgreFrameListener.h>
#include <OGRE/OgreMaterial.h>
#include <OGRE/OgreQuaternion.h>
#include <OGRE/OgreVector.h>

#include <QObject>
#include <QPointF>

#include <functional>

class ConnexionEvent;
class QKeyEvent;
class QMouseEvent;
class QTimer;
class QWheelEvent;

namespace Ogre {
class Camera;
class ManualObject;
class SceneNode;
}  // namespace Ogre

// Base of the camera controllers. While attached to a camera it is a frame listener of the
// Ogre root and turns the input gathered since the last frame into a new camera pose. The
// camera moves through its own scene node, a child of the scene's "CameraNode": positions,
// orientations and the pivot are in the frame of "CameraNode" (+Y up). GUI thread only.
class CameraStyleController : public Ogre::FrameListener {
public:
    CameraStyleController();
    ~CameraStyleController() override;
    CameraStyleController(const CameraStyleController&) = delete;
    CameraStyleController& operator=(const CameraStyleController&) = delete;

    bool frameStarted(const Ogre::FrameEvent&) override { return true; }
    bool frameRenderingQueued(const Ogre::FrameEvent& event) override;
    bool frameEnded(const Ogre::FrameEvent&) override { return true; }

    virtual void resetInput() {}
    virtual void refresh() {}
    virtual void refreshed() {}
    virtual bool isMoving() const { return false; }
    virtual void syncFromCamera();
    virtual bool usesPivot() const = 0;
    virtual void keyPressEvent(QKeyEvent* event) = 0;
    virtual void keyReleaseEvent(QKeyEvent* event) = 0;
    virtual void mouseMoveEvent(QMouseEvent* event) = 0;
    virtual void mousePressEvent(QMouseEvent* event) = 0;
    virtual void mouseReleaseEvent(QMouseEvent* event) = 0;
    virtual void wheelEvent(QWheelEvent* event) = 0;
    virtual void loadSettings() = 0;
    // Mouse-and-keyboard step of one frame; the base applies the 3D-mouse motion.
    virtual void update(const double& timeSinceLastFrame);

    // One frame of the given length, as the Ogre root's frame callback runs it.
    void step(double timeSinceLastFrame);

    void attach(Ogre::Camera* camera);
    void detach();
    void setProjectionMode(int mode);
    void loadConnexionSettings();
    void handleConnexionMotion(const ConnexionEvent* event);
    double connexionResponse(double x) const;
    void applyConnexionMotion(const double& dt);
    void updatePivotIndicatorScale();
    void pickPivotAt(const QPointF& widgetPoint);
    void createPivotIndicator();
    void setPivotIndicatorVisible(bool visible);

    // Camera pose in the frame of "CameraNode".
    Ogre::SceneNode* cameraOwnNode() const;
    Ogre::SceneNode* frameNode() const;  // "CameraNode"
    Ogre::Vector3 cameraPosition() const;
    void setCameraPosition(const Ogre::Vector3& position);
    Ogre::Quaternion cameraOrientation() const;
    void setCameraOrientation(const Ogre::Quaternion& orientation);
    Ogre::Vector3 direction() const { return cameraOrientation() * Ogre::Vector3::NEGATIVE_UNIT_Z; }
    Ogre::Vector3 right() const { return cameraOrientation() * Ogre::Vector3::UNIT_X; }
    Ogre::Vector3 up() const { return cameraOrientation() * Ogre::Vector3::UNIT_Y; }
    // Yaw about the frame's fixed +Y; pitch about the camera's own x axis.
    void yawCamera(double degrees);
    void pitchCamera(double degrees);
    bool isOrthographic() const { return projectionMode == 1; }

    Ogre::Camera* camera = nullptr;  // not owned
    int projectionMode = 0;
    Ogre::SceneNode* pivotIndicatorNode = nullptr;
    Ogre::ManualObject* pivotIndicatorObject = nullptr;
    Ogre::MaterialPtr pivotIndicatorMaterial;
    float indicatorScreenSize = 1.0f;
    float pivotDistance = 1.0f;
    QPointF lastPressPosition{250, 250};
    Ogre::Vector3 pivot = Ogre::Vector3::ZERO;
    Ogre::Vector3 pivotOffset = Ogre::Vector3::ZERO;
    double pitch = 0;
    double yaw = 0;
    std::function<void(double& sx, double& sy)> viewportScaleCallback;
    int inputMode = 1;  // 1 mouse and keyboard, 0 3D mouse
    int previousInputMode = 1;
    Ogre::Vector3 connexionVelocity = Ogre::Vector3::ZERO;
    double connexionPitchRate = 0;
    double connexionYawRate = 0;
    bool inputHeld = false;
    double translationSensitivity = 1.0;
    double rotationSensitivity = 1.0;
    bool invertTranslation = false;
    bool invertPitch = false;
    bool invertYaw = false;
    double deadzoneRadius = 0.05;
    double smoothnessExponent = 1.7;
    QTimer* autoPickTimer = nullptr;  // child of timerContext
    bool autoPickEnabled = true;
    std::function<void()> pivotUpdateCallback;
    // The centre of the project's scanner positions in the scene's local Ogre coordinates
    // (world axes); the origin without it. Installed by the widget; the Pivot
    // controller's press pick intersects the ground plane through it.
    std::function<Eigen::Vector3d()> scannerCentreCallback;
    QObject timerContext;

protected:
    void clearConnexionMotion();
    void setPitchYawFromCamera();
    void unregisterFromRoot();
};
