/*
 * Joins a Qt widget, an Ogre render window and the camera of a scene. A new scene travels through
 * sceneChanged: the viewport is rebuilt, the controller takes the scene's camera, and then the
 * clean flag is raised, whose change resets the camera. Input events go to the camera pilot, while
 * view buttons and framing go through viewFrom, which places the camera from the scans' boxes and
 * mean position. Picking, pivot and framing work out points in world coordinates in double and
 * hand them to Ogre in local ones. Window, viewport, scene and camera can each be absent for a
 * time, so the methods test for what they use.
 */
#include "viewport/widgets/renderwidget.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "viewport/camera/cameramaths.h"
#include "viewport/camera/camerastylecontroller.h"
#include "viewport/connexion/connexionevent.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/services/viewportservices.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreViewport.h>

#include <QAction>
#include <QFile>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <limits>

namespace {

Eigen::Vector3d toEigen(const Ogre::Vector3& v) {
    return Eigen::Vector3d(v.x, v.y, v.z);
}

// View directions of the 3D mouse's view buttons.
bool buttonDirection(int code, Ogre::Vector3& direction) {
    // The direction points from the scans towards the camera, as viewFrom adds it to their centre:
    // code 3 gives +Z, a camera above looking down. An unknown code leaves the output untouched
    // and returns false.
    switch (code) {
        case 2:
            // Not a unit vector: viewFrom multiplies it by the framing distance as it is, so the
            // camera stands about 1.73 times that distance away.
            direction = Ogre::Vector3(-1, -1, 1);
            return true;
        case 3:
            direction = Ogre::Vector3(0, 0, 1);
            return true;
        case 4:
            direction = Ogre::Vector3(-1, 0, 0);
            return true;
        case 5:
            direction = Ogre::Vector3(1, 0, 0);
            return true;
        case 6:
            direction = Ogre::Vector3(0, -1, 0);
            return true;
        case 7:
            direction = Ogre::Vector3(0, 0, -1);
            return true;
        case 8:
            direction = Ogre::Vector3(0, 1, 0);
            return true;
        default:
            return false;
    }
}

// A scan's box as drawn: its corners (the scene's local coordinates) moved by the world
// transform of the scan's group.
Ogre::AxisAlignedBox drawnBox(const Scene& scene, const Ogre::AxisAlignedBox& box,
                              const Eigen::Matrix4d& group) {
    // A null or infinite box has no finite corners to move, and an identity group would change
    // nothing.
    if (box.isNull() || box.isInfinite() || group.isIdentity()) return box;
    Ogre::AxisAlignedBox moved;
    // The result is the upright box around the turned corners, so it can be larger than the turned
    // box itself: a square of side 2 turned by 45 degrees gives a side of about 2.83.
    for (const Ogre::Vector3& corner : box.getAllCorners())
        moved.merge(scene.toLocal((group * scene.toWorld(corner).homogeneous()).head<3>()));
    return moved;
}

// A choice button shows the icon, text and tool tip of its current choice.
void showAction(QToolButton* button, int index) {
    // value() gives null for an index outside the list, including -1, and the button then keeps
    // its look.
    QAction* action = button->actions().value(index);
    if (!action) return;
    button->setIcon(action->icon());
    button->setText(action->text());
    button->setToolTip(action->toolTip());
}

// The tool bar floats over the view, outside any layout: it takes the size its contents
// ask for whenever they or the style change, so that no choice hides behind the extension
// button.
class ViewToolBar : public QToolBar {
public:
    using QToolBar::QToolBar;

protected:
    // The base class handles the event first, so that the size hint read afterwards already
    // reflects the new contents or style.
    bool event(QEvent* event) override {
        const bool handled = QToolBar::event(event);
        switch (event->type()) {
            case QEvent::LayoutRequest:
            case QEvent::StyleChange:
            case QEvent::FontChange:
            case QEvent::Polish:
                if (size() != sizeHint()) resize(sizeHint());
                break;
            default:
                break;
        }
        return handled;
    }
};

// One entry of a choice button. The texts are only marked for translation in the tables; tr()
// translates them when the button is built.
struct ActionRow {
    const char* name;
    const char* icon;
    const char* text;
    const char* toolTip;
};

}  // namespace

