/*
 * Connects a 3D mouse to one window. Initialize tries the driver backend and then the raw one,
 * records the choice in mPath and puts a socket notifier on the descriptor of the backend. When
 * data arrives, readPending drains the active backend and passes each input to deliver, which
 * wraps it in a ConnexionEvent and sends it synchronously. Both backends stay owned here for the
 * whole time, but at most one is watched.
 */
#include "viewport/connexion/connexioncontroller.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "platform/spacemouse/hidrawbackend.h"
#include "platform/spacemouse/spnavbackend.h"
#include "tolvcore/utils/log.h"
#include "viewport/services/viewportservices.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

ConnexionController* ConnexionController::instance() {
    // Built on the first call and destroyed at program exit, where the destructor closes whatever
    // is still open.
    static ConnexionController controller;
    return &controller;
}

ConnexionController::ConnexionController()
    : mDriver(std::make_unique<TolvPlatform::SpnavBackend>()),
      mRaw(std::make_unique<TolvPlatform::HidrawBackend>()) {}

ConnexionController::~ConnexionController() {
    stop();
}

void ConnexionController::stop() {
    // The notifier goes first, because it must not watch a descriptor that has been closed. After
    // this both backends are closed but kept, so initialize can open them again.
    delete mNotifier;
    mNotifier = nullptr;
    if (mDriver) mDriver->close();
    if (mRaw) mRaw->close();
    mPath = NoPath;
}

void ConnexionController::setBackends(std::unique_ptr<TolvPlatform::SpaceMouseBackend> driver,
                                      std::unique_ptr<TolvPlatform::SpaceMouseBackend> raw) {
    // The old backends are closed while they still exist; the notifier would otherwise outlive the
    // descriptor it watches.
    stop();
    mDriver = std::move(driver);
    mRaw = std::move(raw);
}

void ConnexionController::initialize(QWidget* window) {
    // Makes a repeated call start afresh, so there is no second notifier.
    stop();
    mWindow = window;
    const bool compatibility = ViewportServices::current().settingInt(
                                   "Rendering", "CameraConnxCompatibilityModeEnabled", 0) != 0;
    if (!compatibility && openDevice(window)) {
        TOLV_LOG(0, "3DMouse initialized.");
        mPath = DriverPath;
        watch(mDriver.get());
        return;
    }
    // If this fails too, mPath stays NoPath and readPending does nothing.
    if (!registerRawInput(window)) return;
    TOLV_LOG(0, "3DMouse initialized in compatibility mode.");
    // Later starts go to the raw path directly.
    if (Application* app = Application::instance())
        if (Settings* settings = app->settings())
            settings->set("Rendering", "CameraConnxCompatibilityModeEnabled", 1);
    mPath = RawInputPath;
    watch(mRaw.get());
}

void ConnexionController::watch(TolvPlatform::SpaceMouseBackend* backend) {
    // A null backend is treated like one without a descriptor.
    const int fd = backend ? backend->fileDescriptor() : -1;
    if (fd < 0) {
        // A backend without a descriptor delivers through deliver() only (tests).
        return;
    }
    mNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // Activation arrives through the event loop of the thread this object lives in, so reading and
    // delivery happen there.
    connect(mNotifier, &QSocketNotifier::activated, this, [this] { readPending(); });
}

bool ConnexionController::openDevice(QWidget*) {
    if (!mDriver || !mDriver->open()) return false;
    const std::string name = mDriver->deviceName();
    // A device of this name counts as no device. The driver is closed again so that initialize can
    // go on to the raw path.
    if (name == "Notification-Only device") {
        mDriver->close();
        return false;
    }
    TOLV_LOG(0, "Using 3Dconnexion device: " << name);
    return true;
}

bool ConnexionController::registerRawInput(QWidget*) {
    // The list is also empty when there is no raw backend, so this test guards the mRaw->open()
    // call below.
    if (availableRawInputDevices().empty()) {
        TOLV_LOG(0, "No compatible multi-axis device found.");
        return false;
    }
    if (!mRaw->open()) {
        TOLV_LOG(0, "Opening the multi-axis device failed with error: " << mRaw->lastError);
        return false;
    }
    TOLV_LOG(0, "Found compatible multi-axis device.");
    return true;
}

std::vector<std::pair<QString, int>> ConnexionController::availableDevices() {
    std::vector<std::pair<QString, int>> list;
    if (!mDriver) return list;
    // A driver already in use must stay open after the query; one opened only for listing is
    // closed again below.
    const bool wasOpen = mDriver->fileDescriptor() >= 0;
    if (wasOpen || mDriver->open()) {
        for (const auto& device : mDriver->devices())
            list.emplace_back(QString::fromStdString(device.first), device.second);
        if (!wasOpen) mDriver->close();
    }
    return list;
}

std::vector<std::pair<QString, int>> ConnexionController::availableRawInputDevices() {
    std::vector<std::pair<QString, int>> list;
    if (!mRaw) return list;
    for (const auto& device : mRaw->devices())
        list.emplace_back(QString::fromStdString(device.first), device.second);
    return list;
}

void ConnexionController::readPending() {
    // The active path picks the backend; NoPath gives null, and the call returns without reading.
    TolvPlatform::SpaceMouseBackend* backend =
        mPath == DriverPath ? mDriver.get() : (mPath == RawInputPath ? mRaw.get() : nullptr);
    if (!backend) return;
    backend->readPending([this](const TolvPlatform::SpaceMouseInput& input) { deliver(input); });
    // A device that went away leaves the descriptor readable at end of file: stop watching.
    if (backend->fileDescriptor() < 0 && mNotifier) mNotifier->setEnabled(false);
}

void ConnexionController::deliver(const TolvPlatform::SpaceMouseInput& input) {
    // The window is held by a QPointer, so it reads as null once destroyed and later input is
    // dropped.
    QWidget* window = mWindow.data();
    if (!window) return;
    // The raw path serves the active window only; the driver path leaves that to the
    // receivers.
    if (mPath == RawInputPath && !window->isActiveWindow()) return;
    // Input handlers of the window run inside sendEvent. Standard exceptions they throw are logged
    // here rather than passed up through the Qt event loop.
    try {
        if (input.kind == TolvPlatform::SpaceMouseInput::Motion) {
            const int* c = input.counts;
            ConnexionEvent event(c[0], c[1], c[2], c[3], c[4], c[5], input.hasTranslation,
                                 input.hasRotation);
            // sendEvent returns only after the event is handled, so an event on the stack is
            // enough.
            QCoreApplication::sendEvent(window, &event);
        } else {
            // makeButton allocates the event and sendEvent does not take ownership, so the pointer
            // has to delete it.
            std::unique_ptr<ConnexionEvent> event(ConnexionEvent::makeButton(input.buttonCode));
            QCoreApplication::sendEvent(window, event.get());
        }
    } catch (const std::exception& e) {
        TOLV_LOG(0, "3D mouse input failed: " << e.what());
    }
}
