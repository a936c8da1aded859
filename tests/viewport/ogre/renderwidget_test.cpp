#include "app/application/application.h"
#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/camera/orbitcameracontroller.h"
#include "viewport/connexion/connexionevent.h"

#include <OGRE/OgreRenderWindow.h>

#include <QAction>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QSignalSpy>
#include <QToolButton>

#include <memory>

using namespace TolvTest;

namespace {

using RenderWidgetTest = RenderWidgetTestBase<RenderWidget>;

bool send(QObject* receiver, QEvent* event) {
    std::unique_ptr<QEvent> owned(event);
    return QCoreApplication::sendEvent(receiver, event);
}

bool isRed(const std::vector<uint8_t>& pixels, unsigned width, unsigned x, unsigned y) {
    const size_t i = (size_t(y) * width + x) * 3;
    return pixels[i] > 200 && pixels[i + 1] < 60 && pixels[i + 2] < 60;
}

}  // namespace

TEST(RenderWidget, WithoutSceneEveryEventIsRefused) {
    REQUIRE_OGRE(world);
    RenderWidget widget(QStringLiteral("RW_NoScene"));
    EXPECT_EQ(widget.sizeHint(), QSize(320, 180));
    EXPECT_FALSE(send(&widget, new QResizeEvent(QSize(10, 10), QSize(5, 5))));
    EXPECT_FALSE(send(&widget, new QKeyEvent(QEvent::KeyPress, Qt::Key_W, Qt::NoModifier)));
    EXPECT_FALSE(send(&widget, new QMouseEvent(QEvent::MouseButtonPress, QPointF(1, 1),
                                               Qt::LeftButton, Qt::LeftButton, Qt::NoModifier)));
    EXPECT_FALSE(send(&widget, ConnexionEvent::makeButton(3)));
    // The controller choice still works without a camera.
    widget.setCameraControllerType(CameraPilot::Orbit);
    EXPECT_EQ(widget.cameraPilot().controllerType(), CameraPilot::Orbit);
}

TEST_F(RenderWidgetTest, ToolBarOffersThreeControllersAndKeepsTheChosenOne) {
    auto* button = widget->findChild<QToolButton*>(QStringLiteral("ControllerTypeButton"));
    auto* projection = widget->findChild<QToolButton*>(QStringLiteral("ProjectionModeButton"));
    ASSERT_TRUE(button && projection);
    ASSERT_TRUE(widget->findChild<QAction*>(QStringLiteral("EnsureVisibleAction")));
    const QList<QAction*> choices = button->actions();
    ASSERT_EQ(choices.size(), 4);
    const char* names[] = {"ControllerTypeFreeLookAction", "ControllerTypeOrbitAction",
                           "ControllerTypePivotAction", "ControllerTypeTripodAction"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(choices[i]->objectName(), QLatin1String(names[i]));
        EXPECT_EQ(choices[i]->isVisible(), i != 3) << i;
    }
    EXPECT_EQ(projection->actions().size(), 2);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Free Look Camera controller"));

    QSignalSpy types(widget, &RenderWidget::cameraControllerTypeChanged);
    choices[1]->trigger();  // the menu entry
    ASSERT_EQ(types.count(), 1);
    EXPECT_EQ(types.at(0).at(0).value<CameraPilot::ControllerType>(), CameraPilot::Orbit);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Orbit Camera controller"));
    // The same choice again keeps the controller and its state; unknown types do nothing.
    CameraStyleController* orbit = controller();
    orbit->pivot = Ogre::Vector3(1, 2, 3);
    widget->setCameraControllerType(CameraPilot::Orbit);
    widget->setCameraControllerType(7);
    widget->setCameraControllerType(-1);
    EXPECT_EQ(types.count(), 1);
    EXPECT_EQ(controller(), orbit);
    EXPECT_EQ(orbit->pivot, Ogre::Vector3(1, 2, 3));
    // The hidden Tripod can still be chosen in code, and shows on the button.
    widget->setCameraControllerType(CameraPilot::Tripod);
    EXPECT_EQ(button->toolTip(), QStringLiteral("Tripod Camera controller"));

    QSignalSpy modes(widget, &RenderWidget::cameraProjectionModeChanged);
    projection->actions()[1]->trigger();
    ASSERT_EQ(modes.count(), 1);
    EXPECT_EQ(scene->camera()->getProjectionType(), Ogre::PT_ORTHOGRAPHIC);
    EXPECT_EQ(projection->toolTip(), QStringLiteral("Orthographic projection"));
    widget->setCameraProjectionMode(1);
    widget->setCameraProjectionMode(2);
    EXPECT_EQ(modes.count(), 1);
    // A new controller takes over the camera and its projection.
    widget->setCameraControllerType(CameraPilot::FreeLook);
    EXPECT_EQ(controller()->camera, scene->camera());
    EXPECT_EQ(controller()->projectionMode, 1);
}

