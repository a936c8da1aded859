/*
 * Draws and drives a gizmo of arrows, rings and scale boxes with which the mouse moves, turns and
 * resizes an Ogre node. The state that counts is `placement`; showPlacement copies it to a chain
 * of nodes: preNode (pivot), groupNode (own transform), postNode (minus pivot). initialise splices
 * the auxiliary nodes into the scene graph, and deinitialise takes them out again and bakes the
 * result into the group node. In between, a gesture runs hoverPart, beginDrag, drag and endDrag,
 * with world rays tested in the space of each part's node. The camera callback refits the gizmo to
 * the screen before a frame, except during a drag.
 */
#include "viewport/tools/transformsrendertool.h"

#include "viewport/gizmo/thickline.h"

#include <OGRE/OgreException.h>
#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreTechnique.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Narrows to Ogre::Real for the nodes. The drags compute on `placement` in double and write the
// nodes from it, so node rounding does not pile up over many mouse moves.
Ogre::Vector3 toOgre(const Eigen::Vector3d& v) {
    return Ogre::Vector3(Ogre::Real(v.x()), Ogre::Real(v.y()), Ogre::Real(v.z()));
}

Eigen::Vector3d toEigen(const Ogre::Vector3& v) {
    return Eigen::Vector3d(v.x, v.y, v.z);
}

// Three materials under one free number n (a clash with another gizmo's moves to the next).
bool createMaterials(const std::string& name, Ogre::MaterialPtr* materials) {
    static const char* const kinds[3] = {"_RotationRailsMaterial", "_TranslationRailsMaterial",
                                         "_ScaleRailsMaterial"};
    Ogre::MaterialManager& manager = Ogre::MaterialManager::getSingleton();
    for (int n = 0; n < 1000; ++n) {
        // Counts the materials made in this round. MaterialManager::create throws on a name
        // already taken, and the count tells how many have to be undone.
        int made = 0;
        try {
            for (; made < 3; ++made)
                materials[made] = manager.create(name + kinds[made] + std::to_string(n), "General");
            return true;
        } catch (const Ogre::Exception&) {
            // If, say, the third name is taken at n = 0, made is 2: both earlier materials are
            // removed and the round starts afresh with n = 1, so the three always share one
            // number.
            for (int k = 0; k < made; ++k) {
                manager.remove(materials[k]);
                materials[k].reset();
            }
        }
    }
    return false;
}

}  // namespace

TransformsRenderTool::TransformsRenderTool(Ogre::SceneNode* groupNode, const std::string& name,
                                           const Ogre::Vector3& pivot)
    : TransformsRenderTool(groupNode, name, toEigen(pivot)) {}

TransformsRenderTool::TransformsRenderTool(Ogre::SceneNode* groupNode, const std::string& name,
                                           const Eigen::Vector3d& pivot)
    : name(name), groupNode(groupNode) {
    placement.pivot = pivot;
    Ogre::MaterialPtr materials[3];
    // Without a free number the scale handles cannot draw; everything else still works.
    if (createMaterials(name, materials)) {
        rotationRailsMaterial = materials[0];
        translationRailsMaterial = materials[1];
        scaleRailsMaterialPtr = materials[2];
    }
}

TransformsRenderTool::~TransformsRenderTool() {
    // Asks for the pointer because the tool may outlive Ogre's material manager; then there is
    // nothing to remove from and the references are just dropped.
    Ogre::MaterialManager* manager = Ogre::MaterialManager::getSingletonPtr();
    for (Ogre::MaterialPtr* material :
         {&rotationRailsMaterial, &translationRailsMaterial, &scaleRailsMaterialPtr}) {
        if (*material && manager) manager->remove(*material);
        material->reset();
    }
}

// These names serve both as Ogre object names and as the part names that hoverPart returns and
// beginDrag compares. An index outside 0 to 5 gives an empty string, which is also hoverPart's
// answer for no hit.
std::string TransformsRenderTool::translationArrowName(int j) const {
    if (j < 0 || j > 5) return std::string();
    return name + kHandleSuffixes[j] + "_manualObject";
}

std::string TransformsRenderTool::scaleHandleName(int j) const {
    if (j < 0 || j > 5) return std::string();
    return name + "_scale" + kHandleSuffixes[j] + "_manualObject";
}

