#pragma once

// Empties the render objects of every scene for a long, memory-hungry job and refreshes
// them on the way out, also when the job ends by an exception. A refresh that fails there is
// logged: an exception must never leave the destructor. GUI thread.
class SceneReloadGuard {
public:
    SceneReloadGuard();
    ~SceneReloadGuard();
    SceneReloadGuard(const SceneReloadGuard&) = delete;
    SceneReloadGuard& operator=(const SceneReloadGuard&) = delete;
};
