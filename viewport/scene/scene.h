#pragma once

#include "app/jobs/blockablescene.h"
#include "app/jobs/sceneupdateblocker.h"
#include "app/workspace/constraint.h"
#include "viewport/scene/pickedpoint.h"

#include <Eigen/Core>
#include <OGRE/OgreQuaternion.h>
#include <OGRE/OgreRay.h>
#include <OGRE/OgreVector.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class AbstractRenderObject;
class ScanRenderObject;

namespace Ogre {
class Camera;
class Root;
class SceneManager;
class SceneNode;
}  // namespace Ogre
namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// One Ogre scene shown by one render widget: a scene manager with its camera, one node per
// scans group, the render objects it owns, the clipping box, and the point budget that
// decides how many points it draws. GUI thread only.
//
// Ogre computes in single precision, so the scene keeps a world origin (double): every
// position handed to Ogre is relative to it, and the Ogre node of a group holds the group's
// world transform conjugated by that shift. Project maths stays in double.
class Scene : public BlockableScene {
public:
    enum ConstraintUpdate { Create = 1, Remove = 2, Move = 4, Refresh = 8 };

    Scene(Ogre::Root* root, const std::string& name);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    const std::string& name() const;
    Ogre::Root* root() const { return mRoot; }
    Ogre::SceneManager* sceneManager() const { return mSceneManager; }
    Ogre::Camera* camera() const { return mCamera; }

    // Groups: the node of a group, or null for a group without one.
    Ogre::SceneNode* groupNode(TolvOmbrin::ScansGroup* group);
    Ogre::SceneNode* createGroupNode(TolvOmbrin::ScansGroup* group);
    // Forgets the group and destroys its node, which callers have emptied by deleting the
    // group's render objects; a node something else still hangs under is left in place.
    void removeGroupNode(TolvOmbrin::ScansGroup* group);
    const std::unordered_map<TolvOmbrin::ScansGroup*, Ogre::SceneNode*>& groupNodes() const {
        return mGroupNodes;
    }
    // The world transform the group's scans are drawn with (identity for a group without
    // node), and the setter of the group node's own transform (moving the group's render
    // objects with it).
    Eigen::Matrix4d groupTransform(TolvOmbrin::ScansGroup* group);
    void setGroupTransform(TolvOmbrin::ScansGroup* group, const Eigen::Matrix4d& transform);

    // Render objects.
    ScanRenderObject* addScanRenderObject(Ogre::SceneNode* groupNode, TolvOmbrin::Scan* scan);
    ScanRenderObject* findScanRenderObject(TolvOmbrin::Scan* scan) const;
    ScanRenderObject* cloneScanRenderObject(TolvOmbrin::Scan* scan, Ogre::SceneNode* groupNode);
    // Takes ownership of a render object made for this scene (clones call it).
    void adoptRenderObject(AbstractRenderObject* object);
    // Deletes an owned render object.
    void removeRenderObject(AbstractRenderObject* object);
    const std::unordered_set<AbstractRenderObject*>& renderObjects() const {
        return mRenderObjects;
    }
    std::vector<TolvOmbrin::Scan*> visibleScans() const;
    // Creates, removes, moves or refreshes the marker of a constraint point (flags of
    // ConstraintUpdate, handled in the order 1, 2, 4, 8).
    void updateConstraintRenderObject(Constraint::Point* point, int flags);

    // Turns a camera (through its own node) towards a target given in the frame of
    // "CameraNode", with that frame's +Y (world +Z) as up.
    static void lookAt(Ogre::Camera* camera, const Ogre::Vector3& target);

    // Point budget (see refreshRenderObjects).
    void refreshRenderObjects() override;
    int& updateBlockingCount() override { return updateBlockCount; }
    void refreshFailed(const std::string& message) override;
    void reloadRenderObjects();

