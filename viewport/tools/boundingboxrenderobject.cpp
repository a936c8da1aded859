/*
 * Draws an adjustable box in an Ogre scene and turns mouse rays into moving, resizing and turning
 * it. The root node carries position and orientation, and the scale of its child boxNode is the
 * half size, so in boxNode's frame the box is the cube from -1 to 1. After create, partUnderRay
 * names the part under a ray, updateHover and beginDrag take such a name, drag changes the nodes,
 * and endDrag signals the finish and clears the state. Colours and ring sizes are baked into the
 * geometry, which update(true) rebuilds.
 */
#include "viewport/tools/boundingboxrenderobject.h"

#include "viewport/gizmo/thickline.h"

#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreTechnique.h>

#include <cmath>

namespace {

const Ogre::ColourValue kHoveredFace(1, 1, 1, 0.7f);
const Ogre::ColourValue kEdgeLine(0.75f, 0.75f, 0.75f, 1.0f);

// The box's materials have fixed names: one box at a time in the process. A name still in
// use (a box not yet destroyed) is shared rather than thrown about.
Ogre::MaterialPtr makeMaterial(const std::string& name) {
    auto made = Ogre::MaterialManager::getSingleton().createOrRetrieve(name, "General");
    return Ogre::static_pointer_cast<Ogre::Material>(made.first);
}

}  // namespace

BoundingBoxRenderObject::BoundingBoxRenderObject() : Private::AbstractRenderObject("Bounding Box") {
    faceMaterial = makeMaterial("BoundingBoxMaterial_");
    borderMaterial = makeMaterial("BorderBoundingBoxMaterial_");
    rotationRailsMaterial = makeMaterial("BorderBoundingBoxMaterial_RotationRails");
    translationRailsMaterial = makeMaterial("BorderBoundingBoxMaterial_TRanslationRails");
}

BoundingBoxRenderObject::~BoundingBoxRenderObject() {
    // The pointer form gives null once Ogre's material manager is gone. Scene objects and the
    // camera listener are not released here, so destroy has to run beforehand.
    Ogre::MaterialManager* manager = Ogre::MaterialManager::getSingletonPtr();
    for (Ogre::MaterialPtr* material :
         {&faceMaterial, &borderMaterial, &rotationRailsMaterial, &translationRailsMaterial}) {
        if (*material && manager) manager->remove(*material);
        material->reset();
    }
}

// Handles are known by their node's name, rings and the box by their object's name. partUnderRay
// returns these strings, and updateHover and beginDrag compare handle and ring names with them.
std::string BoundingBoxRenderObject::handleNodeName(int k) const {
    return "TranslationRail" + std::to_string(k);
}

std::string BoundingBoxRenderObject::handleObjectName(int k) const {
    return "ManualObject_" + mName + kHandleSuffixes[k];
}

std::string BoundingBoxRenderObject::railObjectName(int i) const {
    return "ManualObject_" + mName + kRingSuffixes[i];
}

std::string BoundingBoxRenderObject::boxObjectName() const {
    return "ManualObject_" + mName;
}

int BoundingBoxRenderObject::handleFace(int k) {
    static const int faces[6] = {BoxFacePosX, BoxFaceNegX, BoxFacePosY,
                                 BoxFaceNegY, BoxFacePosZ, BoxFaceNegZ};
    return k >= 0 && k < 6 ? faces[k] : -1;
}

Ogre::SceneNode* BoundingBoxRenderObject::create(Ogre::SceneManager* manager,
                                                 Ogre::SceneNode* parent) {
    sceneManager = manager;
    rootNode = parent->createChildSceneNode("SceneNode_" + mName);
    // Handles and rings are made as siblings of boxNode, since as its children they would be
    // stretched unevenly by a box that is not a cube.
    boxNode = rootNode->createChildSceneNode();
    boxObject = manager->createManualObject(boxObjectName());
    boxNode->attachObject(boxObject);
    for (int k = 0; k < 6; ++k) {
        handleNodes[k] = rootNode->createChildSceneNode(handleNodeName(k), handleDirection(k),
                                                        handleOrientation(k));
        handleObjects[k] = manager->createManualObject(handleObjectName(k));
        handleNodes[k]->attachObject(handleObjects[k]);
        // Ogre renders queue groups in ascending order, so the handles in group 100 come after the
        // box in group 99.
        handleObjects[k]->setRenderQueueGroup(100);
        // Shown before each render only when translation is enabled (cameraPreRenderScene).
        handleObjects[k]->setVisible((enabledTools & TranslationTool) != 0);
    }
    for (int i = 0; i < 3; ++i) {
        railNodes[i] = rootNode->createChildSceneNode();
        railObjects[i] = manager->createManualObject(railObjectName(i));
        railNodes[i]->attachObject(railObjects[i]);
        railNodes[i]->rotate(ringOrientation(i), Ogre::Node::TS_LOCAL);
        railObjects[i]->setVisible(false);
    }
    boxObject->setRenderQueueGroup(99);
    updateHandles();
    // The listener brings the calls to cameraPreRenderScene, which picks the handles to show. It
    // is registered only if the camera named Default already exists at this moment.
    if (manager->hasCamera("Default")) manager->getCamera("Default")->addListener(this);
    return rootNode;
}

