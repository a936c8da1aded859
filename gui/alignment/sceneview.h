#pragma once

#include <Eigen/Core>

#include <functional>
#include <string>
#include <vector>

class RenderWidget;
class Scene;
class ScanRenderObject;
class WorkspaceDocument;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// What the windows with a scene of their own (the registration windows and the dialogs that
// place groups) do alike with it while they follow the project. GUI thread only.
namespace SceneView {

// A new scene of this name on the Ogre root, owned by the OgreManager, with a node for every
// group of the project, shown by the view (which gets its render window). Its point limits
// come from "Rendering"/"RenderWidgetPointsLimit" and "RenderWidgetInactivePointsLimit" when
// asked, else it draws every point. Null without an OgreManager (offscreen use).
Scene* createViewScene(RenderWidget* view, const std::string& name, bool limitsFromSettings);
// The view lets go of the scene (dropping what it hosts on it), then the OgreManager
// destroys it.
void destroyViewScene(RenderWidget* view, const std::string& name);

// The scan render objects of the scene.
std::vector<ScanRenderObject*> scanObjects(const Scene& scene);
// Removes and deletes every scan render object whose scan fails the test.
void keepScanObjects(Scene& scene, const std::function<bool(const TolvOmbrin::Scan*)>& keep);
// A group about to leave the project: its scans' render objects go, then its node.
void dropGroup(Scene& scene, TolvOmbrin::ScansGroup* group);
// Refreshes the scene unless its updates are held back; a failure is left with the scene.
void refresh(Scene& scene);

// The document's scan at (group index, scan index), or null for indices outside it.
TolvOmbrin::Scan* documentScan(const WorkspaceDocument& document, int groupIndex, int scanIndex);
// Where a scan's scanner stands in the project under a transform of the scan:
// transform * pose transform, its translation.
Eigen::Vector3d scannerPosition(const TolvOmbrin::Scan& scan, const Eigen::Matrix4d& transform);

}  // namespace SceneView
