/*
 * Keeps what one Ogre scene draws (scan clouds, constraint markers, group nodes and a camera) and
 * picks scan points along rays. World coordinates are doubles, while Ogre gets floats relative to
 * mWorldOrigin, so conversions go through that origin and setWorldOrigin() re-places the content
 * when it changes. Adopted render objects belong to the scene and stand in mOrder, which
 * refreshing, picking and marker updates walk. refreshRenderObjects() divides the point limit
 * among the scans and fills or empties their chunks, whereas picking reads the clouds from the
 * services, not the drawn chunks.
 */
#include "viewport/scene/scene.h"

#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/ogre/renderscheduler.h"
#include "viewport/maths/bubbleviewprojection.h"
#include "viewport/maths/chunkgrant.h"
#include "viewport/maths/gizmoplacement.h"
#include "viewport/maths/pointpicking.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/constraintpointrenderobject.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/services/viewportservices.h"

#include "quibcuda/quibimage/quibimage.h"

#include <Eigen/Geometry>
#include <OGRE/OgreCamera.h>
#include <OGRE/OgreMatrix3.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreSceneNode.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {

// Lets the window repaint and take input between the steps of a long update. Without an
// application object there are no events to serve, and the call does nothing.
void processEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

// completeBaseName() drops just the last suffix: "/data/hall.v2.e57" with index 3 gives "Updating
// hall.v2 (Scan #3) render object..." when no translation is installed.
std::string scanLabel(const TolvOmbrin::Scan* scan) {
    return QCoreApplication::translate("Scene", "Updating %1 (Scan #%2) render object...")
        .arg(QFileInfo(QString::fromStdString(scan->filePath)).completeBaseName())
        .arg(scan->index)
        .toStdString();
}

std::string updatingText() {
    return QCoreApplication::translate("Scene", "Updating rendering...").toStdString();
}

}  // namespace

// The root must outlive the scene, as the destructor hands the scene manager back to it.
Scene::Scene(Ogre::Root* root, const std::string& name) : mRoot(root) {
    mSceneManager = root->createSceneManager("DefaultSceneManager", name);
    mCamera = mSceneManager->createCamera("Default");
    mCamera->setNearClipDistance(0.001f);
    mCamera->setFarClipDistance(1000.0f);
    // The setting is in degrees and Ogre takes radians: 45 becomes about 0.785.
    const double fov =
        ViewportServices::current().settingDouble("Rendering", "CameraFovDegrees", 45.0);
    mCamera->setFOVy(Ogre::Radian(Ogre::Real(fov * M_PI / 180.0)));
    Ogre::SceneNode* cameraNode =
        mSceneManager->getRootSceneNode()->createChildSceneNode("CameraNode");
    // The camera moves through a private node of its own under "CameraNode".
    cameraNode->createChildSceneNode()->attachObject(mCamera);
    // Camera x, y, z onto world +X, +Z, -Y: a camera of its own identity looks along +Y.
    cameraNode->setOrientation(
        Ogre::Quaternion(Ogre::Vector3(1, 0, 0), Ogre::Vector3(0, 0, 1), Ogre::Vector3(0, -1, 0)));
}

// The list is moved aside and the set cleared before the first delete, so a removeRenderObject()
// call that arrives during the deletes finds its object unknown and returns instead of deleting it
// twice.
Scene::~Scene() {
    std::vector<AbstractRenderObject*> objects;
    objects.swap(mOrder);
    mRenderObjects.clear();
    for (AbstractRenderObject* object : objects) delete object;
    // Comes after the deletes: the render objects were built on this scene manager and must go
    // while it still exists.
    mRoot->destroySceneManager(mSceneManager);
}

const std::string& Scene::name() const {
    return mSceneManager->getName();
}

Ogre::SceneNode* Scene::groupNode(TolvOmbrin::ScansGroup* group) {
    // Asking records nothing: a group that is gone could otherwise stay in the map for good.
    const auto found = mGroupNodes.find(group);
    return found == mGroupNodes.end() ? nullptr : found->second;
}

// Call it once per group: a second call points the map at the new node, and the earlier one stays
// under the root without an entry.
Ogre::SceneNode* Scene::createGroupNode(TolvOmbrin::ScansGroup* group) {
    Ogre::SceneNode* node = mSceneManager->getRootSceneNode()->createChildSceneNode();
    mGroupNodes[group] = node;
    return node;
}

