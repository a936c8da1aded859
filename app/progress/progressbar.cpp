/*
 * Shows the progress of a long job in a modal window that is fed from the job's thread and drawn
 * on the GUI thread. The public calls post queued calls to the slots with a leading underscore;
 * steps from update() are first gathered under m_pendingMutex, and postInOrder() keeps them ahead
 * of the call that follows. The slots change the widgets under m_mutex. A job calls start,
 * resetTicks, update for its steps, and finish at the end. Once a cancel is confirmed, m_aborted
 * makes further calls return at once until finish() clears it, and signals tell the job to stop.
 */
#include "app/progress/progressbar.h"

#include "app/application/application.h"
#include "app/progress/progresswindowhost.h"
#include "platform/desktop/chatpresence.h"
#include "platform/desktop/taskbarprogress.h"
#include "tolvcore/settings/settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTime>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// The program's registration with the chat client's presence service.
const char* const kPresenceApplicationId = "408261573094728193";

const char* const kInterface = "Interface";

}  // namespace

// The host may be null: settings then read as false or empty, so presence stays off, and neither a
// confirmation nor side windows are made.
ProgressBar::ProgressBar(ProgressWindowHost* host, std::unique_ptr<TaskbarProgress> taskbar,
                         std::unique_ptr<ChatPresence> presence)
    : QDialog(nullptr, Qt::Tool),
      m_host(host),
      m_presenceState(std::make_unique<PresenceState>()),
      m_presence(std::move(presence)),
      m_taskbar(std::move(taskbar)) {
    // A steady clock does not jump when the system time is changed. Only differences between its
    // values are used, so its origin does not matter.
    m_clock = [] {
        return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count());
    };

    // Presence, only when the user allows it.
    m_presenceState->enabled = settingBool("Application", "DiscordIntegrationEnabled");
    if (m_presenceState->enabled && m_presence) {
        // Set before setIdlePresence(), which returns early while this is false.
        m_presenceState->initialized = true;
        m_presence->initialize(kPresenceApplicationId);
        setIdlePresence();
    }

    // Made without a parent: the layouts below hand the widgets to the frame and the frame to this
    // dialog, which deletes them with itself.
    m_taskBar = new QProgressBar;
    m_taskBar->setTextVisible(false);
    m_globalBar = new QProgressBar;
    m_globalBar->setTextVisible(false);
    m_taskLabel = new QLabel(tr("Task Progress"));
    m_globalLabel = new QLabel(tr("Global Progress"));
    m_cancelButton = new QPushButton(tr("Cancel"));
    m_pauseButton = new QPushButton(tr("Pause"));
    m_minimizeButton = new QPushButton(tr("Minimize"));
    m_logButton = new QPushButton(tr("Log"));
    m_logButton->setCheckable(true);
    m_logButton->setIcon(QIcon(QStringLiteral(":/Icons/Log.png")));
    m_systemInfoButton = new QPushButton(tr("System info"));
    m_systemInfoButton->setCheckable(true);
    m_systemInfoButton->setIcon(QIcon(QStringLiteral(":/Icons/SysInfo.png")));

    if (m_host)
        m_confirmation =
            m_host->createConfirmation(tr("Do you really want to abort the process?"), 5);

    // Cancel does not abort by itself: it opens the question, and abort() runs on the confirmed
    // signal.
    if (m_confirmation) {
        connect(m_cancelButton, SIGNAL(pressed()), m_confirmation, SLOT(ask()));
        connect(m_confirmation, SIGNAL(confirmed()), this, SLOT(abort()));
    }
    connect(m_pauseButton, SIGNAL(pressed()), this, SLOT(pauseButtonPressed()));
    connect(m_minimizeButton, SIGNAL(pressed()), this, SLOT(minimizeButtonPressed()));

    auto* frame = new QFrame;
    auto* bars = new QVBoxLayout(frame);
    bars->addWidget(m_taskBar, 1);
    bars->addWidget(m_taskLabel, 1, Qt::AlignCenter);
    bars->addWidget(m_globalBar, 1);
    bars->addWidget(m_globalLabel, 1, Qt::AlignCenter);
    bars->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_minimizeButton);
    buttons->addWidget(m_pauseButton);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_logButton);
    buttons->addWidget(m_systemInfoButton);
    bars->addLayout(buttons, 132);
    auto* outer = new QVBoxLayout(this);
    outer->addWidget(frame);
    setFixedWidth(500);
    setFixedHeight(220);

    // _start() shows the window fully transparent and starts this timer; reveal() makes it opaque
    // 100 ms later. A job that ends sooner stops the timer in _finish(), so short jobs do not
    // flash a window.
    m_revealTimer.setSingleShot(true);
    m_revealTimer.setInterval(100);
    connect(&m_revealTimer, &QTimer::timeout, this, &ProgressBar::reveal);
}

