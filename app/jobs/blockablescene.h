#pragma once

// A 3D scene whose refresh can be held back while many of its render objects change. The
// viewport's scene (or an adaptor of the application shell) implements it.
class BlockableScene {
public:
    virtual ~BlockableScene();
    // The scene's update-blocking count, 0 when the scene is made; refreshes happen only
    // while it is below 1.
    virtual int& updateBlockingCount() = 0;
    virtual void refreshRenderObjects() = 0;
};
