#pragma once

#include "platform/desktop/taskbarprogress.h"

#include <QDBusMessage>
#include <QString>

// Task-bar progress through the launcher-entry signal that the common Linux docks and
// panels understand: com.canonical.Unity.LauncherEntry.Update(app_uri, properties) on the
// session bus, with the properties "progress" (0 to 1) and "progress-visible". Without a
// session bus nothing is sent. The entry has no paused or busy state: a paused bar keeps
// its value, a busy one shows 0.
class LauncherEntryProgress : public TaskbarProgress {
public:
    // desktopFileName: the program's ".desktop" file name, e.g. "tvklumarin.desktop".
    explicit LauncherEntryProgress(const QString& desktopFileName);

    void setVisible(bool visible) override;
    void setPaused(bool paused) override;
    void setRange(int minimum, int maximum) override;
    void setValue(int value) override;

    // The signal that describes the state; what every change sends.
    QDBusMessage updateMessage() const;
    // The fraction shown: 0 for an empty or busy range, else the value's place in it.
    double fraction() const;
    static bool sessionBusExists();

private:
    void send() const;

    QString m_appUri;
    int m_minimum = 0;
    int m_maximum = 0;
    int m_value = 0;
    bool m_visible = false;
    bool m_paused = false;
};
