/*
 * Carries out the project tree's requests on the scan render objects and the camera of one named
 * Ogre scene. The scene, its widget and the render objects are looked up on each call, so a
 * missing one is met by a null check instead of a stale pointer. New render objects are hung under
 * their group's node and pass through prepare() before their texture is loaded. Camera moves go
 * through the render widget when one shows the scene; otherwise the camera node is placed
 * directly, after turning world coordinates into its frame.
 */
#include "gui/scenetree/ogrescenetreedisplay.h"

#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/renderwidget.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreSceneNode.h>

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// The node is keyed by the scan's current owner, so scans of one group share a node, made when the
// first of them needs it.
Ogre::SceneNode* groupNodeFor(Scene& scene, TolvOmbrin::Scan* scan) {
    Ogre::SceneNode* node = scene.groupNode(scan->owner);
    return node ? node : scene.createGroupNode(scan->owner);
}

// The flags are assigned, not combined, so an object cloned from another scene drops the flags it
// came with. The material is updated after the fields are set.
void prepare(ScanRenderObject& object) {
    object.updateFlags = ScanRenderObject::UpdateBubbleView;
    object.clippingEnabled = false;
    object.updateMaterial();
}

// A world direction (+Z up) in the frame of "CameraNode", whose x, y and z axes are world
// +X, +Z and -Y.
Ogre::Vector3 toCameraFrame(const Ogre::Vector3& v) {
    // World up (0, 0, 1) becomes (0, 1, 0), and world +Y (0, 1, 0) becomes (0, 0, -1), the
    // direction an Ogre camera looks along by default.
    return Ogre::Vector3(v.x, v.z, -v.y);
}

}  // namespace

OgreSceneTreeDisplay::OgreSceneTreeDisplay(std::string sceneName, QWidget* window)
    : m_sceneName(std::move(sceneName)), m_window(window) {}

Scene* OgreSceneTreeDisplay::scene() const {
    OgreManager* manager = OgreManager::instance();
    return manager ? manager->findScene(m_sceneName) : nullptr;
}

RenderWidget* OgreSceneTreeDisplay::view() const {
    Scene* s = scene();
    if (!s || !m_window) return nullptr;
    // The search covers nested children too, and the first widget that shows the scene wins. The
    // guarded window pointer turns null when the window is destroyed.
    for (RenderWidget* widget : m_window->findChildren<RenderWidget*>())
        if (widget->scene() == s) return widget;
    return nullptr;
}

bool OgreSceneTreeDisplay::isClean() const {
    // The widget's own state takes precedence; the member answers only when no widget shows the
    // scene.
    if (RenderWidget* v = view()) return v->isClean();
    return m_clean;
}

void OgreSceneTreeDisplay::setClean(bool clean) {
    // Stored in both places, so the answer stays the same if the widget goes away right after.
    m_clean = clean;
    if (RenderWidget* v = view()) v->setClean(clean);
}

ScanRenderObject* OgreSceneTreeDisplay::object(TolvOmbrin::Scan* scan) const {
    Scene* s = scene();
    return s ? s->findScanRenderObject(scan) : nullptr;
}

bool OgreSceneTreeDisplay::hasScene() const {
    return scene() != nullptr;
}

BlockableScene* OgreSceneTreeDisplay::blockableScene() {
    return scene();
}

bool OgreSceneTreeDisplay::hasScanObject(TolvOmbrin::Scan* scan) const {
    return object(scan) != nullptr;
}

bool OgreSceneTreeDisplay::isScanVisible(TolvOmbrin::Scan* scan) const {
    ScanRenderObject* o = object(scan);
    return o && o->isVisible();
}

void OgreSceneTreeDisplay::setScanVisible(TolvOmbrin::Scan* scan, bool visible) {
    if (ScanRenderObject* o = object(scan)) o->setVisible(visible);
}

