/*
 * Tests the parts below the hybrid pool one at a time: the steps of a HybridWorker, the thread of
 * a GPUWorker and the JobQueue that picks jobs for devices. A GPUWorker runs pushed functions in
 * order on its own thread, keeps the first error and hands it to the next pushAndWait. The
 * JobQueue tests start no threads; they move jobs from state to state by hand, as the owner of the
 * queue has to.
 */
#include "quibcuda/hybridpool/gpuworker.h"
#include "quibcuda/hybridpool/hybridworker.h"
#include "quibcuda/hybridpool/jobqueue.h"

#include "platform/cudart/sim/cudasim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(HybridWorkerTest, NewWorkerHasOneUnlabelledStepRunningRun) {
    // The step is set up while the base class is constructed but calls run() only when invoked. By
    // then the object is a complete Seven, so the override answers.
    struct Seven : Cuda::HybridWorker {
        unsigned int run() override { return 7; }
    };
    Cuda::HybridWorker base;
    Seven seven;
    ASSERT_EQ(base.steps.size(), 1u);
    EXPECT_TRUE(base.steps[0].label.empty());
    EXPECT_EQ(base.steps[0].function(), 0u);
    EXPECT_EQ(seven.getStepFunction(0)(), 7u);  // the override, through the base's step
    EXPECT_EQ(base.deviceId, -1);
    EXPECT_FALSE(base.deleteWhenDone);
    // There is one step, so index 1 yields an empty function, which tests as false.
    EXPECT_FALSE(base.getStepFunction(1));
}

TEST(GPUWorkerTest, CpuWorkerIsIdleAtOnceAndRunsInSubmissionOrderOnItsThread) {
    GPUWorker worker(-2);
    EXPECT_EQ(worker.isBusy(), 0u);
    // Written on the worker's thread without a lock; the test may read both only after
    // waitUntilIdle().
    std::vector<int> order;
    std::thread::id ran;
    worker.push([&] {
        order.push_back(1);
        ran = std::this_thread::get_id();
        return cudaSuccess;
    });
    worker.push([&] {
        order.push_back(2);
        return cudaSuccess;
    });
    worker.waitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(ran, std::this_thread::get_id());
}

TEST(GPUWorkerTest, FirstFailureOfABatchIsReportedOnceBySynchronousSubmission) {
    GPUWorker worker(-1);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    // Holds the worker inside its first function, so that the count of 2 below does not depend on
    // timing.
    worker.push([gate] {
        gate.wait();
        return cudaErrorMemoryAllocation;
    });
    // A second, different error in the same batch: the message checked below must still be that of
    // the first.
    worker.push([] { return cudaErrorDevicesUnavailable; });
    EXPECT_EQ(worker.isBusy(), 2u);  // counted from the moment they are pushed
    release.set_value();
    try {
        // This function succeeds; what is thrown here is the failure left by the earlier pushes.
        worker.pushAndWait([] { return cudaSuccess; });
        FAIL() << "no error reported";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "CUDA Error: out of memory");
    }
    // The error was used up by the report, so the next submission starts clear.
    EXPECT_NO_THROW(worker.pushAndWait([] { return cudaSuccess; }));
}

TEST(GPUWorkerTest, ExceptionOfAFunctionReachesTheSubmitterNotTheProcess) {
    GPUWorker worker(-1);
    // The return type is spelled out because a lambda that only throws would be deduced as void.
    EXPECT_THROW(worker.pushAndWait([]() -> cudaError_t { throw std::bad_alloc(); }),
                 std::bad_alloc);
    std::atomic<bool> ran{false};
    worker.pushAndWait([&] {
        ran = true;
        return cudaSuccess;
    });
    EXPECT_TRUE(ran);
}

TEST(GPUWorkerTest, CudaWorkerMakesItsDeviceCurrentForEveryFunction) {
    CudaSim::configure({CudaSim::DeviceConfig(), CudaSim::DeviceConfig()});
    {
        GPUWorker worker(1);
        EXPECT_EQ(worker.isBusy(), 0u);
        int device = -1;
        // A thread that selects nothing is on device 0, so reading 1 shows that the worker
        // switched.
        worker.pushAndWait([&] { return cudaGetDevice(&device); });
        EXPECT_EQ(device, 1);
    }
    CudaSim::failDevice(1, cudaErrorDevicesUnavailable);
    try {
        GPUWorker broken(1);
        FAIL() << "constructed";
    } catch (const std::runtime_error& e) {
        // rfind from position 0 can match only at the start, which makes this a test for the
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind("CUDA Error: ", 0), 0u) << e.what();
    }
    CudaSim::reset();
}