ProgressBar::~ProgressBar() {
    finish();  // the posted _finish goes with the object
    // Has to follow finish(), which still sends an activity.
    if (m_presenceState->enabled && m_presence) m_presence->shutdown();
    // The guarded pointers are null when _finish() has already deleted the windows, and delete
    // then does nothing.
    delete m_logWindow.data();
    delete m_systemInfoWindow.data();
    delete m_confirmation;
}

// Null while there is no Application; ScopedProgress then works with its flags alone.
ProgressBar* ProgressBar::applicationProgressBar() {
    Application* app = Application::instance();
    return app ? app->progressBar() : nullptr;
}

const char* ProgressBar::presenceApplicationId() {
    return kPresenceApplicationId;
}

// The replacement must be callable, since now() does not check it, and must count in milliseconds.
// It is swapped without a lock, so set it while no progress call is being handled.
void ProgressBar::setClock(std::function<int64_t()> clock) {
    m_clock = std::move(clock);
}

int64_t ProgressBar::now() const {
    return m_clock();
}

// For 3725000 ms the parts are 1 hour, 62 % 60 = 2 minutes and 3725 % 60 = 5 seconds, giving
// "01:02:05". From 24 hours on the QTime is invalid and the text is empty.
QString ProgressBar::etaText(int ms) {
    const QTime time(ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60);
    return time.toString(QStringLiteral("hh:mm:ss"));
}

// ---- Operations of any thread -------------------------------------------------------------

void ProgressBar::start(const char* windowTitle, bool showGlobalProgress, bool showCancelButton) {
    start(QString::fromUtf8(windowTitle), showGlobalProgress, showCancelButton);
}

void ProgressBar::start(const char* windowTitle, bool showGlobalProgress) {
    start(QString::fromUtf8(windowTitle), showGlobalProgress, true);
}

// The short forms default to no global bar and a visible Cancel button.
void ProgressBar::start(const char* windowTitle) {
    start(QString::fromUtf8(windowTitle), false, true);
}

void ProgressBar::start(QString windowTitle, bool showGlobalProgress, bool showCancelButton) {
    // A job on its way out after an abort may still open tasks; dropping them keeps the
    // "Aborting..." display in place.
    if (m_aborted.load()) return;
    postInOrder("_start", Q_ARG(QString, windowTitle), Q_ARG(bool, showGlobalProgress),
                Q_ARG(bool, showCancelButton));
}

// Unlike the other calls, this one goes through after an abort as well. The flag is cleared here
// on the caller's thread, not just in _finish(), so that a start() made right afterwards is not
// dropped.
void ProgressBar::finish() {
    setIdlePresence();
    m_aborted.store(false);
    postInOrder("_finish");
}

void ProgressBar::resetTicks(unsigned ticks, const char* loadingText) {
    resetTicks(ticks, QString::fromUtf8(loadingText ? loadingText : ""));
}

void ProgressBar::resetTicks(uint ticks) {
    resetTicks(ticks, QString());
}

void ProgressBar::resetTicks(uint ticks, QString loadingText) {
    if (m_aborted.load()) return;
    postInOrder("_resetTicks", Q_ARG(unsigned int, ticks), Q_ARG(QString, loadingText));
}