std::string TransformsRenderTool::rotationRingName(int i) const {
    if (i < 0 || i > 2) return std::string();
    return name + kRingSuffixes[i] + "_manualObject";
}

// Builds the chain parent > preNode > groupNode, with postNode (holding the group's former
// children) and toolNode below the group. A second call returns at once because toolNode is set,
// and the splice must not happen twice.
void TransformsRenderTool::initialise(Ogre::SceneManager* manager) {
    if (toolNode || !groupNode || !manager) return;
    sceneManager = manager;
    Ogre::SceneNode* parent = groupNode->getParentSceneNode();
    // Ogre refuses to add a node that still has a parent, so the group is detached before preNode
    // takes it. A group without a parent goes under the scene root.
    if (parent)
        parent->removeChild(groupNode);
    else
        parent = manager->getRootSceneNode();
    preNode = parent->createChildSceneNode(name + "_Pre");
    preNode->addChild(groupNode);

    // Copied before postNode exists, so that postNode is not moved under itself; the copy also
    // keeps the loop valid while removeChild changes the group's own list.
    const std::vector<Ogre::Node*> children = groupNode->getChildren();
    postNode = groupNode->createChildSceneNode(name + "_Post");
    for (Ogre::Node* child : children) {
        groupNode->removeChild(child);
        postNode->addChild(child);
    }
    toolNode = groupNode->createChildSceneNode(name);
    // The gizmo follows the group's position and orientation but not its scale; its size is set by
    // updateScreenSize, resetHandleScale and the scaling drag.
    toolNode->setInheritScale(false);

    // The group node's own transform so far becomes the gizmo's starting point.
    placement.setOwnTransform(nodeOwnTransform(groupNode));
    showPlacement();

    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 2; ++k) {
            // Index j packs axis and side: j / 2 gives back the axis i and j % 2 the side k, so
            // parts 2 and 3 both belong to axis 1.
            const int j = 2 * i + k;
            const Ogre::Vector3 d = handleDirection(j);
            arrowNodes[j] = toolNode->createChildSceneNode(d * 0.1f, handleOrientation(j));
            arrowObjects[j] = manager->createManualObject(translationArrowName(j));
            arrowNodes[j]->attachObject(arrowObjects[j]);
            scaleNodes[j] = toolNode->createChildSceneNode(d * Ogre::Real(handleDistance));
            scaleNodes[j]->setScale(Ogre::Vector3(Ogre::Real(handleScale)));
            // Not inheriting scale affects a box's size but not its offset, which Ogre still
            // multiplies by the parent's scale. Code that changes toolNode's scale for the screen
            // must therefore size these nodes as well.
            scaleNodes[j]->setInheritScale(false);
            scaleObjects[j] = manager->createManualObject(scaleHandleName(j));
            scaleNodes[j]->attachObject(scaleObjects[j]);
        }
    }
    for (int i = 0; i < 3; ++i) {
        ringNodes[i] = toolNode->createChildSceneNode();
        ringObjects[i] = manager->createManualObject(rotationRingName(i));
        ringNodes[i]->attachObject(ringObjects[i]);
        ringNodes[i]->rotate(ringOrientation(i), Ogre::Node::TS_LOCAL);
        ringObjects[i]->setVisible(false);
    }
    // Ties cameraPreRenderScene to the camera named "Default"; without that camera the size from
    // resetHandleScale below stays until a drag changes it.
    if (manager->hasCamera("Default")) manager->getCamera("Default")->addListener(this);

    // Needs the objects made above: the builders skip null objects, but updateRailsVisibility
    // dereferences them without a check once toolNode is set.
    buildTranslationArrows();
    buildRotationRings();
    buildScaleHandles();
    updateRailsVisibility();
    resetHandleScale();
}