RenderWidget::RenderWidget(const QString& objectName, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags) {
    // Registered so that the two enums can travel as arguments of queued signals.
    qRegisterMetaType<CameraPilot::ControllerType>();
    qRegisterMetaType<CameraPilot::ProjectionMode>();
    mCameraPilot.setControllerType(CameraPilot::FreeLook);
    // The viewport is rebuilt before the clean flag is raised on every scene change.
    connect(this, &RenderWidget::sceneChanged, this, &RenderWidget::onSceneChanged);
    connect(this, &RenderWidget::sceneChanged, this, [this] { setClean(true); });
    // The flag's change is signalled both ways; resetCamera itself ignores the change to false.
    connect(this, &RenderWidget::cleanChanged, this, &RenderWidget::resetCamera);

    setObjectName(objectName);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Together with the null paint engine these attributes keep Qt from filling or painting the
    // surface, which would overwrite what Ogre has drawn.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_NoChildEventsForParent);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    // Moves must arrive with no button held too, or nothing could react to a hovering mouse.
    setAttribute(Qt::WA_MouseTracking);
    installCallbacks();
    createToolBar();
    // Hidden rather than removed: a position in the list is used as the controller type, and code
    // can still select the type. The tool bar must exist by now.
    mControllerButton->actions().at(CameraPilot::Tripod)->setVisible(false);
}

RenderWidget::~RenderWidget() {
    if (mScene) {
        // Cleared before the signal, so that receivers asking for the scene get null. The signal
        // makes onSceneChanged release the camera while the pilot still exists.
        mScene = nullptr;
        emit sceneChanged(nullptr);
    }
    // The manager may already be gone when the widget dies, and then nothing is left to ask.
    if (mRenderWindow)
        if (OgreManager* manager = OgreManager::instance()) manager->destroyRenderWindow(this);
}