void ProgressBar::resetGlobalTicks(unsigned globalTicks, const char* loadingText) {
    resetGlobalTicks(globalTicks, QString::fromUtf8(loadingText ? loadingText : ""));
}

void ProgressBar::resetGlobalTicks(uint globalTicks) {
    resetGlobalTicks(globalTicks, QString());
}

void ProgressBar::resetGlobalTicks(uint globalTicks, QString loadingText) {
    if (m_aborted.load()) return;
    postInOrder("_resetGlobalTicks", Q_ARG(unsigned int, globalTicks), Q_ARG(QString, loadingText));
}

void ProgressBar::update(const char* loadingName) {
    update(QString::fromUtf8(loadingName ? loadingName : ""));
}

// Steps are counted rather than posted one by one, so a fast loop cannot flood the event queue. If
// 1000 calls arrive before the GUI thread gets to the flush, it handles one event with a count of
// 1000 and the name from the last call.
void ProgressBar::update(QString loadingName) {
    if (m_aborted.load()) return;
    TolvCore::MutexLocker lock(m_pendingMutex);
    ++m_pendingCount;
    m_pendingName = std::move(loadingName);
    // One flush per epoch is enough: it reads the count when it runs, not when it was posted.
    if (m_flushPosted) return;
    m_flushPosted = true;
    QMetaObject::invokeMethod(this, "_flushUpdates", Qt::QueuedConnection,
                              Q_ARG(quint64, m_pendingEpoch));
}

void ProgressBar::updateGlobal(const char* loadingName) {
    updateGlobal(QString::fromUtf8(loadingName ? loadingName : ""));
}

void ProgressBar::updateGlobal(QString loadingName) {
    if (m_aborted.load()) return;
    postInOrder("_updateGlobal", Q_ARG(QString, loadingName));
}

// Posts a call behind the steps counted so far. After three update() calls in epoch 0,
// resetTicks() leaves the queue as _flushUpdates(0), _updateMany(3), _resetTicks. The flush sees
// epoch 1 and returns, so the three steps count towards the old task and not the new one.
void ProgressBar::postInOrder(const char* member, QGenericArgument a, QGenericArgument b,
                              QGenericArgument c) {
    TolvCore::MutexLocker lock(m_pendingMutex);
    if (m_pendingCount > 0) {
        // A flush already queued belongs to the old epoch and finds nothing to do.
        QMetaObject::invokeMethod(this, "_updateMany", Qt::QueuedConnection,
                                  Q_ARG(int, m_pendingCount), Q_ARG(QString, m_pendingName));
        m_pendingCount = 0;
        m_pendingName.clear();
    }
    // Clearing m_flushPosted along with the new epoch lets the next update() post its own flush,
    // which lands behind the call posted here.
    ++m_pendingEpoch;
    m_flushPosted = false;
    // Posted with the lock still held, so no step from another thread can slip in between. The
    // arguments merely point at the caller's values, but a queued call copies them before
    // invokeMethod returns.
    QMetaObject::invokeMethod(this, member, Qt::QueuedConnection, a, b, c);
}

// Changes when _start(), abort() or _finish() runs on the GUI thread, not when start() or finish()
// posts its call, so it can lag behind the job.
bool ProgressBar::isProcessing() const {
    return m_processing;
}

// ---- GUI thread -------------------------------------------------------------------------

