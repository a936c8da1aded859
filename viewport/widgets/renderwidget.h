#pragma once

#include "viewport/camera/camerapilot.h"

#include <Eigen/Core>
#include <OGRE/OgreRay.h>
#include <OGRE/OgreVector.h>

#include <QWidget>

#include <vector>

class QToolButton;
class Scene;
namespace Ogre {
class RenderWindow;
class Viewport;
}  // namespace Ogre
namespace TolvOmbrin {
class Scan;
}

// The widget that shows one Scene through an Ogre render window on its native window. Its
// CameraPilot moves the scene's camera from the widget's mouse, keyboard and 3D-mouse
// input; a small tool bar chooses the controller and the projection and frames the visible
// scans. The widget never paints: the application's render timer draws every window.
// Positions handed to Ogre are in the scene's local coordinates (world minus the scene's
// origin, world axes). GUI thread only.
class RenderWidget : public QWidget {
    Q_OBJECT

public:
    explicit RenderWidget(const QString& objectName, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = {});
    ~RenderWidget() override;

    QSize sizeHint() const override { return QSize(320, 180); }
    QPaintEngine* paintEngine() const override { return nullptr; }

    Ogre::RenderWindow* renderWindow() const { return mRenderWindow; }
    // Makes the render window on this widget's native window through the OgreManager.
    // Throws what Ogre throws when the window cannot be made.
    Ogre::RenderWindow* createRenderWindow();

    Scene* scene() const { return mScene; }
    void setScene(Scene* scene);
    CameraPilot& cameraPilot() { return mCameraPilot; }
    bool isClean() const { return mClean; }
    void setClean(bool clean);

    void setCameraControllerType(int type);
    void setCameraProjectionMode(int mode);
    void updateAspectRatio();

    // View placement.
    void updatePivotPoint();
    void updateOrthoWindow();
    void viewFrom(const std::vector<TolvOmbrin::Scan*>& scans, const Ogre::Vector3& direction);
    // Turns the camera where it stands to face a world point, world +Z up.
    void faceWorldPoint(const Eigen::Vector3d& world);
    // The mean of the scanner positions of the scans in this scene, world coordinates.
    Eigen::Vector3d meanScanPosition(const std::vector<TolvOmbrin::Scan*>& scans);
    // The focus point under a ray of the scene's local coordinates: the nearest sampled
    // scan point, else the hit of the ground plane through the scans' mean; with
    // viewCentreFallback the mean itself (or a point just ahead of a camera standing on it).
    bool pickFocusPoint(const Ogre::Ray& localRay, bool viewCentreFallback, Ogre::Vector3& focus);
    // The camera ray through a widget pixel, in the scene's local coordinates; false
    // without a camera.
    bool rayThroughPixel(const QPointF& position, Ogre::Ray& ray) const;

public slots:
    void ensureVisible();
    void resetCamera();
    // Gives up the scene before its owner destroys it.
    void releaseScene() { setScene(nullptr); }

signals:
    void sceneChanged(Scene* scene);
    void cleanChanged(bool clean);
    void cameraControllerTypeChanged(CameraPilot::ControllerType type);
    void cameraProjectionModeChanged(CameraPilot::ProjectionMode mode);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onSceneChanged(Scene* scene);
    void createToolBar();
    void installCallbacks();
    void removeViewport();
    void addViewport();
    // Qt made a new native window (reparenting, screen change): Ogre's window lived inside
    // the old one, which X has destroyed with it.
    void recreateRenderWindow();
    Ogre::Vector3 cameraWorldPosition() const;  // local coordinates
    Ogre::Quaternion frameOrientation() const;  // "CameraNode"

    Ogre::RenderWindow* mRenderWindow = nullptr;  // owned by the Ogre root
    Ogre::Viewport* mViewport = nullptr;          // owned by the render window
    Scene* mScene = nullptr;                      // owned by the OgreManager
    CameraPilot mCameraPilot;
    bool mClean = true;
    WId mNativeWindow = 0;            // the native window the render window lives in
    bool mWantsRenderWindow = false;  // the owner made one: a new native window gets one too
    QToolButton* mControllerButton = nullptr;
    QToolButton* mProjectionButton = nullptr;
};
