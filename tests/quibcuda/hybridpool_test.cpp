/*
 * Runs complete pools of CPU devices and simulated GPUs and checks which step ran on which device,
 * in what order and how often. A test adds devices, pushes workers and calls wait(), which returns
 * once nothing more can run; only then does it read the results. Each StepWorker step enters
 * itself in the shared RunLog and returns a code: 0 is success, other values make the pool fail
 * the job, cancel everything, retry or move to another device. GPUs have ids from 0, CPU devices
 * negative ones, and with setVerbose() the pool's decisions show up in the captured log.
 */
#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/deviceimage/devicememory.h"
#include "quibcuda/hybridpool/hybridpool.h"

#include "platform/cudart/sim/cudasim.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Cuda::HybridPool;
using Cuda::HybridWorker;

// What ran where, in order, over all workers of a test.
struct RunLog {
    struct Entry {
        int worker;
        int step;
        int device;
    };
    // Called as a step begins. Two overlapping steps take the count to 1 and then 2, so
    // maxConcurrent becomes 2. A step that throws never reaches leave(), so the maximum is
    // meaningful only in tests whose steps all return.
    void add(int worker, int step, int device) {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back({worker, step, device});
        const int now = ++concurrent;
        if (now > maxConcurrent) maxConcurrent = now;
    }
    // Takes no lock, which is why the counter is atomic although add() changes it under the mutex.
    void leave() { --concurrent; }
    // Hands out a copy, so the caller can walk it without holding the lock.
    std::vector<Entry> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
    std::mutex mutex;
    std::vector<Entry> entries;
    std::atomic<int> concurrent{0};
    int maxConcurrent = 0;  // guarded by mutex
};

// A worker whose steps log themselves and answer what `result` says for the device.
class StepWorker : public HybridWorker {
public:
    using Result = std::function<unsigned int(int step, int device)>;

    // The steps capture this, so a worker must stay at its address from construction until the
    // pool is done with it; the tests keep theirs on the stack or behind pointers. The log must
    // outlive it too.
    StepWorker(RunLog* log, int index, int stepCount, Result result = nullptr,
               std::chrono::milliseconds work = std::chrono::milliseconds(0))
        : mLog(log), mIndex(index), mResult(std::move(result)), mWork(work) {
        // Numbering starts at 1. The base class has already put its default step in the list, and
        // these are appended after it; the pool leaves the default one out once others exist.
        for (int s = 1; s <= stepCount; ++s)
            steps.push_back({"Step " + std::to_string(s), [this, s] { return runStep(s); }});
    }

private:
    unsigned int runStep(int s) {
        // The device is read anew at each run, because a job may be retried on a device other than
        // its first.
        mLog->add(mIndex, s, deviceId);
        if (mWork.count()) std::this_thread::sleep_for(mWork);
        // Without a result function each step reports 0, success.
        const unsigned int r = mResult ? mResult(s, deviceId) : 0;
        mLog->leave();
        return r;
    }

    RunLog* mLog;
    int mIndex;
    Result mResult;
    std::chrono::milliseconds mWork;
};

class HybridPoolTest : public ::testing::Test {
protected:
    // Pools are locals of the test bodies and are gone by the time the simulator is reset.
    void TearDown() override { CudaSim::reset(); }

    // Pool with n working CPU devices (and the reserved one).
    static std::unique_ptr<HybridPool> cpuPool(int n) {
        auto pool = std::make_unique<HybridPool>();
        for (int i = 0; i < n; ++i) pool->addCpuDevice();
        return pool;
    }

    TolvTest::LogCapture log;
    // As a member of the fixture the log outlives the pools and workers that write to it.
    RunLog runs;
};

