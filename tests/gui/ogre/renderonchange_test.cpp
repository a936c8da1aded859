#include "gui/mainwindow/shellstartup.h"
#include "tests/viewport/ogre/ogretestworld.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/widgets/renderwidget.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreFrameListener.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneNode.h>

#include <QCoreApplication>
#include <QExposeEvent>
#include <QWindow>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace TolvTest;

namespace {

struct FrameCounter : Ogre::FrameListener {
    bool frameRenderingQueued(const Ogre::FrameEvent&) override {
        ++frames;
        return true;
    }
    int frames = 0;
};

// The program's drawing step, called as often as its timer fires: it draws only when a
// picture may have changed, so an idle program leaves the processor alone.
TEST(RenderOnChangeTest, AnIdleViewIsNotDrawnAgainAndEveryChangeIs) {
    REQUIRE_OGRE(world);
    const Application::StartupParts parts = shellStartupParts();
    ASSERT_TRUE(parts.renderAllTargets);

    auto group = std::make_shared<TolvOmbrin::ScansGroup>();
    world->clouds.clouds["/idle/Sheet.kcl"] = makeSheet(20000, 0, 2.0f, {255, 0, 0});
    auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), "/idle/Sheet.kcl", 0);
    scan->transform.setIdentity();
    scan->poseTransform.setIdentity();
    group->addScan(scan);
    auto* scene = new Scene(world->manager->root(), "Idle_Scene");
    world->manager->addScene(scene);
    QWidget other;
    other.resize(100, 100);
    other.show();
    auto view = std::make_unique<RenderWidget>(QStringLiteral("IdleRenderWidget"));
    view->resize(300, 200);
    view->show();
    QCoreApplication::processEvents();
    view->createRenderWindow();
    view->setScene(scene);
    ScanRenderObject* object =
        scene->addScanRenderObject(scene->createGroupNode(group.get()), scan.get());
    scene->refreshRenderObjects();
    QCoreApplication::processEvents();

    FrameCounter counter;
    Ogre::Root::getSingleton().addFrameListener(&counter);
    const auto framesOf = [&](int ticks) {
        counter.frames = 0;
        for (int i = 0; i < ticks; ++i) parts.renderAllTargets();
        return counter.frames;
    };
    framesOf(3);  // whatever was waiting is drawn
    EXPECT_EQ(framesOf(5), 0);

    // The pointer wandering over another window draws nothing.
    QMouseEvent hover(QEvent::MouseMove, QPointF(10, 10), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&other, &hover);
    EXPECT_EQ(framesOf(2), 0);

    // A camera moved by code, a scan hidden, a key in the view: each is drawn, then rest.
    scene->camera()->getParentSceneNode()->setPosition(Ogre::Vector3(0, 3, 0));
    EXPECT_GE(framesOf(1), 1);
    EXPECT_EQ(framesOf(3), 0);
    object->setVisible(false);
    EXPECT_GE(framesOf(1), 1);
    EXPECT_EQ(framesOf(3), 0);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QCoreApplication::sendEvent(view.get(), &key);
    EXPECT_GE(framesOf(1), 1);
    EXPECT_EQ(framesOf(3), 0);
    // A window that goes away (a finished job's progress window, a closed dialog) uncovers
    // what it hid of the views, which the 3D engine's own windows do not repaint.
    other.hide();
    EXPECT_GE(framesOf(1), 1);
    EXPECT_EQ(framesOf(3), 0);
    // The window system shows part of a window again (a dialog moved off the view, the
    // program raised over another), a modal loop ends, a window comes back from minimized:
    // each leaves the views to be drawn again, once.
    // (Sent to another window: what a 3D view receives draws anyway.)
    QWidget* top = &other;
    ASSERT_TRUE(top->windowHandle());
    QExposeEvent expose{QRegion(0, 0, 50, 50)};
    QEvent unblocked(QEvent::WindowUnblocked);
    QWindowStateChangeEvent restored(Qt::WindowMinimized);
    for (QEvent* event : {static_cast<QEvent*>(&expose), &unblocked,
                          static_cast<QEvent*>(&restored)}) {
        SCOPED_TRACE(event->type());
        if (event == &expose)
            QCoreApplication::sendEvent(top->windowHandle(), event);
        else
            QCoreApplication::sendEvent(top, event);
        EXPECT_GE(framesOf(1), 1);
        EXPECT_EQ(framesOf(3), 0);
    }

    Ogre::Root::getSingleton().removeFrameListener(&counter);
    view.reset();
    world->manager->destroyScene("Idle_Scene");
}

}  // namespace
