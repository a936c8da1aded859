#pragma once

#include "tests/viewport/ogre/scenefixture.h"
#include "viewport/camera/camerastylecontroller.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/widgets/renderwidget.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <type_traits>

namespace TolvTest {

// A render widget of its own (400 x 300, its own render window) showing the test's scene.
template <class Widget>
class RenderWidgetTestBase : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        if (!world) return;
        world->window->removeAllViewports();
        widget = makeWidget(QString::fromStdString(
            std::string("RW_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        widget->resize(400, 300);
        widget->show();
        QCoreApplication::processEvents();
        widget->createRenderWindow();
        widget->setScene(scene);
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        delete widget;
        widget = nullptr;
        SceneTest::TearDown();
    }
    virtual Widget* makeWidget(const QString& name) {
        if constexpr (std::is_constructible<Widget, const QString&>::value)
            return new Widget(name);
        else
            return nullptr;  // such widgets override this
    }

    CameraStyleController* controller() { return widget->cameraPilot().controller(); }
    // The widget pixel where a point of the scene's local coordinates appears.
    QPoint pixelOf(const Ogre::Vector3& p) const {
        Ogre::Camera* camera = scene->camera();
        const Ogre::Vector3 ndc = camera->getProjectionMatrix() * (camera->getViewMatrix() * p);
        return QPoint(int(std::lround((ndc.x + 1) / 2 * widget->width())),
                      int(std::lround((1 - ndc.y) / 2 * widget->height())));
    }
    // A mouse event sent straight to the widget.
    void sendMouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button,
                   Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &event);
    }
    Eigen::Vector3d eye() const { return scene->toWorld(scene->camera()->getDerivedPosition()); }
    Eigen::Vector3d viewDirection() const {
        const Ogre::Vector3 d = scene->camera()->getDerivedDirection();
        return Eigen::Vector3d(d.x, d.y, d.z);
    }
    Eigen::Vector3d viewUp() const {
        const Ogre::Vector3 d = scene->camera()->getDerivedUp();
        return Eigen::Vector3d(d.x, d.y, d.z);
    }
    // The controller's pivot in world coordinates.
    Eigen::Vector3d worldPivot() {
        return scene->toWorld(
            controller()->frameNode()->convertLocalToWorldPosition(controller()->pivot));
    }
    // A visible red sheet (side metres, in its z = 0 plane) as a scan placed at `at`, with a
    // smart bounding box of `box` (centre and size in scan coordinates).
    TolvOmbrin::Scan* addSheet(const Eigen::Vector3d& at, float side,
                               const Eigen::Vector3d& boxCentre, const Eigen::Vector3d& boxSize,
                               const Eigen::Vector3d& scanner = Eigen::Vector3d::Zero()) {
        Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
        transform.block<3, 1>(0, 3) = at;
        TolvOmbrin::Scan* scan = addScan("/p/Sheet" + std::to_string(group->scans.size()) + ".kcl",
                                         makeSheet(40000, 0, side, {255, 0, 0}), transform);
        scan->poseTransform.block<3, 1>(0, 3) = scanner;
        scan->smartBoundingBox.center = {boxCentre.x(), boxCentre.y(), boxCentre.z()};
        scan->smartBoundingBox.size = {boxSize.x(), boxSize.y(), boxSize.z()};
        scene->addScanRenderObject(node, scan);
        scene->refreshRenderObjects();
        return scan;
    }

    Widget* widget = nullptr;
};

}  // namespace TolvTest