TEST(GPUWorkerTest, DestructionWaitsForTheRunningAndTheSubmittedFunctions) {
    std::atomic<int> done{0};
    {
        // No wait is called: leaving the scope has to finish all three functions. The counter
        // lives outside the scope, so they may still write to it.
        GPUWorker worker(-1);
        for (int i = 0; i < 3; ++i)
            worker.push([&] {
                std::this_thread::sleep_for(5ms);
                ++done;
                return cudaSuccess;
            });
    }
    EXPECT_EQ(done, 3);
    // Stop requests arriving right as batches end are never lost.
    for (int i = 0; i < 200; ++i) {
        // The destructor runs right after the push and so meets the function before, during or
        // after its run; the rounds are repeated to hit these different moments.
        GPUWorker worker(-1);
        worker.push([] { return cudaSuccess; });
    }
}

// ---- the job store ---------------------------------------------------------------------

std::vector<std::pair<std::string, Cuda::Job::Function>> chainOf(int n) {
    std::vector<std::pair<std::string, Cuda::Job::Function>> steps;
    for (int i = 0; i < n; ++i) steps.emplace_back("step", [](int) { return 0u; });
    return steps;
}

// A key is the label, an underscore and the id. Comparing only ends or beginnings would go wrong:
// 12 ends in 2, and "Step 2_7" begins with "Step".
TEST(JobQueueTest, TableKeysBelongToTheirLabelAndId) {
    EXPECT_TRUE(Cuda::JobQueue::keyHasLabel("unknown_12", "unknown"));
    EXPECT_TRUE(Cuda::JobQueue::keyHasId("unknown_12", 12));
    EXPECT_FALSE(Cuda::JobQueue::keyHasId("unknown_12", 2));
    EXPECT_TRUE(Cuda::JobQueue::keyHasLabel("Step 2_7", "Step 2"));
    EXPECT_FALSE(Cuda::JobQueue::keyHasLabel("Step 2_7", "Step"));
    EXPECT_FALSE(Cuda::JobQueue::keyHasLabel("x7", "x"));
}

TEST(JobQueueTest, DevicesGetOnlyAllowedJobsAndStartedChainsGoFirst) {
    Cuda::JobQueue queue;
    queue.addChain(chainOf(2));
    queue.addChain(chainOf(1));
    EXPECT_EQ(queue.takeJobFor(-1), nullptr);  // no device allowed yet
    EXPECT_FALSE(queue.hasNoReadyJob());
    queue.allowDevicesForAll({-1});

    Cuda::Job* first = queue.takeJobFor(-1);
    ASSERT_NE(first, nullptr);
    Cuda::Job* second = queue.findNextJob(first->getId());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getState(), Cuda::JobState::Waiting);
    // The test sets the state itself after taking the job; only then does its chain count as
    // active.
    first->setState(Cuda::JobState::Running);
    EXPECT_TRUE(queue.anyRunning());
    EXPECT_EQ(queue.countActiveChains(), 1u);
    first->markDone();
    // Finishing a job does not ready its successor here; the state is exchanged by hand, and the
    // chain then outranks the untouched one.
    second->replaceState(Cuda::JobState::Waiting, Cuda::JobState::Ready);
    EXPECT_EQ(queue.takeJobFor(-1), second);  // before the chain not started

    queue.forbidDeviceForJob(-1, second->getId());
    EXPECT_FALSE(queue.hasCpuDevice(second->getId()));
    queue.allowDeviceForJob(0, second->getId());
    EXPECT_TRUE(queue.hasGpuDevice(second->getId()));
}

TEST(JobQueueTest, CancelAllFailsReadyJobsOnlyAndPendingOnesToo) {
    Cuda::JobQueue queue;
    queue.addChain(chainOf(2));
    queue.addChain(chainOf(1));
    queue.allowDevicesForAll({-1});
    Cuda::Job* running = queue.takeJobFor(-1);
    running->setState(Cuda::JobState::Running);
    Cuda::Job* waiting = queue.findNextJob(running->getId());
    // At this point one job runs, its successor waits and only the second chain's job is ready, so
    // that one alone is failed. Nothing is left to hand out, though one job is still waiting.
    queue.cancelAll();
    EXPECT_EQ(running->getState(), Cuda::JobState::Running);
    EXPECT_EQ(waiting->getState(), Cuda::JobState::Waiting);
    EXPECT_TRUE(queue.hasNoReadyJob());
    EXPECT_EQ(queue.takeJobFor(-1), nullptr);
}

}  // namespace
