#include "app/application/application.h"
#include "app/settings/settings.h"
#include "tests/viewport/ogre/cameratestinput.h"
#include "tests/viewport/ogre/scenefixture.h"
#include "viewport/camera/cameramaths.h"
#include "viewport/camera/freelookcameracontroller.h"
#include "viewport/camera/orbitcameracontroller.h"
#include "viewport/camera/pivotcameracontroller.h"
#include "viewport/camera/tripodcameracontroller.h"
#include "viewport/connexion/connexionevent.h"

#include <OGRE/OgreMaterial.h>

using namespace TolvTest;

namespace {

// Controllers on the scene's camera; positions checked in world coordinates (the scene has
// no scans, so its origin is the world's).
class CameraControllerTest : public SceneTest {
protected:
    void TearDown() override {
        pilot.reset();  // controllers leave the camera before the scene goes
        setRendering("CameraConnxAutoPickEnabled", 1);
        setRendering("CameraFovDegrees", 45.0);
        SceneTest::TearDown();
    }

    CameraStyleController* use(int type) {
        pilot = std::make_unique<CameraPilot>();
        pilot->setControllerType(type);
        pilot->controller()->attach(scene->camera());
        return pilot->controller();
    }

    static void setRendering(const char* key, double value) {
        Application::instance()->settings()->set("Rendering", key, value);
    }
    static void setRendering(const char* key, int value) {
        Application::instance()->settings()->set("Rendering", key, value);
    }

    Eigen::Vector3d eye() const {
        const Ogre::Vector3 p = scene->camera()->getDerivedPosition();
        return Eigen::Vector3d(p.x, p.y, p.z);
    }
    Eigen::Vector3d viewDirection() const {
        const Ogre::Vector3 d = scene->camera()->getDerivedDirection();
        return Eigen::Vector3d(d.x, d.y, d.z);
    }
    // A point of the camera frame ("CameraNode") in world coordinates.
    Eigen::Vector3d world(const Ogre::Vector3& framePoint) const {
        const Ogre::Vector3 p =
            pilot->controller()->frameNode()->convertLocalToWorldPosition(framePoint);
        return Eigen::Vector3d(p.x, p.y, p.z);
    }

    std::unique_ptr<CameraPilot> pilot;
};

}  // namespace

TEST_F(CameraControllerTest, OrbitTargetsTheGroundAndTurnsPansDolliesAndZoomsAroundIt) {
    look({0, -10, 10}, {0, 0, 0});
    auto* orbit = static_cast<OrbitCameraController*>(use(CameraPilot::Orbit));
    EXPECT_TRUE(world(orbit->pivot).isZero(1e-4));
    EXPECT_NEAR(orbit->distance, std::sqrt(200.0), 1e-4);

    // One wheel notch: 7 % closer.
    sendWheel(*pilot, 120);
    orbit->step(0.0);
    EXPECT_NEAR((eye() - world(orbit->pivot)).norm(), 0.93 * std::sqrt(200.0), 1e-3);

    // A left drag turns around the vertical through the target: height and distance stay.
    const Eigen::Vector3d before = eye();
    const double yaw = orbit->yaw;
    drag(*pilot, {100, 100}, {140, 100});
    orbit->step(0.0);
    EXPECT_NEAR(orbit->yaw, CameraMaths::wrapDegrees(yaw - 10), 1e-3);
    EXPECT_NEAR(eye().z(), before.z(), 1e-3);
    EXPECT_NEAR(eye().head<2>().norm(), before.head<2>().norm(), 1e-3);
    EXPECT_NEAR(std::atan2(eye().y(), eye().x()) - std::atan2(before.y(), before.x()),
                -10 * M_PI / 180, 1e-3);

    // Ctrl + drag pans: camera and target shift together along the camera's right axis.
    const Eigen::Vector3d rightAxis = [&] {
        const Ogre::Vector3 r = scene->camera()->getDerivedRight();
        return Eigen::Vector3d(r.x, r.y, r.z);
    }();
    const Eigen::Vector3d beforePan = eye();
    drag(*pilot, {100, 100}, {110, 100}, Qt::LeftButton, Qt::ControlModifier);
    orbit->step(0.0);
    EXPECT_TRUE((eye() - beforePan).isApprox(-1.0 * rightAxis, 1e-3));

    // Shift + drag dollies: both move along the view by 0.8 per pixel (backwards for +y).
    const Eigen::Vector3d beforeDolly = eye();
    const Eigen::Vector3d view = viewDirection();
    drag(*pilot, {100, 100}, {100, 110}, Qt::LeftButton, Qt::ShiftModifier);
    orbit->step(0.0);
    EXPECT_TRUE((eye() - beforeDolly).isApprox(-8.0 * view, 1e-3));

    // Left and middle together move nothing, but the next drag starts from there.
    const Eigen::Vector3d still = eye();
    sendMouse(*pilot, QEvent::MouseMove, {300, 300}, Qt::NoButton,
              Qt::LeftButton | Qt::MiddleButton);
    orbit->step(0.0);
    EXPECT_TRUE(eye().isApprox(still, 1e-5));
    EXPECT_EQ(orbit->lastMousePosition, QPointF(300, 300));
}

