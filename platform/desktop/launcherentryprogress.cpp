/*
 * Turns progress state into D-Bus signals for a dock. The setters for visibility, range and value
 * store their field and then call send(), which emits the whole state, so a listener needs no
 * earlier signal. Set the range before the value: both bounds start at 0, so setValue(40) on a new
 * object is clamped to 0.
 */
#include "platform/desktop/launcherentryprogress.h"

#include <QDBusConnection>
#include <QFileInfo>
#include <QVariantMap>

#include <algorithm>

namespace {

const char* const kPath = "/com/canonical/unity/launcherentry/tvklumarin";
const char* const kInterface = "com.canonical.Unity.LauncherEntry";

}  // namespace

LauncherEntryProgress::LauncherEntryProgress(const QString& desktopFileName)
    : m_appUri(QStringLiteral("application://") + desktopFileName) {}

void LauncherEntryProgress::setVisible(bool visible) {
    m_visible = visible;
    send();
}

void LauncherEntryProgress::setPaused(bool paused) {
    m_paused = paused;
}

void LauncherEntryProgress::setRange(int minimum, int maximum) {
    m_minimum = minimum;
    // Keeps the upper bound from falling below the lower, which std::clamp requires: setRange(5,
    // 3) becomes 5 to 5, and fraction() then gives 0.
    m_maximum = std::max(minimum, maximum);
    m_value = std::clamp(m_value, m_minimum, m_maximum);
    send();
}

void LauncherEntryProgress::setValue(int value) {
    m_value = std::clamp(value, m_minimum, m_maximum);
    send();
}

double LauncherEntryProgress::fraction() const {
    if (m_maximum <= m_minimum) return 0.0;
    // Converted before dividing, since integer division would drop the fraction: 15 in 10 to 30
    // gives 5 / 20 = 0.25.
    return double(m_value - m_minimum) / double(m_maximum - m_minimum);
}

QDBusMessage LauncherEntryProgress::updateMessage() const {
    QDBusMessage message =
        QDBusMessage::createSignal(QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                   QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("progress"), fraction());
    properties.insert(QStringLiteral("progress-visible"), m_visible);
    message << m_appUri << properties;
    return message;
}

// Whether a session bus is there to be reached. Asked first, so that a session without one
// never tries to start a bus daemon on the program's behalf.
bool LauncherEntryProgress::sessionBusExists() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An empty directory is ruled out first, or the test would look for /bus at the root.
    return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/bus")).exists();
}

void LauncherEntryProgress::send() const {
    if (!sessionBusExists()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    bus.send(updateMessage());
}
