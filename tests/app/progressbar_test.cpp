#include "app/jobs/runinworkerthread.h"
#include "app/progress/progressbar.h"
#include "tests/app/progresstesthost.h"
#include "tests/app/testapplication.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <thread>

namespace {

void processFor(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Runs the event loop until the condition holds (true) or ten seconds passed (false): a
// loaded machine may deliver a 100 ms timer much later than 100 ms.
template <typename Condition>
bool processUntil(Condition condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 10000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void drain() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

class ProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override { testApplication(); }

    std::unique_ptr<ProgressBar> make(QStringList* taskbarCalls = nullptr,
                                      std::shared_ptr<RecordingPresence::Log> presence = nullptr) {
        auto bar = std::make_unique<ProgressBar>(
            &host, taskbarCalls ? std::make_unique<RecordingTaskbar>(taskbarCalls) : nullptr,
            presence ? std::make_unique<RecordingPresence>(presence) : nullptr);
        bar->setClock([this] { return clock; });
        return bar;
    }

    // The host makes widgets: the application must exist before it (members are made before
    // SetUp runs).
    bool applicationMade = (testApplication(), true);
    ProgressTestHost host;
    int64_t clock = 0;
};

TEST_F(ProgressBarTest, EstimateFollowsTheMeanTickDuration) {
    auto bar = make();
    bar->start(QStringLiteral("Job"));
    bar->resetTicks(10, QStringLiteral("Reset"));
    drain();
    for (int i = 0; i < 4; ++i) {
        clock += 1000;
        bar->update(QStringLiteral("Step"));
        drain();
    }
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("Step ETA: 00:00:06"));
    EXPECT_EQ(bar->taskBar()->value(), 4);

    // Four more fast ticks: estimate 2 x (4000 / 8) = 1000 ms, not above 1000: no ETA.
    for (int i = 0; i < 4; ++i) {
        bar->update(QStringLiteral("Fast"));
        drain();
    }
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("Fast"));

    // More updates than ticks: a negative estimate shows only the text.
    for (int i = 0; i < 4; ++i) {
        clock += 5000;
        bar->update(QStringLiteral("Over"));
        drain();
    }
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("Over"));
    bar->finish();
    drain();
}

TEST_F(ProgressBarTest, EtaTextOfADayOrMoreIsEmpty) {
    EXPECT_EQ(ProgressBar::etaText(6000), QStringLiteral("00:00:06"));
    EXPECT_EQ(ProgressBar::etaText(3600000 + 61000), QStringLiteral("01:01:01"));
    EXPECT_EQ(ProgressBar::etaText(24 * 3600000), QString());
}

TEST_F(ProgressBarTest, AbortDropsReportsUntilFinishAndTheNextStartWorks) {
    auto bar = make();
    QSignalSpy aborted(bar.get(), SIGNAL(aborted()));
    QSignalSpy resumed(bar.get(), SIGNAL(resumed()));
    bar->start(QStringLiteral("Job"), true, true);
    bar->resetTicks(5, QStringLiteral("Ticks"));
    drain();
    bar->abort();
    drain();
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_EQ(resumed.count(), 1);  // a paused job wakes to see the abort
    EXPECT_TRUE(bar->isAborting());
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("Aborting..."));
    EXPECT_FALSE(bar->cancelButton()->isVisibleTo(bar.get()));
    EXPECT_EQ(bar->height(), 150);

    bar->update(QStringLiteral("dropped"));
    bar->start(QStringLiteral("dropped start"));
    drain();
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("Aborting..."));
    EXPECT_EQ(bar->taskBar()->value(), bar->taskBar()->minimum());

    bar->finish();
    drain();
    EXPECT_FALSE(bar->isAborting());
    EXPECT_FALSE(bar->isProcessing());
    bar->start(QStringLiteral("Next"));
    drain();
    EXPECT_TRUE(bar->isProcessing());
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("Next"));
    bar->finish();
    drain();
}

// The user's Yes can be handled after the job has finished but before its end reached the
// window: it belongs to no job, and the next job's window comes up as usual.
TEST_F(ProgressBarTest, AnAbortAnsweredAfterTheJobFinishedDoesNotSwallowTheNextJob) {
    auto bar = make();
    bar->start(QStringLiteral("Job"), false, true);
    drain();
    bar->finish();  // on the job's thread; its end is still queued
    bar->abort();
    drain();
    EXPECT_FALSE(bar->isAborting());
    EXPECT_FALSE(bar->isProcessing());
    bar->start(QStringLiteral("Next"));
    bar->resetTicks(3, QStringLiteral("Next step"));
    drain();
    EXPECT_TRUE(bar->isProcessing());
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("Next step"));
    bar->finish();
    drain();
}