TEST_F(CameraControllerTest, OrbitDistanceStaysWithinTheClipPlanes) {
    look({0, -10, 10}, {0, 0, 0});
    auto* orbit = static_cast<OrbitCameraController*>(use(CameraPilot::Orbit));
    for (int i = 0; i < 200; ++i) sendWheel(*pilot, 1200);
    EXPECT_NEAR(orbit->distance, scene->camera()->getNearClipDistance() * 1.2, 1e-6);
    orbit->distance = 1e9;
    orbit->normalizeState();
    EXPECT_NEAR(orbit->distance, scene->camera()->getFarClipDistance() / 1.2, 1e-3);
    // A view parallel to the ground leaves the target at the origin.
    look({0, -10, 5}, {0, 10, 5});
    pilot->controller()->syncFromCamera();
    EXPECT_TRUE(world(orbit->pivot).isZero(1e-6));
}

TEST_F(CameraControllerTest, OrthographicWheelZoomsTheWindowForEveryController) {
    for (int type : {CameraPilot::FreeLook, CameraPilot::Orbit, CameraPilot::Pivot}) {
        look({0, 0, 10}, {0, 0, 0});
        CameraStyleController* c = use(type);
        c->setProjectionMode(CameraPilot::Orthographic);
        scene->camera()->setOrthoWindowHeight(10);
        const Eigen::Vector3d before = eye();
        sendWheel(*pilot, 120);
        c->step(0.0);
        EXPECT_LT(scene->camera()->getOrthoWindowHeight(), 10) << type;
        EXPECT_GT(scene->camera()->getOrthoWindowHeight(), 7) << type;
        EXPECT_TRUE(eye().isApprox(before, 1e-4)) << type;  // zoom, not a move
        for (int i = 0; i < 50; ++i) sendWheel(*pilot, 1200);
        EXPECT_GE(scene->camera()->getOrthoWindowHeight(), 0.001f - 1e-7) << type;
        c->setProjectionMode(CameraPilot::Perspective);
    }
}

