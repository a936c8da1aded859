#pragma once

#include "platform/cudart/cudart.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One thread serving one device of the hybrid pool. Submitted functions run on it one at a
// time in submission order; for a CUDA device (id >= 0) the thread makes the device current
// once, before anything else, so every job run here talks to that device.
class GPUWorker {
public:
    using Function = std::function<cudaError_t()>;

    // Throws std::runtime_error "CUDA Error: <text>" when a CUDA device cannot be made
    // current; the thread has ended by then.
    explicit GPUWorker(int deviceId);
    // Runs whatever is still submitted, then stops and joins the thread.
    ~GPUWorker();
    GPUWorker(const GPUWorker&) = delete;
    GPUWorker& operator=(const GPUWorker&) = delete;

    void push(Function function);
    // Submitted plus running functions; 0 when idle.
    unsigned int isBusy();
    // Submits and waits until the thread is idle; a non-zero status since the last report
    // throws "CUDA Error: <text>", an exception of a function is rethrown.
    void pushAndWait(Function function);
    // Blocks until everything submitted so far has run.
    void waitUntilIdle();
    // The first exception a function let out since the last call; null when none.
    std::exception_ptr takeError();

    int id() const { return deviceId; }

private:
    void threadLoop();
    void stop();

    const int deviceId;
    bool stopRequested = false;        // guarded by queueMutex
    bool hasWork = false;              // guarded by queueMutex
    cudaError_t status = cudaSuccess;  // guarded by queueMutex; first failure unreported
    std::exception_ptr error;          // guarded by queueMutex; first escaped exception
    std::deque<Function> incoming;     // guarded by queueMutex
    std::deque<Function> running;      // guarded by queueMutex
    std::mutex queueMutex;
    std::mutex submitMutex;  // held for a whole synchronous submission; before queueMutex
    std::condition_variable workCv;
    std::condition_variable idleCv;
    std::unique_ptr<std::thread> thread;
};
