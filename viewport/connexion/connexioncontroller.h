#pragma once

#include "platform/spacemouse/spacemouseinput.h"
#include "viewport/connexion/connexionevent.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

class QSocketNotifier;

// The process-wide 3D-mouse input: finds the device once (the driver path first, unless
// the settings ask for the compatibility path, then the raw HID path), watches its input on
// the GUI thread and sends 3103 motion and 3104 button events to the window given to
// initialize. GUI thread only.
class ConnexionController : public QObject {
public:
    using Event = ConnexionEvent;
    enum Path { NoPath, DriverPath, RawInputPath };

    static ConnexionController* instance();

    void initialize(QWidget* window);

    std::vector<std::pair<QString, int>> availableDevices();
    std::vector<std::pair<QString, int>> availableRawInputDevices();
    bool registerRawInput(QWidget* window);
    bool openDevice(QWidget* window);

    // Replaces the two input paths (tests hand in fakes before initialize). Drops any
    // path started so far.
    void setBackends(std::unique_ptr<TolvPlatform::SpaceMouseBackend> driver,
                     std::unique_ptr<TolvPlatform::SpaceMouseBackend> raw);
    // Reads what the active path has waiting and sends it on (the descriptor watch calls it).
    void readPending();
    // Sends one piece of input to the window as the active path does.
    void deliver(const TolvPlatform::SpaceMouseInput& input);

    Path activePath() const { return mPath; }
    QWidget* window() const { return mWindow; }

private:
    ConnexionController();
    ~ConnexionController() override;
    void watch(TolvPlatform::SpaceMouseBackend* backend);
    void stop();

    QPointer<QWidget> mWindow;
    std::unique_ptr<TolvPlatform::SpaceMouseBackend> mDriver;
    std::unique_ptr<TolvPlatform::SpaceMouseBackend> mRaw;
    QSocketNotifier* mNotifier = nullptr;  // child
    Path mPath = NoPath;
};
