/*
 * Helpers for views that show the project's scans in a scene of their own. createViewScene
 * registers a scene under a name and destroyViewScene removes it by that name, so both calls need
 * the same one. In between, the other functions filter, drop and refresh what the scene holds, or
 * look up scans in the document.
 */
#include "gui/alignment/sceneview.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/renderwidget.h"

namespace SceneView {

Scene* createViewScene(RenderWidget* view, const std::string& name, bool limitsFromSettings) {
    OgreManager* manager = OgreManager::instance();
    if (!manager) return nullptr;
    auto* scene = new Scene(manager->root(), name);
    manager->addScene(scene);
    Application* app = Application::instance();
    // The condition groups as (app && limitsFromSettings) ? settings : null. Without settings the
    // scene keeps the limits it was constructed with.
    if (Settings* settings = app && limitsFromSettings ? app->settings() : nullptr) {
        scene->pointsLimit = uint32_t(settings->getInt("Rendering", "RenderWidgetPointsLimit"));
        scene->inactivePointsLimit =
            uint32_t(settings->getInt("Rendering", "RenderWidgetInactivePointsLimit"));
    }
    view->createRenderWindow();
    view->setScene(scene);
    if (WorkspaceDocument* document = app ? app->workspaceDocument() : nullptr)
        for (const auto& group : document->groups()) scene->createGroupNode(group.get());
    return scene;
}

void destroyViewScene(RenderWidget* view, const std::string& name) {
    // The view lets go of the scene first, so it does not point at one that is being destroyed.
    view->setScene(nullptr);
    if (OgreManager* manager = OgreManager::instance()) manager->destroyScene(name);
}

std::vector<ScanRenderObject*> scanObjects(const Scene& scene) {
    std::vector<ScanRenderObject*> objects;
    for (AbstractRenderObject* object : scene.renderObjects())
        if (object->kind == AbstractRenderObject::Scan)
            objects.push_back(static_cast<ScanRenderObject*>(object));
    return objects;
}

void keepScanObjects(Scene& scene, const std::function<bool(const TolvOmbrin::Scan*)>& keep) {
    // scanObjects returns a separate list, so removing objects from the scene does not disturb
    // this loop.
    for (ScanRenderObject* object : scanObjects(scene))
        if (!keep(object->scan())) scene.removeRenderObject(object);
}

// Call this while the group still lists its scans, because their objects are found through that
// list. The objects go before the node.
void dropGroup(Scene& scene, TolvOmbrin::ScansGroup* group) {
    for (const auto& scan : group->scans)
        if (ScanRenderObject* object = scene.findScanRenderObject(scan.get()))
            scene.removeRenderObject(object);
    scene.removeGroupNode(group);
}

// Does nothing while updates are blocked, and passes a failure to the scene instead of the caller.
void refresh(Scene& scene) {
    if (scene.updateBlockCount >= 1) return;
    try {
        scene.refreshRenderObjects();
    } catch (const std::exception& e) {
        scene.refreshFailed(e.what());
    }
}

TolvOmbrin::Scan* documentScan(const WorkspaceDocument& document, int groupIndex, int scanIndex) {
    // Checked before the cast to size_t, which would turn -1 into a huge index.
    if (groupIndex < 0 || groupIndex >= document.groupCount()) return nullptr;
    const TolvOmbrin::ScansGroup& group = *document.groups()[size_t(groupIndex)];
    if (scanIndex < 0 || scanIndex >= int(group.scans.size())) return nullptr;
    return group.scans[size_t(scanIndex)].get();
}

// The last column of the product is where the pose's origin lands: a pose at (1,2,0) under a shift
// of (10,0,0) gives (11,2,0). The caller supplies the transform; the scan's own is not read.
Eigen::Vector3d scannerPosition(const TolvOmbrin::Scan& scan, const Eigen::Matrix4d& transform) {
    return (transform * scan.poseTransform).block<3, 1>(0, 3);
}

}  // namespace SceneView
