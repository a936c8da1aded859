/*
 * Tests a job pool, the exception carrier for OpenMP loops and the helpers for thread counts and
 * flags that both rely on. The pool tests follow one path: fill the pool, let wait() run the list,
 * then check the counters, the pool size and what was thrown or logged. Counters that jobs change
 * are atomic, or guarded by a mutex, because jobs run on several threads. The thread count is
 * shared by the whole process, so the tests that change it put it back, except in the child
 * process of the death test. Tests that need a fixed job order set the count to 1.
 */
#include "tolvcore/threads/cancelexception.h"
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threadpool.h"
#include "tolvcore/threads/threading.h"
#include "platform/posix/crashdump.h"
#include "tests/support/logcapture.h"
#include "tests/support/scratchfiles.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include <omp.h>

namespace {

using TolvTest::LogCapture;

// A caller-owned job that counts its runs and its deletion.
class CountingJob : public TolvCore::WorkerThread {
public:
    // With owned true the job must come from new, as the pool deletes it; with false the caller
    // keeps it alive until the pool has finished with it.
    CountingJob(std::atomic<int>* runs, std::atomic<int>* deletions, bool owned)
        : mRuns(runs), mDeletions(deletions) {
        deleteWhenDone = owned;
    }
    // A job on the stack adds to this count too when its scope ends, so a test has to read the
    // count before that, and the counter must outlive the job.
    ~CountingJob() override { ++*mDeletions; }
    void run() override { ++*mRuns; }

private:
    std::atomic<int>* mRuns;
    std::atomic<int>* mDeletions;
};

// Runs the test body with a team of four threads, then restores the count.
class ThreadPoolTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        mSaved = TolvCore::numberOfThreads();
        TolvCore::setNumberOfThreads(4);
    }
    // Runs even after a fatal assertion has left the test body, so a failed test does not pass its
    // thread count on to the next one.
    void TearDown() override { TolvCore::setNumberOfThreads(mSaved); }
    int mSaved = 1;
};

TEST_P(ThreadPoolTest, RunsEveryJobOnceAndDeletesOnlyItsOwn) {
    TolvCore::ThreadPool pool(GetParam());
    // Sized once and not resized afterwards: each job holds a reference to its own element.
    std::vector<std::atomic<int>> runs(100);
    for (auto& r : runs) pool.schedule([&r] { ++r; });
    std::atomic<int> jobRuns{0}, deletions{0};
    CountingJob mine(&jobRuns, &deletions, false);
    pool.scheduleAll({&mine, new CountingJob(&jobRuns, &deletions, true)});
    // 100 functions plus the two CountingJobs.
    EXPECT_EQ(pool.size(), 102u);

    pool.wait(nullptr, nullptr);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(jobRuns.load(), 2);
    // The one deletion is that of the heap job; mine is still in scope here and has not been
    // destroyed.
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(pool.size(), 0u);

    // The emptied pool can be filled again and an empty wait returns at once.
    pool.wait();
    pool.schedule([&r = runs[0]] { ++r; });
    pool.wait();
    EXPECT_EQ(runs[0].load(), 2);
}

TEST_P(ThreadPoolTest, JobThatThrowsIsRethrownToTheOwner) {
    TolvCore::ThreadPool pool(GetParam());
    // One run counter per job: a job may be skipped after the error, never run twice.
    std::vector<std::atomic<int>> runs(10);
    std::atomic<int> deletions{0};
    for (int i = 0; i < 10; ++i) {
        if (i == 2)
            pool.schedule([] { throw std::runtime_error("job 3 failed"); });
        else
            pool.scheduleAll({new CountingJob(&runs[size_t(i)], &deletions, true)});
    }
    try {
        pool.wait(nullptr, nullptr);
        // Reached if wait() returns normally, which would mean the error was lost.
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 3 failed");
    }
    // Ten jobs less the throwing one leave nine CountingJobs. Each is deleted exactly once,
    // whether it ran or was skipped after the error.
    EXPECT_EQ(deletions.load(), 9);
    // With four threads it is not fixed which jobs start before the error is seen, so a count of 0
    // or 1 is accepted.
    for (int i = 0; i < 10; ++i) EXPECT_LE(runs[size_t(i)].load(), 1) << "job " << i;
    // Slot 2 belongs to the throwing function, which touches no counter.
    EXPECT_EQ(runs[2].load(), 0);
    EXPECT_EQ(pool.size(), 0u);
}