void BoundingBoxRenderObject::destroy(Ogre::SceneManager* manager) {
    if (!manager || !rootNode) return;
    if (manager->hasCamera("Default")) manager->getCamera("Default")->removeListener(this);
    // Destroying a node merely detaches its objects, so they are destroyed explicitly, before the
    // nodes.
    manager->destroyManualObject(boxObject);
    boxObject = nullptr;
    for (Ogre::ManualObject*& object : railObjects) {
        manager->destroyManualObject(object);
        object = nullptr;
    }
    for (Ogre::ManualObject*& object : handleObjects) {
        manager->destroyManualObject(object);
        object = nullptr;
    }
    rootNode->removeAndDestroyAllChildren();
    if (Ogre::SceneNode* parent = rootNode->getParentSceneNode())
        parent->removeAndDestroyChild(rootNode);
    else
        manager->destroySceneNode(rootNode);
    rootNode = boxNode = nullptr;
    for (Ogre::SceneNode*& node : railNodes) node = nullptr;
    for (Ogre::SceneNode*& node : handleNodes) node = nullptr;
    sceneManager = nullptr;
}

double BoundingBoxRenderObject::halfDiagonal() const {
    // The scale holds half the size along each axis, so its length is the distance from centre to
    // corner: (3, 4, 12) gives 13.
    return boxNode ? double(boxNode->getScale().length()) : 0.0;
}

Ogre::Vector3 BoundingBoxRenderObject::parentScale() const {
    return rootNode ? rootNode->_getDerivedScale() : Ogre::Vector3::UNIT_SCALE;
}

void BoundingBoxRenderObject::updateHandles() {
    if (!boxNode) return;
    const Ogre::Vector3 s = boxNode->getScale();
    const Ogre::Real c = s.length();
    for (int k = 0; k < 6; ++k) {
        // Must run after each change of boxNode's scale. With half size (3, 4, 12), c is 13:
        // handles 0 and 1 are placed at 3 times their direction, handles 4 and 5 at 12 times, and
        // each is scaled by (2.6, 13, 2.6), so its length follows the size of the whole box.
        handleNodes[k]->setPosition(handleDirection(k) * s[k / 2]);
        handleNodes[k]->setScale(0.2f * c, c, 0.2f * c);
    }
}