bool OgreSceneTreeDisplay::cloneScanObject(TolvOmbrin::Scan* scan) {
    Scene* s = scene();
    if (!s) return false;
    // The group node is an argument, so it is made even when there is nothing to clone. A false
    // result lets the model fall back to createScanObject().
    ScanRenderObject* copy = s->cloneScanRenderObject(scan, groupNodeFor(*s, scan));
    if (!copy) return false;
    prepare(*copy);
    copy->loadBubbleViewTexture(ScanRenderObject::Thumbnail);
    copy->update();
    return true;
}

void OgreSceneTreeDisplay::createScanObject(TolvOmbrin::Scan* scan, const QColor& colour) {
    Scene* s = scene();
    if (!s) return;
    ScanRenderObject* o = s->addScanRenderObject(groupNodeFor(*s, scan), scan);
    prepare(*o);
    o->setUniformColour(Ogre::ColourValue(float(colour.redF()), float(colour.greenF()),
                                          float(colour.blueF()), float(colour.alphaF())));
    o->loadBubbleViewTexture(ScanRenderObject::Thumbnail);
    o->update();
}

int OgreSceneTreeDisplay::colourMode(TolvOmbrin::Scan* scan) const {
    ScanRenderObject* o = object(scan);
    // A scan without a render object reports Default and so does not count as uniformly coloured.
    return o ? o->colourMode : Default;
}

void OgreSceneTreeDisplay::setColourMode(TolvOmbrin::Scan* scan, int mode) {
    if (ScanRenderObject* o = object(scan)) {
        o->colourMode = mode;
        o->updateMaterial();
    }
}

QColor OgreSceneTreeDisplay::uniformColour(TolvOmbrin::Scan* scan) const {
    ScanRenderObject* o = object(scan);
    if (!o) return QColor();
    const Ogre::ColourValue c = o->uniformColour();
    // QColor::fromRgbF() takes components from 0 to 1, while Ogre's colour values are unbounded: a
    // red of 1.2 is read as 1.0.
    return QColor::fromRgbF(std::clamp(double(c.r), 0.0, 1.0), std::clamp(double(c.g), 0.0, 1.0),
                            std::clamp(double(c.b), 0.0, 1.0), std::clamp(double(c.a), 0.0, 1.0));
}

void OgreSceneTreeDisplay::setUniformColour(TolvOmbrin::Scan* scan, const QColor& colour) {
    if (ScanRenderObject* o = object(scan))
        o->setUniformColour(Ogre::ColourValue(float(colour.redF()), float(colour.greenF()),
                                              float(colour.blueF()), float(colour.alphaF())));
}

bool OgreSceneTreeDisplay::isBubbleViewShown(TolvOmbrin::Scan* scan) const {
    ScanRenderObject* o = object(scan);
    return o && (o->updateFlags & ScanRenderObject::UpdateBubbleView);
}

void OgreSceneTreeDisplay::setBubbleViewShown(TolvOmbrin::Scan* scan, bool shown) {
    ScanRenderObject* o = object(scan);
    if (!o) return;
    // Only the bubble-view bit is set or cleared; the other update flags keep their values.
    if (shown)
        o->updateFlags |= ScanRenderObject::UpdateBubbleView;
    else
        o->updateFlags &= ~int(ScanRenderObject::UpdateBubbleView);
    o->update();
}

void OgreSceneTreeDisplay::highlightOnly(const std::vector<TolvOmbrin::Scan*>& scans) {
    Scene* s = scene();
    if (!s) return;
    for (AbstractRenderObject* o : s->renderObjects()) {
        // The scene's list mixes kinds of render objects, and this test is what makes the cast
        // below valid. Scans not in the list are switched off explicitly, which clears an earlier
        // highlight.
        if (o->kind != AbstractRenderObject::Scan) continue;
        auto* scanObject = static_cast<ScanRenderObject*>(o);
        scanObject->setHighlighted(std::find(scans.begin(), scans.end(), scanObject->scan()) !=
                                   scans.end());
    }
}