void ProgressBar::_start(QString windowTitle, bool showGlobalProgress, bool showCancelButton) {
    TolvCore::MutexLocker lock(m_mutex);
    // The main window takes no drops until _finish() turns them on again.
    if (QWidget* main = mainWindow()) main->setAcceptDrops(false);
    // The window the user works in gets the focus back when the job ends (a registration
    // window, not the main window behind it).
    // Jobs often follow each other (a load per scan, then the run): the window system may
    // still have the keyboard on this window from the last one, which then keeps the window
    // it was going back to.
    if (!m_processing) {
        QWidget* active = QApplication::activeWindow();
        if (active && active != this && active != m_confirmation && active != m_logWindow &&
            active != m_systemInfoWindow)
            m_returnWindow = active;
    }
    m_paused = false;
    m_processing = true;
    m_aborted.store(false);
    m_pauseButton->setText(tr("Pause"));
    m_cancelButton->setEnabled(true);
    m_pauseButton->setEnabled(true);

    m_showGlobalProgress = showGlobalProgress;
    setWindowTitle(QCoreApplication::applicationName() + tr(" Task: ") + windowTitle);
    m_cancelButton->setVisible(showCancelButton);
    m_pauseButton->setVisible(showCancelButton);
    m_minimizeButton->setVisible(true);
    m_globalBar->setVisible(showGlobalProgress);
    m_globalLabel->setVisible(showGlobalProgress);

    // The tick count is not known yet; Qt draws the range 0 to 0 as a busy indicator until
    // _resetTicks() sets a real one.
    m_taskBar->setRange(0, 0);
    m_taskLabel->setText(windowTitle);
    if (showGlobalProgress) m_globalLabel->setText(windowTitle);

    createSideWindows();

    if (m_taskbar) {
        m_taskbar->setVisible(true);
        m_taskbar->setPaused(false);
        m_taskbar->setRange(0, 0);
    }

    m_durationSum = 0;
    m_durationTicks = 0;
    m_lastTick = now();

    // Has to come before show(), because Qt does not apply a new modality to a window that is
    // already visible.
    setModal(true);
    adjustSize();
    show();
    setOpacityAll(0.0);
    m_revealTimer.start();

    // The log window's stored geometry decides for both side windows: without it, both are placed
    // next to this one.
    if (settingString(kInterface, "ProgressBarLogDialogGeometry").isEmpty()) placeSideWindows();

    setFixedHeight(showGlobalProgress ? 220 : 150);
    raise();
}

// Checking a button emits toggled, which shows its side window. This works only from the unchecked
// state, which is why _finish() leaves both buttons unchecked. While the main window is minimized,
// the windows stay transparent.
void ProgressBar::reveal() {
    QWidget* main = mainWindow();
    if (!main || !main->isMinimized()) setOpacityAll(1.0);
    m_logButton->setChecked(settingBool(kInterface, "ProgressBarLogVisible"));
    m_systemInfoButton->setChecked(settingBool(kInterface, "ProgressBarSysInfoVisible"));
    show();
}

void ProgressBar::_resetTicks(uint ticks, QString loadingText) {
    TolvCore::MutexLocker lock(m_mutex);
    m_remainingTicks = int(ticks);
    m_taskLabel->setText(loadingText);
    // Zero ticks give the busy indicator again; abort() uses that.
    m_taskBar->setRange(0, int(ticks));
    m_taskBar->setValue(0);
    // The desktop's task bar has room for one progress value: the global one if it is shown,
    // otherwise the task's.
    if (!m_showGlobalProgress && m_taskbar) {
        m_taskbar->setRange(0, int(ticks));
        m_taskbar->setValue(0);
    }
    m_durationSum = 0;
    m_durationTicks = 0;
    m_lastTick = now();
}

void ProgressBar::_update(QString loadingName) {
    applyTicks(1, loadingName);
}

void ProgressBar::_updateMany(int count, QString loadingName) {
    applyTicks(count, loadingName);
}

void ProgressBar::_flushUpdates(quint64 epoch) {
    int count = 0;
    QString name;
    {
        TolvCore::MutexLocker lock(m_pendingMutex);
        if (epoch != m_pendingEpoch) return;  // taken along by a later call
        count = m_pendingCount;
        name = std::move(m_pendingName);
        m_pendingCount = 0;
        m_pendingName = QString();
        m_flushPosted = false;
    }
    // m_pendingMutex is released before applyTicks() takes m_mutex. abort() takes them nested,
    // m_mutex first and then m_pendingMutex through resetTicks(), so holding both here in the
    // opposite order could deadlock.
    if (count > 0) applyTicks(count, name);
}

