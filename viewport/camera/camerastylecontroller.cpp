/*
 * Keeps a camera's pose, its pivot and the pivot marker in step with the input. 3D-mouse events
 * only store a velocity and two turn rates; the frame callback then runs step(), which turns them
 * into a pose or lets update() do the mouse and keyboard work. The yaw and pitch fields mirror the
 * orientation of the camera's node, so they have to be read again whenever something else has
 * turned it. attach() must come before anything that moves the camera or shows the marker, since
 * without a camera those calls do nothing.
 */
#include "viewport/camera/camerastylecontroller.h"

#include "viewport/camera/cameramaths.h"
#include "viewport/connexion/connexionevent.h"
#include "viewport/maths/gizmogeometry.h"
#include "viewport/services/viewportservices.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreManualObject.h>
#include <OGRE/OgreMaterialManager.h>
#include <OGRE/OgreMatrix4.h>
#include <OGRE/OgrePass.h>
#include <OGRE/OgreRenderQueue.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneManager.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreTechnique.h>
#include <OGRE/OgreViewport.h>

#include <QTimer>

#include <atomic>
#include <cmath>
#include <string>

namespace {

// Makes material names unique across controllers, because Ogre's material manager does not accept
// the same name twice in a group.
std::atomic<unsigned> gIndicatorCounter{0};

double settingDouble(const char* key, double fallback) {
    return ViewportServices::current().settingDouble("Rendering", key, fallback);
}

// Flags are stored as integers; a value other than 0 counts as true.
bool settingBool(const char* key, bool fallback) {
    return ViewportServices::current().settingInt("Rendering", key, fallback ? 1 : 0) != 0;
}

}  // namespace

CameraStyleController::CameraStyleController() {
    autoPickTimer = new QTimer(&timerContext);
    autoPickTimer->setSingleShot(true);
    autoPickTimer->setInterval(1000);
    // Asks for a new pivot once the 3D mouse has rested for the whole interval. The mode test
    // drops the request when mouse or keyboard took over meanwhile, and covers the first run,
    // started below while inputMode is still 1.
    QObject::connect(autoPickTimer, &QTimer::timeout, &timerContext, [this] {
        if (inputMode == 0 && autoPickEnabled && pivotUpdateCallback) pivotUpdateCallback();
    });
    autoPickTimer->start();
}

// Leaves the frame listeners before the marker is taken down, so no frame callback can reach a
// half-dismantled controller.
CameraStyleController::~CameraStyleController() {
    autoPickTimer->stop();
    unregisterFromRoot();
    detach();
    pivotIndicatorMaterial.reset();
}

void CameraStyleController::unregisterFromRoot() {
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) root->removeFrameListener(this);
}

bool CameraStyleController::frameRenderingQueued(const Ogre::FrameEvent& event) {
    step(event.timeSinceLastFrame);
    // Returning false would end Ogre's own rendering loop.
    return true;
}

void CameraStyleController::step(double dt) {
    if (!camera) return;
    if (inputMode != previousInputMode) {
        // The first frame after a change of input device re-reads the camera, and drops
        // the 3D-mouse motion gathered meanwhile.
        if (inputMode == 1) {
            // Virtual, so a derived controller can bring its own state up to date as well.
            syncFromCamera();
        } else {
            setPitchYawFromCamera();
            clearConnexionMotion();
        }
    }
    if (inputMode == 1) {
        // The virtual call gives a derived controller its frame; in 3D-mouse mode it is bypassed
        // and the stored motion is applied directly.
        update(dt);
    } else {
        applyConnexionMotion(dt);
        // Motion is used for one frame only. Without this the camera would drift on after the last
        // event.
        clearConnexionMotion();
    }
    updatePivotIndicatorScale();
}

void CameraStyleController::update(const double& dt) {
    applyConnexionMotion(dt);
}

void CameraStyleController::syncFromCamera() {
    setPitchYawFromCamera();
    clearConnexionMotion();
}