void RenderWidget::createToolBar() {
    auto* bar = new ViewToolBar(this);
    bar->setObjectName(QStringLiteral("ToolBar"));
    // Builds a button whose menu entries follow the order of the rows. The actions belong to the
    // button and go with it.
    const auto makeButton = [this](const char* name, const ActionRow* rows, int count) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setPopupMode(QToolButton::InstantPopup);
        for (int i = 0; i < count; ++i) {
            auto* action = new QAction(button);
            action->setObjectName(QLatin1String(rows[i].name));
            action->setIcon(QIcon(QLatin1String(rows[i].icon)));
            action->setText(tr(rows[i].text));
            action->setToolTip(tr(rows[i].toolTip));
            button->addAction(action);
        }
        return button;
    };
    // The row number is passed on as the controller type, so the order must match the CameraPilot
    // values: Free Look first, Tripod at index 3.
    static const ActionRow controllers[] = {
        {"ControllerTypeFreeLookAction", ":/Icons/828282/FreeLook.png", QT_TR_NOOP("Free Look"),
         QT_TR_NOOP("Free Look Camera controller")},
        {"ControllerTypeOrbitAction", ":/Icons/828282/Orbit.png", QT_TR_NOOP("Orbit"),
         QT_TR_NOOP("Orbit Camera controller")},
        {"ControllerTypePivotAction", ":/Icons/828282/Pivot.png", QT_TR_NOOP("Pivot"),
         QT_TR_NOOP("Pivot Camera controller")},
        {"ControllerTypeTripodAction", ":/Icons/828282/ScannerFull.png", QT_TR_NOOP("Tripod"),
         QT_TR_NOOP("Tripod Camera controller")},
    };
    // The row number is the projection mode: 0 perspective, 1 orthographic.
    static const ActionRow projections[] = {
        {"ProjectionModePerspectiveAction", ":/Icons/828282/Perspective.png",
         QT_TR_NOOP("Perspective"), QT_TR_NOOP("Perspective projection")},
        {"ProjectionModeOrthographicAction", ":/Icons/828282/Orthographic.png",
         QT_TR_NOOP("Orthographic"), QT_TR_NOOP("Orthographic projection")},
    };
    mControllerButton = makeButton("ControllerTypeButton", controllers, 4);
    mProjectionButton = makeButton("ProjectionModeButton", projections, 2);
    // The menu uses the same setter as calling code, so the button's face and the signal stay
    // right whichever way the type is changed.
    connect(mControllerButton, &QToolButton::triggered, this, [this](QAction* action) {
        setCameraControllerType(mControllerButton->actions().indexOf(action));
    });
    connect(mProjectionButton, &QToolButton::triggered, this, [this](QAction* action) {
        setCameraProjectionMode(mProjectionButton->actions().indexOf(action));
    });
    auto* ensureVisibleAction = new QAction(this);
    ensureVisibleAction->setObjectName(QStringLiteral("EnsureVisibleAction"));
    ensureVisibleAction->setIcon(QIcon(QStringLiteral(":/Icons/828282/Eye.png")));
    ensureVisibleAction->setText(tr("Ensure visible"));
    ensureVisibleAction->setToolTip(tr("Ensure visible"));
    connect(ensureVisibleAction, &QAction::triggered, this, &RenderWidget::ensureVisible);

    const auto showChoice = [](QToolButton* button, int index) { showAction(button, index); };
    // Nothing has been triggered yet, so the buttons get the face of the starting choice here;
    // otherwise they would stay blank until the first change.
    showChoice(mControllerButton, mCameraPilot.controllerType());
    showChoice(mProjectionButton, mCameraPilot.controller()->projectionMode == 1 ? 1 : 0);

    // A widget action lets a ready-made button sit in the bar, and it takes ownership of that
    // button.
    auto* controllerAction = new QWidgetAction(bar);
    controllerAction->setDefaultWidget(mControllerButton);
    auto* projectionAction = new QWidgetAction(bar);
    projectionAction->setDefaultWidget(mProjectionButton);
    bar->addAction(controllerAction);
    bar->addAction(projectionAction);
    bar->addAction(ensureVisibleAction);
    // Without the icon set (a build without its resources) the bar names its choices.
    if (!QFile::exists(QStringLiteral(":/Icons/828282/Eye.png"))) {
        bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // Buttons put in through a widget action do not follow the bar's style, so each one is set
        // as well.
        mControllerButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
        mProjectionButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
}

// Can be called again: an existing window is returned as it is. The result is null when there is
// neither a manager nor a window.
Ogre::RenderWindow* RenderWidget::createRenderWindow() {
    OgreManager* manager = OgreManager::instance();
    if (!manager || mRenderWindow) return mRenderWindow;
    // Realise the native window first: Qt announces a new one with a WinIdChange, whose
    // handler makes the render window itself when one is wanted already.
    const WId id = winId();
    // winId() may have come back through event() and recreateRenderWindow and made the window
    // already; a second one must not follow.
    if (mRenderWindow) return mRenderWindow;
    // Wish and native window are recorded before the call that can throw. After a failure the same
    // native window is not tried again by recreateRenderWindow, but a new one is.
    mWantsRenderWindow = true;
    mNativeWindow = id;
    mRenderWindow = manager->createRenderWindow(this);
    // Ogre draws in a native child window of its own, which would cover the tool bar: the
    // bar gets a native window too, stacked above Ogre's.
    if (auto* bar = findChild<QToolBar*>(QStringLiteral("ToolBar"), Qt::FindDirectChildrenOnly)) {
        bar->setAttribute(Qt::WA_NativeWindow);
        bar->adjustSize();
        bar->raise();
    }
    return mRenderWindow;
}