// With rebuild false, only material settings and visibility are applied again. A new hover or drag
// mark, or a new half diagonal for the rings, shows only after a rebuild.
void BoundingBoxRenderObject::update(bool rebuild) {
    if (!boxObject) return;
    if (rebuild) {
        boxObject->clear();
        boxObject->setDynamic(false);
        for (Ogre::ManualObject* object : railObjects) {
            object->clear();
            object->setDynamic(false);
        }
        for (Ogre::ManualObject* object : handleObjects) {
            object->clear();
            object->setDynamic(false);
        }
    }
    Ogre::Pass* border = borderMaterial->getTechnique(0)->getPass(0);
    border->setLightingEnabled(false);
    border->setDepthCheckEnabled(true);
    border->setDepthWriteEnabled(true);
    border->setCullingMode(Ogre::CULL_NONE);
    border->setPointSize(10);
    if (rebuild) {
        boxObject->begin(borderMaterial->getName(), Ogre::RenderOperation::OT_LINE_LIST,
                         borderMaterial->getGroup());
        for (const Ogre::Vector3& v : makeBoxEdges(double(1e-4f))) {
            boxObject->position(v);
            boxObject->colour(borderColour);
        }
        boxObject->end();
    }
    Ogre::Pass* faces = faceMaterial->getTechnique(0)->getPass(0);
    faces->setLightingEnabled(false);
    faces->setDepthCheckEnabled(true);
    // The faces are translucent, so they test depth without writing it; otherwise a face drawn
    // first would hide the faces behind it that are drawn later.
    faces->setDepthWriteEnabled(false);
    faces->setSceneBlending(Ogre::SBF_SOURCE_ALPHA, Ogre::SBF_ONE_MINUS_SOURCE_ALPHA);
    faces->setCullingMode(Ogre::CULL_NONE);
    if (rebuild) {
        // One bit per face; marked faces leave the mask and are drawn in a second colour below.
        // With face 2 active and face 4 hovered, 63 loses 4 and 16 and becomes 43, and 63 & ~43 =
        // 20 selects the marked two.
        int mask = 63;
        // While a handle is active, activeFace only tells drag which axis to use, so no face is
        // marked.
        if (activeHandle == -1) {
            if (activeFace >= 0 && activeFace < 6) mask &= ~(1 << activeFace);
            if (hoveredFace >= 0 && hoveredFace < 6) mask &= ~(1 << hoveredFace);
        }
        const Ogre::ColourValue marked = hoveredFace >= 0 ? kHoveredFace : highlightColour;
        boxObject->begin(faceMaterial->getName(), Ogre::RenderOperation::OT_TRIANGLE_LIST,
                         faceMaterial->getGroup());
        for (const Ogre::Vector3& v : makeBoxFaceTriangles(mask)) {
            boxObject->position(v);
            boxObject->colour(faceColour);
        }
        for (const Ogre::Vector3& v : makeBoxFaceTriangles(63 & ~mask)) {
            boxObject->position(v);
            boxObject->colour(marked);
        }
        boxObject->end();
        ThickLine edges(boxObject);
        edges.style.colour = kEdgeLine;
        edges.drawPolyline(makeBoxEdges(0));

        const double c = halfDiagonal();
        // The radius is 1.01 times the distance to a corner, 13.13 for a half diagonal of 13,
        // which keeps the rings outside the box. updateHover and beginDrag use the same radius for
        // their sphere test.
        const VertexList circle = makeCirclePoints(100, Ogre::Real(c + 0.01f * c));
        for (int i = 0; i < 3; ++i) {
            ThickLine rail(railObjects[i]);
            rail.style.colour = i == hoveredRail ? hoveredPartColour() : toolAxisColour(i);
            rail.drawPolyline(circle);
        }
        for (int k = 0; k < 6; ++k) {
            ThickLine handle(handleObjects[k]);
            handle.style.colour =
                k == hoveredHandle ? Ogre::ColourValue::White : toolAxisColour(k / 2);
            handle.drawSegment(Ogre::Vector3::ZERO, Ogre::Vector3(0, 0.8f, 0));
        }
    }
    // Turning leaves only the grabbed ring visible, and moving or resizing hides all three. This
    // lets drag resize the box without rebuilding the rings on each step.
    for (int i = 0; i < 3; ++i)
        railObjects[i]->setVisible((dragMode == Rotating && activeRail == i) ||
                                   (dragMode == NoDrag && (enabledTools & RotationTool)));
    for (int k = 0; k < 6; ++k) {
        if (dragMode == Translating)
            handleObjects[k]->setVisible(activeHandle == k);
        else if (dragMode == Rescaling || dragMode == Rotating)
            handleObjects[k]->setVisible(false);
    }
}

void BoundingBoxRenderObject::cameraPreRenderScene(Ogre::Camera* camera) {
    if (!rootNode) return;
    setHandlesVisible(false);
    // A hidden box keeps its handles hidden too.
    if (!(enabledTools & TranslationTool) || !camera || !boxObject->getVisible()) return;
    rootNode->_update(true, false);
    Ogre::Vector3 d = rootNode->_getDerivedPosition() - camera->getDerivedPosition();
    d.normalise();
    const Ogre::Quaternion q = rootNode->_getDerivedOrientation();
    const Ogre::Vector3 axes[3] = {q.xAxis(), q.yAxis(), q.zAxis()};
    if (dragMode != NoDrag) return;
    for (int a = 0; a < 3; ++a) {
        // d points from the camera to the box, so a negative product means that the axis points
        // back towards the camera and its positive handle is on the near side. For an unrotated
        // box seen straight along X from the positive side, d is (-1, 0, 0): handle 0 shows, and
        // the zeros for Y and Z show none of theirs.
        const Ogre::Real facing = d.dotProduct(axes[a]);
        if (facing < 0) handleObjects[2 * a]->setVisible(true);
        if (facing > 0) handleObjects[2 * a + 1]->setVisible(true);
    }
}