TEST_F(ProgressBarTest, JobsUnder100MsNeverBecomeVisibleAndLongerOnesDo) {
    auto bar = make();
    QElapsedTimer shortJob;
    shortJob.start();
    bar->start(QStringLiteral("Short"));
    drain();
    EXPECT_EQ(bar->windowOpacity(), 0.0);
    processFor(30);
    bar->finish();
    drain();
    // Only a job that really ended within 100 ms can be held to "never shown".
    const bool endedInTime = shortJob.elapsed() < 100;
    processFor(150);
    if (endedInTime) {
        EXPECT_EQ(bar->windowOpacity(), 0.0);
    }
    EXPECT_FALSE(bar->isVisible());

    bar->start(QStringLiteral("Long"));
    EXPECT_TRUE(processUntil([&] { return bar->windowOpacity() == 1.0; }));
    EXPECT_TRUE(bar->isVisible());
    bar->finish();
    drain();
    EXPECT_FALSE(bar->isVisible());
}

// A conversion or an alignment run from a registration window: when it ends, that window is
// in front with the keyboard again, not the main window behind it.
TEST_F(ProgressBarTest, TheWindowAJobWasStartedFromIsActiveAgainWhenItEnds) {
    auto bar = make();
    host.window.show();
    QWidget registration;
    registration.show();
    registration.activateWindow();
    ASSERT_TRUE(processUntil([&] { return registration.isActiveWindow(); }));
    bar->start(QStringLiteral("Converting 1 Scan(s)..."));
    drain();
    bar->finish();
    drain();
    EXPECT_TRUE(processUntil([&] { return registration.isActiveWindow(); }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                         : "no active window");
    host.window.hide();
}

// Jobs that follow each other (a load per scan, then the run) while the window system still
// has the keyboard on the progress window: the last one's end goes back to the window the
// first was started from, not to the main window.
TEST_F(ProgressBarTest, BackToBackJobsReturnToTheWindowTheFirstWasStartedFrom) {
    auto bar = make();
    host.window.show();
    QWidget registration;
    registration.show();
    registration.activateWindow();
    ASSERT_TRUE(processUntil([&] { return registration.isActiveWindow(); }));
    bar->start(QStringLiteral("Loading 1..."));
    ASSERT_TRUE(processUntil([&] { return bar->isVisible(); }));
    bar->activateWindow();
    ASSERT_TRUE(processUntil([&] { return bar->isActiveWindow(); }));
    bar->finish();
    bar->start(QStringLiteral("Performing Multi-ICP..."));
    drain();
    bar->finish();
    drain();
    EXPECT_TRUE(processUntil([&] { return registration.isActiveWindow(); }))
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                         : "no active window");
    registration.hide();
    host.window.hide();
}

// Minimize puts the main window away while the job runs; the job's end brings it back, as
// a desktop without a task bar offers no other way to it.
TEST_F(ProgressBarTest, TheMainWindowMinimizedFromTheJobComesBackAtItsEnd) {
    auto bar = make();
    host.window.show();
    ASSERT_TRUE(processUntil([&] { return host.window.isVisible(); }));
    bar->start(QStringLiteral("Job"));
    drain();
    bar->minimizeButton()->click();
    ASSERT_TRUE(processUntil([&] { return host.window.isMinimized(); }));
    bar->finish();
    drain();
    EXPECT_TRUE(processUntil([&] { return !host.window.isMinimized(); }));
    EXPECT_TRUE(host.window.isVisible());
    host.window.hide();
}

// A job that runs while a question comes up over a dialog (the views reloading as the main
// window loses the focus): when it ends, the question keeps the keyboard, not the dialog it
// blocks.
TEST_F(ProgressBarTest, AQuestionThatCameUpDuringTheJobKeepsTheKeyboard) {
    auto bar = make();
    host.window.show();
    QDialog dialog(&host.window);
    dialog.setModal(true);
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(processUntil([&] { return dialog.isActiveWindow(); }));
    bar->start(QStringLiteral("Updating rendering..."));
    QDialog question(&dialog);
    question.setModal(true);
    question.show();
    question.activateWindow();
    bar->finish();
    drain();
    processFor(100);
    EXPECT_TRUE(question.isActiveWindow())
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                         : "no active window");
    question.hide();
    dialog.hide();
    host.window.hide();
}