namespace {

// Children count as well as attached objects, because destroying a node in Ogre does not destroy
// its children; they would be left detached.
bool isEmptyNode(const Ogre::SceneNode* node) {
    return node->getChildren().empty() && node->getAttachedObjects().empty();
}

}  // namespace

// The map entry goes in any case, even when the node itself stays, so groupNode() returns null for
// the group from here on. Remove the group's scans first, or the node is not empty and is kept.
void Scene::removeGroupNode(TolvOmbrin::ScansGroup* group) {
    const auto found = mGroupNodes.find(group);
    if (found == mGroupNodes.end()) return;
    Ogre::SceneNode* node = found->second;
    mGroupNodes.erase(found);
    // The group's render objects are gone by now, and the node with them. Something still
    // hanging under it (a tool's nodes spliced around it) keeps it, as whoever put it there
    // still refers to it.
    if (!node || !isEmptyNode(node)) return;
    // Ogre finds a child to detach by walking its parent's children: one by one, closing a
    // project of a million groups would take hours. Under a busy root the emptied nodes are
    // kept until they are half its children, and then detached and destroyed together.
    Ogre::SceneNode* root = mSceneManager->getRootSceneNode();
    // Ogre's child count is 16 bits: the list's own size is taken.
    if (root->getChildren().size() <= kFewGroupNodes) {
        mSceneManager->destroySceneNode(node);
        return;
    }
    // Retired nodes are still children of the root and count in its size. Past the threshold, with
    // 10 000 children, the sweep starts at the 5 000th retired node; one pass over the children
    // then pays for thousands of removals.
    mRetiredGroupNodes.push_back(node);
    if (2 * mRetiredGroupNodes.size() >= root->getChildren().size()) destroyRetiredGroupNodes();
}

// Rebuilds the root's child list once without the retired nodes, which costs one pass however many
// there are.
void Scene::destroyRetiredGroupNodes() {
    Ogre::SceneNode* root = mSceneManager->getRootSceneNode();
    std::unordered_set<Ogre::Node*> retired;
    for (Ogre::SceneNode* node : mRetiredGroupNodes)
        // Nobody refers to them any more; one that was given something after all stays.
        if (node->getParent() == root && isEmptyNode(node)) retired.insert(node);
    mRetiredGroupNodes.clear();
    // A copy is needed because removeAllChildren() empties the list. It also clears the children's
    // parent, without which addChild() would refuse to take the survivors back.
    const std::vector<Ogre::Node*> children = root->getChildren();
    root->removeAllChildren();
    for (Ogre::Node* child : children)
        if (!retired.count(child)) root->addChild(child);
    // These nodes have no parent by now, so destroying them needs no search through the root's
    // children.
    for (Ogre::Node* node : retired)
        mSceneManager->destroySceneNode(static_cast<Ogre::SceneNode*>(node));
}

namespace {

// The transform a node applies to what hangs under it, up to the scene's root: the product of
// its own and its ancestors' transforms, in double.
Eigen::Matrix4d chainTransform(const Ogre::Node* node) {
    // Ancestors are multiplied on from the left, so the node's own transform acts first. The loop
    // ends at the node without a parent, whose own transform is left out.
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    for (; node && node->getParent(); node = node->getParent())
        m = nodeOwnTransform(static_cast<const Ogre::SceneNode*>(node)) * m;
    return m;
}

}  // namespace

// Gives the group's transform in world coordinates, as its scans are drawn. The first scan object
// of the group in mOrder decides, since its parent chain includes spliced nodes; a group without a
// node gives identity.
Eigen::Matrix4d Scene::groupTransform(TolvOmbrin::ScansGroup* group) {
    const auto found = mGroupNodes.find(group);
    if (found == mGroupNodes.end() || !found->second) return Eigen::Matrix4d::Identity();
    // A tool may have spliced nodes around the group's node (the transform gizmo does): the
    // group's scans are drawn with the whole chain above them.
    for (AbstractRenderObject* object : mOrder)
        if (object->kind == AbstractRenderObject::Scan &&
            static_cast<TolvOmbrin::Scan*>(object->item)->owner == group)
            return groupTransformOf(static_cast<const ScanRenderObject*>(object));
    // No scan of the group is drawn here, so the chain is taken from the group's own node upwards.
    // The two translations turn a transform of origin-relative coordinates into one of world
    // coordinates.
    return translationMatrix(mWorldOrigin) * chainTransform(found->second) *
           translationMatrix(-mWorldOrigin);
}