void CameraStyleController::setPitchYawFromCamera() {
    if (!camera) return;
    // Roll is lost here, so a pose rebuilt from these two angles is level.
    CameraMaths::yawPitchFromOrientation(cameraOrientation(), yaw, pitch);
}

void CameraStyleController::clearConnexionMotion() {
    connexionVelocity = Ogre::Vector3::ZERO;
    connexionPitchRate = 0;
    connexionYawRate = 0;
}

Ogre::SceneNode* CameraStyleController::cameraOwnNode() const {
    return camera ? camera->getParentSceneNode() : nullptr;
}

// Two levels up from the camera: its own node carries the pose, and that node's parent is the
// frame in which the pose and the pivot are expressed.
Ogre::SceneNode* CameraStyleController::frameNode() const {
    Ogre::SceneNode* own = cameraOwnNode();
    return own ? own->getParentSceneNode() : nullptr;
}

// The getters fall back to the zero vector and the identity, and the setters do nothing, when the
// camera has no node.
Ogre::Vector3 CameraStyleController::cameraPosition() const {
    Ogre::SceneNode* own = cameraOwnNode();
    return own ? own->getPosition() : Ogre::Vector3::ZERO;
}

void CameraStyleController::setCameraPosition(const Ogre::Vector3& position) {
    if (Ogre::SceneNode* own = cameraOwnNode()) own->setPosition(position);
}

Ogre::Quaternion CameraStyleController::cameraOrientation() const {
    Ogre::SceneNode* own = cameraOwnNode();
    return own ? own->getOrientation() : Ogre::Quaternion::IDENTITY;
}

void CameraStyleController::setCameraOrientation(const Ogre::Quaternion& orientation) {
    if (Ogre::SceneNode* own = cameraOwnNode()) own->setOrientation(orientation);
}

// Turns the node but not the yaw field, and pitchCamera() likewise leaves pitch alone. Call
// setPitchYawFromCamera() before the next applyConnexionMotion(), which would otherwise rebuild
// the orientation from the old angles.
void CameraStyleController::yawCamera(double degrees) {
    if (Ogre::SceneNode* own = cameraOwnNode())
        own->yaw(Ogre::Degree(Ogre::Real(degrees)), Ogre::Node::TS_PARENT);
}

void CameraStyleController::pitchCamera(double degrees) {
    if (Ogre::SceneNode* own = cameraOwnNode())
        own->pitch(Ogre::Degree(Ogre::Real(degrees)), Ogre::Node::TS_LOCAL);
}

// Passing null releases the present camera and leaves the controller idle.
void CameraStyleController::attach(Ogre::Camera* newCamera) {
    if (camera) {
        unregisterFromRoot();
        detach();
    }
    // Set before the marker is created, because createPivotIndicator() finds its parent node
    // through the camera.
    camera = newCamera;
    if (!camera) return;
    createPivotIndicator();
    if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) root->addFrameListener(this);
    syncFromCamera();
    // Settings up to 180 degrees are accepted; the camera never takes a degenerate frustum.
    const double fov = CameraMaths::cappedFovDegrees(
        settingDouble("CameraFovDegrees", CameraMaths::kDefaultFovDegrees));
    camera->setFOVy(Ogre::Degree(Ogre::Real(fov)));
}

// Removes the marker only: the camera pointer stays set and the frame listener stays registered,
// so callers unregister separately. A second call returns at once because the node pointer has
// been cleared.
void CameraStyleController::detach() {
    if (!camera || !pivotIndicatorNode) return;
    if (pivotIndicatorMaterial) {
        Ogre::MaterialManager::getSingleton().remove(pivotIndicatorMaterial);
        pivotIndicatorMaterial.reset();
    }
    if (pivotIndicatorObject) {
        pivotIndicatorNode->detachAllObjects();
        camera->getSceneManager()->destroyManualObject(pivotIndicatorObject);
        pivotIndicatorObject = nullptr;
    }
    pivotIndicatorNode->removeAndDestroyAllChildren();
    if (Ogre::SceneNode* parent = pivotIndicatorNode->getParentSceneNode())
        parent->removeChild(pivotIndicatorNode);
    camera->getSceneManager()->destroySceneNode(pivotIndicatorNode);
    pivotIndicatorNode = nullptr;
}

