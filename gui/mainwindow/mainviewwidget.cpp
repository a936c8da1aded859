/*
 * Gives Ogre a native widget to draw into and keeps one viewport on the scene's camera.
 * setRenderWindow() has to come before setScene(), which does nothing without a render window.
 * setScene(nullptr) takes the viewport away and has to be called before the scene and its camera
 * are destroyed.
 */
#include "gui/mainwindow/mainviewwidget.h"

#include "viewport/scene/scene.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreViewport.h>

#include <QResizeEvent>

MainViewWidget::MainViewWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    // Ogre draws straight to the window: together with the null paintEngine() and the empty
    // paintEvent() this keeps Qt from painting over the picture.
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setMinimumSize(320, 240);
    setObjectName(QStringLiteral("MWRenderWidget"));
}

MainViewWidget::~MainViewWidget() = default;

void MainViewWidget::setRenderWindow(Ogre::RenderWindow* window) {
    m_renderWindow = window;
}

void MainViewWidget::setScene(Scene* scene) {
    if (scene == m_scene || !m_renderWindow) return;
    m_renderWindow->removeAllViewports();
    m_viewport = nullptr;
    m_scene = scene;
    if (!scene) return;
    m_viewport = m_renderWindow->addViewport(scene->camera());
    m_viewport->setBackgroundColour(Ogre::ColourValue(0.16f, 0.19f, 0.24f));
    // A view from above and aside towards the origin, until the camera controllers decide.
    if (Ogre::SceneNode* node = scene->camera()->getParentSceneNode()) {
        node->setPosition(Ogre::Vector3(0.0f, 15.0f, 30.0f));
        Scene::lookAt(scene->camera(), Ogre::Vector3::ZERO);
    }
    // The handler ignores its event, so null will do; the call gives the new camera its aspect
    // ratio.
    resizeEvent(nullptr);
}

void MainViewWidget::resizeEvent(QResizeEvent*) {
    if (!m_renderWindow) return;
    const qreal ratio = devicePixelRatioF();
    // Ogre gets device pixels: a width of 800 at a ratio of 1.5 gives 1200. The aspect ratio below
    // needs no such factor, as it would cancel out.
    m_renderWindow->resize(unsigned(width() * ratio), unsigned(height() * ratio));
    m_renderWindow->windowMovedOrResized();
    if (m_scene && height() > 0)
        m_scene->camera()->setAspectRatio(Ogre::Real(width()) / Ogre::Real(height()));
}

void MainViewWidget::moveEvent(QMoveEvent*) {
    if (m_renderWindow) m_renderWindow->windowMovedOrResized();
}

void MainViewWidget::paintEvent(QPaintEvent*) {}