TEST_F(HybridPoolTest, NewPoolHasOnlyTheReservedDeviceAndRunsNothing) {
    HybridPool pool;
    EXPECT_EQ(pool.getCpuDeviceCount(), 0);
    EXPECT_EQ(pool.getGpuDeviceCount(), 0);
    StepWorker worker(&runs, 0, 1);
    pool.pushTask(&worker);
    pool.pushTask(nullptr);
    // The reserved device takes no work by itself, so the task can never start; wait() has to
    // return all the same, and the null task must do no harm.
    pool.wait();
    EXPECT_TRUE(runs.all().empty());

    HybridPool bigger;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(bigger.addCpuDevice());
    EXPECT_EQ(bigger.getCpuDeviceCount(), 3);
}

TEST_F(HybridPoolTest, EveryStepRunsOnceInChainOrderOnCpuDevices) {
    auto pool = cpuPool(8);
    std::vector<std::unique_ptr<StepWorker>> workers;
    for (int w = 0; w < 60; ++w) {
        workers.push_back(
            std::make_unique<StepWorker>(&runs, w, 3, nullptr, std::chrono::milliseconds(w % 3)));
        pool->pushTask(workers.back().get());
    }
    pool->wait();
    // Chains interleave in the common log, so the steps are sorted out by worker before their
    // order is checked.
    std::vector<std::vector<int>> order(workers.size());
    for (const RunLog::Entry& e : runs.all()) {
        order[size_t(e.worker)].push_back(e.step);
        // The working CPU devices are -1 .. -8; -9 is reserved.
        EXPECT_LE(e.device, -1);
        EXPECT_GE(e.device, -8);
    }
    for (size_t w = 0; w < order.size(); ++w)
        EXPECT_EQ(order[w], (std::vector<int>{1, 2, 3})) << "worker " << w;
    // Eight working devices bound the overlap from above; more than one step at a time shows that
    // the devices really work in parallel.
    EXPECT_LE(runs.maxConcurrent, 8);
    EXPECT_GT(runs.maxConcurrent, 1);
}

TEST_F(HybridPoolTest, DefaultStepRunsTheVirtualRunAndNotWhenStepsWereAdded) {
    struct RunCounter : HybridWorker {
        std::atomic<int> runs{0};
        unsigned int run() override {
            ++runs;
            return 0;
        }
    };
    auto pool = cpuPool(2);
    pool->setVerbose();
    RunCounter only;
    RunCounter withSteps;
    std::atomic<int> stepRuns{0};
    // Multiplying by 0 counts the run and still returns 0, the code for success.
    withSteps.steps.push_back({"a", [&] { return unsigned(++stepRuns * 0); }});
    withSteps.steps.push_back({"b", [&] { return unsigned(++stepRuns * 0); }});
    pool->pushTask(&only);
    pool->pushTask(&withSteps);
    pool->wait();
    EXPECT_EQ(only.runs, 1);
    EXPECT_EQ(withSteps.runs, 0);
    EXPECT_EQ(stepRuns, 2);
    EXPECT_EQ(log.count("DEBUG"), 0);
}

TEST_F(HybridPoolTest, FinishedStepsLetTheirChainGoOnBeforeNewChainsStart) {
    auto pool = cpuPool(1);
    StepWorker first(&runs, 0, 2);
    StepWorker second(&runs, 1, 2);
    pool->pushTask(&first);
    pool->pushTask(&second);
    pool->wait();
    std::vector<std::pair<int, int>> order;
    for (const RunLog::Entry& e : runs.all()) order.emplace_back(e.worker, e.step);
    // With a single device, serving jobs strictly by arrival of their chains' first steps would
    // give {0, 1}, {1, 1} first. The second step of worker 0 has to come before worker 1 starts.
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 1}, {1, 2}}));
}

TEST_F(HybridPoolTest, ActiveChainLimitKeepsChainsFromInterleaving) {
    auto pool = cpuPool(4);
    pool->setMaxActiveChains(1);
    std::vector<std::unique_ptr<StepWorker>> workers;
    for (int w = 0; w < 4; ++w) {
        workers.push_back(std::make_unique<StepWorker>(&runs, w, 2));
        pool->pushTask(workers.back().get());
    }
    pool->wait();
    const std::vector<RunLog::Entry> all = runs.all();
    ASSERT_EQ(all.size(), 8u);
    // Four chains of two steps make 8 entries. With one active chain at a time, entries 0 and 1
    // belong to one worker, 2 and 3 to the next, whichever of the four devices ran them.
    for (size_t i = 0; i < all.size(); i += 2) {
        EXPECT_EQ(all[i].worker, all[i + 1].worker);
        EXPECT_EQ(all[i].step, 1);
    }
    EXPECT_EQ(runs.maxConcurrent, 1);
}