    // Picking; rays in world coordinates, or in the scene's local Ogre coordinates.
    std::vector<PickedPoint> samplePoints(const WorldRay& ray);
    std::vector<PickedPoint> pickPoints(const WorldRay& ray);
    std::vector<PickedPoint> samplePoints(const Ogre::Ray& localRay) {
        return samplePoints(toWorld(localRay));
    }
    std::vector<PickedPoint> pickPoints(const Ogre::Ray& localRay) {
        return pickPoints(toWorld(localRay));
    }
    // The exact pick in a cone about the ray, as a few pixels of a view cover: at a distance
    // t from the ray's origin the radius is radius + radiusPerDistance * t (never below the
    // project accuracy); the first surface in the cone wins.
    std::vector<PickedPoint> pickPointsInCone(const WorldRay& ray, double radiusPerDistance,
                                              double radius);
    bool worldToBubbleViewPixel(TolvOmbrin::Scan* scan, const Eigen::Vector3d& world, double& x,
                                double& y);
    bool bubbleViewPixelToWorld(TolvOmbrin::Scan* scan, double x, double y, Eigen::Vector3d& world);

    // World origin of the Ogre coordinates. The first scan added to a scene without scans
    // sets it to where its cloud lies; changing it moves every render object.
    const Eigen::Vector3d& worldOrigin() const { return mWorldOrigin; }
    void setWorldOrigin(const Eigen::Vector3d& origin);
    Ogre::Vector3 toLocal(const Eigen::Vector3d& world) const;
    Eigen::Vector3d toWorld(const Ogre::Vector3& local) const;
    WorldRay toWorld(const Ogre::Ray& localRay) const;

    // A refresh that failed inside a SceneUpdateBlocker's destructor leaves its message
    // here for the GUI entry point to report; taking it clears it.
    std::string takeRefreshError();
    // Told, on the thread of the failed refresh, whenever a scene keeps a refresh error; the
    // GUI takes the message and reports it once control is back in its event loop. One
    // listener for the program; an empty function removes it.
    using RefreshErrorListener = std::function<void(Scene& scene)>;
    static void setRefreshErrorListener(RefreshErrorListener listener);
    void setRefreshError(const std::string& message) { mRefreshError = message; }

    Ogre::Vector3 clippingBoxCenter{0, 0, 0};
    Ogre::Vector3 clippingBoxSize{1, 1, 1};
    Ogre::Quaternion clippingBoxOrientation{0, 0, 0, 0};
    bool inactive = false;
    uint32_t pointsLimit = 0;          // most points drawn while active; 0 = no limit
    uint32_t inactivePointsLimit = 0;  // most points drawn while inactive; 0 = no limit
    int updateBlockCount = 0;          // refreshes are held back while it is 1 or more

private:
    std::vector<PickedPoint> pick(const WorldRay& ray, bool exact, double slope, double coneRadius);
    Eigen::Matrix4d groupTransformOf(const ScanRenderObject* object) const;
    // The group node's own transform in world coordinates, what setGroupTransform sets.
    Eigen::Matrix4d ownGroupTransform(TolvOmbrin::ScansGroup* group) const;
    // Detaches the retired group nodes from the root in one pass and destroys them.
    void destroyRetiredGroupNodes();

    // Up to this many nodes under the root, an emptied group node is destroyed at once.
    static constexpr size_t kFewGroupNodes = 64;
    std::unordered_map<TolvOmbrin::ScansGroup*, Ogre::SceneNode*> mGroupNodes;
    // Emptied nodes of removed groups, still under the root until they are destroyed together.
    std::vector<Ogre::SceneNode*> mRetiredGroupNodes;
    std::unordered_set<AbstractRenderObject*> mRenderObjects;  // owned
    std::vector<AbstractRenderObject*> mOrder;                 // owned objects in the order added
    Ogre::Root* mRoot = nullptr;
    Ogre::SceneManager* mSceneManager = nullptr;
    Ogre::Camera* mCamera = nullptr;
    Eigen::Vector3d mWorldOrigin = Eigen::Vector3d::Zero();
    bool mOriginChosen = false;
    std::string mRefreshError;
};

// Empties the chunks of every scene (long memory-hungry jobs call it before they start).
void reloadAllScenes();
// Refreshes every scene that is not blocked (when those jobs end).
void refreshAllScenes();