// The mode is stored even without a camera, but attach() does not apply it later. Values other
// than 0 and 1 leave the camera's projection as it is.
void CameraStyleController::setProjectionMode(int mode) {
    projectionMode = mode;
    if (!camera) return;
    if (mode == 0) camera->setProjectionType(Ogre::PT_PERSPECTIVE);
    if (mode == 1) camera->setProjectionType(Ogre::PT_ORTHOGRAPHIC);
}

// Builds one manual object from a half-transparent white sphere and three coloured rings. It hangs
// below the same node as the camera's own node, so the pivot can be used directly as its position.
// Without that node there is no marker, and the other methods check for this.
void CameraStyleController::createPivotIndicator() {
    Ogre::SceneNode* parent = frameNode();
    if (!camera || !parent) return;
    const std::string name = "PivotCameraPivotPointMaterial" + std::to_string(gIndicatorCounter++);
    pivotIndicatorMaterial = Ogre::MaterialManager::getSingleton().create(name, "General");
    Ogre::Pass* pass = pivotIndicatorMaterial->getTechnique(0)->getPass(0);
    pass->setLightingEnabled(false);
    // Together with the overlay queue below, this keeps the marker visible even where scene
    // geometry lies in front of it.
    pass->setDepthCheckEnabled(false);
    pass->setDepthWriteEnabled(true);
    pass->setSceneBlending(Ogre::SBF_SOURCE_ALPHA, Ogre::SBF_ONE_MINUS_SOURCE_ALPHA);
    pass->setCullingMode(Ogre::CULL_CLOCKWISE);
    pass->setVertexColourTracking(Ogre::TVC_DIFFUSE);

    pivotIndicatorNode = parent->createChildSceneNode();
    Ogre::ManualObject* object = camera->getSceneManager()->createManualObject();
    // Stays hidden until 3D-mouse motion shows it through setPivotIndicatorVisible().
    object->setVisible(false);
    pivotIndicatorNode->attachObject(object);
    object->clear();
    object->setRenderQueueGroup(Ogre::RENDER_QUEUE_OVERLAY);
    object->begin(name, Ogre::RenderOperation::OT_TRIANGLE_LIST, "General");
    for (const Ogre::Vector3& v : makeSphereTriangles()) {
        object->position(v);
        object->colour(1, 1, 1, 0.5f);
    }
    object->end();
    const struct {
        Ogre::Quaternion rotation;
        Ogre::ColourValue colour;
    } circles[] = {
        {Ogre::Quaternion::IDENTITY, Ogre::ColourValue(0.2f, 0.2f, 0.8f, 1)},
        {Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_X),
         Ogre::ColourValue(0.2f, 0.8f, 0.2f, 1)},
        {Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_Z),
         Ogre::ColourValue(0.8f, 0.2f, 0.2f, 1)},
    };
    for (const auto& circle : circles) {
        object->begin(name, Ogre::RenderOperation::OT_LINE_STRIP, "General");
        // The same points are rotated for each ring, so the three differ only in orientation and
        // colour.
        for (const Ogre::Vector3& v : makeCirclePoints(16, 1.0f)) {
            object->position(circle.rotation * v);
            object->colour(circle.colour);
        }
        object->end();
    }
    pivotIndicatorObject = object;
}

void CameraStyleController::setPivotIndicatorVisible(bool visible) {
    if (pivotIndicatorObject) pivotIndicatorObject->setVisible(visible);
}