TEST_F(CameraControllerTest, FreeLookKeysFlyAndShiftFliesTenTimesFaster) {
    look({0, 0, 0}, {0, 10, 0});
    auto* free = static_cast<FreeLookCameraController*>(use(CameraPilot::FreeLook));
    ASSERT_DOUBLE_EQ(free->speed, 50.0);
    const double dt = 1.0 / 60;
    const struct {
        int key;
        Eigen::Vector3d direction;
    } keys[] = {{Qt::Key_W, {0, 1, 0}}, {Qt::Key_S, {0, -1, 0}}, {Qt::Key_A, {-1, 0, 0}},
                {Qt::Key_D, {1, 0, 0}}, {Qt::Key_Q, {0, 0, 1}},  {Qt::Key_E, {0, 0, -1}}};
    for (const auto& k : keys) {
        for (bool fast : {false, true}) {
            if (fast) sendKey(*pilot, QEvent::KeyPress, Qt::Key_Shift);
            sendKey(*pilot, QEvent::KeyPress, k.key);
            EXPECT_TRUE(free->isMoving());
            const Eigen::Vector3d before = eye();
            free->step(dt);
            const double expected = (fast ? 500.0 : 50.0) * dt * dt;
            EXPECT_TRUE((eye() - before).isApprox(expected * k.direction, 1e-3))
                << k.key << (fast ? " fast" : "") << ": " << (eye() - before).transpose();
            sendKey(*pilot, QEvent::KeyRelease, k.key);
            if (fast) sendKey(*pilot, QEvent::KeyRelease, Qt::Key_Shift);
        }
    }
    free->step(dt);  // the frame after the release stops
    EXPECT_FALSE(free->isMoving());
    // At 60 frames per second and speed 5 nothing moves (below the cut-off).
    free->speed = 5;
    sendKey(*pilot, QEvent::KeyPress, Qt::Key_W);
    const Eigen::Vector3d before = eye();
    free->step(dt);
    EXPECT_TRUE(eye().isApprox(before, 1e-9));
    sendKey(*pilot, QEvent::KeyRelease, Qt::Key_W);
}

TEST_F(CameraControllerTest, FreeLookDragLooksAroundAndOrthographicKeysZoom) {
    look({0, 0, 0}, {0, 10, 0});
    auto* free = static_cast<FreeLookCameraController*>(use(CameraPilot::FreeLook));
    // Dragging right by 100 pixels turns the view 15 degrees to the right, about world Z.
    drag(*pilot, {100, 100}, {200, 100});
    const Eigen::Vector3d d = viewDirection();
    EXPECT_NEAR(d.z(), 0, 1e-5);
    EXPECT_NEAR(std::atan2(d.x(), d.y()), 15 * M_PI / 180, 1e-4);
    EXPECT_TRUE(eye().isZero(1e-6));
    // In orthographic projection W zooms the window in instead of flying.
    free->setProjectionMode(CameraPilot::Orthographic);
    scene->camera()->setOrthoWindowHeight(10);
    sendKey(*pilot, QEvent::KeyPress, Qt::Key_W);
    free->step(0.1);
    sendKey(*pilot, QEvent::KeyRelease, Qt::Key_W);
    // The width shrinks by the step first (taking the height with it), then the height.
    const double aspect = scene->camera()->getAspectRatio(), e = 50 * 0.1 * 0.1;
    EXPECT_NEAR(scene->camera()->getOrthoWindowHeight(), (10 * aspect - e) / aspect - e, 1e-3);
    EXPECT_TRUE(eye().isZero(1e-6));
}

TEST_F(CameraControllerTest, TripodWheelChangesTheFieldOfViewWithinItsLimits) {
    look({0, 0, 0}, {0, 10, 0});
    auto* tripod = static_cast<TripodCameraController*>(use(CameraPilot::Tripod));
    EXPECT_DOUBLE_EQ(tripod->fovChangeSpeed, 5.0);
    sendWheel(*pilot, 0);  // a zero delta widens
    EXPECT_NEAR(scene->camera()->getFOVy().valueDegrees(), 50, 1e-3);
    for (int i = 0; i < 30; ++i) sendWheel(*pilot, 120);
    EXPECT_NEAR(scene->camera()->getFOVy().valueDegrees(), 10, 1e-3);
    // Keys never move a tripod.
    sendKey(*pilot, QEvent::KeyPress, Qt::Key_W);
    tripod->step(1.0);
    EXPECT_TRUE(eye().isZero(1e-6));
}