// The count must be at least 1, because the mean below divides by the ticks counted since the last
// reset. The callers ensure it: _update() passes 1, and the other two pass on only a count above
// 0.
void ProgressBar::applyTicks(int count, const QString& loadingName) {
    TolvCore::MutexLocker lock(m_mutex);
    // A bar ignores a value past its end: steps beyond it leave the bar full.
    const int value =
        m_taskBar->value() < m_taskBar->minimum() ? m_taskBar->minimum() : m_taskBar->value();
    // A bar that has no value yet reads below its minimum, hence the correction above: from -1,
    // three steps would otherwise end at 2. The sum is made in 64 bits so that a large count
    // cannot overflow before it is capped.
    m_taskBar->setValue(int(std::min<int64_t>(int64_t(value) + count, m_taskBar->maximum())));
    if (!m_showGlobalProgress && m_taskbar) m_taskbar->setValue(m_taskBar->value());
    m_remainingTicks -= count;

    // The mean tick duration since the last reset: the time passed over the ticks counted.
    const int64_t t = now();
    m_durationSum += t - m_lastTick;
    m_durationTicks += count;
    m_lastTick = t;
    // With 10 ticks announced and 2 of them done after 1000 ms, the mean is 1000 / 2 = 500 ms. The
    // 8 remaining ticks then give 4000 ms, shown as "ETA: 00:00:04".
    const int64_t average = m_durationSum / m_durationTicks;
    // Past a day the text is empty anyway; keep the product inside an int.
    const int estimate = int(std::min<int64_t>(int64_t(m_remainingTicks) * average, 86400000));
    // Also covers a negative estimate: more steps than announced take m_remainingTicks below 0,
    // and the label then shows the name alone.
    if (estimate <= 1000)
        m_taskLabel->setText(loadingName);
    else
        m_taskLabel->setText(loadingName + QStringLiteral(" ETA: ") + etaText(estimate));
}

void ProgressBar::_resetGlobalTicks(uint globalTicks, QString loadingText) {
    TolvCore::MutexLocker lock(m_mutex);
    // Counted even when the global bar is hidden; the widgets are touched only when it is shown.
    m_remainingGlobalTicks = int(globalTicks);
    if (m_showGlobalProgress) {
        m_globalBar->setRange(0, int(globalTicks));
        m_globalBar->setValue(0);
        m_globalLabel->setText(loadingText);
        if (m_taskbar) {
            m_taskbar->setRange(0, int(globalTicks));
            m_taskbar->setValue(0);
        }
    }
}

void ProgressBar::_updateGlobal(QString loadingName) {
    TolvCore::MutexLocker lock(m_mutex);
    // Drops a step that was queued before the abort but is handled after it.
    if (m_aborted.load()) return;
    --m_remainingGlobalTicks;
    if (m_showGlobalProgress) {
        m_globalLabel->setText(loadingName);
        m_globalBar->setValue(m_globalBar->value() + 1);
        if (m_taskbar) m_taskbar->setValue(m_globalBar->value());
    }
}