// Undoes initialise from the leaves upwards: objects first, then the auxiliary nodes. Does no node
// work when toolNode is null, so it can be called twice.
void TransformsRenderTool::deinitialise() {
    if (toolNode) {
        for (int j = 0; j < 6; ++j) {
            sceneManager->destroyManualObject(arrowObjects[j]);
            sceneManager->destroyManualObject(scaleObjects[j]);
            arrowObjects[j] = scaleObjects[j] = nullptr;
        }
        for (int i = 0; i < 3; ++i) {
            sceneManager->destroyManualObject(ringObjects[i]);
            ringObjects[i] = nullptr;
        }
        // The group must leave preNode first, because removeAndDestroyChild destroys the whole
        // subtree below the node it is given.
        preNode->removeChild(groupNode);
        Ogre::SceneNode* parent = preNode->getParentSceneNode();
        parent->removeAndDestroyChild(preNode);
        parent->addChild(groupNode);
        // The children go back to the group before postNode is destroyed, for the same reason; the
        // list is copied since removeChild alters it.
        const std::vector<Ogre::Node*> children = postNode->getChildren();
        for (Ogre::Node* child : children) {
            postNode->removeChild(child);
            groupNode->addChild(child);
        }
        groupNode->removeAndDestroyChild(postNode);
        toolNode->removeAndDestroyAllChildren();
        groupNode->removeAndDestroyChild(toolNode);
        preNode = postNode = toolNode = nullptr;
        for (int i = 0; i < 3; ++i) ringNodes[i] = nullptr;
        for (int j = 0; j < 6; ++j) arrowNodes[j] = scaleNodes[j] = nullptr;

        // The group keeps its place with the auxiliary nodes gone: T(p) * M * T(-p) becomes
        // its own transform.
        GizmoPlacement baked;
        baked.setOwnTransform(placement.currentTransform());
        groupNode->setPosition(toOgre(baked.position));
        groupNode->setScale(toOgre(baked.scale));
        groupNode->setOrientation(
            Ogre::Quaternion(Ogre::Real(baked.orientation.w()), Ogre::Real(baked.orientation.x()),
                             Ogre::Real(baked.orientation.y()), Ogre::Real(baked.orientation.z())));
    }
    // Looked up again by name, so a camera destroyed in the meantime is skipped.
    if (sceneManager && sceneManager->hasCamera("Default"))
        sceneManager->getCamera("Default")->removeListener(this);
    // Drops a drag in progress without a Finished signal.
    dragging = false;
    dragMode = None;
    dragIndex = -1;
}

// Together the three nodes take a child point x to pivot + position + rotation * (scale * (x -
// pivot)), so turning and resizing leave the pivot fixed. With pivot (1,0,0), scale 2, no rotation
// and no translation, the point (3,0,0) goes to (5,0,0) while (1,0,0) stays put.
void TransformsRenderTool::showPlacement() {
    if (preNode) preNode->setPosition(toOgre(placement.pivot));
    if (postNode) postNode->setPosition(toOgre(-placement.pivot));
    if (!groupNode) return;
    groupNode->setPosition(toOgre(placement.position));
    groupNode->setScale(toOgre(placement.scale));
    const Eigen::Quaterniond& q = placement.orientation;
    groupNode->setOrientation(Ogre::Quaternion(Ogre::Real(q.w()), Ogre::Real(q.x()),
                                               Ogre::Real(q.y()), Ogre::Real(q.z())));
}

void TransformsRenderTool::setPivot(const Ogre::Vector3& pivot) {
    setPivot(toEigen(pivot));
}

// Listeners learn of a new pivot through all three Finished signals, so a slot on them must not
// assume that a drag came before.
void TransformsRenderTool::setPivot(const Eigen::Vector3d& pivot) {
    placement.setPivot(pivot);
    showPlacement();
    emit scalingFinished();
    emit translationFinished();
    emit rotationFinished();
}

// Emits nothing, unlike setPivot, so a slot can write a transform back without setting off another
// signal. Before initialise only the group node receives it, and initialise later reads it back
// from there.
void TransformsRenderTool::setOwnTransform(const Eigen::Matrix4d& own) {
    placement.setOwnTransform(own);
    showPlacement();
    if (preNode) preNode->_update(true, false);
}

// Taken from `placement` rather than from the nodes, so it needs no node update and leaves out the
// transforms of the parents.
Ogre::Matrix4 TransformsRenderTool::currentTransform() const {
    const Eigen::Matrix4d m = placement.currentTransform();
    Ogre::Matrix4 result;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) result[r][c] = Ogre::Real(m(r, c));
    // Writes the last row exactly, so that the result is affine whatever rounding the double
    // matrix carries.
    result[3][0] = result[3][1] = result[3][2] = 0;
    result[3][3] = 1;
    return result;
}

