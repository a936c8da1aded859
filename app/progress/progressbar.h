#pragma once

#include "platform/desktop/chatpresence.h"
#include "platform/desktop/taskbarprogress.h"
#include "tolvcore/threads/mutex.h"
#include "tolvcore/threads/progressbar.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class ProgressWindowHost;
class QLabel;
class QProgressBar;
class QPushButton;

// The program's one progress window and the GUI side of the progress interface. Every
// public operation may be called from any thread: it tests one flag and posts the matching
// underscore slot as a queued call, so a job never waits for the GUI. All widget work runs
// in those slots on the GUI thread, in the order the job issued its calls. Consecutive
// update() calls between two other calls travel as one queued call carrying their count and
// the last name, so a job reporting millions of steps never floods the GUI thread's queue.
// While an abort is pending, every start, reset and update is dropped; finish() never is.
//
// The window opens transparent and becomes visible 100 ms after a start, so short jobs never
// flicker. It also drives the task-bar entry's progress and, when the user allows it, the
// chat client's presence.
class ProgressBar : public QDialog, public TolvCore::ProgressBar {
    Q_OBJECT

public:
    // The host must outlive the window; taskbar and presence may be null.
    ProgressBar(ProgressWindowHost* host, std::unique_ptr<TaskbarProgress> taskbar,
                std::unique_ptr<ChatPresence> presence);
    ~ProgressBar() override;

    // The Application's progress window, or null when there is none.
    static ProgressBar* applicationProgressBar();

    // The task-bar entry and the chat presence it drives; null when it was given none.
    TaskbarProgress* taskbar() const { return m_taskbar.get(); }
    ChatPresence* presence() const { return m_presence.get(); }

    // The application id the chat client knows the program by.
    static const char* presenceApplicationId();

    // Milliseconds of a steady clock; replaced by tests that control time.
    void setClock(std::function<int64_t()> clock);

    // The text of a remaining-time estimate in milliseconds, "hh:mm:ss" (empty from 24 hours).
    static QString etaText(int milliseconds);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // Widgets, for the application shell and tests.
    QProgressBar* taskBar() const { return m_taskBar; }
    QProgressBar* globalBar() const { return m_globalBar; }
    QLabel* taskLabel() const { return m_taskLabel; }
    QLabel* globalLabel() const { return m_globalLabel; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QPushButton* pauseButton() const { return m_pauseButton; }
    QPushButton* minimizeButton() const { return m_minimizeButton; }
    QPushButton* logButton() const { return m_logButton; }
    QPushButton* systemInfoButton() const { return m_systemInfoButton; }
    QDialog* logWindow() const { return m_logWindow; }
    QDialog* systemInfoWindow() const { return m_systemInfoWindow; }
    QDialog* confirmation() const { return m_confirmation; }
    bool isAborting() const { return m_aborted.load(); }

    // TolvCore::ProgressBar, callable from any thread.
    void start(const char* windowTitle, bool showGlobalProgress, bool showCancelButton) override;
    void finish() override;
    void resetTicks(unsigned ticks, const char* loadingText) override;
    void resetGlobalTicks(unsigned globalTicks, const char* loadingText) override;
    void update(const char* loadingName) override;
    void updateGlobal(const char* loadingName) override;

signals:
    void aborted();
    void paused();
    void resumed();

public slots:
    void start(const char* windowTitle, bool showGlobalProgress);
    void start(const char* windowTitle);
    void start(QString windowTitle, bool showGlobalProgress = false, bool showCancelButton = true);
    void resetTicks(uint ticks);
    void resetTicks(uint ticks, QString loadingText);
    void resetGlobalTicks(uint globalTicks);
    void resetGlobalTicks(uint globalTicks, QString loadingText);
    void update(QString loadingName);
    void updateGlobal(QString loadingName);
    bool isProcessing() const;

    void _start(QString windowTitle, bool showGlobalProgress, bool showCancelButton);
    void _finish();
    void _resetTicks(uint ticks, QString loadingText);
    void _resetGlobalTicks(uint globalTicks, QString loadingText);
    void _update(QString loadingName);
    void _updateMany(int count, QString loadingName);
    void _flushUpdates(quint64 epoch);
    void _updateGlobal(QString loadingName);
    void pauseButtonPressed();
    void minimizeButtonPressed();
    void abort();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct PresenceState {
        bool initialized = false;
        bool enabled = false;
    };

    void reveal();
    void setIdlePresence();
    void createSideWindows();
    QDialog* createSideWindow(QWidget* content, QPushButton* button, const char* objectName,
                              const QString& title, const char* visibleKey);
    void placeSideWindows();
    void setOpacityAll(double opacity);
    QWidget* mainWindow() const;
    bool settingBool(const char* category, const char* key) const;
    QString settingString(const char* category, const char* key) const;
    void setSetting(const char* category, const char* key, const QString& value);
    void setSetting(const char* category, const char* key, bool value);
    int64_t now() const;
    // Posts a queued call in order with the job's pending updates: those go first, as one call.
    void postInOrder(const char* member, QGenericArgument a = QGenericArgument(nullptr),
                     QGenericArgument b = QGenericArgument(nullptr),
                     QGenericArgument c = QGenericArgument(nullptr));
    void applyTicks(int count, const QString& loadingName);

    ProgressWindowHost* m_host;
    std::unique_ptr<PresenceState> m_presenceState;
    std::unique_ptr<ChatPresence> m_presence;
    QProgressBar* m_taskBar = nullptr;
    QProgressBar* m_globalBar = nullptr;
    QLabel* m_taskLabel = nullptr;
    QLabel* m_globalLabel = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_minimizeButton = nullptr;
    int m_remainingTicks = 0;
    int m_remainingGlobalTicks = 0;
    bool m_showGlobalProgress = false;
    TolvCore::Mutex m_mutex;            // taken by the GUI thread only, around each slot's body
    QDialog* m_confirmation = nullptr;  // owned
    std::atomic<bool> m_aborted{false};
    bool m_paused = false;
    bool m_processing = false;
    int64_t m_lastTick = 0;
    int64_t m_durationSum = 0;    // milliseconds over the ticks since the last reset
    int64_t m_durationTicks = 0;  // ticks counted in m_durationSum

    // Updates a job has reported but the GUI thread not yet shown; any thread, under the mutex.
    TolvCore::Mutex m_pendingMutex;
    int m_pendingCount = 0;
    QString m_pendingName;
    quint64 m_pendingEpoch = 0;  // bumped whenever another call takes the pending updates along
    bool m_flushPosted = false;
    std::unique_ptr<TaskbarProgress> m_taskbar;
    QPushButton* m_logButton = nullptr;
    QPushButton* m_systemInfoButton = nullptr;
    QPointer<QDialog> m_systemInfoWindow;
    QPointer<QDialog> m_logWindow;
    QPointer<QWidget> m_returnWindow;  // active when the job started; raised again at its end
    bool m_minimizedMainWindow = false;  // by the Minimize button during the running job
    QTimer m_revealTimer;
    std::function<int64_t()> m_clock;
};