TEST_F(HybridPoolTest, WorkersMarkedDeleteWhenDoneAreDeletedByThePool) {
    // Static because the destructor of a local class cannot reach an automatic variable of the
    // test; it is set back to 0 since it keeps its value if the test is repeated in one process.
    static std::atomic<int> deleted;
    deleted = 0;
    struct Counted : StepWorker {
        using StepWorker::StepWorker;
        ~Counted() override { ++deleted; }
    };
    {
        auto pool = cpuPool(2);
        for (int w = 0; w < 5; ++w) {
            auto* worker = new Counted(&runs, w, 2);
            worker->deleteWhenDone = true;
            pool->pushTask(worker);
        }
        pool->wait();
        // Checked while the pool still exists: the workers go when their chains are done, not when
        // the pool is destroyed.
        EXPECT_EQ(deleted, 5);
    }
    {
        // Never run: deleted with the pool.
        HybridPool pool;
        // The pool has only its reserved device, so this worker never runs and is still owned by
        // the pool at the closing brace, bringing the count to 5 + 1 = 6.
        auto* worker = new Counted(&runs, 9, 1);
        worker->deleteWhenDone = true;
        pool.pushTask(worker);
        pool.wait();
    }
    EXPECT_EQ(deleted, 6);
}

TEST_F(HybridPoolTest, CancelAllFailsReadyJobsAndWaitReturns) {
    auto pool = cpuPool(1);
    pool->setVerbose();
    std::vector<std::unique_ptr<StepWorker>> workers;
    for (int w = 0; w < 4; ++w) {
        workers.push_back(
            std::make_unique<StepWorker>(&runs, w, 2, [w](int, int) { return w == 0 ? 3u : 0u; }));
        pool->pushTask(workers.back().get());
    }
    pool->wait();
    ASSERT_EQ(runs.all().size(), 1u);
    // Device -1 appears as CPU 0 in the log lines.
    EXPECT_EQ(log.count("[CPU 0] (Step 1) cancel all jobs"), 1);
}