TEST_F(RenderWidgetTest, ChoosingOrbitOrPivotPicksThePivotAtOnce) {
    look({3, 0, 10}, {3, 4, 0});
    widget->setCameraControllerType(CameraPilot::Orbit);
    // No scans: the centre ray meets the ground plane z = 0 where the camera looks. (Rays
    // of a camera with a near plane of 1 mm are good to a few millimetres at 10 m.)
    EXPECT_LT((worldPivot() - Eigen::Vector3d(3, 4, 0)).norm(), 5e-3) << worldPivot();
    EXPECT_NEAR(static_cast<OrbitCameraController*>(controller())->distance, std::sqrt(116.0),
                5e-3);
    widget->setCameraControllerType(CameraPilot::Pivot);
    EXPECT_LT((worldPivot() - Eigen::Vector3d(3, 4, 0)).norm(), 5e-3) << worldPivot();
    // FreeLook and Tripod keep the pivot they start with.
    widget->setCameraControllerType(CameraPilot::FreeLook);
    EXPECT_TRUE(worldPivot().isZero(1e-6));
}

TEST_F(RenderWidgetTest, EnsureVisibleAndViewButtonsFrameTheVisibleScans) {
    // A 10 m x 10 m x 2 m box of scans whose scanner stands at (2, 3, 0).
    addSheet({2, 3, 0}, 4.0f, {0, 0, 1}, {10, 10, 2});
    const double dist = 0.5 * std::sqrt(204.0);  // 7.14
    widget->findChild<QAction*>(QStringLiteral("EnsureVisibleAction"))->trigger();
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(2 - dist, 3 - dist, dist), 1e-3)) << eye();
    EXPECT_NEAR((eye() - Eigen::Vector3d(2, 3, 0)).norm(), std::sqrt(3.0) * dist, 1e-3);
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(1, 1, -1).normalized(), 1e-4));
    EXPECT_GT(viewUp().z(), 0);

    // 3D-mouse button 3: from the top; the sheet fills the middle of the picture.
    EXPECT_TRUE(send(widget, ConnexionEvent::makeButton(3)));
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(2, 3, dist), 1e-3)) << eye();
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(0, 0, -1), 1e-4));
    unsigned w = 0, h = 0;
    const std::vector<uint8_t> pixels = renderAndRead(widget->renderWindow(), w, h);
    EXPECT_TRUE(isRed(pixels, w, w / 2, h / 2));
    EXPECT_FALSE(isRed(pixels, w, 2, 2));
    // Button 2 is the ensure-visible direction; other codes change nothing.
    send(widget, ConnexionEvent::makeButton(2));
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(2 - dist, 3 - dist, dist), 1e-3));
    send(widget, ConnexionEvent::makeButton(9));
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(2 - dist, 3 - dist, dist), 1e-3));
}

TEST_F(RenderWidgetTest, ViewFromTheScannerLeavesOrbitForALevelFreeLook) {
    TolvOmbrin::Scan* scan = addSheet({2, 3, 0}, 4.0f, {0, 0, 1}, {10, 10, 2}, {0, 0, 1.5});
    widget->setCameraControllerType(CameraPilot::Orbit);
    QSignalSpy types(widget, &RenderWidget::cameraControllerTypeChanged);
    widget->viewFrom({nullptr, scan}, Ogre::Vector3::ZERO);
    ASSERT_EQ(types.count(), 1);
    EXPECT_EQ(widget->cameraPilot().controllerType(), CameraPilot::FreeLook);
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(2, 3, 1.5), 1e-4)) << eye();
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(0, 1, 0), 1e-5));
    EXPECT_TRUE(viewUp().isApprox(Eigen::Vector3d(0, 0, 1), 1e-5));
    // Only null scans: nothing happens.
    widget->viewFrom({nullptr}, Ogre::Vector3(0, 0, 1));
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(2, 3, 1.5), 1e-4));
}

TEST_F(RenderWidgetTest, FocusOnTheScannerLooksAheadByTheAccuracy) {
    // The camera stands on the scanner; a level ray never meets the horizontal plane
    // through it (an Ogre camera's own rays are never exactly level, so the ray is made).
    addSheet({2, 3, 0}, 1.0f, {0, 0, 0}, {1, 1, 0.1}, {0, 0, 5});
    look({2, 3, 5}, {2, 10, 5});
    const Ogre::Ray level(scene->toLocal(Eigen::Vector3d(2, 3, 5)), Ogre::Vector3(0, 1, 0));
    Ogre::Vector3 focus;
    ASSERT_TRUE(widget->pickFocusPoint(level, true, focus));
    EXPECT_TRUE(scene->toWorld(focus).isApprox(Eigen::Vector3d(2, 3.2, 5), 1e-5));
    world->clouds.projectAccuracy = 0;
    ASSERT_TRUE(widget->pickFocusPoint(level, true, focus));
    EXPECT_TRUE(scene->toWorld(focus).isApprox(Eigen::Vector3d(2, 3.1, 5), 1e-5));
    // With the camera elsewhere the mean itself; the mouse-press pick has no such fallback.
    look({20, 3, 5}, {20, 10, 5});
    ASSERT_TRUE(widget->pickFocusPoint(level, true, focus));
    EXPECT_TRUE(scene->toWorld(focus).isApprox(Eigen::Vector3d(2, 3, 5), 1e-5));
    EXPECT_FALSE(widget->pickFocusPoint(level, false, focus));
}