void OgreSceneTreeDisplay::frameShownScans() {
    Scene* s = scene();
    if (!s) return;
    // The widget frames what it shows by itself. Without one, the shown scans are viewed from the
    // side of negative x and y, from above.
    if (RenderWidget* v = view()) {
        v->ensureVisible();
        v->updatePivotPoint();
        v->updateOrthoWindow();
    } else {
        viewFrom(s->visibleScans(), Eigen::Vector3d(-1, -1, 1));
    }
    // Without this the next scan to be shown would frame the camera again and lose the user's
    // view.
    setClean(false);
}

void OgreSceneTreeDisplay::viewFrom(const std::vector<TolvOmbrin::Scan*>& scans,
                                    const Eigen::Vector3d& direction) {
    Scene* s = scene();
    if (!s || scans.empty()) return;
    if (RenderWidget* v = view()) {
        // As the view's own buttons do: the controller takes the pose, picks its pivot at
        // the centre, and the orthographic window follows the distance.
        v->viewFrom(
            scans, Ogre::Vector3(float(direction.x()), float(direction.y()), float(direction.z())));
        v->updatePivotPoint();
        v->updateOrthoWindow();
        return;
    }
    // A plain view without camera controller (no render widget): the camera is set directly.
    Ogre::Camera* camera = s->camera();
    Ogre::SceneNode* node = camera ? camera->getParentSceneNode() : nullptr;
    if (!node) return;

    // Handled before the general case, because a zero vector has no direction to normalise. Only
    // the first scan of the list counts here.
    if (direction.isZero()) {
        // From inside the scan's bubble view: at the scanner, looking along world +Y.
        ScanRenderObject* o = object(scans.front());
        if (!o) return;
        // The derived position includes the parent nodes' transforms, so it is in world
        // coordinates. A scanner at (2, 3, 1) puts the camera node at (2, 1, -3), looking at (2,
        // 1, -4).
        const Ogre::Vector3 eye = o->poseSceneNode()->_getDerivedPosition();
        node->setPosition(toCameraFrame(eye));
        Scene::lookAt(camera, toCameraFrame(eye + Ogre::Vector3(0, 1, 0)));
        return;
    }
    // The box starts out null and grows by the scans that have a render object. If none has, it
    // stays null and the camera is left where it is.
    Ogre::AxisAlignedBox box;
    for (TolvOmbrin::Scan* scan : scans)
        if (ScanRenderObject* o = object(scan)) box.merge(o->worldBoundingBox());
    if (box.isNull() || box.isInfinite()) return;
    const Ogre::Vector3 centre = box.getCenter();
    // The box is replaced by the sphere around it, which must fit the vertical field of view. A
    // box of 6 by 8 by 0 has a diagonal of 10 and a radius of 5; at 60 degrees the half angle is
    // 30, its sine 0.5, and the distance 10. The lower limits keep a single point from giving
    // distance zero and a tiny angle from dividing by zero.
    const double radius = std::max(0.5 * double(box.getSize().length()), 1e-3);
    const double halfFov = std::max(0.5 * double(camera->getFOVy().valueRadians()), 1e-3);
    const double distance = radius / std::sin(halfFov);
    Eigen::Vector3d d = direction.normalized() * distance;
    const Ogre::Vector3 eye = centre + Ogre::Vector3(float(d.x()), float(d.y()), float(d.z()));
    node->setPosition(toCameraFrame(eye));
    Scene::lookAt(camera, toCameraFrame(centre));
}

void OgreSceneTreeDisplay::reloadBubbleViewTextures(const std::vector<TolvOmbrin::Scan*>& scans) {
    OgreManager* manager = OgreManager::instance();
    if (!manager) return;
    // Goes through all the manager's scenes, not just the one this display drives.
    for (Scene* s : manager->scenes()) {
        const int resolution =
            s->name() == "Main_Scene" ? ScanRenderObject::Thumbnail : ScanRenderObject::Full;
        for (TolvOmbrin::Scan* scan : scans)
            if (ScanRenderObject* o = s->findScanRenderObject(scan))
                o->loadBubbleViewTexture(resolution);
    }
}