// Throwing jobs: the device thread and the process survive, the failure is logged and
// treated as "cancel all", and the first exception is kept for the caller.
TEST_F(HybridPoolTest, ExceptionsOfJobsAreCaughtLoggedAndKept) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* logged;
        bool badAlloc;
    };
    const std::vector<Case> cases = {
        {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire", false},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "std::bad_alloc", true},
        {"device memory",
         [] { throw device_memory_exception("out of memory (device alloc failed) [1] [0]"); },
         "(device alloc failed)", true},
        {"not a std::exception", [] { throw 42; }, "unknown exception", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The captured log is shared by all cases, and the counts below are per case.
        log.clear();
        auto pool = cpuPool(2);
        pool->setVerbose();
        StepWorker thrower(&runs, 0, 1, [&](int, int) -> unsigned {
            c.thrower();
            return 0;
        });
        StepWorker later(&runs, 1, 2);
        pool->pushTask(&thrower);
        pool->wait();
        EXPECT_EQ(log.count(c.logged), 1);
        // Both std::bad_alloc and the device memory exception bring up the extra banner.
        EXPECT_EQ(log.count("+++ BAD ALLOC ERROR +++"), c.badAlloc ? 1 : 0);
        EXPECT_EQ(log.count("cancel all jobs"), 1);
        std::exception_ptr error = pool->takeFirstError();
        // Taking the error also clears it, so the second call returns a null pointer.
        EXPECT_TRUE(error);
        EXPECT_FALSE(pool->takeFirstError());
        // The pool is still usable.
        pool->pushTask(&later);
        pool->wait();
    }
}

TEST_F(HybridPoolTest, RetryOnACpuDeviceFailsTheJobInsteadOfLoopingForever) {
    auto pool = cpuPool(2);
    pool->setVerbose();
    std::atomic<int> attempts{0};
    StepWorker worker(&runs, 0, 1, [&](int, int) {
        ++attempts;
        // On a GPU this code moves the jobs elsewhere; on a CPU device it is an ordinary failure.
        // There is a single attempt, the second CPU device is not tried, and other workers carry
        // on, unlike after a cancel.
        return 0xF5u;
    });
    StepWorker next(&runs, 1, 1);
    pool->pushTask(&worker);
    pool->pushTask(&next);
    pool->wait();
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(runs.all().size(), 2u);  // the other worker still ran
    EXPECT_EQ(log.count("job failed"), 1);
}

// ---- CUDA devices (simulated) ------------------------------------------------------------

CudaSim::DeviceConfig deviceWith(int major, int minor, int codeArch = 750) {
    // The first two numbers form the compute capability, 8 and 6 standing for 8.6. A codeArch of 0
    // gives a device for which no kernel image is found.
    CudaSim::DeviceConfig d;
    d.major = major;
    d.minor = minor;
    d.codeArch = codeArch;
    return d;
}

TEST_F(HybridPoolTest, DeviceListAddsCapableDevicesAndNamesBadTokens) {
    CudaSim::configure({deviceWith(7, 5), deviceWith(8, 6), deviceWith(9, 0)});
    {
        HybridPool pool;
        // The bad token costs one message and nothing more; the device listed after it is still
        // added.
        EXPECT_TRUE(pool.setDeviceList("0 1 x 2", "2.0"));
        EXPECT_EQ(pool.getGpuDeviceCount(), 3);
        EXPECT_EQ(log.count("Invalid GPU worker!"), 1);
    }
    log.clear();
    {
        HybridPool pool;
        // Device 0 is named twice but added once, and -1 and 9 name no device among the three;
        // these are passed over without a message.
        pool.setDeviceList("0 0 -1 9 99999999999", "2.0");
        EXPECT_EQ(pool.getGpuDeviceCount(), 1);
        EXPECT_EQ(log.count("Invalid GPU worker!"), 1);  // only the number beyond int
    }
    log.clear();
    {
        HybridPool pool;
        pool.setDeviceList("", "2.0");
        EXPECT_EQ(pool.getGpuDeviceCount(), 0);
        EXPECT_TRUE(log.lines().empty());
    }
}

TEST_F(HybridPoolTest, CapabilityTestAndDevicesWithoutOurDeviceCode) {
    struct Case {
        CudaSim::DeviceConfig device;
        const char* minimum;
        bool added;
    };
    // Capabilities compare as numbers, major first: 8.0 meets 7.5 in spite of the smaller minor,
    // and 10.0 meets 8.6, which a comparison as text would deny.
    const std::vector<Case> cases = {
        {deviceWith(7, 5), "2.0", true},     {deviceWith(8, 0), "7.5", true},
        {deviceWith(7, 0), "7.5", false},    {deviceWith(8, 6), "8.6", true},
        {deviceWith(8, 0), "8.6", false},    {deviceWith(10, 0), "8.6", true},
        {deviceWith(6, 1), "2.0", false},     // older than our device code
        {deviceWith(3, 0), "2.0", false},     // idem
        {deviceWith(8, 6, 0), "2.0", false},  // the probe finds no kernel image
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device.major) + "." + std::to_string(c.device.minor) +
                     " against " + c.minimum + ", code " + std::to_string(c.device.codeArch));
        CudaSim::configure({c.device});
        HybridPool pool;
        EXPECT_EQ(pool.addGpuDevice(0, c.minimum), c.added);
        EXPECT_EQ(pool.getGpuDeviceCount(), c.added ? 1 : 0);
    }
}