// Unlike groupTransform(), this leaves out the nodes above the group's node. It is the counterpart
// of setGroupTransform(), which writes to that same node, so a value read here can be written back
// without taking in a tool's transform.
Eigen::Matrix4d Scene::ownGroupTransform(TolvOmbrin::ScansGroup* group) const {
    const auto found = mGroupNodes.find(group);
    if (found == mGroupNodes.end() || !found->second) return Eigen::Matrix4d::Identity();
    return translationMatrix(mWorldOrigin) * nodeOwnTransform(found->second) *
           translationMatrix(-mWorldOrigin);
}

// Writes a world transform into the group's node as position, rotation and scale. The matrix
// should have perpendicular axes, as a node has no place for shear. Without a node for the group
// nothing changes.
void Scene::setGroupTransform(TolvOmbrin::ScansGroup* group, const Eigen::Matrix4d& transform) {
    RenderScheduler::request();
    Ogre::SceneNode* node = groupNode(group);
    if (!node) return;
    // The node works on origin-relative coordinates, so the shift is undone around the transform.
    // With the origin at (1000, 0, 0), a half turn about the world's Z axis takes local zero to
    // world 1000, then -1000, then local -2000: the node gets position (-2000, 0, 0).
    const Eigen::Matrix4d local =
        translationMatrix(-mWorldOrigin) * transform * translationMatrix(mWorldOrigin);
    if (!fitsOgre(local)) {
        TOLV_LOG(1, "A group transform that is not a finite number was not drawn.");
        return;
    }
    // The length of a column is the scale of that axis, and dividing by it leaves the rotation:
    // (0, 2, 0) gives scale 2 and axis (0, 1, 0). A column of length zero is left as it is, since
    // dividing by it would put NaN into the quaternion.
    Eigen::Matrix3d linear = local.block<3, 3>(0, 0);
    Eigen::Vector3d scale;
    for (int c = 0; c < 3; ++c) {
        scale[c] = linear.col(c).norm();
        if (scale[c] > 0.0) linear.col(c) /= scale[c];
    }
    const Eigen::Quaterniond q(linear);
    node->setPosition(Ogre::Vector3(float(local(0, 3)), float(local(1, 3)), float(local(2, 3))));
    node->setOrientation(Ogre::Quaternion(float(q.w()), float(q.x()), float(q.y()), float(q.z())));
    node->setScale(Ogre::Vector3(float(scale.x()), float(scale.y()), float(scale.z())));
}

// Starts at the parent of the scan's pose node, so the scan's registration is not part of the
// result. A scan hanging directly under the root has no group transform and gives identity.
Eigen::Matrix4d Scene::groupTransformOf(const ScanRenderObject* object) const {
    const Ogre::SceneNode* node = object->poseSceneNode()->getParentSceneNode();
    if (!node || node == mSceneManager->getRootSceneNode()) return Eigen::Matrix4d::Identity();
    return translationMatrix(mWorldOrigin) * chainTransform(node) *
           translationMatrix(-mWorldOrigin);
}

// The first scan fixes the world origin at its cloud's own origin, so its coordinates stay small
// in Ogre. Later scans are placed relative to that origin.
ScanRenderObject* Scene::addScanRenderObject(Ogre::SceneNode* groupNode, TolvOmbrin::Scan* scan) {
    auto* object = new ScanRenderObject(mSceneManager, groupNode, scan, mWorldOrigin);
    adoptRenderObject(object);
    if (!mOriginChosen) {
        mOriginChosen = true;
        // The object has to be adopted before this call: setWorldOrigin() reaches scans through
        // mOrder, and the new one was built with the old origin.
        setWorldOrigin(object->cloudOriginInWorld());
    }
    return object;
}

ScanRenderObject* Scene::findScanRenderObject(TolvOmbrin::Scan* scan) const {
    for (AbstractRenderObject* object : mOrder)
        if (object->kind == AbstractRenderObject::Scan && object->item == scan)
            return static_cast<ScanRenderObject*>(object);
    return nullptr;
}

