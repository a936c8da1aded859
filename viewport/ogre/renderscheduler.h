#pragma once

#include <QObject>

#include <OGRE/OgreMatrix4.h>

#include <map>

namespace Ogre {
class Camera;
class Root;
}  // namespace Ogre

// Draws the render windows only when their picture may have changed: after input or a
// resize of a 3D view, a click or key anywhere (a tree tick, a menu entry, an undo), a
// queued call or deferred step (progress, document follow-up), a window that went away
// (uncovering part of a view), an explicit request of the viewport code, or while a camera
// still moves (a controller animates it frame by frame).
// With nothing changing nothing is drawn. GUI thread only.
class RenderScheduler : public QObject {
public:
    // Watches the application's events; parented to the caller's choice.
    explicit RenderScheduler(QObject* parent = nullptr);
    ~RenderScheduler() override;

    // Something in a scene changed: the next tick draws.
    static void request();
    // Draws every render window of the root when needed; true when it drew.
    bool renderIfNeeded(Ogre::Root* root);
    bool isPending() const;

    // The refresh interval of the primary screen in milliseconds (16 without a screen).
    static int displayInterval();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every camera of a viewport with what it sees from; true when any differs from before.
    bool camerasChanged(Ogre::Root* root);

    struct CameraState {
        Ogre::Matrix4 view;
        Ogre::Matrix4 projection;
        int width = 0;
        int height = 0;
        bool operator==(const CameraState& other) const {
            return view == other.view && projection == other.projection && width == other.width &&
                   height == other.height;
        }
    };
    std::map<const Ogre::Camera*, CameraState> mCameraStates;
};