// Follows a change of native window. When Qt replaces window A by B with a pause between them, the
// first event finds id 0 and tears down, and the next finds B and builds anew. A repeated event
// with an unchanged id does nothing.
void RenderWidget::recreateRenderWindow() {
    OgreManager* manager = OgreManager::instance();
    // internalWinId: asking winId() here would make a native window while Qt destroys one.
    const WId id = internalWinId();
    if (!mWantsRenderWindow || !manager || id == mNativeWindow) return;
    if (mRenderWindow) {
        // The viewport belongs to the render window and is removed through it, so this comes
        // before the window pointer is dropped.
        removeViewport();
        if (mRenderWindow->isPrimary()) {
            // The first window holds the shared GL context and stays; it is never drawn again.
            mRenderWindow->setActive(false);
            mRenderWindow->setAutoUpdated(false);
            manager->root()->detachRenderTarget(mRenderWindow);
        } else {
            manager->destroyRenderWindow(this);
        }
        mRenderWindow = nullptr;
    }
    // Zero stands for no native window, so any real id that comes later counts as new.
    mNativeWindow = 0;
    if (id == 0) return;  // the new native window comes later
    // This runs inside Qt's event delivery, through which no exception may pass: a failure is
    // logged and the widget stays without a render window.
    try {
        createRenderWindow();
    } catch (const std::exception& e) {
        TOLV_LOG(0, "Could not create the render window of " << objectName().toStdString() << ": "
                                                             << e.what());
        mRenderWindow = nullptr;
        return;
    }
    // The scene and the controller's camera outlive the window; only the viewport has to be made
    // again.
    if (mScene) {
        addViewport();
        updateAspectRatio();
    }
}

// The scene is stored before the signal because addViewport, called from the first receiver, reads
// the member. Setting the same scene again does nothing.
void RenderWidget::setScene(Scene* scene) {
    if (scene == mScene) return;
    mScene = scene;
    emit sceneChanged(scene);
}

// Only a real change is signalled. Raising a flag that is already up, as when a scene is swapped
// in a clean widget, does not reset the camera.
void RenderWidget::setClean(bool clean) {
    if (clean == mClean) return;
    mClean = clean;
    emit cleanChanged(clean);
}

void RenderWidget::removeViewport() {
    // Ogre finds a viewport by its Z order and destroys it; the pointer is dropped in either case,
    // so a second call is harmless.
    if (mViewport && mRenderWindow) mRenderWindow->removeViewport(mViewport->getZOrder());
    mViewport = nullptr;
}

void RenderWidget::addViewport() {
    if (!mRenderWindow || !mScene) return;
    // Z order 0, then left, top, width and height as fractions of the window: the viewport fills
    // it and follows its size.
    mViewport = mRenderWindow->addViewport(mScene->camera(), 0, 0, 0, 1, 1);
    mViewport->setBackgroundColour(Ogre::ColourValue(0, 0, 0, 1));
}

void RenderWidget::onSceneChanged(Scene* scene) {
    // The old viewport shows the old camera and holds Z order 0, which Ogre does not give out
    // twice, so it goes before a new one is added.
    removeViewport();
    CameraStyleController* controller = mCameraPilot.controller();
    if (scene) {
        addViewport();
        controller->attach(scene->camera());
        controller->resetInput();
        // The viewport's size is known once Qt has laid the widget out.
        QTimer::singleShot(0, this, &RenderWidget::updateAspectRatio);
    } else if (controller->camera) {
        // The Ogre root may be gone at shutdown. Clearing the camera below makes the methods that
        // test for it return early while there is no scene.
        if (Ogre::Root* root = Ogre::Root::getSingletonPtr()) root->removeFrameListener(controller);
        controller->detach();
        controller->camera = nullptr;
    }
}