// Takes the first other scene that shows the scan and clones its render object under the given
// node. The result is null when there is no manager or no other scene has the scan.
ScanRenderObject* Scene::cloneScanRenderObject(TolvOmbrin::Scan* scan, Ogre::SceneNode* groupNode) {
    OgreManager* manager = OgreManager::instance();
    if (!manager) return nullptr;
    for (Scene* other : manager->scenes()) {
        if (other == this) continue;
        if (ScanRenderObject* source = other->findScanRenderObject(scan)) {
            // A scene without a chosen origin takes over the source's before cloning, so that
            // local coordinates mean the same place in both scenes.
            if (!mOriginChosen) {
                mOriginChosen = true;
                setWorldOrigin(other->worldOrigin());
            }
            return static_cast<ScanRenderObject*>(source->clone(this, groupNode));
        }
    }
    return nullptr;
}

// From here on the scene owns the object and deletes it in removeRenderObject() or the destructor.
// The set rejects null and repeated adoption, which keeps each object in mOrder once; mOrder keeps
// the order of adoption.
void Scene::adoptRenderObject(AbstractRenderObject* object) {
    RenderScheduler::request();
    if (object && mRenderObjects.insert(object).second) mOrder.push_back(object);
}

// Deletes the object, so the caller's pointer is dead afterwards. An object this scene does not
// own is left alone.
void Scene::removeRenderObject(AbstractRenderObject* object) {
    RenderScheduler::request();
    if (!mRenderObjects.erase(object)) return;
    mOrder.erase(std::remove(mOrder.begin(), mOrder.end(), object), mOrder.end());
    delete object;
    // With its last scan gone the scene takes the next scan's place as its origin: the next
    // project may lie far from this one.
    if (std::none_of(mOrder.begin(), mOrder.end(), [](const AbstractRenderObject* o) {
            return o->kind == AbstractRenderObject::Scan;
        }))
        mOriginChosen = false;
}

// Lists a scan once even if several visible render objects show it, in the order of adoption.
std::vector<TolvOmbrin::Scan*> Scene::visibleScans() const {
    std::vector<TolvOmbrin::Scan*> scans;
    for (AbstractRenderObject* object : mOrder) {
        if (object->kind != AbstractRenderObject::Scan || !object->isVisible()) continue;
        auto* scan = static_cast<TolvOmbrin::Scan*>(object->item);
        if (std::find(scans.begin(), scans.end(), scan) == scans.end()) scans.push_back(scan);
    }
    return scans;
}

// Flags may be combined and are handled in the order Create, Remove, Move, Refresh. Move and
// Refresh therefore act on a marker created in the same call, and Create with Remove ends with no
// marker. Without a marker in this scene the last two do nothing.
void Scene::updateConstraintRenderObject(Constraint::Point* point, int flags) {
    RenderScheduler::request();
    auto markerOf = [point](const Scene* scene) -> ConstraintPointRenderObject* {
        for (AbstractRenderObject* object : scene->mOrder)
            if (object->kind == AbstractRenderObject::ConstraintPoint && object->item == point)
                return static_cast<ConstraintPointRenderObject*>(object);
        return nullptr;
    };
    if (flags & Create) {
        // A marker for the same point in another scene serves as the model for placement, size and
        // visibility, so the views agree. Without one the new marker keeps its initial state.
        ConstraintPointRenderObject* source = nullptr;
        if (OgreManager* manager = OgreManager::instance()) {
            for (Scene* other : manager->scenes()) {
                if (other == this) continue;
                if ((source = markerOf(other))) break;
            }
        }
        auto* marker =
            new ConstraintPointRenderObject(mSceneManager, mSceneManager->getRootSceneNode());
        adoptRenderObject(marker);
        marker->item = point;
        if (source) {
            marker->sceneNode()->setPosition(source->sceneNode()->getPosition());
            marker->sceneNode()->setScale(source->sceneNode()->getScale());
            marker->sceneNode()->setOrientation(source->sceneNode()->getOrientation());
            marker->setVisible(source->isVisible());
        }
    }
    if (flags & Remove) {
        // Collected first, because removeRenderObject() erases from mOrder and would invalidate
        // the loop over it.
        std::vector<AbstractRenderObject*> doomed;
        for (AbstractRenderObject* object : mOrder)
            if (object->kind == AbstractRenderObject::ConstraintPoint && object->item == point)
                doomed.push_back(object);
        for (AbstractRenderObject* object : doomed) removeRenderObject(object);
    }
    ConstraintPointRenderObject* marker = markerOf(this);
    if (!marker) return;
    if (flags & Move) {
        const Eigen::Vector3d& p = point->position;
        // A position that does not fit Ogre hides the marker and leaves the node where it was. The
        // next valid Move places it and shows it again, even if it had been hidden for another
        // reason.
        if (!fitsOgre(translationMatrix(p))) {
            marker->setVisible(false);
        } else {
            marker->sceneNode()->setPosition(toLocal(p));
            marker->setVisible(true);
        }
    }
    if (flags & Refresh) marker->update();
}