// The colour is part of the geometry, so a change of highlight means a full rebuild. Each arrow
// runs up its node's local y axis, and the orientation given to the node in initialise points it
// the right way.
void TransformsRenderTool::buildTranslationArrows() {
    for (int j = 0; j < 6; ++j) {
        if (!arrowObjects[j]) continue;
        arrowObjects[j]->clear();
        ThickLine line(arrowObjects[j]);
        line.style.colour = j == highlightedArrow ? hoveredPartColour() : axisColours[j / 2];
        line.drawSegment(Ogre::Vector3::ZERO, Ogre::Vector3(0, 0.7f, 0));
        // Ogre draws group 100 after its main group 50, so the arrows come after the ordinary
        // scene objects.
        arrowObjects[j]->setRenderQueueGroup(100);
    }
}

void TransformsRenderTool::buildRotationRings() {
    // One circle does for all three rings, because each ring node carries its own orientation.
    const VertexList circle = makeCirclePoints(100, 1.1f);
    for (int i = 0; i < 3; ++i) {
        if (!ringObjects[i]) continue;
        ringObjects[i]->clear();
        ThickLine line(ringObjects[i]);
        line.style.colour = i == highlightedRing ? hoveredPartColour() : axisColours[i];
        line.drawPolyline(circle);
    }
}

void TransformsRenderTool::buildScaleHandles() {
    // Null when the constructor found no free material number; the scale objects then stay empty.
    if (!scaleRailsMaterialPtr) return;
    Ogre::Pass* pass = scaleRailsMaterialPtr->getTechnique(0)->getPass(0);
    pass->setLightingEnabled(false);
    pass->setDepthCheckEnabled(true);
    pass->setDepthWriteEnabled(true);
    pass->setCullingMode(Ogre::CULL_NONE);
    const VertexList faces = makeBoxFaceTriangles(63);
    // The scale nodes multiply their geometry by handleScale times the tool size, so the division
    // cancels that factor and leaves 0.001 in tool units.
    const VertexList edges = makeBoxEdges(0.001 / handleScale);
    const std::string& material = scaleRailsMaterialPtr->getName();
    const std::string& group = scaleRailsMaterialPtr->getGroup();
    for (int j = 0; j < 6; ++j) {
        Ogre::ManualObject* object = scaleObjects[j];
        if (!object) continue;
        object->clear();
        object->begin(material, Ogre::RenderOperation::OT_TRIANGLE_LIST, group);
        bool first = true;
        for (const Ogre::Vector3& v : faces) {
            object->position(v);
            // ManualObject repeats the last colour for the vertices that follow, so setting it on
            // the first one colours the whole section.
            if (first)
                object->colour(j == highlightedHandle ? hoveredPartColour() : axisColours[j / 2]);
            first = false;
        }
        object->end();
        object->begin(material, Ogre::RenderOperation::OT_LINE_LIST, group);
        first = true;
        for (const Ogre::Vector3& v : edges) {
            object->position(v);
            // The edges keep the axis colour under the mouse; the highlight shows on the faces.
            if (first) object->colour(axisColours[j / 2]);
            first = false;
        }
        object->end();
        object->setRenderQueueGroup(100);
    }
}

// axisMask holds three bits per kind: 1, 2, 4 for the arrows of axes 0 to 2, 8, 16, 32 for the
// rings and 64, 128, 256 for the scale boxes. A mask of 73 (1 + 8 + 64) shows everything for axis
// 0. During a drag the mask is ignored: the dragged axis keeps its pair of arrows or boxes, or its
// one ring.
void TransformsRenderTool::updateRailsVisibility() {
    if (!toolNode) return;
    // dragIndex counts only outside the idle case. At its rest value, -1 / 2 is 0 in C++ and would
    // pass for axis 0.
    const bool idle = dragMode == None;
    for (int i = 0; i < 3; ++i)
        ringObjects[i]->setVisible(idle ? (axisMask & (8 << i)) != 0
                                        : dragMode == Rotation && dragIndex == i);
    for (int j = 0; j < 6; ++j) {
        arrowObjects[j]->setVisible(idle ? (axisMask & (1 << (j / 2))) != 0
                                         : dragMode == Translation && dragIndex / 2 == j / 2);
        scaleObjects[j]->setVisible(idle ? (axisMask & (64 << (j / 2))) != 0
                                         : dragMode == Scaling && dragIndex / 2 == j / 2);
    }
}

void TransformsRenderTool::cameraPreRenderScene(Ogre::Camera* camera) {
    updateScreenSize(camera);
}