TEST_F(HybridPoolTest, DeviceThatCannotBeMadeCurrentIsNotAdded) {
    CudaSim::configure({deviceWith(7, 5), deviceWith(7, 5)});
    CudaSim::failDevice(1, cudaErrorDevicesUnavailable);
    HybridPool pool;
    pool.setDeviceList("0 1", "2.0");
    EXPECT_EQ(pool.getGpuDeviceCount(), 1);
    // The device is present but unusable, which is worth a message, and device 0 is kept.
    EXPECT_EQ(log.count("Invalid GPU worker!"), 1);
}

TEST_F(HybridPoolTest, NoDriverMeansNoGpuDeviceAndNoMessage) {
    // After the reset there is no simulated device at all. That is an ordinary machine without a
    // GPU, so even a list of eight ids stays silent.
    CudaSim::reset();
    HybridPool pool;
    pool.setDeviceList("0 1 2 3 4 5 6 7", "2.0");
    EXPECT_EQ(pool.getGpuDeviceCount(), 0);
    EXPECT_TRUE(log.lines().empty());
}

// A job whose GPU path launches a kernel and reports a failed launch as the engine's
// matcher does (0xF5); the CPU path always succeeds.
unsigned int gpuOrCpu(int device) {
    if (device < 0) return 0;
    int current = -1;
    cudaGetDevice(&current);
    // The code 3 cancels all jobs, so a worker on the wrong device shows up as missing runs in the
    // calling test.
    if (current != device) return 3;  // the worker thread must have made its device current
    // A result of 0 means that the capability kernel did not run.
    return queryRuntimeCapabilities() == 0 ? 0xF5u : 0u;
}

TEST_F(HybridPoolTest, FailedKernelOnTheOnlyGpuMovesTheLabelsJobsToTheReservedCpu) {
    CudaSim::configure({deviceWith(7, 5)});
    HybridPool pool;
    pool.setVerbose();
    pool.setDeviceList("0", "2.0");
    ASSERT_EQ(pool.getGpuDeviceCount(), 1);
    // Armed only after GPU 0 has been accepted, since adding a device involves a kernel probe of
    // its own.
    CudaSim::failKernel("RuntimeCapabilitiesCudaKernel", 0, cudaErrorLaunchFailure, false);
    std::vector<std::unique_ptr<StepWorker>> workers;
    for (int w = 0; w < 6; ++w) {
        workers.push_back(
            std::make_unique<StepWorker>(&runs, w, 1, [](int, int d) { return gpuOrCpu(d); }));
        pool.pushTask(workers.back().get());
    }
    pool.wait();
    // All six jobs carry the label "Step 1". The first failure moves the whole label, so the line
    // appears once and not once for each job.
    EXPECT_EQ(log.count("[GPU 0] (Step 1) run same jobs on CPU"), 1);
    EXPECT_EQ(log.count("[GPU 0] (Step 1) enable reserved CPU device"), 1);
    std::vector<int> cpuRuns(workers.size(), 0);
    // The failed attempt on GPU 0 is in the log as well; only runs on negative ids count here.
    for (const RunLog::Entry& e : runs.all())
        if (e.device < 0) ++cpuRuns[size_t(e.worker)];
    EXPECT_EQ(cpuRuns, std::vector<int>(workers.size(), 1));  // every job ended on the CPU
}

TEST_F(HybridPoolTest, FailedGpuJobMovesToAnAllowedCpuWithoutTheReservedDevice) {
    CudaSim::configure({deviceWith(7, 5)});
    HybridPool pool;
    pool.setVerbose();
    pool.setDeviceList("0", "2.0");
    pool.addCpuDevice();  // devices 0, -1 and the reserved -2
    CudaSim::failKernel("RuntimeCapabilitiesCudaKernel", 0, cudaErrorLaunchFailure, false);
    // Only the default step: the label is "unknown" and is left out of the lines.
    struct Matcher : HybridWorker {
        std::vector<int> devices;  // written by the device threads one step at a time
        unsigned int run() override {
            devices.push_back(deviceId);
            return gpuOrCpu(deviceId);
        }
    };
    Matcher matcher;
    pool.pushTask(&matcher);
    pool.wait();
    // The same step ran twice, first on the GPU and then on the working CPU device.
    EXPECT_EQ(matcher.devices, (std::vector<int>{0, -1}));
    const std::vector<TolvTest::LogCapture::Line> lines = log.lines();
    // A single line also shows that the reserved device was not enabled, which would have been
    // logged too.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message(), "[GPU 0] run same jobs on CPU");
}