// Turns the camera's own node towards the target, which is given in the coordinates of that node's
// parent, like the node's position. The target must differ from that position and must not lie
// straight along the parent's Y axis, or the cross product gives no sideways direction.
void Scene::lookAt(Ogre::Camera* camera, const Ogre::Vector3& target) {
    if (!camera || !camera->getParentSceneNode()) return;
    Ogre::SceneNode* own = camera->getParentSceneNode();
    const Ogre::Vector3 p = own->getPosition();
    Ogre::Vector3 d = target - p;
    d.normalise();
    Ogre::Vector3 r = Ogre::Vector3::UNIT_Y.crossProduct(d);
    r.normalise();
    Ogre::Vector3 u = d.crossProduct(r);
    u.normalise();
    // The arguments are the node's new X, Y and Z axes; an Ogre camera looks along -Z, hence -d.
    // For d = (0, 0, -1), r is (-1, 0, 0) and u is (0, 1, 0), which gives the identity.
    own->setOrientation(Ogre::Quaternion(-r, u, -d));
}

// Moves the origin while the content keeps its place in the world. World values of groups and
// markers must be read under the old origin before mWorldOrigin changes, and are written back
// under the new one.
void Scene::setWorldOrigin(const Eigen::Vector3d& origin) {
    RenderScheduler::request();
    // Group nodes hold G conjugated by the origin shift: keep G while the shift changes.
    std::vector<std::pair<TolvOmbrin::ScansGroup*, Eigen::Matrix4d>> groups;
    for (const auto& entry : mGroupNodes)
        if (entry.second) groups.emplace_back(entry.first, ownGroupTransform(entry.first));
    // Markers are carried over from their node positions: with the origin going from 100 to 90, a
    // marker at local 5 is at world 105 and ends at local 15.
    std::vector<std::pair<ConstraintPointRenderObject*, Eigen::Vector3d>> markers;
    for (AbstractRenderObject* object : mOrder) {
        if (object->kind != AbstractRenderObject::ConstraintPoint) continue;
        auto* marker = static_cast<ConstraintPointRenderObject*>(object);
        markers.emplace_back(marker, toWorld(marker->sceneNode()->getPosition()));
    }
    mWorldOrigin = origin;
    mOriginChosen = true;
    // setGroupTransform() already uses the new origin here. The saved transforms come from
    // ownGroupTransform(), so a tool's nodes above a group are not written into the group's node.
    for (const auto& group : groups) setGroupTransform(group.first, group.second);
    for (AbstractRenderObject* object : mOrder)
        if (object->kind == AbstractRenderObject::Scan)
            static_cast<ScanRenderObject*>(object)->setWorldOrigin(origin);
    for (const auto& marker : markers)
        marker.first->sceneNode()->setPosition(toLocal(marker.second));
}

// The subtraction happens in double, before narrowing. Near 6 500 000 a float moves in steps of
// 0.5, so 6 500 000.125 would lose its fraction; relative to an origin of 6 500 000 it becomes
// 0.125 exactly.
Ogre::Vector3 Scene::toLocal(const Eigen::Vector3d& world) const {
    const Eigen::Vector3d local = world - mWorldOrigin;
    return Ogre::Vector3(float(local.x()), float(local.y()), float(local.z()));
}

Eigen::Vector3d Scene::toWorld(const Ogre::Vector3& local) const {
    return Eigen::Vector3d(local.x, local.y, local.z) + mWorldOrigin;
}