// Gives the pilot's current controller its links back to this widget. It runs again after each
// change of type, since it reaches only the controller in use at that moment.
void RenderWidget::installCallbacks() {
    CameraStyleController* controller = mCameraPilot.controller();
    controller->viewportScaleCallback = [this](double& sx, double& sy) {
        // Render pixels per widget pixel: a viewport 640 wide in a widget 320 wide gives 2.
        // Without a size or a viewport the scale stays 1.
        sx = sy = 1;
        if (width() <= 0 || height() <= 0 || !mViewport) return;
        sx = double(mViewport->getActualWidth()) / width();
        sy = double(mViewport->getActualHeight()) / height();
    };
    // The Pivot controller's press pick meets the ground through the scanners of the project.
    controller->scannerCentreCallback = [this] {
        // Sums the translation columns of the poses in double and converts only the mean to local
        // coordinates. Two scanners at x = 2 and x = 6 give world x = 4. Without scans, scene or
        // project the answer is zero.
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        Application* app = Application::instance();
        if (!mScene || !app || !app->workspaceDocument()) return sum;
        size_t count = 0;
        for (const auto& group : app->workspaceDocument()->groups())
            for (const auto& scan : group->scans) {
                sum += scan->poseTransform.block<3, 1>(0, 3);
                ++count;
            }
        if (count == 0) return toEigen(Ogre::Vector3::ZERO);
        return toEigen(mScene->toLocal(sum / double(count)));
    };
}

void RenderWidget::resetCamera() {
    CameraStyleController* controller = mCameraPilot.controller();
    if (!mClean || !controller || !controller->camera) return;
    // Camera poses are relative to the frame node, so its rotation is cancelled: in world axes the
    // camera ends at the origin looking along -Z with +Y up.
    const Ogre::Quaternion inverse = frameOrientation().Inverse();
    controller->setCameraPosition(inverse * Ogre::Vector3::ZERO);
    controller->syncFromCamera();
    controller->setCameraOrientation(inverse * Ogre::Quaternion::IDENTITY);
    controller->syncFromCamera();
}

bool RenderWidget::event(QEvent* e) {
    // Handled before the scene test, because the native window can change while no scene is set.
    if (e->type() == QEvent::WinIdChange) recreateRenderWindow();
    // Without a scene the base handler is not reached, so the mouse, key and resize handlers below
    // do not run.
    if (!mScene) return false;
    if (e->type() == ConnexionEvent::Motion) {
        mCameraPilot.dispatchEvent(e);
    } else if (e->type() == ConnexionEvent::Button) {
        Ogre::Vector3 direction;
        // An unknown button code places no view. Motion and button events both go on to the base
        // class afterwards.
        if (buttonDirection(static_cast<ConnexionEvent*>(e)->buttonCode, direction))
            viewFrom(mScene->visibleScans(), direction);
    }
    return QWidget::event(e);
}

bool RenderWidget::rayThroughPixel(const QPointF& position, Ogre::Ray& ray) const {
    CameraStyleController* controller = const_cast<CameraPilot&>(mCameraPilot).controller();
    if (!controller || !controller->camera || width() <= 0 || height() <= 0) return false;
    // Ogre expects fractions of the viewport: x = 80 in a widget 320 wide becomes 0.25. Using the
    // widget's own size keeps this right when render pixels are finer than widget pixels.
    ray = controller->camera->getCameraToViewportRay(Ogre::Real(position.x() / width()),
                                                     Ogre::Real(position.y() / height()));
    return true;
}

void RenderWidget::mousePressEvent(QMouseEvent* event) {
    // The pivot is set before the press reaches the pilot, so that the drag it starts turns about
    // the picked point. A miss keeps the old pivot, as no fallback is asked for.
    if (mCameraPilot.controllerType() == CameraPilot::Pivot && mScene) {
        Ogre::Ray ray;
        Ogre::Vector3 focus;
        if (rayThroughPixel(event->localPos(), ray) && pickFocusPoint(ray, false, focus))
            mCameraPilot.setPivotPoint(focus);
    }
    mCameraPilot.dispatchEvent(event);
}

void RenderWidget::mouseReleaseEvent(QMouseEvent* event) {
    mCameraPilot.dispatchEvent(event);
}

void RenderWidget::mouseMoveEvent(QMouseEvent* event) {
    mCameraPilot.dispatchEvent(event);
}

