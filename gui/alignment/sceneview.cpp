#include "gui/alignment/sceneview.h"

#include "app/workspace/workspacedocument.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"

namespace SceneView {

std::vector<ScanRenderObject*> scanObjects(const Scene& scene) {
    std::vector<ScanRenderObject*> objects;
    for (AbstractRenderObject* object : scene.renderObjects())
        if (object->kind == AbstractRenderObject::Scan)
            objects.push_back(static_cast<ScanRenderObject*>(object));
    return objects;
}

void keepScanObjects(Scene& scene, const std::function<bool(const TolvOmbrin::Scan*)>& keep) {
    for (ScanRenderObject* object : scanObjects(scene))
        if (!keep(object->scan())) scene.removeRenderObject(object);
}

void dropGroup(Scene& scene, TolvOmbrin::ScansGroup* group) {
    for (const auto& scan : group->scans)
        if (ScanRenderObject* object = scene.findScanRenderObject(scan.get()))
            scene.removeRenderObject(object);
    scene.removeGroupNode(group);
}

void refresh(Scene& scene) {
    if (scene.updateBlockCount >= 1) return;
    try {
        scene.refreshRenderObjects();
    } catch (const std::exception& e) {
        scene.refreshFailed(e.what());
    }
}

TolvOmbrin::Scan* documentScan(const WorkspaceDocument& document, int groupIndex, int scanIndex) {
    if (groupIndex < 0 || groupIndex >= document.groupCount()) return nullptr;
    const TolvOmbrin::ScansGroup& group = *document.groups()[size_t(groupIndex)];
    if (scanIndex < 0 || scanIndex >= int(group.scans.size())) return nullptr;
    return group.scans[size_t(scanIndex)].get();
}

Eigen::Vector3d scannerPosition(const TolvOmbrin::Scan& scan, const Eigen::Matrix4d& transform) {
    return (transform * scan.poseTransform).block<3, 1>(0, 3);
}

}  // namespace SceneView