TEST_F(ProgressBarTest, TaskbarFollowsTheGlobalBarWhenShownElseTheTaskBar) {
    QStringList calls;
    auto bar = make(&calls);
    bar->start(QStringLiteral("Task only"), false, true);
    bar->resetTicks(4, QStringLiteral("t"));
    bar->update(QStringLiteral("u"));
    drain();
    EXPECT_EQ(calls, (QStringList{"visible 1", "paused 0", "range 0 0", "range 0 4", "value 0",
                                  "value 1"}));
    bar->finish();
    drain();
    EXPECT_EQ(calls.last(), QStringLiteral("visible 0"));

    calls.clear();
    bar->start(QStringLiteral("Global"), true, true);
    bar->resetGlobalTicks(3, QStringLiteral("g"));
    bar->resetTicks(7, QStringLiteral("t"));
    bar->update(QStringLiteral("u"));
    bar->updateGlobal(QStringLiteral("ug"));
    drain();
    EXPECT_EQ(calls, (QStringList{"visible 1", "paused 0", "range 0 0", "range 0 3", "value 0",
                                  "value 1"}));
    EXPECT_EQ(bar->globalLabel()->text(), QStringLiteral("ug"));
    bar->pauseButtonPressed();
    EXPECT_EQ(calls.last(), QStringLiteral("paused 1"));
    EXPECT_EQ(bar->pauseButton()->text(), QStringLiteral("Resume"));
    bar->finish();
    drain();
}

TEST_F(ProgressBarTest, PositionIsRestoredOnlyForTheSameDesktopSize) {
    auto bar = make();
    host.window.setGeometry(100, 100, 800, 600);
    const QSize desktop = QGuiApplication::primaryScreen()->geometry().size();
    host.settingsStore.set("Interface", "ProgressBarTopLeft", std::string("37 41"));
    host.settingsStore.set(
        "Interface", "ProgressBarDesktopSize",
        QStringLiteral("%1 %2").arg(desktop.width()).arg(desktop.height()).toStdString());
    bar->start(QStringLiteral("Job"));
    drain();
    EXPECT_EQ(bar->pos(), QPoint(37, 41));
    bar->finish();
    drain();

    host.settingsStore.set("Interface", "ProgressBarTopLeft", std::string("37 41"));
    host.settingsStore.set("Interface", "ProgressBarDesktopSize", std::string("1 1"));
    bar->start(QStringLiteral("Job"));
    drain();
    const QPoint centre = host.window.geometry().center();
    EXPECT_NEAR(bar->x() + bar->width() / 2.0, centre.x(), 1.0);
    bar->finish();
    drain();
    // Hiding stored the position and the desktop size.
    EXPECT_EQ(host.settingsStore.getString("Interface", "ProgressBarDesktopSize"),
              QStringLiteral("%1 %2").arg(desktop.width()).arg(desktop.height()).toStdString());
}

TEST_F(ProgressBarTest, LogWindowClosedByTheUserStoresFalseAndFinishKeepsTheStoredChoice) {
    auto bar = make();
    host.settingsStore.set("Interface", "ProgressBarLogVisible", true);
    bar->start(QStringLiteral("Job"));
    processUntil([&] { return bar->logWindow() && bar->logWindow()->isVisible(); });
    ASSERT_TRUE(bar->logWindow());
    EXPECT_TRUE(bar->logButton()->isChecked());
    EXPECT_TRUE(bar->logWindow()->isVisible());

    // Finishing closes it without touching the stored choice; the next job reopens it.
    bar->finish();
    drain();
    EXPECT_FALSE(bar->logWindow());
    EXPECT_TRUE(host.settingsStore.getBool("Interface", "ProgressBarLogVisible"));
    bar->start(QStringLiteral("Again"));
    processUntil([&] { return bar->logWindow() && bar->logWindow()->isVisible(); });
    ASSERT_TRUE(bar->logWindow());
    EXPECT_TRUE(bar->logWindow()->isVisible());

    // Closed by its title bar (rejected): the button goes off and false is stored.
    bar->logWindow()->reject();
    drain();
    EXPECT_FALSE(bar->logButton()->isChecked());
    EXPECT_FALSE(host.settingsStore.getBool("Interface", "ProgressBarLogVisible"));
    bar->finish();
    drain();
}

TEST_F(ProgressBarTest, CloseIsRefusedWhileProcessingAndAsksToAbort) {
    auto bar = make();
    bar->start(QStringLiteral("Job"), false, true);
    processFor(120);
    bar->close();
    drain();
    EXPECT_TRUE(bar->isVisible());
    ASSERT_TRUE(host.confirmationDialog);
    EXPECT_EQ(host.confirmationDialog->asked, 1);
    // Yes on the confirmation aborts the job.
    QSignalSpy aborted(bar.get(), SIGNAL(aborted()));
    emit host.confirmationDialog->confirmed();
    EXPECT_EQ(aborted.count(), 1);
    bar->finish();
    drain();
    EXPECT_FALSE(bar->isVisible());
}