void BoundingBoxRenderObject::setHandlesVisible(bool visible) {
    for (Ogre::ManualObject* object : handleObjects)
        if (object) object->setVisible(visible);
}

void BoundingBoxRenderObject::setRailsVisible(bool visible) {
    for (Ogre::ManualObject* object : railObjects)
        if (object) object->setVisible(visible);
}

void BoundingBoxRenderObject::setVisible(bool visible) {
    Private::AbstractRenderObject::setVisible(visible);
    if (!boxObject) return;
    boxObject->setVisible(visible);
    setRailsVisible(visible && (enabledTools & RotationTool));
    setHandlesVisible(visible && (enabledTools & TranslationTool));
}

bool BoundingBoxRenderObject::isVisible() const {
    return boxObject && boxObject->getVisible();
}

// Leaves activeHandle and dragMode to the callers, which reset them themselves. With translation
// enabled, showing every handle here also lets beginDrag's visibility test accept one that the
// last render had hidden.
void BoundingBoxRenderObject::resetHandles() {
    activeFace = activeRail = -1;
    dragStart = rotationAxis = Ogre::Vector3::ZERO;
    if (enabledTools & RotationTool) setRailsVisible(true);
    if (enabledTools & TranslationTool) setHandlesVisible(true);
}

// ---- mouse side ----------------------------------------------------------------------------

Ogre::Ray BoundingBoxRenderObject::toBoxSpace(const Ogre::Ray& ray) const {
    return rayInFrame(boxNode->_getFullTransform(), ray);
}

Ogre::Ray BoundingBoxRenderObject::toRailSpace(int rail, const Ogre::Ray& ray) const {
    return rayInFrame(railNodes[rail]->_getFullTransform(), ray);
}

bool BoundingBoxRenderObject::hitBoxTriangles(const Ogre::Ray& ray, double& distance) const {
    if (!boxNode) return false;
    const Ogre::Affine3& toWorld = boxNode->_getFullTransform();
    VertexList triangles = makeBoxTriangles(Ogre::Vector3(1, 1, 1));
    // The triangles are taken to world space rather than the ray to the box's frame, so the
    // distance is measured along the world ray. On a miss it is negative.
    for (Ogre::Vector3& v : triangles) v = toWorld * v;
    distance = rayTrianglesHit(ray, triangles);
    return distance >= 0;
}

double BoundingBoxRenderObject::hitTranslationHandle(int k, const Ogre::Ray& ray) const {
    if (k < 0 || k > 5 || !handleNodes[k]) return -1;
    const Ogre::Affine3& handleToWorld = handleNodes[k]->_getFullTransform();
    const Ogre::Ray local = rayInFrame(handleToWorld, ray);
    // The tested block ends at 0.8, the tip of the segment drawn in update, so the two have to
    // change together. For a half diagonal of 13 the node's scale makes it 10.4 long and 0.52
    // wide.
    const double t =
        rayBoxHit(local, Ogre::Vector3(-0.1f, 0, -0.1f), Ogre::Vector3(0.1f, 0.8f, 0.1f));
    if (t < 0) return -1;
    // The distance is measured in the box's frame, where every handle has the same units.
    const Ogre::Affine3 worldToBox = boxNode->_getFullTransform().inverse();
    const Ogre::Vector3 hit = worldToBox * (handleToWorld * local.getPoint(Ogre::Real(t)));
    return hit.distance(worldToBox * ray.getOrigin());
}

double BoundingBoxRenderObject::hitRotationRail(int i, const Ogre::Ray& ray) const {
    if (i < 0 || i > 2 || !railNodes[i]) return -1;
    const float c = float(halfDiagonal());
    return rayTrianglesHit(toRailSpace(i, ray), makeTorusTriangles(c, 0.01f * c));
}