void TransformsRenderTool::updateScreenSize(Ogre::Camera* camera) {
    // The size is frozen during a drag because dragStart is kept in tool units; a rescale between
    // two mouse moves would shift it and make the object jump.
    if (dragging || !toolNode || !camera) return;
    refreshNodes();
    const Ogre::Vector3 centre = toolNode->_getDerivedPosition();
    const Ogre::Real e = camera->getDerivedPosition().distance(centre);
    const auto shrink = [this] {
        // Tiny rather than zero, since a zero scale would leave the node matrices without an
        // inverse for taking rays into node space.
        toolNode->setScale(Ogre::Vector3(1e-5f));
        for (Ogre::SceneNode* node : scaleNodes) node->setScale(Ogre::Vector3(1e-5f));
    };
    if (e == 0 || !std::isfinite(e)) {
        shrink();
        return;
    }
    // The projection divides by the view depth: a centre in the camera's plane (depth 0) has
    // no place on screen and gives no finite size, so the gizmo shrinks as above.
    const Ogre::Vector3 projected =
        camera->getProjectionMatrix() * (camera->getViewMatrix() * centre);
    // Maps projected x from the range -1 to 1 onto the viewport's 0 to 1, so the middle of the
    // view becomes 0.5.
    const Ogre::Real u = 0.5f * projected.x + 0.5f;
    const Ogre::Real v = 0.5f * projected.y + 0.5f;
    // Measures how long a tenth of the viewport's width is at the gizmo's distance and uses half
    // of it as the tool's unit, so the gizmo keeps its apparent size as a perspective camera moves
    // away. If a and b are 2 apart, the tool scale is 1 and that of the boxes 0.1.
    const Ogre::Vector3 a = camera->getCameraToViewportRay(u, v).getPoint(e);
    const Ogre::Vector3 b = camera->getCameraToViewportRay(u + 0.1f, v).getPoint(e);
    const Ogre::Real half = a.distance(b) / 2;
    if (!std::isfinite(half)) {
        shrink();
        return;
    }
    toolNode->setScale(Ogre::Vector3(half));
    for (Ogre::SceneNode* node : scaleNodes) node->setScale(Ogre::Vector3(0.1f * half));
}

// Gives the gizmo a size that does not depend on a camera, from the largest component of
// sizeVector, which the scaling drag keeps in step with the object. Where the camera callback
// runs, the next frame replaces it.
void TransformsRenderTool::resetHandleScale() {
    if (!toolNode) return;
    const Ogre::Real b = std::max({sizeVector.x, sizeVector.y, sizeVector.z});
    toolNode->setScale(Ogre::Vector3(b));
    for (Ogre::SceneNode* node : scaleNodes)
        node->setScale(Ogre::Vector3(b * Ogre::Real(handleScale)));
}

// ---- mouse side ----------------------------------------------------------------------------

Ogre::Ray TransformsRenderTool::toNodeSpace(const Ogre::SceneNode* node, const Ogre::Ray& ray) {
    // Works from the node's world matrix, which is why hoverPart, beginDrag and drag call
    // refreshNodes before testing a ray.
    return rayInFrame(node->_getFullTransform(), ray);
}

Ogre::Ray TransformsRenderTool::toToolSpace(const Ogre::Ray& ray) const {
    return toNodeSpace(toolNode, ray);
}

bool TransformsRenderTool::hitTranslationArrow(int j, const Ogre::Ray& ray) const {
    if (j < 0 || j > 5 || !arrowNodes[j]) return false;
    // A hit at distance 0 counts; a negative result is a miss. The box reaches up to y = 1, beyond
    // the segment drawn to 0.7.
    return rayBoxHit(toNodeSpace(arrowNodes[j], ray), Ogre::Vector3(-0.05f, 0, -0.05f),
                     Ogre::Vector3(0.05f, 1, 0.05f)) >= 0;
}

bool TransformsRenderTool::hitScaleHandle(int j, const Ogre::Ray& ray) const {
    if (j < 0 || j > 5 || !scaleNodes[j]) return false;
    return rayBoxHit(toNodeSpace(scaleNodes[j], ray), Ogre::Vector3(-1, -1, -1),
                     Ogre::Vector3(1, 1, 1)) >= 0;
}

