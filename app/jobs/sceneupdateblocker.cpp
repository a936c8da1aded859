/*
 * Lowers a scene's update-blocking count when a scope ends, and hands a failed refresh to the
 * scene without letting an exception out.
 */
#include "app/jobs/sceneupdateblocker.h"

#include "app/jobs/blockablescene.h"

#include <exception>

namespace {

// Runs inside a destructor: nothing may escape, not even from the log.
void reportRefreshFailure(BlockableScene* scene, const char* what) noexcept {
    try {
        scene->refreshFailed(what);
    } catch (...) {
    }
}

}  // namespace

SceneUpdateBlocker::SceneUpdateBlocker(BlockableScene* scene) : m_scene(scene) {}

SceneUpdateBlocker::~SceneUpdateBlocker() {
    if (!m_scene) return;
    int& count = m_scene->updateBlockingCount();
    --count;
    // With two nested blockers the inner one lowers 2 to 1 and returns here; the outer one reaches
    // 0 and refreshes.
    if (count >= 1) return;
    try {
        m_scene->refreshRenderObjects();
    } catch (const std::exception& error) {
        reportRefreshFailure(m_scene, error.what());
    } catch (...) {
        reportRefreshFailure(m_scene, "unknown error");
    }
}
