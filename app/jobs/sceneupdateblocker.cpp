#include "app/jobs/sceneupdateblocker.h"

#include "app/jobs/blockablescene.h"

SceneUpdateBlocker::SceneUpdateBlocker(BlockableScene* scene) : m_scene(scene) {}

SceneUpdateBlocker::~SceneUpdateBlocker() {
    if (!m_scene) return;
    int& count = m_scene->updateBlockingCount();
    --count;
    if (count < 1) m_scene->refreshRenderObjects();
}