TEST_F(CameraControllerTest, PivotWheelMovesTowardThePivotAndDragsTurnAroundIt) {
    look({0, -10, 0}, {0, 0, 0});
    auto* pivot = static_cast<PivotCameraController*>(use(CameraPilot::Pivot));
    pilot->setPivotPoint(Ogre::Vector3(0, 0, 0));
    sendWheel(*pilot, 120);
    pivot->step(0.0);
    EXPECT_NEAR(eye().norm(), 10 * (1 - 0.07), 1e-3);  // 7 % of the way per notch
    // Turning keeps the camera's distance to the picked point.
    drag(*pilot, {100, 100}, {140, 120});
    pivot->step(0.0);
    EXPECT_NEAR(eye().norm(), 9.3, 1e-3);
    EXPECT_GT(std::abs(eye().x()), 0.5);
}

TEST_F(CameraControllerTest, FieldOfViewSettingIsCappedAtAttach) {
    setRendering("CameraFovDegrees", 180.0);
    use(CameraPilot::FreeLook);
    EXPECT_NEAR(scene->camera()->getFOVy().valueDegrees(), 170, 1e-3);
}

TEST_F(CameraControllerTest, IndicatorsGetDistinctMaterials) {
    CameraStyleController* first = use(CameraPilot::Orbit);
    const std::string a = first->pivotIndicatorMaterial->getName();
    CameraPilot other;
    other.setControllerType(CameraPilot::Pivot);
    other.controller()->attach(scene->camera());
    const std::string b = other.controller()->pivotIndicatorMaterial->getName();
    const std::string prefix = "PivotCameraPivotPointMaterial";
    ASSERT_EQ(a.rfind(prefix, 0), 0u);
    ASSERT_EQ(b.rfind(prefix, 0), 0u);
    EXPECT_EQ(std::stoul(b.substr(prefix.size())), std::stoul(a.substr(prefix.size())) + 1);
    other.controller()->detach();
    other.controller()->camera = nullptr;
}

TEST_F(CameraControllerTest, ConnexionMotionTurnsAboutTheOriginAfterOneResyncFrame) {
    setRendering("CameraConnxAutoPickEnabled", 0);
    look({10, 0, 0}, {0, 0, 0});
    CameraStyleController* c = use(CameraPilot::FreeLook);
    ASSERT_FALSE(c->autoPickEnabled);
    // Rotation about the vertical (rz), full deflection.
    const ConnexionEvent turn(0, 0, 0, 0, 0, 350, false, true);
    // While a mouse button is held the 3D mouse is ignored.
    sendMouse(*pilot, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton, Qt::LeftButton);
    pilot->dispatchEvent(const_cast<ConnexionEvent*>(&turn));
    EXPECT_EQ(c->inputMode, 1);
    sendMouse(*pilot, QEvent::MouseButtonRelease, {5, 5}, Qt::LeftButton, Qt::NoButton);

    // The first frame after mouse input re-reads the camera and drops the motion.
    pilot->dispatchEvent(const_cast<ConnexionEvent*>(&turn));
    EXPECT_EQ(c->inputMode, 0);
    c->step(0.1);
    EXPECT_TRUE(eye().isApprox(Eigen::Vector3d(10, 0, 0), 1e-4));
    // The next event moves: 7 x 40 degrees per second for 0.1 s about the origin.
    pilot->dispatchEvent(const_cast<ConnexionEvent*>(&turn));
    c->step(0.1);
    EXPECT_NEAR(eye().norm(), 10, 1e-3);
    EXPECT_NEAR(std::abs(std::atan2(eye().y(), eye().x())), 28 * M_PI / 180, 1e-3);
    // Each event moves the camera for one frame only.
    const Eigen::Vector3d after = eye();
    c->step(0.1);
    EXPECT_TRUE(eye().isApprox(after, 1e-5));
    // At rest the indicator hides; a rest event switches nothing.
    const ConnexionEvent rest(0, 0, 0, 0, 0, 0, true, true);
    pilot->dispatchEvent(const_cast<ConnexionEvent*>(&rest));
    EXPECT_EQ(c->connexionYawRate, 0);
}