void RenderWidget::wheelEvent(QWheelEvent* event) {
    mCameraPilot.dispatchEvent(event);
}

void RenderWidget::keyPressEvent(QKeyEvent* event) {
    mCameraPilot.dispatchEvent(event);
}

void RenderWidget::keyReleaseEvent(QKeyEvent* event) {
    mCameraPilot.dispatchEvent(event);
}

void RenderWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateAspectRatio();
}

void RenderWidget::updateAspectRatio() {
    if (!mRenderWindow || !mScene) return;
    // Ogre has to take over the new window size first, since the viewport's actual size read below
    // depends on it.
    mRenderWindow->windowMovedOrResized();
    if (mRenderWindow->getNumViewports() == 0) return;
    Ogre::Viewport* viewport = mRenderWindow->getViewport(0);
    // A height of zero would divide by zero; the camera then keeps its old ratio. A viewport of
    // 640 by 360 gives about 1.78.
    if (viewport->getActualHeight() > 0)
        viewport->getCamera()->setAspectRatio(Ogre::Real(viewport->getActualWidth()) /
                                              Ogre::Real(viewport->getActualHeight()));
}

// Ignores values outside the range and the type already in use, so those cause no signal and no
// new pivot.
void RenderWidget::setCameraControllerType(int type) {
    if (type < CameraPilot::FreeLook || type > CameraPilot::Tripod ||
        type == mCameraPilot.controllerType())
        return;
    mCameraPilot.setControllerType(type);
    // Fetched after the switch, so that the callbacks go to the controller now in use.
    CameraStyleController* controller = mCameraPilot.controller();
    controller->pivotUpdateCallback = [this] { updatePivotPoint(); };
    // A controller that turns about a pivot gets one at once, from the middle of the view, instead
    // of keeping an earlier point.
    if (controller->usesPivot()) controller->pivotUpdateCallback();
    installCallbacks();
    emit cameraControllerTypeChanged(CameraPilot::ControllerType(type));
    showAction(mControllerButton, type);
}

void RenderWidget::setCameraProjectionMode(int mode) {
    if (mode != 0 && mode != 1) return;
    CameraStyleController* controller = mCameraPilot.controller();
    // Any stored mode other than 1 counts as perspective, as it does for the button's first face.
    const int current = controller->projectionMode == 1 ? 1 : 0;
    if (mode == current) return;
    controller->setProjectionMode(mode);
    // The window is sized from the camera's present distance to its target, so it is worked out
    // anew at each switch.
    updateOrthoWindow();
    emit cameraProjectionModeChanged(CameraPilot::ProjectionMode(mode));
    showAction(mProjectionButton, mode);
}

// The frame's turn against world axes, or identity without a frame node. Callers multiply by its
// inverse to bring a world-axis pose into the frame, and by the turn itself to come back.
Ogre::Quaternion RenderWidget::frameOrientation() const {
    CameraStyleController* controller = const_cast<CameraPilot&>(mCameraPilot).controller();
    Ogre::SceneNode* frame = controller ? controller->frameNode() : nullptr;
    return frame ? frame->getOrientation() : Ogre::Quaternion::IDENTITY;
}

Ogre::Vector3 RenderWidget::cameraWorldPosition() const {
    CameraStyleController* controller = const_cast<CameraPilot&>(mCameraPilot).controller();
    return frameOrientation() * controller->cameraPosition();
}

// Averages the world positions of the scanners. Zero comes back for an empty list or without a
// scene. Entries must not be null, which viewFrom ensures by filtering first.
Eigen::Vector3d RenderWidget::meanScanPosition(const std::vector<TolvOmbrin::Scan*>& scans) {
    Eigen::Vector3d sum = Eigen::Vector3d::Zero();
    if (scans.empty() || !mScene) return sum;
    for (TolvOmbrin::Scan* scan : scans) {
        // A group without a node in this scene counts with the identity.
        const Eigen::Matrix4d group = mScene->groupTransform(scan->owner);
        Eigen::Matrix4d t = Eigen::Matrix4d::Identity(), p = Eigen::Matrix4d::Identity();
        // Only the upper three rows are copied, so the last row stays 0 0 0 1 and the product
        // remains affine.
        t.topRows<3>() = scan->transform.topRows<3>();
        p.topRows<3>() = scan->poseTransform.topRows<3>();
        // The translation column is where the scanner stands: a group shifted by (10, 0, 0), an
        // identity scan transform and a pose at (1, 2, 0) give (11, 2, 0).
        sum += (group * t * p).block<3, 1>(0, 3);
    }
    return sum / double(scans.size());
}

