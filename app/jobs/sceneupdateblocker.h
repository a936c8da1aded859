#pragma once

class BlockableScene;

// Defers a scene's refresh until the outermost of nested blockers ends. The caller raises
// the scene's update-blocking count and then makes the blocker on the stack:
//
//   ++scene.updateBlockingCount();
//   SceneUpdateBlocker blocker(&scene);
//
// The destructor lowers the count and refreshes the scene once when it falls below 1. A
// refresh that fails there (a cache too small, an unreadable file) is logged and handed to
// the scene's refreshFailed(): an exception must never leave a destructor.
class SceneUpdateBlocker {
public:
    explicit SceneUpdateBlocker(BlockableScene* scene);
    ~SceneUpdateBlocker();
    SceneUpdateBlocker(const SceneUpdateBlocker&) = delete;
    SceneUpdateBlocker& operator=(const SceneUpdateBlocker&) = delete;

private:
    BlockableScene* m_scene;
};