void ProgressBar::_finish() {
    TolvCore::MutexLocker lock(m_mutex);
    m_revealTimer.stop();
    // A Yes handled after the job had finished belongs to no job: the next one starts.
    m_aborted.store(false);
    if (QWidget* main = mainWindow()) main->setAcceptDrops(true);
    // Has to be false before close() below, since closeEvent() refuses to close the window while a
    // job runs.
    m_processing = false;
    if (m_taskbar) m_taskbar->setVisible(false);

    if (m_systemInfoWindow) {
        // accept() leads to the button being unchecked. If its signals were on, toggled would
        // store the window as hidden and the user's choice would be lost for the next job.
        const bool blocked = m_systemInfoButton->blockSignals(true);
        m_systemInfoWindow->accept();
        m_systemInfoButton->blockSignals(blocked);
    }
    if (m_logWindow) {
        const bool blocked = m_logButton->blockSignals(true);
        m_logWindow->accept();
        m_logButton->blockSignals(blocked);
    }
    close();
    if (m_confirmation) m_confirmation->close();

    // Deleting the windows also removes the button connections that have them as receiver, so
    // createSideWindows() can connect new windows without doubling anything.
    delete m_logWindow.data();
    delete m_systemInfoWindow.data();
    // The buttons follow the stored choice again at the next job's reveal.
    for (QPushButton* button : {m_logButton, m_systemInfoButton}) {
        const bool blocked = button->blockSignals(true);
        button->setChecked(false);
        button->blockSignals(blocked);
    }

    // The main window minimized from this window comes back with the job's end: on a
    // desktop without a task bar there would be no way back to it.
    if (QWidget* main = mainWindow(); main && m_minimizedMainWindow && main->isMinimized())
        main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
    // Set only by minimizeButtonPressed(), so a main window that was minimized in another way
    // stays minimized.
    m_minimizedMainWindow = false;

    // The return window is kept for a job that follows at once (see _start).
    QWidget* back =
        m_returnWindow && m_returnWindow->isVisible() ? m_returnWindow.data() : mainWindow();
    // A modal window that came up while the job ran (a question over a dialog) blocks the
    // window the job was started from: it keeps the front and the keyboard.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this && modal->isVisible()) back = modal;
    if (back) {
        back->raise();
        back->activateWindow();
    }
}

// Runs on the GUI thread once the question is confirmed. It reduces the window to a busy bar with
// "Aborting..." and leaves it open: the job ends only when it notices the signal and calls
// finish().
void ProgressBar::abort() {
    TolvCore::MutexLocker lock(m_mutex);
    if (QWidget* main = mainWindow()) main->setAcceptDrops(false);
    m_processing = true;
    // resetTicks() below returns at once while this flag is set, so it is cleared here and set
    // after that call has been posted.
    m_aborted.store(false);
    m_cancelButton->setEnabled(true);
    m_pauseButton->setEnabled(true);
    m_showGlobalProgress = false;

    setWindowTitle(QCoreApplication::applicationName());
    m_cancelButton->setVisible(false);
    m_pauseButton->setVisible(false);
    m_minimizeButton->setVisible(true);
    m_globalBar->setVisible(false);
    m_globalLabel->setVisible(false);

    m_taskLabel->setText(tr("Aborting..."));
    // Merely queued, so the busy range appears after this method returns; the label above changes
    // straight away.
    resetTicks(0, tr("Aborting..."));

    m_aborted.store(true);
    setFixedHeight(150);

    // A job that waits in a pause has to be released first, or it could not react to the abort.
    // Slots connected directly run here with m_mutex held.
    emit resumed();
    emit aborted();
}

// m_paused still holds the state before the press and flips at the end; the button text names what
// the next press does. The window does not hold the job back: the job has to heed the signals
// itself.
void ProgressBar::pauseButtonPressed() {
    if (m_paused) {
        if (m_taskbar) m_taskbar->setPaused(false);
        m_pauseButton->setText(tr("Pause"));
        emit resumed();
    } else {
        if (m_taskbar) m_taskbar->setPaused(true);
        m_pauseButton->setText(tr("Resume"));
        emit paused();
    }
    m_paused = !m_paused;
}