// Keeps the marker the same size on screen at different distances. It measures how far apart two
// view rays are at the pivot's distance and scales by that; in perspective, twice the distance
// gives twice the scale. Call it again after the pivot or the camera has moved.
void CameraStyleController::updatePivotIndicatorScale() {
    if (!pivotIndicatorNode || !camera) return;
    const Ogre::Vector3 eye = camera->getDerivedPosition();
    const Ogre::Vector3 at = pivotIndicatorNode->_getDerivedPosition();
    const double d = eye.distance(at);
    double scale;
    // With the eye practically on the pivot the projection below has no usable result, so a small
    // fixed scale is taken; extreme distances get a fixed scale as well.
    if (d < 1.1920928955078125e-6) {
        scale = 0.01;
    } else if (d > 1e12) {
        scale = 1e12;
    } else {
        // Ogre divides by w when a Matrix4 multiplies a Vector3, so x and y are already in -1 to 1
        // for a point in view, and the next line maps them to 0 to 1.
        const Ogre::Vector3 ndc = camera->getProjectionMatrix() * (camera->getViewMatrix() * at);
        const Ogre::Real u = ndc.x * 0.5f + 0.5f, v = ndc.y * 0.5f + 0.5f;
        const Ogre::Vector3 a = camera->getCameraToViewportRay(u, v).getPoint(Ogre::Real(d));
        const Ogre::Vector3 b = camera->getCameraToViewportRay(u + indicatorScreenSize * 0.005f, v)
                                    .getPoint(Ogre::Real(d));
        // With indicatorScreenSize at 1 the rays are 0.5 % of the viewport width apart, 5 pixels
        // out of 1000, so the scale spans about 11 pixels. A projection that breaks down gives a
        // value that is not finite and falls back to 0.01.
        scale = 2.2 * double(a.distance(b));
        if (!std::isfinite(scale)) scale = 0.01;
    }
    pivotIndicatorNode->setScale(Ogre::Vector3(Ogre::Real(scale)));
}

// Cannot be called from the constructor, because loadSettings() is pure virtual in this class.
// That call comes last, so a derived controller finds the shared settings already loaded.
void CameraStyleController::loadConnexionSettings() {
    translationSensitivity = settingDouble("CameraConnxTranslationSens", 40.0);
    rotationSensitivity = settingDouble("CameraConnxRotationSens", 40.0);
    invertTranslation = settingBool("CameraConnxInvertTranslation", false);
    invertPitch = settingBool("CameraConnxInvertPitch", false);
    invertYaw = settingBool("CameraConnxInvertYaw", false);
    deadzoneRadius = settingDouble("CameraConnxDeadzoneRadius", 0.0);
    smoothnessExponent = settingDouble("CameraConnxSmoothnessExponent", 1.5);
    autoPickEnabled = settingBool("CameraConnxAutoPickEnabled", true);
    const double seconds = settingDouble("CameraConnxAutoPickInterval", 0.7);
    if (autoPickEnabled) {
        // The setting is in seconds and the timer takes milliseconds: 0.7 becomes 700.
        autoPickTimer->setInterval(int(seconds * 1000));
    } else {
        autoPickTimer->stop();
        // Without automatic picking the 3D mouse turns the camera about the frame's origin, and
        // handleConnexionMotion() resets the pivot in the same way on each motion.
        pivot = Ogre::Vector3::ZERO;
    }
    loadSettings();
}

double CameraStyleController::connexionResponse(double x) const {
    return CameraMaths::connexionResponse(x, deadzoneRadius, smoothnessExponent);
}

