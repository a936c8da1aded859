/*
 * Tests how the 3D-mouse controller picks between a driver path and a raw input path, and what its
 * input then does to the view. Fake backends with a preset outcome for open are handed to the
 * shared controller, which is started on the fixture's widget and checked through its active path,
 * the log and the compatibility setting. Motion and button input then go straight into the
 * controller, and camera steps turn the motion into movement. The last test leaves the controller
 * out and sends events through a dispatcher filter to two counting widgets.
 */
#include "app/application/application.h"
#include "app/settings/settings.h"
#include "tests/support/logcapture.h"
#include "tests/viewport/ogre/renderwidgetfixture.h"
#include "viewport/connexion/connexioncontroller.h"
#include "viewport/connexion/connexioneventsdispatcherfilter.h"

#include <QApplication>

using namespace TolvTest;
using TolvPlatform::SpaceMouseInput;

namespace {

// A 3D-mouse path that opens as told; input comes through ConnexionController::deliver.
class FakeBackend : public TolvPlatform::SpaceMouseBackend {
public:
    FakeBackend(bool opens, std::string name) : mOpens(opens), mName(std::move(name)) {}
    // Counts the attempt before reporting the outcome, so a refused open shows up in `opened` too.
    bool open() override {
        ++opened;
        return mOpens;
    }
    void close() override {}
    int fileDescriptor() const override { return -1; }
    void readPending(const Sink&) override {}
    std::string deviceName() const override { return mName; }
    // The list agrees with open(): a path that refuses to open has no device to offer either.
    std::vector<std::pair<std::string, int>> devices() override {
        if (!mOpens) return {};
        return {{mName, 0xC635}};
    }
    int opened = 0;

private:
    bool mOpens;
    std::string mName;
};

// Writes to the application's shared settings, so the value outlasts the test unless TearDown puts
// it back.
void setCompatibility(int value) {
    Application::instance()->settings()->set("Rendering", "CameraConnxCompatibilityModeEnabled",
                                             value);
}

int compatibility() {
    return Application::instance()->settings()->getInt("Rendering",
                                                       "CameraConnxCompatibilityModeEnabled");
}

// Counts the 3D-mouse events a widget receives.
class Recorder : public QWidget {
public:
    // Counting comes before the base class handles the event, so the count does not depend on
    // whether the widget accepts it.
    bool event(QEvent* e) override {
        if (e->type() == ConnexionEvent::Motion || e->type() == ConnexionEvent::Button) ++received;
        return QWidget::event(e);
    }
    int received = 0;
};

class ConnexionTest : public RenderWidgetTestBase<RenderWidget> {
protected:
    // The controller and the settings are shared by all tests, so the fakes and a setting left at
    // 1 by the raw path would otherwise reach the next one. Without a world there is nothing to
    // undo.
    void TearDown() override {
        if (world) {
            ConnexionController::instance()->setBackends(nullptr, nullptr);
            setCompatibility(0);
        }
        RenderWidgetTestBase::TearDown();
    }
    // Installs the two paths and starts; returns them (owned by the controller).
    std::pair<FakeBackend*, FakeBackend*> start(bool driverOpens, bool rawOpens,
                                                const std::string& driverName = "SpaceMouse") {
        auto driver = std::make_unique<FakeBackend>(driverOpens, driverName);
        auto raw = std::make_unique<FakeBackend>(rawOpens, "SpaceMouse Compact");
        // The plain pointers have to be taken here, because the moves below leave both unique_ptrs
        // null.
        std::pair<FakeBackend*, FakeBackend*> paths(driver.get(), raw.get());
        ConnexionController* c = ConnexionController::instance();
        // The paths must be in place before initialize(), which chooses between them.
        c->setBackends(std::move(driver), std::move(raw));
        c->initialize(widget);
        return paths;
    }
};

}  // namespace