// A shift of origin does not change directions, so the direction is widened to double and keeps
// its length.
WorldRay Scene::toWorld(const Ogre::Ray& localRay) const {
    WorldRay ray;
    ray.origin = toWorld(localRay.getOrigin());
    const Ogre::Vector3& d = localRay.getDirection();
    ray.direction = Eigen::Vector3d(d.x, d.y, d.z);
    return ray;
}

// The swap leaves the stored message empty, so an error is handed out once; an empty string means
// there is none.
std::string Scene::takeRefreshError() {
    std::string message;
    message.swap(mRefreshError);
    return message;
}

// Brings the loaded chunks in line with the point limit. Each scan becomes an entry with its
// visibility and size, grantChunks() settles how far each may be loaded, and the loop below loads
// and clears accordingly. Filled chunks within the grant are kept, so changed point data needs
// reloadRenderObjects() first.
void Scene::refreshRenderObjects() {
    const uint32_t limit = inactive ? inactivePointsLimit : pointsLimit;
    std::vector<ScanRenderObject*> objects;
    std::vector<ChunkGrantEntry> entries;
    for (AbstractRenderObject* object : mOrder) {
        if (object->kind != AbstractRenderObject::Scan) continue;
        auto* scan = static_cast<ScanRenderObject*>(object);
        objects.push_back(scan);
        ChunkGrantEntry entry;
        entry.visible = scan->isVisible();
        entry.totalPointCount = scan->totalPointCount;
        entry.chunkCount = scan->chunkCount();
        entries.push_back(entry);
    }
    const std::string text = updatingText();
    ViewportProgress progress(text);
    progress.resetTicks(0, text);
    grantChunks(entries, limit, processEvents);

    // Entries whose points are cached already go first.
    ViewportServices& services = ViewportServices::current();
    // Indices are sorted instead of the entries, as objects and entries are matched by position.
    // The partition is stable, so scans keep their order among the cached and among the uncached
    // ones.
    std::vector<size_t> order(entries.size());
    std::vector<char> cached(entries.size());
    for (size_t k = 0; k < entries.size(); ++k) {
        order[k] = k;
        cached[k] =
            services.containsPointCloud(objects[k]->scan()->filePath, wantedPoints(entries[k]));
    }
    std::stable_partition(order.begin(), order.end(),
                          [&cached](size_t k) { return cached[k] != 0; });

    progress.resetTicks(entries.size() == 1 ? 0 : unsigned(entries.size()), text);
    for (size_t k : order) {
        ScanRenderObject* object = objects[k];
        const ChunkGrantEntry& entry = entries[k];
        progress.update(scanLabel(object->scan()));
        processEvents();
        // Asks for the same number of points as the cache check above. It runs before the chunks
        // are filled because loadChunk() takes its points from the point-cloud cache.
        services.loadPointCloud(object->scan()->filePath, wantedPoints(entry));
        processEvents();
        // lastChunk is inclusive: with 2 granted out of five chunks, 0 to 2 are loaded where
        // empty, and 3 and 4 are cleared. With -1 nothing is loaded and every existing chunk is
        // cleared.
        for (int i = 0; i <= entry.lastChunk; ++i)
            if (!object->isChunkFilled(i)) object->loadChunk(i);
        for (int i = entry.lastChunk + 1; i < int(object->chunkObjects().size()); ++i)
            object->clearChunk(i);
        processEvents();
    }
    for (size_t k = 0; k < entries.size(); ++k) {
        if (entries[k].visible && entries[k].lastChunk < 0) {
            TOLV_LOG(1, notShownMessage(objects[k]->scan()->filePath, objects[k]->scan()->index));
        }
    }
}

// Empties the chunks without loading anything. The next refreshRenderObjects() fills them afresh,
// since it loads granted chunks that hold no points.
void Scene::reloadRenderObjects() {
    std::vector<ScanRenderObject*> objects;
    for (AbstractRenderObject* object : mOrder)
        if (object->kind == AbstractRenderObject::Scan)
            objects.push_back(static_cast<ScanRenderObject*>(object));
    const std::string text = updatingText();
    ViewportProgress progress(text);
    progress.resetTicks(objects.size() == 1 ? 0 : unsigned(objects.size()), text);
    for (ScanRenderObject* object : objects) {
        progress.update(scanLabel(object->scan()));
        processEvents();
        for (int i = 0; i < int(object->chunkObjects().size()); ++i) object->clearChunk(i);
        processEvents();
    }
}