// Stores the latest deflection for the next frame. Values are overwritten, not added up, so of
// several events between two frames the last one counts.
void CameraStyleController::handleConnexionMotion(const ConnexionEvent* event) {
    if (!event || event->type() != ConnexionEvent::Motion || inputHeld) return;
    autoPickTimer->stop();
    // All axes at zero means the device has been let go. The pick timer starts from its full
    // interval, and inputMode is left alone because the timer's callback needs it to be 0.
    if (event->tx == 0 && event->ty == 0 && event->tz == 0 && event->rx == 0 && event->ry == 0 &&
        event->rz == 0) {
        if (autoPickEnabled) autoPickTimer->start();
        setPivotIndicatorVisible(false);
        return;
    }
    previousInputMode = inputMode;
    inputMode = 0;
    setPivotIndicatorVisible(true);
    if (!autoPickEnabled) pivot = Ogre::Vector3::ZERO;
    // In orthographic projection no motion is stored, though the input mode has already changed
    // and the marker is shown.
    if (event->hasTranslation && projectionMode == 0) {
        const double k = (invertTranslation ? -1.0 : 1.0) * 14.0 * translationSensitivity;
        // Device axes are reordered for the camera: x comes from -tx, y from tz and z from -ty.
        // The result is in units per second; a response of 1 at a sensitivity of 40 gives 14 * 40
        // = 560.
        connexionVelocity = Ogre::Vector3(Ogre::Real(connexionResponse(-event->tx) * k),
                                          Ogre::Real(connexionResponse(event->tz) * k),
                                          Ogre::Real(connexionResponse(-event->ty) * k));
    }
    if (event->hasRotation && projectionMode == 0) {
        // In degrees per second: a response of 1 at a sensitivity of 40 gives 7 * 40 = 280.
        connexionPitchRate =
            connexionResponse(-event->rx) * (invertPitch ? -1.0 : 1.0) * 7.0 * rotationSensitivity;
        connexionYawRate =
            connexionResponse(event->rz) * (invertYaw ? -1.0 : 1.0) * 7.0 * rotationSensitivity;
    }
}

// Turns the camera about the pivot, then shifts it along its new axes. With the pivot at the
// origin and an unrotated camera at (0, 0, 10), a yaw of 90 degrees moves it to (10, 0, 0), still
// facing the pivot.
void CameraStyleController::applyConnexionMotion(const double& dt) {
    if (!camera) return;
    pitch += connexionPitchRate * dt;
    yaw += connexionYawRate * dt;
    // Needs the old orientation and position, so it must run before either is set below. The
    // offset in camera axes stays fixed during the turn, which keeps the pivot at the same place
    // in the view.
    const Ogre::Vector3 r = cameraOrientation().Inverse() * (cameraPosition() - pivot);
    const Ogre::Quaternion q = CameraMaths::orientationFromYawPitch(yaw, pitch);
    const Ogre::Vector3 p = pivot + q * r;
    setCameraPosition(p + (q * connexionVelocity) * Ogre::Real(dt));
    setCameraOrientation(q);
}

// Moves the pivot to where the view ray through a widget point meets the ground plane. When the
// ray misses, the old pivot stays and only the marker is refreshed.
void CameraStyleController::pickPivotAt(const QPointF& point) {
    if (!camera) return;
    Ogre::Viewport* viewport = camera->getViewport();
    // The sizes are divisors below; pixel 200 of 800 becomes 0.25, as the ray call expects
    // fractions of the viewport.
    if (viewport && viewport->getActualWidth() > 0 && viewport->getActualHeight() > 0) {
        const Eigen::Vector3d centre =
            scannerCentreCallback ? scannerCentreCallback() : Eigen::Vector3d::Zero();
        const Ogre::Ray ray =
            camera->getCameraToViewportRay(Ogre::Real(point.x() / viewport->getActualWidth()),
                                           Ogre::Real(point.y() / viewport->getActualHeight()));
        const Ogre::Vector3 o = ray.getOrigin(), d = ray.getDirection();
        Eigen::Vector3d hit;
        if (CameraMaths::groundPlaneHit(Eigen::Vector3d(o.x, o.y, o.z),
                                        Eigen::Vector3d(d.x, d.y, d.z), centre, hit)) {
            // The hit is in world axes with Z up, while the pivot belongs to the camera's frame
            // with Y up, so it has to be converted.
            if (Ogre::SceneNode* node = frameNode())
                pivot = node->convertWorldToLocalPosition(
                    Ogre::Vector3(Ogre::Real(hit.x()), Ogre::Real(hit.y()), Ogre::Real(hit.z())));
            // Follows the new pivot, so that both describe the same camera position.
            pivotOffset = cameraOrientation().Inverse() * (cameraPosition() - pivot);
        }
    }
    if (pivotIndicatorNode) pivotIndicatorNode->setPosition(pivot);
    updatePivotIndicatorScale();
}