TEST(ThreadPool, JobsStartedAfterAnErrorDoNotRun) {
    // One thread: the order is the list order, so nothing behind the failing job runs.
    const int saved = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(1);
    TolvCore::ThreadPool pool(0);
    std::atomic<int> ran{0};
    for (int i = 0; i < 10; ++i)
        pool.schedule([i, &ran] {
            if (i == 2) throw std::logic_error("third");
            ++ran;
        });
    EXPECT_THROW(pool.wait(), std::logic_error);
    // Jobs 0 and 1 count, job 2 throws before its increment, and jobs 3 to 9 are skipped.
    EXPECT_EQ(ran.load(), 2);
    TolvCore::setNumberOfThreads(saved);
}

TEST_P(ThreadPoolTest, PresetCancelRunsNoJob) {
    TolvCore::ThreadPool pool(GetParam());
    std::atomic<int> ran{0};
    for (int i = 0; i < 20; ++i) pool.schedule([&ran] { ++ran; });
    bool cancel = true;
    try {
        pool.wait(&cancel, nullptr);
        FAIL() << "no exception";
    } catch (const TolvCore::CancelException& e) {
        EXPECT_STREQ(e.what(), "cancel exception");
    }
    EXPECT_EQ(ran.load(), 0);
    // Cancelled jobs are dropped from the pool, not kept for a later wait().
    EXPECT_EQ(pool.size(), 0u);
}