// Returns the distance, not just a yes or no, since rings cross on screen and callers want the
// nearest. The ring nodes differ only in orientation, so their distances compare directly; -1
// means no hit.
double TransformsRenderTool::hitRotationRing(int i, const Ogre::Ray& ray) const {
    if (i < 0 || i > 2 || !ringNodes[i]) return -1;
    return rayTrianglesHit(toNodeSpace(ringNodes[i], ray), makeTorusTriangles(1.0f, 0.1f));
}

void TransformsRenderTool::refreshNodes() {
    // Derived transforms are brought up to date before a frame; mouse events come between.
    if (preNode) preNode->_update(true, true);
}

// Finds the enabled part under the mouse, highlights it and returns its name for beginDrag. Boxes
// go before arrows and arrows before rings, whatever their depth; among boxes or arrows the lowest
// index wins, among rings the nearest hit.
std::string TransformsRenderTool::hoverPart(const MouseRay& mouse) {
    if (!toolNode) return std::string();
    refreshNodes();
    const Ogre::Ray& ray = mouse.ray;
    // The builders read these fields, so they are cleared before the rebuild that wipes the old
    // highlight. A hit then rebuilds just its own kind.
    highlightedArrow = highlightedHandle = highlightedRing = -1;
    buildTranslationArrows();
    buildScaleHandles();
    buildRotationRings();
    for (int j = 0; j < 6; ++j) {
        if ((axisMask & (64 << (j / 2))) && hitScaleHandle(j, ray)) {
            highlightedHandle = static_cast<signed char>(j);
            buildScaleHandles();
            return scaleHandleName(j);
        }
    }
    for (int j = 0; j < 6; ++j) {
        if ((axisMask & (1 << (j / 2))) && hitTranslationArrow(j, ray)) {
            highlightedArrow = static_cast<signed char>(j);
            buildTranslationArrows();
            return translationArrowName(j);
        }
    }
    int best = -1;
    double nearest = 0;
    for (int i = 0; i < 3; ++i) {
        if (!(axisMask & (8 << i))) continue;
        const double t = hitRotationRing(i, ray);
        // The first hit is taken as it comes; after that only a strictly smaller distance replaces
        // it, so a tie keeps the lower ring index.
        if (t >= 0 && (best < 0 || t < nearest)) {
            best = i;
            nearest = t;
        }
    }
    if (best < 0) return std::string();
    highlightedRing = static_cast<signed char>(best);
    buildRotationRings();
    return rotationRingName(best);
}

// Starts a drag when the named part is enabled and the ray really hits it. Otherwise it returns
// false, with any earlier drag state cleared and the enabled parts shown.
bool TransformsRenderTool::beginDrag(const MouseRay& mouse, const std::string& partName) {
    if (!toolNode) return false;
    refreshNodes();
    const Ogre::Ray& ray = mouse.ray;
    dragMode = None;
    dragIndex = -1;
    dragStart = rotationAxis = Ogre::Vector3::ZERO;
    updateRailsVisibility();

    const Ogre::Ray r = toToolSpace(ray);
    for (int j = 0; j < 6; ++j) {
        if ((axisMask & (1 << (j / 2))) && translationArrowName(j) == partName &&
            hitTranslationArrow(j, ray)) {
            dragMode = Translation;
            dragIndex = j;
            // Found with the same function that drag uses, so a click without movement gives a
            // zero shift.
            dragStart = nearestPointToHandleAxis(r, j);
            updateRailsVisibility();
            // Set before the signal, so a frame drawn from a slot does not resize the gizmo under
            // the new drag.
            dragging = true;
            emit translationStarted();
            return true;
        }
    }
    for (int j = 0; j < 6; ++j) {
        if ((axisMask & (64 << (j / 2))) && scaleHandleName(j) == partName &&
            hitScaleHandle(j, ray)) {
            dragMode = Scaling;
            dragIndex = j;
            dragStart = nearestPointToHandleAxis(r, j);
            updateRailsVisibility();
            dragging = true;
            emit scalingStarted();
            // Takes the starting scale after the slots have run, so a change they make to the
            // placement is included.
            scaleDrag.begin(toOgre(placement.scale));
            return true;
        }
    }
    int ring = -1;
    double nearest = 0;
    for (int i = 0; i < 3; ++i) {
        if (!(axisMask & (8 << i)) || rotationRingName(i) != partName) continue;
        const double t = hitRotationRing(i, ray);
        if (t >= 0 && (ring < 0 || t < nearest)) {
            ring = i;
            nearest = t;
        }
    }
    if (ring < 0) return false;
    const Ogre::Ray local = toNodeSpace(ringNodes[ring], ray);
    dragMode = Rotation;
    dragIndex = ring;
    dragStart = local.getPoint(Ogre::Real(nearest));
    // Handle 2 * ring lies on the ring's own axis: ring 1 takes handle 2.
    rotationAxis = handleDirection(2 * ring);
    Ogre::Vector3 onPlane;
    // drag measures its angle from points on the ring's plane, so the start is such a point too;
    // the torus hit stands in when ringPlanePoint gives none. Clearing y then drops any height
    // above that plane.
    if (ringPlanePoint(local, onPlane)) dragStart = onPlane;
    dragStart.y = 0;
    updateRailsVisibility();
    dragging = true;
    emit rotationStarted();
    return true;
}