TEST_F(ConnexionTest, TheLogSaysWhichPathStarted) {
    const struct {
        bool driver, raw;
        std::string name;
        int compatibilityBefore;
        ConnexionController::Path path;
        std::vector<std::string> lines;
        int compatibilityAfter;
    } cases[] = {
        {true,
         true,
         "SpaceMouse",
         0,
         ConnexionController::DriverPath,
         {"Using 3Dconnexion device: SpaceMouse", "3DMouse initialized."},
         0},
        {false,
         true,
         "",
         0,
         ConnexionController::RawInputPath,
         {"Found compatible multi-axis device.", "3DMouse initialized in compatibility mode."},
         1},
        {true,
         true,
         "Notification-Only device",
         0,
         ConnexionController::RawInputPath,
         {"3DMouse initialized in compatibility mode."},
         1},
        {false,
         false,
         "",
         0,
         ConnexionController::NoPath,
         {"No compatible multi-axis device found."},
         0},
        {true,
         true,
         "SpaceMouse",
         1,
         ConnexionController::RawInputPath,
         {"3DMouse initialized in compatibility mode."},
         1},
    };
    // A driver that opens is not enough: the third row's opens as well, but its name still sends
    // the start to the raw path. The fifth row gets there because the setting is already 1.
    for (const auto& c : cases) {
        // Set for every row, since a start can change it: the second row ends at 1 and the third
        // must begin at 0.
        setCompatibility(c.compatibilityBefore);
        LogCapture log;
        const auto paths = start(c.driver, c.raw, c.name);
        EXPECT_EQ(ConnexionController::instance()->activePath(), c.path) << c.name;
        for (const std::string& line : c.lines) EXPECT_TRUE(log.contains(line)) << line;
        EXPECT_EQ(compatibility(), c.compatibilityAfter);
        // In compatibility mode the driver is not tried at all.
        if (c.compatibilityBefore == 1) {
            EXPECT_EQ(paths.first->opened, 0);
        }
        if (c.path == ConnexionController::NoPath) {
            // Both success messages contain this word, so one check rules out either.
            EXPECT_FALSE(log.contains("initialized"));
        }
    }
}

TEST_F(ConnexionTest, MotionMovesTheActiveViewAndButtonThreeFramesFromTheTop) {
    addSheet({1, 2, 0}, 2.0f, {0, 0, 0}, {4, 4, 2});
    look({0, -10, 5}, {0, 0, 0});
    setCompatibility(1);  // the raw path serves the active window only
    start(false, true);
    ConnexionController* c = ConnexionController::instance();
    SpaceMouseInput motion;
    motion.counts[0] = 350;  // full deflection along x
    motion.hasTranslation = motion.hasRotation = true;

    QApplication::setActiveWindow(nullptr);
    const Eigen::Vector3d before = eye();
    c->deliver(motion);
    controller()->step(0.1);
    EXPECT_TRUE(eye().isApprox(before, 1e-6)) << "an inactive window moved";

    QApplication::setActiveWindow(widget);
    // Without an active window the motion below would be ignored, and the distance check would
    // fail for an unrelated reason.
    ASSERT_TRUE(widget->isActiveWindow());
    c->deliver(motion);
    controller()->step(0.1);  // the first frame re-reads the camera
    c->deliver(motion);
    controller()->step(0.1);
    EXPECT_GT((eye() - before).norm(), 0.1);

    SpaceMouseInput top;
    top.kind = SpaceMouseInput::Button;
    top.buttonCode = 3;
    c->deliver(top);
    // The eye ends up over the sheet's centre at (1, 2). No step runs after the button is
    // delivered, so the framing has to happen within deliver() itself. The height depends on the
    // framing, hence only a lower bound for z.
    EXPECT_NEAR(eye().x(), 1, 1e-3);
    EXPECT_NEAR(eye().y(), 2, 1e-3);
    EXPECT_GT(eye().z(), 1);
    EXPECT_TRUE(viewDirection().isApprox(Eigen::Vector3d(0, 0, -1), 1e-4));
}

TEST_F(ConnexionTest, TheDispatcherFilterHandsEventsToASecondWindow) {
    Recorder main, registration;
    ConnexionEventsDispatcherFilter filter(&main, &registration);
    // Installed on `main`, the filter sees each event sent there before the widget does.
    main.installEventFilter(&filter);
    std::unique_ptr<QEvent> button(ConnexionEvent::makeButton(3));
    QCoreApplication::sendEvent(&main, button.get());
    ConnexionEvent motion(1, 2, 3, 4, 5, 6, true, false);
    QCoreApplication::sendEvent(&main, &motion);
    QEvent other(QEvent::User);
    QCoreApplication::sendEvent(&main, &other);
    // Both widgets count the button and the motion, so the filter must pass events on without
    // swallowing them. The plain user event is of neither counted type.
    EXPECT_EQ(main.received, 2);
    EXPECT_EQ(registration.received, 2);
    // Raw counts are divided by 350: 1 becomes 1/350, and -175 becomes -0.5.
    EXPECT_FLOAT_EQ(motion.tx, 1 / 350.0f);
    EXPECT_FLOAT_EQ(ConnexionEvent(-175, 0, 0, 0, 0, 350, true, true).tx, -0.5f);
    EXPECT_EQ(motion.buttonCode, 0);
    EXPECT_EQ(static_cast<ConnexionEvent*>(button.get())->buttonCode, 3);
    EXPECT_EQ(button->type(), ConnexionEvent::Button);
}
