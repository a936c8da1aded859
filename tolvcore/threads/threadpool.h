#pragma once

#include "tolvcore/threads/workerthread.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace TolvCore {

// Runs a list of jobs as one OpenMP loop, every job once per wait(). Built, filled, waited
// on and destroyed by one owning thread; only the jobs' run() executes on the team.
class ThreadPool {
public:
    // Mode 0: static schedule, one contiguous block of jobs per thread (many equal jobs).
    // Mode 1: dynamic schedule, one job at a time (jobs of very unequal length).
    explicit ThreadPool(int mode = 0);
    // Runs whatever is still scheduled; an exception from it is logged and dropped.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // The pool owns the job made from the function.
    void schedule(std::function<void()> job);
    // Jobs with deleteWhenDone become the pool's; the others stay the caller's and must
    // outlive wait(). A null entry is reported and skipped.
    void scheduleAll(const std::vector<WorkerThread*>& jobs);

    // Runs every job once, deletes the pool's jobs and empties the list, then rethrows the
    // exception captured in the loop, if any. Either flag may be null: a set pause flag
    // holds jobs that have not started; a set cancel flag ends every job that starts with
    // CancelException.
    void wait(const bool* cancel = nullptr, const bool* pause = nullptr);

    std::size_t size() const { return mJobs.size(); }

private:
    std::vector<WorkerThread*> mJobs;  // owner thread only; in scheduling order
    int mMode;
};

}  // namespace TolvCore
