#include "app/jobs/blockablescene.h"
#include "app/jobs/runinworkerthread.h"
#include "app/jobs/sceneupdateblocker.h"
#include "app/jobs/scopedprogress.h"
#include "app/progress/progressbar.h"
#include "tests/app/progresstesthost.h"
#include "tests/app/testapplication.h"
#include "tolvcore/threads/cancelexception.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/threads/threadpool.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <omp.h>

namespace {

class LongJobTest : public ::testing::Test {
protected:
    void SetUp() override { testApplication(); }
};

TEST_F(LongJobTest, ReturnsTheJobsValueOrNothingAndPassesArgumentsByReference) {
    int argument = 41;
    const int result = runInWorkerThread([](int& x) { return ++x; }, argument);
    EXPECT_EQ(result, 42);
    EXPECT_EQ(argument, 42);

    bool ran = false;
    runInWorkerThread([&] { ran = true; });
    EXPECT_TRUE(ran);

    // A move-only result comes back as it was made.
    auto owned = runInWorkerThread([] { return std::make_unique<int>(7); });
    ASSERT_TRUE(owned);
    EXPECT_EQ(*owned, 7);
}

TEST_F(LongJobTest, ExceptionIsRethrownAfterTheJobsQueuedCallsRanAndLeavesTheResultAlone) {
    bool queuedCallRan = false;
    int result = -1;
    try {
        result = runInWorkerThread([&]() -> int {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [&] { queuedCallRan = true; }, Qt::QueuedConnection);
            throw std::runtime_error("job failed");
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job failed");
        EXPECT_TRUE(queuedCallRan);
    }
    EXPECT_EQ(result, -1);

    EXPECT_THROW(runInWorkerThread([] { throw TolvCore::CancelException(); }),
                 TolvCore::CancelException);
}

// OpenMP keeps its thread count per thread: the count the user set on the GUI thread must
// hold inside a job, for regions that state it and for those that do not (Eigen, libraries).
TEST_F(LongJobTest, JobRunsOnTheThreadCountTheUserSet) {
    const int before = TolvCore::numberOfThreads();
    const int hardware = omp_get_num_procs();
    if (hardware < 3) GTEST_SKIP() << "needs three hardware threads";
    TolvCore::setNumberOfThreads(2);
    struct Seen {
        int maxThreads = 0, plainTeam = 0;
    };
    const Seen seen = runInWorkerThread([] {
        Seen s;
        s.maxThreads = omp_get_max_threads();
#pragma omp parallel
        {
#pragma omp single
            s.plainTeam = omp_get_num_threads();
        }
        return s;
    });
    TolvCore::setNumberOfThreads(before);
    EXPECT_EQ(seen.maxThreads, 2);
    EXPECT_EQ(seen.plainTeam, 2);
}

TEST_F(LongJobTest, JobStartsOnlyOnceTheLoopRunsAndManyInstantJobsAllEnd) {
    // The job runs off the caller's thread, and only while the caller's loop dispatches.
    const std::thread::id caller = std::this_thread::get_id();
    bool loopRan = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { loopRan = true; }, Qt::QueuedConnection);
    const std::thread::id worker = runInWorkerThread([&] {
        // Give the caller's loop time to run the call queued before the job started.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::this_thread::get_id();
    });
    EXPECT_NE(worker, caller);
    EXPECT_TRUE(loopRan);

    int sum = 0;
    for (int i = 0; i < 300; ++i) sum += runInWorkerThread([i] { return i; });
    EXPECT_EQ(sum, 300 * 299 / 2);
}

TEST_F(LongJobTest, AbortDuringAPoolWaitEndsTheJobWithCancelOnTheCallersThread) {
    ProgressTestHost host;
    ProgressBar window(&host, nullptr, nullptr);
    std::atomic<int> started{0};
    QTimer::singleShot(50, &window, [&] { window.abort(); });
    try {
        runInWorkerThread([&] {
            ScopedProgress progress(QStringLiteral("Job"), false, true, &window);
            TolvCore::ThreadPool pool(1);
            for (int i = 0; i < 1000; ++i)
                pool.schedule([&] {
                    ++started;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                });
            pool.wait(&progress.aborted, &progress.paused);
        });
        FAIL() << "no cancel";
    } catch (const TolvCore::CancelException& e) {
        EXPECT_STREQ(e.what(), "cancel exception");
    }
    EXPECT_LT(started.load(), 1000);
    // The scope's finish cleared the abort; the next job starts normally.
    EXPECT_FALSE(window.isAborting());
    EXPECT_FALSE(window.isProcessing());
}

TEST_F(LongJobTest, PauseHoldsThePoolUntilResume) {
    ProgressTestHost host;
    ProgressBar window(&host, nullptr, nullptr);
    std::atomic<int> done{0};
    std::atomic<int> doneWhenResumed{-1};
    // The job presses Pause and waits until it sees it before it hands its jobs to the
    // pool; 300 ms later the window resumes. Nothing may start in between, however slow
    // the machine.
    QObject::connect(&window, &ProgressBar::paused, &window, [&] {
        QTimer::singleShot(300, &window, [&] {
            doneWhenResumed = done.load();
            window.pauseButtonPressed();
        });
    });
    runInWorkerThread([&] {
        ScopedProgress progress(QStringLiteral("Job"), false, true, &window);
        TolvCore::ThreadPool pool(1);
        for (int i = 0; i < 40; ++i)
            pool.schedule([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                ++done;
            });
        QMetaObject::invokeMethod(&window, "pauseButtonPressed", Qt::QueuedConnection);
        for (int k = 0; k < 20000 && !progress.isPaused(); ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pool.wait(&progress.aborted, &progress.paused);
    });
    EXPECT_EQ(doneWhenResumed.load(), 0);
    EXPECT_EQ(done.load(), 40);
}

class CountingScene : public BlockableScene {
public:
    int& updateBlockingCount() override { return count; }
    void refreshRenderObjects() override { ++refreshes; }
    int count = 0;
    int refreshes = 0;
};

TEST(SceneUpdateBlockerTest, OnlyTheOutermostBlockerRefreshesAndABelowZeroCountRefreshes) {
    CountingScene scene;
    {
        ++scene.updateBlockingCount();
        SceneUpdateBlocker outer(&scene);
        {
            ++scene.updateBlockingCount();
            SceneUpdateBlocker inner(&scene);
        }
        EXPECT_EQ(scene.refreshes, 0);
        EXPECT_EQ(scene.count, 1);
    }
    EXPECT_EQ(scene.refreshes, 1);
    EXPECT_EQ(scene.count, 0);

    { SceneUpdateBlocker unbalanced(&scene); }
    EXPECT_EQ(scene.count, -1);
    EXPECT_EQ(scene.refreshes, 2);
}

// A refresh that throws in the blocker's destructor (a cache too small, an unreadable file)
// must not end the program: the scene hears of it and keeps its count balanced.
TEST(SceneUpdateBlockerTest, AFailingRefreshIsHandedToTheSceneNotThrown) {
    class FailingScene : public CountingScene {
    public:
        void refreshRenderObjects() override { throw std::length_error("cache too small"); }
        void refreshFailed(const std::string& message) override { failures.push_back(message); }
        std::vector<std::string> failures;
    } scene;
    {
        ++scene.updateBlockingCount();
        SceneUpdateBlocker blocker(&scene);
    }
    EXPECT_EQ(scene.count, 0);
    EXPECT_EQ(scene.failures, (std::vector<std::string>{"cache too small"}));
}

}  // namespace