bool RenderWidget::pickFocusPoint(const Ogre::Ray& localRay, bool viewCentreFallback,
                                  Ogre::Vector3& focus) {
    if (!mScene) return false;
    const WorldRay ray = mScene->toWorld(localRay);
    const std::vector<PickedPoint> picked = mScene->samplePoints(ray);
    if (!picked.empty()) {
        // Picks the sample closest to the ray's origin, so a near surface wins over one behind it.
        // Squared distances order alike without a root: 3 and 5 compare as 9 and 25. On a tie the
        // earlier point stays.
        const PickedPoint* best = &picked.front();
        double bestDistance = (best->position - ray.origin).squaredNorm();
        for (const PickedPoint& point : picked) {
            const double d = (point.position - ray.origin).squaredNorm();
            if (d < bestDistance) {
                best = &point;
                bestDistance = d;
            }
        }
        focus = mScene->toLocal(best->position);
        return true;
    }
    // No point was hit, so the ground plane through the mean of the visible scans is tried; with
    // none visible it passes through the world origin.
    const Eigen::Vector3d centre = meanScanPosition(mScene->visibleScans());
    Eigen::Vector3d hit;
    if (CameraMaths::groundPlaneHit(ray.origin, ray.direction, centre, hit)) {
        focus = mScene->toLocal(hit);
        return true;
    }
    // Tells a press, which may miss, from the view-centre callers, which need a point whenever
    // there is a scene.
    if (!viewCentreFallback) return false;
    const Eigen::Vector3d eye = mScene->toWorld(cameraWorldPosition());
    // A focus in the camera's own place would give no distance and no direction, so it is moved a
    // little along the ray.
    if (CameraMaths::coincide(centre, eye)) {
        const double ahead = CameraMaths::fallbackLookAhead(ViewportServices::current().accuracy());
        focus = mScene->toLocal(centre + ahead * ray.direction.normalized());
    } else {
        focus = mScene->toLocal(centre);
    }
    return true;
}

void RenderWidget::updatePivotPoint() {
    CameraStyleController* controller = mCameraPilot.controller();
    if (!mScene || !controller || !controller->camera) return;
    const Ogre::Ray ray = controller->camera->getCameraToViewportRay(0.5f, 0.5f);
    Ogre::Vector3 focus;
    if (pickFocusPoint(ray, true, focus)) mCameraPilot.setPivotPoint(focus);
}

void RenderWidget::updateOrthoWindow() {
    CameraStyleController* controller = mCameraPilot.controller();
    if (!mScene || !controller || !controller->camera) return;
    Ogre::Camera* camera = controller->camera;
    Ogre::Vector3 target;
    // With a pivot shown, the distance is measured to it, so that the scale fits the point being
    // turned about; otherwise to whatever lies in the middle of the view.
    if (controller->usesPivot() && controller->pivotIndicatorNode) {
        target = controller->pivotIndicatorNode->_getDerivedPosition();
    } else if (!pickFocusPoint(camera->getCameraToViewportRay(0.5f, 0.5f), true, target)) {
        return;
    }
    const double d = double(cameraWorldPosition().distance(target));
    double h = 0;
    // Fields of view from a quarter turn on give no sound window: it stays as it was.
    if (!CameraMaths::orthoWindowHeight(d, camera->getFOVy().valueRadians(), h)) return;
    // The width follows from the height: a height of 10 at an aspect ratio of 1.5 gives 15.
    camera->setOrthoWindow(Ogre::Real(h * camera->getAspectRatio()), Ogre::Real(h));
}