TEST_F(ProgressBarTest, PresenceIsTouchedOnlyWhenTheUserAllowsIt) {
    auto off = std::make_shared<RecordingPresence::Log>();
    {
        auto bar = make(nullptr, off);
        bar->start(QStringLiteral("Job"));
        bar->finish();
        drain();
    }
    EXPECT_TRUE(off->calls.empty());

    host.settingsStore.set("Application", "DiscordIntegrationEnabled", true);
    auto on = std::make_shared<RecordingPresence::Log>();
    {
        auto bar = make(nullptr, on);
        // The finish of a job's thread sets the idle presence from that thread.
        std::thread([&] { bar->finish(); }).join();
        drain();
    }
    const std::string idle = "update " + QCoreApplication::applicationName().toStdString() +
                             "|3D modeling in workspace|generic|genericwhite";
    ASSERT_GE(on->calls.size(), 4u);
    EXPECT_EQ(on->calls[0], std::string("initialize ") + ProgressBar::presenceApplicationId());
    EXPECT_EQ(on->calls[1], idle);
    EXPECT_EQ(on->calls[2], idle);
    EXPECT_EQ(on->calls.back(), "shutdown");
    EXPECT_EQ(std::string(ProgressBar::presenceApplicationId()).size(), 18u);
}

TEST_F(ProgressBarTest, ManyThreadsReportingKeepEachThreadsOrder) {
    auto bar = make();
    bar->start(QStringLiteral("Job"));
    bar->resetTicks(8000, QStringLiteral("t"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) bar->update("step");
        });
    for (auto& t : threads) t.join();
    drain();
    EXPECT_EQ(bar->taskBar()->value(), 8000);
    bar->finish();
    drain();
}

// Counts the queued calls that reach an object.
class QueuedCallCounter : public QObject {
public:
    int calls = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) ++calls;
        return false;
    }
};

TEST_F(ProgressBarTest, BurstsOfUpdatesTravelAsOneCallAndStayInOrderWithResets) {
    auto bar = make();
    QueuedCallCounter counter;
    bar->installEventFilter(&counter);
    bar->start(QStringLiteral("Job"));
    bar->resetTicks(300000, QStringLiteral("first"));
    drain();
    counter.calls = 0;

    clock += 1000;
    for (int i = 0; i < 200000; ++i) bar->update("a");
    drain();
    EXPECT_LE(counter.calls, 2);
    EXPECT_EQ(bar->taskBar()->value(), 200000);
    // 1000 ms over 200000 ticks: the mean is 0 ms, so no estimate.
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("a"));

    // Updates on both sides of a reset, nothing drained in between: the ones before belong
    // to the old count, the ones after to the new.
    for (int i = 0; i < 5; ++i) bar->update("before");
    bar->resetTicks(20, QStringLiteral("second"));
    for (int i = 0; i < 3; ++i) bar->update("after");
    drain();
    EXPECT_EQ(bar->taskBar()->maximum(), 20);
    EXPECT_EQ(bar->taskBar()->value(), 3);
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("after"));

    // The window times the steps it shows: 6000 ms over 3 more, 6 in all, 14 left: 14 s.
    clock += 6000;
    for (int i = 0; i < 3; ++i) bar->update("after");
    drain();
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("after ETA: 00:00:14"));

    // More steps than ticks in one burst leave the bar full.
    for (int i = 0; i < 50; ++i) bar->update("over");
    drain();
    EXPECT_EQ(bar->taskBar()->value(), 20);
    bar->finish();
    drain();
    EXPECT_FALSE(bar->isProcessing());
}

// A job on a worker thread reporting far more steps than the GUI thread could take one by
// one: the helper returns with the window showing the job's last step and name, the
// reports having reached the window in a small number of queued calls.
TEST_F(ProgressBarTest, AWorkersStepsReachTheWindowCoalescedAndComplete) {
    auto bar = make();
    QueuedCallCounter counter;
    bar->installEventFilter(&counter);
    const int steps = 300000;
    const int posted = runInWorkerThread([&] {
        bar->start("Job", false, true);
        bar->resetTicks(unsigned(steps), "Steps");
        for (int i = 0; i < steps - 1; ++i) bar->update("step");
        bar->update("last step");
        return steps;
    });
    EXPECT_EQ(bar->taskBar()->value(), posted);
    EXPECT_EQ(bar->taskLabel()->text(), QStringLiteral("last step"));
    // One queued call per report would be `steps` calls.
    EXPECT_LT(counter.calls, steps / 4);
    bar->finish();
    drain();
    EXPECT_FALSE(bar->isProcessing());
}

}  // namespace