void ProgressBar::minimizeButtonPressed() {
    QWidget* main = mainWindow();
    // With the main window already minimized, a second press makes the progress windows
    // transparent instead. They are not hidden, so hideEvent() does not run.
    if (main && main->isMinimized()) {
        setOpacityAll(0.0);
        return;
    }
    if (main) {
        main->showMinimized();
        // Remembered so that _finish() brings the main window back.
        m_minimizedMainWindow = true;
    }
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

// ---- Side windows -------------------------------------------------------------------------

void ProgressBar::createSideWindows() {
    if (!m_host) return;
    // _start() can run again without a _finish() in between; windows that still exist are then
    // kept.
    if (!m_logWindow) {
        if (QWidget* view = m_host->createLogView())
            m_logWindow = createSideWindow(view, m_logButton, "ProgressBarLogDialog", tr("Log"),
                                           "ProgressBarLogVisible");
    }
    if (!m_systemInfoWindow) {
        if (QWidget* view = m_host->createSystemInfoView())
            m_systemInfoWindow =
                createSideWindow(view, m_systemInfoButton, "ProgressBarSystemInfoDialog",
                                 tr("System info"), "ProgressBarSysInfoVisible");
    }
}

QDialog* ProgressBar::createSideWindow(QWidget* content, QPushButton* button,
                                       const char* objectName, const QString& title,
                                       const char* visibleKey) {
    QDialog* window = m_host->createToolDialog(content);
    // Without a dialog nobody takes over the content, so it is deleted here.
    if (!window) {
        delete content;
        return nullptr;
    }
    window->installEventFilter(this);
    window->setObjectName(QString::fromLatin1(objectName));
    window->setWindowTitle(title);
    window->setWindowFlags(Qt::Tool);
    window->setWindowModality(Qt::WindowModal);
    // Copied into the lambda, which lives on after this call.
    const QByteArray key(visibleKey);
    connect(button, &QAbstractButton::toggled, window,
            [this, key](bool checked) { setSetting(kInterface, key.constData(), checked); });
    connect(button, &QAbstractButton::toggled, window, &QWidget::setVisible);
    // accept() is the way _finish() closes the window: the button is unchecked silently and the
    // stored choice stays. The previous blocking state is put back, because _finish() has already
    // blocked the button around this.
    connect(window, &QDialog::accepted, button, [button] {
        const bool blocked = button->blockSignals(true);
        button->setChecked(false);
        button->blockSignals(blocked);
    });
    // A rejected window was closed by the user: the button's toggled signal is let through, so the
    // window is stored as hidden for later jobs.
    connect(window, &QDialog::rejected, button, [button] { button->setChecked(false); });
    return window;
}

// Puts the log to the left and the system info to the right, centred on this window's height. On a
// screen 1920 wide, w is 480 and the gap is (1920 - 1440) / 4 = 120; with a height of 220, y lies
// (350 - 220) / 2 = 65 above this window's top.
void ProgressBar::placeSideWindows() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const int W = screen->geometry().width();
    const int w = int(W * 0.25);
    const int h = 350;
    const int g = (W - 3 * w) / 4;
    const int y = this->y() - (h - height()) / 2;
    if (m_logWindow) m_logWindow->setGeometry(x() - g - w, y, w, h);
    if (m_systemInfoWindow) m_systemInfoWindow->setGeometry(x() + width() - 1 + g, y, w, h);
}

void ProgressBar::setOpacityAll(double opacity) {
    setWindowOpacity(opacity);
    if (m_logWindow) m_logWindow->setWindowOpacity(opacity);
    if (m_systemInfoWindow) m_systemInfoWindow->setWindowOpacity(opacity);
}

// ---- Window events ------------------------------------------------------------------------

void ProgressBar::keyPressEvent(QKeyEvent* event) {
    // QDialog would close on Escape, so the key is swallowed here. Other keys do not reach QDialog
    // either, so Enter does not press a default button.
    if (event->key() == Qt::Key_Escape)
        event->accept();
    else
        event->ignore();
}

void ProgressBar::closeEvent(QCloseEvent* event) {
    // During a job, closing the window counts as a wish to cancel: the window stays and the
    // question is asked, provided the task shows a Cancel button.
    if (m_processing) {
        event->ignore();
        if (m_cancelButton->isVisible() && m_confirmation)
            QMetaObject::invokeMethod(m_confirmation, "ask");
        return;
    }
    event->accept();
}