// Applies one mouse move and returns true if it changed the placement. dragStart stays as it was:
// the tool nodes follow the group, so each step measures what is left between the grabbed point
// and the mouse.
bool TransformsRenderTool::drag(const MouseRay& mouse) {
    if (!toolNode) return false;
    refreshNodes();
    const Ogre::Ray& ray = mouse.ray;
    switch (dragMode) {
        case Translation: {
            if (dragIndex < 0 || dragIndex > 5) return false;
            const int a = dragIndex / 2;
            const Ogre::Vector3 p = nearestPointToHandleAxis(toToolSpace(ray), dragIndex);
            // Tool units times the tool's scale give world units, and dividing by preNode's world
            // scale gives the units of the placement. A shift of 0.5 at tool scale 4 under parents
            // scaled by 2 becomes 0.5 * 4 / 2 = 1.
            const double delta = double(p[a] - dragStart[a]) * toolNode->getScale()[a] /
                                 preNode->_getDerivedScale()[a];
            placement.translateAlongOwnAxis(a, delta);
            showPlacement();
            preNode->_update(true, false);
            emit translationChanged();
            return true;
        }
        case Scaling: {
            if (dragIndex < 0 || dragIndex > 5) return false;
            const int a = dragIndex / 2;
            const Ogre::Vector3 scale = toOgre(placement.scale);
            double c = 0;
            if (!scaleDrag.step(toToolSpace(ray), dragIndex, handleDistance, scale, c))
                return false;
            // Must be read before setUniformScale overwrites the old scale: going from 2 to 3
            // gives 1.5.
            const double ratio = c / placement.scale[a];
            placement.setUniformScale(c);
            showPlacement();
            preNode->_update(true, false);
            sizeVector = Ogre::Vector3(Ogre::Real(sizeVector[a] * ratio));
            // The camera callback does not resize during a drag, so the gizmo is grown here by the
            // object's own ratio. This comes after preNode's update, hence the second update for
            // toolNode.
            toolNode->setScale(Ogre::Vector3(Ogre::Real(toolNode->getScale()[a] * ratio)));
            toolNode->_update(true, false);
            updateRailsVisibility();
            emit scalingChanged();
            return true;
        }
        case Rotation: {
            if (dragIndex < 0 || dragIndex > 2) return false;
            Ogre::Vector3 onPlane;
            double angle = 0;
            // Both points are in the ring node's space, where the ring turns along with the group.
            // Without a plane point or a usable angle, the move is skipped and the placement stays
            // as it was.
            if (!ringPlanePoint(toNodeSpace(ringNodes[dragIndex], ray), onPlane) ||
                !ringDragAngle(dragStart, onPlane, double(0.2f), double(0.01f), angle))
                return false;
            placement.rotateLocal(toEigen(rotationAxis), angle);
            showPlacement();
            preNode->_update(true, false);
            emit rotationChanged();
            return true;
        }
        default:
            return false;
    }
}

// The Finished signal goes out while the drag state is still set, so slots can read dragMode and
// dragIndex. With no drag running nothing is emitted, but the visibility and size are still reset.
void TransformsRenderTool::endDrag() {
    switch (dragMode) {
        case Translation:
            emit translationFinished();
            break;
        case Rotation:
            emit rotationFinished();
            break;
        case Scaling:
            emit scalingFinished();
            break;
        default:
            break;
    }
    dragging = false;
    dragMode = None;
    dragIndex = -1;
    dragStart = rotationAxis = Ogre::Vector3::ZERO;
    updateRailsVisibility();
    resetHandleScale();
}