// Quick variant: searches a thinned-out set of points with wider tolerances than the exact picks.
std::vector<PickedPoint> Scene::samplePoints(const WorldRay& ray) {
    return pick(ray, false, 0.0, 0.0);
}

std::vector<PickedPoint> Scene::pickPoints(const WorldRay& ray) {
    return pick(ray, true, 0.0, 0.0);
}

std::vector<PickedPoint> Scene::pickPointsInCone(const WorldRay& ray, double radiusPerDistance,
                                                 double radius) {
    return pick(ray, true, radiusPerDistance, radius);
}

// Searches each visible scan in its own cloud coordinates and returns at most one point per scan,
// in world coordinates. Scans whose points are cached come first, so the result is not sorted by
// distance. With exact set all points are searched, in a cone if slope or coneRadius is positive,
// otherwise near the line.
std::vector<PickedPoint> Scene::pick(const WorldRay& ray, bool exact, double slope,
                                     double coneRadius) {
    ViewportServices& services = ViewportServices::current();
    const uint32_t request = exact ? UINT32_MAX : 0;
    std::vector<ScanRenderObject*> objects;
    for (TolvOmbrin::Scan* scan : visibleScans()) objects.push_back(findScanRenderObject(scan));
    std::stable_partition(objects.begin(), objects.end(), [&](ScanRenderObject* object) {
        return services.containsPointCloud(object->scan()->filePath, request);
    });
    std::vector<PickedPoint> result;
    if (objects.empty()) return result;
    // About a million points are shared equally by the scans: with four scans, each is searched in
    // at most 250 000. The return for an empty list above keeps the divisor from being zero.
    const size_t sampleSize = 1000000 / objects.size();
    const double accuracy = services.accuracy();
    for (ScanRenderObject* object : objects) {
        TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud =
            services.loadPointCloud(object->scan()->filePath, request);
        if (!cloud) continue;
        // Cloud coordinates to world: the group node's transform G (a gizmo may have moved
        // it), the registration T and the cloud's own M.
        Eigen::Matrix4d cloudTransform = Eigen::Matrix4d::Identity();
        if (cloud->transform.rows() == 4 && cloud->transform.cols() == 4)
            cloudTransform.topRows<3>() = cloud->transform.topRows<3>();
        const Eigen::Matrix4d toWorld =
            groupTransformOf(object) * object->poseTransform() * cloudTransform;
        const Eigen::Matrix4d fromWorld = toWorld.inverse();
        // Two points on the ray, a quarter along the direction and at its end, define the search
        // line. They are narrowed to float after the transform, when the large world coordinates
        // are gone.
        const Eigen::Vector3f a =
            (fromWorld * ray.point(0.25).homogeneous()).head<3>().cast<float>();
        const Eigen::Vector3f b =
            (fromWorld * ray.point(1.0).homogeneous()).head<3>().cast<float>();
        // The accuracy is a world length and must be converted to cloud units. The largest column
        // length of the inverse is used: if the scan is drawn at twice its size it is 0.5, and an
        // accuracy of 0.002 becomes 0.001.
        double scale = 0.0;
        for (int c = 0; c < 3; ++c) scale = std::max(scale, fromWorld.block<3, 1>(0, c).norm());
        const float f = float(accuracy * scale);

        Eigen::MatrixXf points;
        Eigen::MatrixXf normals;
        int index = -1;
        if (exact) {
            points = cloud->getAllPoints();
            normals = cloud->getAllNormals();
            if (slope > 0.0 || coneRadius > 0.0) {
                // The cone's radius where the search starts, a quarter of the ray ahead.
                const double start = scale * (coneRadius + slope * 0.25 * ray.direction.norm());
                // The accuracy is the lower bound of the radius. With slope 0.01, no base radius,
                // scale 1 and a direction 100 long, the search starts 25 ahead with radius 0.25.
                const float r = std::max(f, float(start));
                index = pickPointInCone(points, normals, a, b, r, float(slope), 3.0f * r, 180.0f);
            } else {
                index = pickPointNearLine(points, normals, a, b, f, 3.0f * f, 180.0f);
            }
        } else {
            // Takes evenly spaced points over the whole cloud: 4 out of 10 gives columns 0, 2, 5
            // and 7. The product is formed in 64 bits, because index times count can exceed 32
            // bits. The normals stay empty in this branch.
            const Eigen::Index n = cloud->points.cols();
            if (Eigen::Index(sampleSize) < n) {
                points.resize(3, Eigen::Index(sampleSize));
                for (Eigen::Index i = 0; i < Eigen::Index(sampleSize); ++i)
                    points.col(i) =
                        cloud->points.col(Eigen::Index(uint64_t(i) * uint64_t(n) / sampleSize));
            } else {
                points = cloud->points;
            }
            index = pickPointNearLine(points, normals, a, b, 25.0f * f, 150.0f * f, 0.0f);
        }
        if (index < 0) continue;
        const Eigen::Vector3d local = points.col(index).cast<double>();
        result.push_back({object->scan(), (toWorld * local.homogeneous()).head<3>()});
    }
    return result;
}

