#include "viewport/ogre/renderscheduler.h"

#include "viewport/widgets/renderwidget.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreRenderSystem.h>
#include <OGRE/OgreRenderTarget.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreViewport.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

bool gPending = true;  // the first tick draws

bool insideRenderWidget(QObject* object) {
    for (QObject* o = object; o; o = o->parent()) {
        if (qobject_cast<RenderWidget*>(o)) return true;
        if (o->isWidgetType() && static_cast<QWidget*>(o)->isWindow()) return false;
    }
    return false;
}

}  // namespace

RenderScheduler::RenderScheduler(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

RenderScheduler::~RenderScheduler() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void RenderScheduler::request() {
    gPending = true;
}

bool RenderScheduler::isPending() const {
    return gPending;
}

int RenderScheduler::displayInterval() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen ? double(screen->refreshRate()) : 0.0;
    if (!(rate > 1.0)) return 16;
    return std::clamp(int(std::floor(1000.0 / rate)), 4, 100);
}

bool RenderScheduler::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        // What the user does anywhere may change a scene (a tick in the tree, a menu entry,
        // an undo); mere pointer movement over other widgets does not.
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        // Queued calls and deferred steps: progress, the document's follow-up, fitting views.
        case QEvent::MetaCall:
        case QEvent::DeferredDelete:
            gPending = true;
            break;
        case QEvent::Timer:
        case QEvent::Paint:
        case QEvent::UpdateRequest:
            break;
        // The window system shows part of a window again (a dialog moved or closed over it,
        // a window raised or restored): the 3D engine's windows keep nothing of what they
        // showed, so they are drawn again. A modal loop that ends unblocks the windows under
        // it, and a window leaving the minimized state needs its picture again too.
        case QEvent::Expose:
        case QEvent::WindowUnblocked:
        case QEvent::WindowStateChange:
            gPending = true;
            break;
        // A window that goes (a finished job's progress window, a closed dialog) uncovers
        // part of the views; the 3D engine's windows are not repainted by the window system.
        // Any other widget that hides is taken as below.
        case QEvent::Hide:
            if (watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow()) {
                gPending = true;
                break;
            }
            [[fallthrough]];
        default:
            // Anything else a 3D view receives: pointer moves, 3D mouse, resize, show.
            if (!gPending && insideRenderWidget(watched)) gPending = true;
            break;
    }
    return false;
}

bool RenderScheduler::camerasChanged(Ogre::Root* root) {
    bool changed = false;
    std::set<const Ogre::Camera*> seen;
    Ogre::RenderSystem::RenderTargetIterator targets =
        root->getRenderSystem()->getRenderTargetIterator();
    while (targets.hasMoreElements()) {
        Ogre::RenderTarget* target = targets.getNext();
        if (!target->isActive()) continue;
        for (unsigned short i = 0; i < target->getNumViewports(); ++i) {
            Ogre::Viewport* viewport = target->getViewport(i);
            Ogre::Camera* camera = viewport ? viewport->getCamera() : nullptr;
            if (!camera || !seen.insert(camera).second) continue;
            // Equal view, projection and size give equal pictures of an unchanged scene.
            CameraState state;
            state.view = camera->getViewMatrix();
            state.projection = camera->getProjectionMatrix();
            state.width = viewport->getActualWidth();
            state.height = viewport->getActualHeight();
            const auto found = mCameraStates.find(camera);
            if (found == mCameraStates.end() || !(found->second == state)) {
                mCameraStates[camera] = state;
                changed = true;
            }
        }
    }
    // Cameras that went (closed views) are forgotten.
    for (auto it = mCameraStates.begin(); it != mCameraStates.end();)
        it = seen.count(it->first) ? std::next(it) : mCameraStates.erase(it);
    return changed;
}

bool RenderScheduler::renderIfNeeded(Ogre::Root* root) {
    if (!root || !root->getRenderSystem()) return false;
    const bool moved = camerasChanged(root);
    if (!gPending && !moved) return false;
    gPending = false;
    root->_updateAllRenderTargets();
    // The controllers move their cameras while a frame is drawn: a camera that moved in this
    // frame is drawn again at the next tick, until it rests.
    if (camerasChanged(root)) gPending = true;
    return true;
}