TEST_F(RenderWidgetTest, PivotPressPicksTheGroundUnderTheCursor) {
    look({0, 0, 10}, {0, 0, 0});
    widget->setCameraControllerType(CameraPilot::Pivot);
    Ogre::Ray ray;
    ASSERT_TRUE(widget->rayThroughPixel(QPointF(300, 100), ray));
    const Eigen::Vector3d o = scene->toWorld(ray.getOrigin());
    const Ogre::Vector3 d = ray.getDirection();
    const Eigen::Vector3d expected = o + (-o.z() / d.z) * Eigen::Vector3d(d.x, d.y, d.z);
    QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(300, 100));
    QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(300, 100));
    EXPECT_TRUE(worldPivot().isApprox(expected, 1e-3)) << worldPivot() << " / " << expected;
    EXPECT_GT(expected.x(), 0.5);
}

TEST_F(RenderWidgetTest, OrthographicWindowFollowsTheDistanceAndSkipsWideViews) {
    look({0, 0, 10}, {0, 0, 0});
    widget->setCameraProjectionMode(CameraPilot::Orthographic);
    // 45 degrees: the window is as high as the camera is far from its target.
    EXPECT_NEAR(scene->camera()->getOrthoWindowHeight(), 10, 1e-3);
    look({0, 0, 20}, {0, 0, 0});
    widget->setCameraProjectionMode(CameraPilot::Perspective);  // updated on every change
    EXPECT_NEAR(scene->camera()->getOrthoWindowHeight(), 20, 1e-3);
    // From 90 degrees on the tangent gives no window: it stays as it was.
    scene->camera()->setFOVy(Ogre::Degree(120));
    widget->setCameraProjectionMode(CameraPilot::Orthographic);
    EXPECT_NEAR(scene->camera()->getOrthoWindowHeight(), 20, 1e-3);
}

TEST_F(RenderWidgetTest, SceneChangeResetsTheCameraToTheTopView) {
    look({5, 5, 5}, {0, 0, 0});
    QSignalSpy cleans(widget, &RenderWidget::cleanChanged);
    widget->setScene(nullptr);
    EXPECT_EQ(controller()->camera, nullptr);
    EXPECT_EQ(widget->renderWindow()->getNumViewports(), 0u);
    // Without a camera a clean view cannot be reset: the camera stays where it was.
    widget->setClean(false);
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(5, 5, 5), 1e-5));
    widget->setScene(scene);
    EXPECT_TRUE(widget->isClean());
    EXPECT_EQ(cleans.count(), 2);
    EXPECT_EQ(widget->renderWindow()->getNumViewports(), 1u);
    EXPECT_TRUE(eye().isZero(1e-6));
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(0, 0, -1), 1e-6));
    EXPECT_TRUE(viewUp().isApprox(Eigen::Vector3d(0, 1, 0), 1e-6));
}

// Qt's own way of replacing a widget's native window, as window-type changes and some
// reparentings do.
class NativeWindowRenderWidget : public RenderWidget {
public:
    using RenderWidget::RenderWidget;
    void replaceNativeWindow() {
        destroy(true, true);
        create();
    }
};

using NativeWindowTest = RenderWidgetTestBase<NativeWindowRenderWidget>;

TEST_F(NativeWindowTest, ANewNativeWindowGetsANewRenderWindow) {
    addSheet({0, 0, 0}, 4.0f, {0, 0, 0}, {4, 4, 0.1});
    look({0, 0.01, 5}, {0, 0, 0});
    const WId before = widget->winId();
    widget->replaceNativeWindow();
    widget->show();
    QCoreApplication::processEvents();
    ASSERT_NE(widget->winId(), before);
    ASSERT_NE(widget->renderWindow(), nullptr);
    ASSERT_EQ(widget->renderWindow()->getNumViewports(), 1u);
    EXPECT_EQ(widget->renderWindow()->getViewport(0)->getCamera(), scene->camera());
    unsigned w = 0, h = 0;
    const std::vector<uint8_t> pixels = renderAndRead(widget->renderWindow(), w, h);
    EXPECT_TRUE(isRed(pixels, w, w / 2, h / 2));
}