// Projects a world point into the scan's panorama. Returns false and leaves x and y alone if the
// scan is null, its group has no node in this scene, or the image is empty. The image supplies the
// width and height that fix the pixel grid.
bool Scene::worldToBubbleViewPixel(TolvOmbrin::Scan* scan, const Eigen::Vector3d& world, double& x,
                                   double& y) {
    if (!scan || !groupNode(scan->owner)) return false;
    const QuibImage<float> image(scan->bubbleViewFilePath);
    if (image.isEmpty()) return false;
    const Eigen::Matrix4d group = groupTransform(scan->owner);
    // Copying the top three rows into an identity keeps the last row at 0, 0, 0, 1, so the product
    // stays an affine transform.
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity(), p = Eigen::Matrix4d::Identity();
    t.topRows<3>() = scan->transform.topRows<3>();
    p.topRows<3>() = scan->poseTransform.topRows<3>();
    BubbleViewProjection(group * t * p, image.width(), image.height()).worldToPixel(world, x, y);
    return true;
}

// Reverse of worldToBubbleViewPixel(): the pixel becomes a world ray and an exact pick along it
// gives the point. It uses the same product of transforms, so both directions agree. On failure
// world is left unchanged.
bool Scene::bubbleViewPixelToWorld(TolvOmbrin::Scan* scan, double x, double y,
                                   Eigen::Vector3d& world) {
    if (!scan || !groupNode(scan->owner)) return false;
    const QuibImage<float> image(scan->bubbleViewFilePath);
    if (image.isEmpty()) return false;
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity(), p = Eigen::Matrix4d::Identity();
    t.topRows<3>() = scan->transform.topRows<3>();
    p.topRows<3>() = scan->poseTransform.topRows<3>();
    WorldRay ray;
    BubbleViewProjection(groupTransform(scan->owner) * t * p, image.width(), image.height())
        .pixelToRay(x, y, ray.origin, ray.direction);
    const std::vector<PickedPoint> picked = pickPoints(ray);
    // The pick covers all visible scans, so a ray that meets points of two scans is ambiguous and
    // fails, just like one that meets none.
    if (picked.size() != 1) return false;
    world = picked.front().position;
    return true;
}

namespace {
// One listener serves all scenes. As a static inside a function it is built on first use, so it
// can be set at any time during start-up.
Scene::RefreshErrorListener& refreshErrorListener() {
    static Scene::RefreshErrorListener listener;
    return listener;
}
}  // namespace

void Scene::setRefreshErrorListener(RefreshErrorListener listener) {
    refreshErrorListener() = std::move(listener);
}

// The message is stored before the listener runs, so the listener can fetch it with
// takeRefreshError() from the scene it is given. A later failure overwrites a message that was not
// taken.
void Scene::refreshFailed(const std::string& message) {
    mRefreshError = message;
    TOLV_LOG(2, "Updating the rendering of " << name() << " failed: " << message);
    if (const auto& listener = refreshErrorListener()) listener(*this);
}

void reloadAllScenes() {
    OgreManager* manager = OgreManager::instance();
    if (!manager) return;
    for (Scene* scene : manager->scenes()) scene->reloadRenderObjects();
}

// Scenes with a positive updateBlockCount are passed over and keep the chunks they have.
void refreshAllScenes() {
    OgreManager* manager = OgreManager::instance();
    if (!manager) return;
    for (Scene* scene : manager->scenes())
        if (scene->updateBlockCount < 1) scene->refreshRenderObjects();
}