std::string BoundingBoxRenderObject::partUnderRay(const Ogre::Ray& ray) {
    if (!rootNode) return std::string();
    // Derived transforms are brought up to date before a frame; mouse events come between.
    rootNode->_update(true, true);
    double boxDistance = -1;
    const bool boxHit = hitBoxTriangles(ray, boxDistance);
    // Handles take precedence over rings, and rings over the box. The first visible handle that is
    // hit wins by index, without comparing its distance with the box.
    if (enabledTools & TranslationTool)
        for (int k = 0; k < 6; ++k)
            if (handleObjects[k]->getVisible() && hitTranslationHandle(k, ray) > 0)
                return handleNodeName(k);
    if (enabledTools & RotationTool) {
        int best = -1;
        double nearest = 0;
        for (int i = 0; i < 3; ++i) {
            const double t = hitRotationRail(i, ray);
            // A ring level with or behind the box surface does not count. With the box at 5 and
            // rings at 4, 4.5 and 6, the ring at 4 is chosen.
            if (t < 0 || (boxHit && boxDistance <= t)) continue;
            if (best < 0 || t < nearest) {
                best = i;
                nearest = t;
            }
        }
        if (best >= 0) return railObjectName(best);
    }
    if ((enabledTools & RescalingTool) && boxHit) return boxObjectName();
    return std::string();
}

void BoundingBoxRenderObject::updateHover(const Ogre::Ray& ray, const std::string& name) {
    if (!rootNode) return;
    rootNode->_update(true, true);
    // At most one of the three marks is set, tried in the order handle, ring, face. The name
    // decides the handle or ring, while the face is found from the ray alone.
    hoveredFace = hoveredRail = hoveredHandle = -1;
    const Ogre::Ray r = toBoxSpace(ray);
    const double boxT = rayBoxHit(r, Ogre::Vector3(-1, -1, -1), Ogre::Vector3(1, 1, 1));
    const double c = halfDiagonal();
    if (enabledTools & TranslationTool) {
        double nearest = 0;
        for (int k = 0; k < 6; ++k) {
            if (!handleObjects[k]->getVisible() || handleNodeName(k) != name) continue;
            const double d = hitTranslationHandle(k, ray);
            if (d > 0 && (hoveredHandle < 0 || d < nearest)) {
                hoveredHandle = k;
                nearest = d;
            }
        }
    }
    if (hoveredHandle < 0 && (enabledTools & RotationTool)) {
        for (int i = 0; i < 3; ++i)
            if (railObjectName(i) == name &&
                raySphereHit(toRailSpace(i, ray), Ogre::Vector3::ZERO, c + 0.01f * c) >= 0) {
                hoveredRail = i;
                break;
            }
    }
    if (hoveredHandle < 0 && hoveredRail < 0 && (enabledTools & RescalingTool) && boxT >= 0)
        hoveredFace = boxFaceUnderPoint(r.getPoint(Ogre::Real(boxT)), r.getDirection());
    update(true);
}

void BoundingBoxRenderObject::beginDrag(const Ogre::Ray& ray, const std::string& name) {
    if (!rootNode) return;
    rootNode->_update(true, true);
    dragMode = NoDrag;
    activeRail = activeHandle = activeFace = -1;
    resetHandles();
    const Ogre::Ray r = toBoxSpace(ray);
    const double boxT = rayBoxHit(r, Ogre::Vector3(-1, -1, -1), Ogre::Vector3(1, 1, 1));
    const double c = halfDiagonal();

    if (enabledTools & (TranslationTool | RescalingTool)) {
        double nearest = 0;
        for (int k = 0; k < 6; ++k) {
            if (!handleObjects[k]->getVisible() || handleNodeName(k) != name) continue;
            const double d = hitTranslationHandle(k, ray);
            if (d > 0 && (activeHandle < 0 || d < nearest)) {
                activeHandle = k;
                nearest = d;
            }
        }
        if (activeHandle >= 0) {
            dragMode = Translating;
            // nearest is a distance in the box's frame, the frame of r, so it can be applied to r
            // directly. moveDrag gets the grabbed point in that frame and the root's position in
            // its parent's frame.
            dragStart = r.getPoint(Ogre::Real(nearest));
            moveDrag.begin(dragStart, rootNode->getPosition());
            // drag takes its axis from activeFace, so a handle sets it too: handle 2 gives
            // BoxFacePosY.
            activeFace = handleFace(activeHandle);
        }
    }
    if (dragMode == NoDrag && (enabledTools & RotationTool)) {
        for (int i = 0; i < 3; ++i) {
            if (railObjectName(i) != name) continue;
            const Ogre::Ray q = toRailSpace(i, ray);
            const double s = raySphereHit(q, Ogre::Vector3::ZERO, c + 0.01f * c);
            if (s < 0) continue;
            activeRail = i;
            dragStart = q.getPoint(Ogre::Real(s));
            rotationAxis = handleDirection(2 * i);
            Ogre::Vector3 onPlane;
            // The sphere point is the fallback; where the ray meets the ring's plane, that point
            // is used, as drag does on each step. Setting y to 0 puts either one into the plane,
            // so the angle is measured within it.
            if (ringPlanePoint(q, onPlane)) dragStart = onPlane;
            dragStart.y = 0;
            dragMode = Rotating;
            break;
        }
    }
    if (dragMode == NoDrag && (enabledTools & RescalingTool) && boxT >= 0) {
        dragStart = r.getPoint(Ogre::Real(boxT));
        activeFace = boxFaceUnderPoint(dragStart, r.getDirection());
        if (activeFace >= 0) {
            const Ogre::Vector3 n = boxFaceNormal(activeFace);
            // The grabbed point becomes the point of the ray nearest to the line through the box's
            // centre along the face normal.
            const auto st = closestLineParameters(r, Ogre::Ray(n * -1000.0f, n));
            dragStart = r.getPoint(Ogre::Real(st.first));
            resizeDrag.begin(boxNode->getScale());
        }
        // A face seen edge-on along its normal starts a drag whose steps change nothing.
        dragMode = Rescaling;
    }
    // Mode, active part and geometry are all settled before the signal goes out, so a directly
    // connected slot finds them complete.
    update(true);
    if (dragMode == Translating)
        emit translationStarted();
    else if (dragMode == Rescaling)
        emit rescalingStarted();
    else if (dragMode == Rotating)
        emit rotationStarted();
}