TEST(ThreadPool, PauseHoldsJobsUntilCleared) {
    TolvCore::ThreadPool pool(1);
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) pool.schedule([&ran] { ++ran; });
    bool pause = true;
    bool cancel = false;
    std::atomic<bool> done{false};
    // wait() blocks its caller while the pause lasts, so it gets a thread of its own and this one
    // stays free to look at the counters and clear the flag.
    std::thread owner([&] {
        pool.wait(&cancel, &pause);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_FALSE(done.load());
    // Goes through setFlag because the waiting thread reads the same plain bool at this moment.
    TolvCore::setFlag(&pause, false);
    owner.join();
    EXPECT_EQ(ran.load(), 4);
}

TEST(ThreadPool, PausedJobIgnoresCancelUntilResumed) {
    TolvCore::ThreadPool pool(0);
    std::atomic<int> ran{0};
    pool.schedule([&ran] { ++ran; });
    bool pause = true;
    bool cancel = false;
    // An exception that leaves a std::thread's function ends the program, so it is caught there
    // and carried over to this thread.
    std::exception_ptr error;
    std::thread owner([&] {
        try {
            pool.wait(&cancel, &pause);
        } catch (...) {
            error = std::current_exception();
        }
    });
    // Cancel has to be set before the pause is cleared. In the other order the job could resume
    // and run before it saw the cancel, and ran would be 1.
    TolvCore::setFlag(&cancel, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TolvCore::setFlag(&pause, false);
    owner.join();
    EXPECT_EQ(ran.load(), 0);
    // Fatal on purpose: rethrowing a null exception_ptr is undefined.
    ASSERT_TRUE(error);
    EXPECT_THROW(std::rethrow_exception(error), TolvCore::CancelException);
}

TEST(ThreadPool, DestructorRunsLeftoverJobsAndLogsTheirError) {
    LogCapture log;
    const int saved = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(1);
    std::atomic<int> ran{0};
    {
        // No wait() is called here; the jobs run when the inner scope ends. The count is restored
        // after that, so the destructor still works with one thread and the counting job comes
        // before the throwing one.
        TolvCore::ThreadPool pool(0);
        pool.schedule([&ran] { ++ran; });
        pool.schedule([] { throw std::runtime_error("late"); });
    }
    TolvCore::setNumberOfThreads(saved);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_NE(log.text().find("Rethrowing for ~ThreadPool\n"), std::string::npos) << log.text();
}

TEST(ThreadPool, EmptyFunctionIsReportedAndThrown) {
    LogCapture log;
    TolvCore::ThreadPool pool(0);
    pool.schedule(std::function<void()>());
    EXPECT_THROW(pool.wait(), std::bad_function_call);
    EXPECT_NE(log.text().find("invalid job!\n"), std::string::npos);
}

TEST_P(ThreadPoolTest, NullJobsAreReportedAndSkipped) {
    LogCapture log;
    TolvCore::ThreadPool pool(GetParam());
    std::atomic<int> runs{0}, deletions{0};
    pool.scheduleAll({nullptr, new CountingJob(&runs, &deletions, true), nullptr});
    // Nulls are refused while scheduling, so they do not add to the size.
    EXPECT_EQ(pool.size(), 1u);
    pool.wait();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(deletions.load(), 1);
    EXPECT_EQ(log.count("A null job was not scheduled."), 2);
}

// Every thread that runs a job has an alternate signal stack of its own, so that a stack
// overflow on a team member can still be reported.
TEST_P(ThreadPoolTest, EveryThreadThatRunsAJobHasAnAlternateSignalStack) {
    TolvCore::ThreadPool pool(GetParam());
    std::mutex mutex;
    std::set<int> threads;
    std::vector<std::string> faults;
    for (int i = 0; i < 64; ++i)
        pool.schedule([&] {
            stack_t stack;
            // A null first argument changes nothing and just reports the alternate stack of the
            // calling thread, so the query has to be made inside the job.
            const bool queried = ::sigaltstack(nullptr, &stack) == 0;
            // Held to the end of the job, the sleep included. The other threads get time to take
            // jobs of their own and queue here, so one thread does not work through all 64 alone.
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(omp_get_thread_num());
            // The order matters: stack is filled in only if the query succeeded.
            if (!queried || (stack.ss_flags & SS_DISABLE) ||
                stack.ss_size < TolvPlatform::kAlternateStackSize)
                faults.push_back("thread " + std::to_string(omp_get_thread_num()) + ": " +
                                 std::to_string(stack.ss_size) + " bytes");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    pool.wait();
    EXPECT_GT(threads.size(), 1u);
    // The message is evaluated only on failure, when faults has an element, so front() is not
    // called on an empty vector.
    EXPECT_TRUE(faults.empty()) << faults.front();
}

// The volatile frame and the addition after the call keep the compiler from turning the recursion
// into a loop. Each level takes at least 512 bytes, so a stack of 8 MiB is used up within 16384
// levels.
__attribute__((noinline)) int overflowStack(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (depth < 0) return frame[0];  // never: keeps the recursion finite in form
    return overflowStack(depth + 1) + frame[0];
}

// Filled before the crash, so the handler finds the path ready and builds no string on a thread
// that has run out of stack.
char gDumpPath[4096];

void writeDump(const TolvPlatform::CrashContext& crash, void*) {
    TolvPlatform::writeCrashDump(crash, gDumpPath, nullptr);
}

// A job that overflows the stack of a team member (not the thread that installed the
// handler) leaves a dump.
TEST(ThreadPoolDeathTest, StackOverflowInAJobOnATeamMemberLeavesADump) {
    // This style starts the test program afresh for the child instead of continuing a fork of a
    // process that may already have threads. The child runs this test from its beginning, so it
    // fills its own gDumpPath.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path folder = TolvTest::scratchFolder("threadpool_test/overflow");
    const std::filesystem::path path = folder / "overflow.dmp";
    std::snprintf(gDumpPath, sizeof(gDumpPath), "%s", path.c_str());
    EXPECT_EXIT(
        {
            TolvPlatform::installCrashHandler(writeDump, nullptr);
            TolvCore::setNumberOfThreads(2);
            TolvCore::ThreadPool pool(0);
            for (int i = 0; i < 2; ++i)
                pool.schedule([] {
                    // Thread 0 is the one that installed the handler, so the overflow is left to
                    // the other team member.
                    if (omp_get_thread_num() == 1) overflowStack(0);
                    // Keeps a thread busy with its job, so that the second job falls to the other
                    // thread; otherwise thread 0 could take both and nothing would crash.
                    std::this_thread::sleep_for(std::chrono::seconds(5));
                });
            pool.wait();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    // rfind with position 0 tests for a prefix: the result is 0 only if the dump starts with this
    // text.
    EXPECT_EQ(TolvTest::readText(path).rfind("TVK Lumarin crash dump 1\nsignal: 11 SIGSEGV\n", 0),
              0u);
}

// The thread option "all" (0) takes the count the environment gives the program, a shared
// machine's or a batch queue's OMP_NUM_THREADS, and every hardware thread without one.
TEST(ThreadCount, AllThreadsHonoursOmpNumThreads) {
    const int saved = TolvCore::numberOfThreads();
    const char* before = std::getenv("OMP_NUM_THREADS");
    // Copied because setenv may invalidate the pointer from getenv; afterwards before serves just
    // to tell whether the variable was set.
    const std::string kept = before ? before : "";
    const int hardware = int(std::thread::hardware_concurrency());
    const struct {
        const char* value;  // null: unset
        int expected;       // 0: the hardware concurrency
    } cases[] = {
        {"3", 3}, {" 5 ", 5}, {"2,1", 2}, {nullptr, 0}, {"", 0}, {"0", 0}, {"-4", 0},
        {"many", 0}, {"7x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("OMP_NUM_THREADS", c.value, 1);
        else
            unsetenv("OMP_NUM_THREADS");
        TolvCore::setNumberOfThreads(0);
        EXPECT_EQ(TolvCore::numberOfThreads(), c.expected ? c.expected : hardware);
        // An explicit count is the user's: the environment does not change it.
        TolvCore::setNumberOfThreads(1);
        EXPECT_EQ(TolvCore::numberOfThreads(), 1);
    }
    if (before)
        setenv("OMP_NUM_THREADS", kept.c_str(), 1);
    else
        unsetenv("OMP_NUM_THREADS");
    TolvCore::setNumberOfThreads(saved);
}

// Runs each TEST_P twice, with 0 and with 1 as the argument of the pool's constructor.
INSTANTIATE_TEST_SUITE_P(Modes, ThreadPoolTest, ::testing::Values(0, 1));

// The loop shape every parallel loop of the core uses.
int runLoop(TolvCore::OMPThreadException& carrier, int n, int failing) {
    std::atomic<int> ran{0};
    // Pairs with the acquire at the top of the region and marks the hand-over to the team for the
    // thread sanitizer; the release and acquire at the end mark the way back.
    TOLV_TSAN_RELEASE(&carrier);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&carrier);
#pragma omp for schedule(dynamic, 1)
        for (int i = 0; i < n; ++i) {
            // An OpenMP loop may not be left with break, so after an error the remaining
            // iterations pass through without work.
            if (carrier.hasException()) continue;
            // An exception must not leave the parallel region, so the carrier catches it here and
            // the caller rethrows it after the loop.
            carrier.run([&] {
                // Counted before the throw, so the failing iteration is included: with one thread
                // and failing = 10, iterations 0 to 10 give 11. A failing of -1 matches no
                // iteration.
                ++ran;
                if (i == failing) throw std::out_of_range("failing iteration");
            });
        }
        TOLV_TSAN_RELEASE(&carrier);
    }
    TOLV_TSAN_ACQUIRE(&carrier);
    return ran.load();
}

TEST(OMPThreadException, ParallelLoopRethrowsAndSkipsAfterError) {
    const int saved = TolvCore::numberOfThreads();
    for (int threads : {4, 1}) {
        TolvCore::setNumberOfThreads(threads);
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
        const int ran = runLoop(carrier, 1000, 10);
        EXPECT_TRUE(carrier.hasException());
        if (threads == 1) {
            EXPECT_EQ(ran, 11);  // in order: nothing after the failing iteration starts
        }
        EXPECT_THROW(carrier.rethrow(), std::out_of_range);
        // rethrow() empties the carrier before it throws, which is why the second call below does
        // nothing.
        EXPECT_FALSE(carrier.hasException());
        carrier.rethrow();  // empty: nothing happens
    }
    TolvCore::setNumberOfThreads(saved);
}

TEST(OMPThreadException, PresetCancelStopsTheLoop) {
    bool cancel = true;
    TolvCore::OMPThreadException carrier(&cancel, nullptr);
    EXPECT_EQ(runLoop(carrier, 100, -1), 0);
    EXPECT_THROW(carrier.rethrow(), TolvCore::CancelException);
}

TEST(OMPThreadException, KeepsTheLastCapturedAndWarnsWhenDropped) {
    LogCapture log;
    {
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
        carrier.run([] { throw std::runtime_error("first"); });
        carrier.run([] { throw std::logic_error("second"); });
        EXPECT_THROW(carrier.rethrow(), std::logic_error);
    }
    // Nothing is logged, neither for the replaced first error nor by the destructor, since the
    // carrier was emptied by rethrow().
    EXPECT_EQ(log.text(), "");
    {
        TolvCore::OMPThreadException carrier(nullptr, nullptr);
        // An int is not a std::exception, so this also shows that the carrier takes any thrown
        // type.
        carrier.run([] { throw 42; });
    }
    EXPECT_NE(log.text().find("~OMPThreadException: error not rethrown\n"), std::string::npos);
}

TEST(Threading, NumberOfThreads) {
    const int saved = TolvCore::numberOfThreads();
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    const struct {
        int requested;
        int expected;
    } cases[] = {{0, hardware}, {-3, hardware}, {4, 4}, {1, 1}};
    for (const auto& c : cases) {
        TolvCore::setNumberOfThreads(c.requested);
        EXPECT_EQ(TolvCore::numberOfThreads(), c.expected) << c.requested;
    }
    // A thread of its own sees the count set here, and so does its parallel region.
    TolvCore::setNumberOfThreads(3);
    int team = 0;
    // OpenMP's own thread setting belongs to the thread that made it, so a count kept there alone
    // would not reach this new thread.
    std::thread([&team] {
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
        {
#pragma omp single
            // One thread of the team writes the result, so the plain int needs no lock.
            team = omp_get_num_threads();
        }
    }).join();
    EXPECT_EQ(team, 3);
    TolvCore::setNumberOfThreads(saved);
}

TEST(Threading, WaitWhileSetReturnsForClearOrNullFlag) {
    bool flag = false;
    TolvCore::waitWhileSet(&flag, 1000);
    TolvCore::waitWhileSet(nullptr, 1000);
    // A plain write is enough while no other thread exists; from the next line on the flag goes
    // through setFlag and readFlag.
    flag = true;
    std::thread clearer([&flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TolvCore::setFlag(&flag, false);
    });
    TolvCore::waitWhileSet(&flag, 5);
    clearer.join();
    EXPECT_FALSE(TolvCore::readFlag(&flag));
}

// A stand-in for the GUI's progress dialog: counts ticks from any thread without blocking.
class CountingProgress : public TolvCore::ProgressBar {
public:
    void start(const char*, bool, bool) override {}
    void finish() override {}
    void resetTicks(unsigned count, const char*) override { total = count; }
    void resetGlobalTicks(unsigned, const char*) override {}
    // Called by several team threads at once, hence the atomic counter.
    void update(const char*) override { ++ticks; }
    void updateGlobal(const char*) override {}
    std::atomic<unsigned> total{0};
    std::atomic<unsigned> ticks{0};
};

TEST(ThreadPool, JobsReportProgressFromTheTeam) {
    CountingProgress progress;
    TolvCore::ProgressBar* bar = &progress;
    bar->resetTicks(64, "Computing stats...");
    TolvCore::ThreadPool pool(1);
    for (int i = 0; i < 64; ++i) pool.schedule([bar] { bar->update("Computing stats..."); });
    pool.wait();
    // One tick per job: 64 jobs against the total of 64 set by resetTicks.
    EXPECT_EQ(progress.ticks.load(), progress.total.load());
}

}  // namespace