TEST_F(HybridPoolTest, FailedKernelOnOneOfTwoGpusMovesTheLabelsJobsToTheOther) {
    CudaSim::configure({deviceWith(7, 5), deviceWith(8, 6)});
    HybridPool pool;
    pool.setVerbose();
    pool.setDeviceList("0 1", "2.0");
    pool.addCpuDevice();
    CudaSim::failKernel("RuntimeCapabilitiesCudaKernel", 0, cudaErrorLaunchFailure, false);
    std::vector<std::unique_ptr<StepWorker>> workers;
    for (int w = 0; w < 8; ++w) {
        // The 2 ms of work keep the other devices from emptying the queue before GPU 0 has had its
        // job.
        workers.push_back(std::make_unique<StepWorker>(
            &runs, w, 1, [](int, int d) { return gpuOrCpu(d); }, std::chrono::milliseconds(2)));
        pool.pushTask(workers.back().get());
    }
    pool.wait();
    // The first dispatch hands every idle device a job, GPU 0 included.
    EXPECT_EQ(log.count("[GPU 0] (Step 1) run same jobs on another GPU"), 1);
    EXPECT_EQ(log.count("run same jobs on CPU"), 0);
    int onGpu0 = 0;
    for (const RunLog::Entry& e : runs.all()) onGpu0 += e.device == 0;
    EXPECT_EQ(onGpu0, 1);  // never again after the failure
    // Eight jobs, plus the second run of the one that failed on GPU 0, make 9 entries.
    EXPECT_EQ(runs.all().size(), workers.size() + 1);
}

TEST_F(HybridPoolTest, RetryOnAnotherGpuMovesOnlyThatJob) {
    CudaSim::configure({deviceWith(7, 5), deviceWith(7, 5)});
    HybridPool pool;
    pool.setVerbose();
    pool.setDeviceList("0 1", "2.0");
    std::atomic<bool> failedOnce{false};
    StepWorker failing(
        &runs, 0, 1,
        [&](int, int d) {
            // exchange() returns the old value, so only the first run on GPU 1 fails and every
            // later one succeeds.
            if (d == 1 && !failedOnce.exchange(true)) return 0x35u;
            return 0u;
        },
        std::chrono::milliseconds(5));
    // Keeps GPU 0 busy while the other worker fails on GPU 1. The retry is then the third and last
    // run and must land on GPU 0.
    StepWorker other(&runs, 1, 1, nullptr, std::chrono::milliseconds(5));
    pool.pushTask(&failing);
    pool.pushTask(&other);
    pool.wait();
    // The highest id gets the first job, so the failing worker starts on GPU 1.
    EXPECT_EQ(log.count("[GPU 1] (Step 1) retry this job on another GPU"), 1);
    const std::vector<RunLog::Entry> all = runs.all();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().worker, 0);
    EXPECT_EQ(all.back().device, 0);
}

TEST_F(HybridPoolTest, RetryWithoutAPlaceToGoIsBounded) {
    CudaSim::configure({deviceWith(7, 5)});
    HybridPool pool;
    pool.setVerbose();
    // The only GPU, with no working CPU device beside it, leaves the job nowhere else to go.
    pool.setDeviceList("0", "2.0");
    std::atomic<int> attempts{0};
    StepWorker worker(&runs, 0, 1, [&](int, int) {
        ++attempts;
        return 0x05u;  // Failed + Retry, no move allowed
    });
    pool.pushTask(&worker);
    pool.wait();
    // At least one retry must happen, and a third attempt is the most allowed; after that the job
    // is given up and wait() returns.
    EXPECT_GE(attempts, 2);
    EXPECT_LE(attempts, 3);
    EXPECT_EQ(log.count("retry limit reached"), 1);
}

}  // namespace