// Places the camera at the scans' mean plus direction times framing distance, then turns it. A
// zero direction means standing at the mean itself. With no usable scan, nothing moves.
void RenderWidget::viewFrom(const std::vector<TolvOmbrin::Scan*>& scans,
                            const Ogre::Vector3& direction) {
    CameraStyleController* controller = mCameraPilot.controller();
    if (!mScene || !controller || !controller->camera) return;
    std::vector<TolvOmbrin::Scan*> kept;
    for (TolvOmbrin::Scan* scan : scans)
        if (scan) kept.push_back(scan);
    if (kept.empty()) return;
    Ogre::AxisAlignedBox box;
    // A scan without a render object adds nothing to the box but still counts in the mean
    // position.
    for (TolvOmbrin::Scan* scan : kept)
        if (ScanRenderObject* object = mScene->findScanRenderObject(scan))
            box.merge(
                drawnBox(*mScene, object->worldBoundingBox(), mScene->groupTransform(scan->owner)));
    const double dist = CameraMaths::framingDistance(box, controller->camera->getFarClipDistance());
    const Ogre::Vector3 centre = mScene->toLocal(meanScanPosition(kept));
    const Ogre::Quaternion inverse = frameOrientation().Inverse();
    // With a distance of 10, the direction (0, 0, 1) puts the camera 10 above the centre. The
    // frame's inverse brings the point into the camera's parent coordinates.
    controller->setCameraPosition(inverse * (centre + direction * Ogre::Real(dist)));
    controller->syncFromCamera();
    if (!CameraMaths::coincide(toEigen(direction), Eigen::Vector3d::Zero())) {
        // No horizontal part means a vertical view, where looking at the centre with +Z up has no
        // defined turn.
        if (CameraMaths::coincide(Eigen::Vector3d(direction.x, direction.y, 0),
                                  Eigen::Vector3d::Zero())) {
            // Straight down or up there is no horizon to keep level: the top view has world
            // +Y up on the screen (as a fresh view), the view from below is that turned over.
            // The controllers can hold these poses; a degenerate turn they could not.
            controller->setCameraOrientation(
                inverse * (direction.z > 0
                               ? Ogre::Quaternion::IDENTITY
                               : Ogre::Quaternion(Ogre::Degree(180), Ogre::Vector3::UNIT_X)));
        } else {
            Scene::lookAt(controller->camera, inverse * centre);
        }
        // Later turning then goes about the framed scans.
        mCameraPilot.setPivotPoint(centre);
    } else {
        // Standing on the scanner: a level view along world +Y.
        if (mCameraPilot.controllerType() == CameraPilot::Orbit ||
            mCameraPilot.controllerType() == CameraPilot::Pivot)
            setCameraControllerType(CameraPilot::FreeLook);
        // The change of type can put another controller in use, so the earlier pointer must not be
        // used further.
        controller = mCameraPilot.controller();
        // A quarter turn about X takes the camera's view from -Z to +Y and its up direction from
        // +Y to +Z.
        controller->setCameraOrientation(inverse *
                                         Ogre::Quaternion(Ogre::Degree(90), Ogre::Vector3::UNIT_X));
    }
    controller->syncFromCamera();
}

void RenderWidget::faceWorldPoint(const Eigen::Vector3d& world) {
    CameraStyleController* controller = mCameraPilot.controller();
    if (!mScene || !controller || !controller->camera) return;
    // The target goes from world to local coordinates and then into the camera's frame; the
    // position is not touched.
    Scene::lookAt(controller->camera, frameOrientation().Inverse() * mScene->toLocal(world));
    controller->syncFromCamera();
}

void RenderWidget::ensureVisible() {
    if (!mScene) return;
    // The same oblique view as button code 2; with no visible scans the camera stays where it is.
    viewFrom(mScene->visibleScans(), Ogre::Vector3(-1, -1, 1));
}