void BoundingBoxRenderObject::drag(const Ogre::Ray& ray) {
    if (!rootNode) return;
    rootNode->_update(true, true);
    if ((dragMode == Translating || dragMode == Rescaling) &&
        (enabledTools & (TranslationTool | RescalingTool)) && activeFace >= 0 && activeFace < 6) {
        const Ogre::Ray r = toBoxSpace(ray);
        const Ogre::Vector3 s = boxNode->getScale();
        if (dragMode == Rescaling) {
            Ogre::Vector3 halfSize, shift;
            if (!resizeDrag.step(r, activeFace, s, rootNode->_getDerivedScale(), halfSize, shift))
                return;
            // The shift is given in the root's own axes while translate works in the parent's,
            // hence the turn by the orientation. The handles are placed again afterwards because
            // their positions and lengths derive from the half size.
            rootNode->translate(rootNode->getOrientation() * shift);
            boxNode->setScale(halfSize);
            updateHandles();
        } else {
            const Ogre::Vector3 axis =
                rootNode->getOrientation() * handleDirection(2 * boxFaceAxis(activeFace));
            Ogre::Vector3 position;
            if (!moveDrag.step(r, activeFace, s, axis, rootNode->getPosition(), position)) return;
            rootNode->setPosition(position);
        }
        rootNode->_update(true, false);
        return;
    }
    if (dragMode == Rotating && (enabledTools & RotationTool) && activeRail >= 0) {
        Ogre::Vector3 onPlane;
        double angle = 0;
        // Converts a length of 0.2 in world units to the ring's own units: with a derived scale of
        // 2 it becomes 0.1.
        const double minRadius = double(0.2f) / rootNode->_getDerivedScale()[activeRail];
        if (!ringPlanePoint(toRailSpace(activeRail, ray), onPlane) ||
            !ringDragAngle(dragStart, onPlane, minRadius, double(0.01f), angle))
            return;
        // dragStart is not renewed, because the ring turns with the root and carries the grabbed
        // point along. Each step therefore measures only what is left: after a turn of 10 degrees,
        // a pointer 15 degrees from the start adds 5.
        rootNode->rotate(rotationAxis, Ogre::Radian(Ogre::Real(angle)), Ogre::Node::TS_LOCAL);
        rootNode->_update(true, false);
    }
}

void BoundingBoxRenderObject::emitFinished() {
    if (dragMode == Translating)
        emit translationFinished();
    else if (dragMode == Rescaling)
        emit rescalingFinished();
    else if (dragMode == Rotating)
        emit rotationFinished();
}

void BoundingBoxRenderObject::endDrag() {
    // The signal is chosen by dragMode, so it goes out before the mode is cleared, and without a
    // drag none is sent. The rebuild comes last, to remove the marks and fit the rings to a new
    // size.
    emitFinished();
    dragMode = NoDrag;
    activeFace = activeHandle = -1;
    resetHandles();
    update(true);
}
