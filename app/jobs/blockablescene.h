#pragma once

#include <string>

// A 3D scene whose refresh can be held back while many of its render objects change. The
// viewport's scene (or an adaptor of the application shell) implements it.
class BlockableScene {
public:
    virtual ~BlockableScene();
    // The scene's update-blocking count, 0 when the scene is made; refreshes happen only
    // while it is below 1.
    virtual int& updateBlockingCount() = 0;
    virtual void refreshRenderObjects() = 0;
    // Called when a refresh run by a SceneUpdateBlocker failed; the scene keeps what it
    // refreshed so far. The default logs the message; a scene also keeps it for the GUI.
    virtual void refreshFailed(const std::string& message);
};