void ProgressBar::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize desktop = screen ? screen->geometry().size() : QSize();
    const QStringList size =
        settingString(kInterface, "ProgressBarDesktopSize").split(' ', Qt::SkipEmptyParts);
    const QStringList topLeft =
        settingString(kInterface, "ProgressBarTopLeft").split(' ', Qt::SkipEmptyParts);
    // A stored position is used only on a desktop of the size it was stored for; one saved at 1920
    // x 1080 could lie outside a smaller screen. Missing settings give empty lists and fail the
    // test as well.
    if (size.size() == 2 && size[0].toInt() == desktop.width() &&
        size[1].toInt() == desktop.height() && topLeft.size() == 2) {
        move(topLeft[0].toInt(), topLeft[1].toInt());
        return;
    }
    if (QWidget* main = mainWindow()) {
        // With the main window's centre at x = 960 and a width of 500, the left edge lands at 960
        // - 250 = 710.
        const QPoint centre = main->geometry().center();
        move(centre.x() - int(std::lround(width() / 2.0)),
             centre.y() - int(std::lround(height() / 2.0)));
    }
}

void ProgressBar::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize desktop = screen ? screen->geometry().size() : QSize();
    // Position and desktop size are stored together, since showEvent() trusts the one only if the
    // other matches.
    setSetting(kInterface, "ProgressBarTopLeft", QStringLiteral("%1 %2").arg(x()).arg(y()));
    setSetting(kInterface, "ProgressBarDesktopSize",
               QStringLiteral("%1 %2").arg(desktop.width()).arg(desktop.height()));
}

void ProgressBar::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    // The side windows come to the front with this one when its activation changes; either pointer
    // may be null between jobs.
    for (QDialog* side : {m_logWindow.data(), m_systemInfoWindow.data()}) {
        if (side && side->isVisible()) {
            side->showNormal();
            side->raise();
        }
    }
}

bool ProgressBar::eventFilter(QObject* watched, QEvent* event) {
    // The counterpart for the side windows: activating one raises the other and then this window.
    // The event is only observed, and the base class's result is returned.
    if (event->type() == QEvent::ActivationChange &&
        (watched == m_logWindow || watched == m_systemInfoWindow)) {
        QDialog* other = watched == m_logWindow ? m_systemInfoWindow.data() : m_logWindow.data();
        if (other && other->isVisible()) {
            other->showNormal();
            other->raise();
        }
        raise();
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Presence and settings -----------------------------------------------------------------

void ProgressBar::setIdlePresence() {
    // finish() calls this too, so it can run on a job's thread. It does nothing unless the
    // constructor has initialized the presence.
    if (!m_presenceState->initialized || !m_presenceState->enabled || !m_presence) return;
    PresenceActivity activity;
    activity.state = QCoreApplication::applicationName().toStdString();
    activity.details = "3D modeling in workspace";
    activity.largeImageKey = "generic";
    activity.smallImageKey = "genericwhite";
    m_presence->updatePresence(activity);
}

QWidget* ProgressBar::mainWindow() const {
    return m_host ? m_host->mainWindow() : nullptr;
}

// Without a host or settings the answer is false, so optional features stay off.
bool ProgressBar::settingBool(const char* category, const char* key) const {
    TolvCore::Settings* settings = m_host ? m_host->settings() : nullptr;
    return settings && settings->getBool(category, key);
}

// An empty text stands for missing settings as well as for an empty entry; the callers then fall
// back to default placement.
QString ProgressBar::settingString(const char* category, const char* key) const {
    TolvCore::Settings* settings = m_host ? m_host->settings() : nullptr;
    return settings ? QString::fromStdString(settings->getString(category, key)) : QString();
}

void ProgressBar::setSetting(const char* category, const char* key, const QString& value) {
    if (TolvCore::Settings* settings = m_host ? m_host->settings() : nullptr)
        settings->set(category, key, value.toStdString());
}

// Pass texts as QString: a plain string literal would pick this overload, because C++ prefers the
// built-in conversion from pointer to bool over building a QString.
void ProgressBar::setSetting(const char* category, const char* key, bool value) {
    if (TolvCore::Settings* settings = m_host ? m_host->settings() : nullptr)
        settings->set(category, key, value);
}
