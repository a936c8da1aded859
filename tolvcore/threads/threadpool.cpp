/*
 * Collects jobs in a list and runs them as one OpenMP loop. Functions are wrapped in a Worker,
 * while ready-made jobs enter the same list as plain pointers. wait() lends that list to the team,
 * passes each job through the carrier, and only after the loop deletes, clears and rethrows on the
 * calling thread. The destructor takes the same path.
 */
#include "tolvcore/threads/threadpool.h"

#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <utility>

namespace TolvCore {

namespace {

class Worker : public WorkerThread {
public:
    explicit Worker(std::function<void()> function) : mFunction(std::move(function)) {
        // wait() deletes by this flag; schedule() keeps no other pointer, so the Worker would leak
        // without it.
        deleteWhenDone = true;
    }

    void run() override {
        if (!mFunction) {
            reportAssert(false, __FILE__, __LINE__, "invalid job!");
            throw std::bad_function_call();
        }
        mFunction();
    }

private:
    std::function<void()> mFunction;
};

}  // namespace

ThreadPool::ThreadPool(int mode) : mMode(mode) {}

ThreadPool::~ThreadPool() {
    try {
        // An exception that left a destructor would end the process, hence the catch around the
        // last run.
        wait(nullptr, nullptr);
    } catch (...) {
        reportAssert(false, __FILE__, __LINE__, "Rethrowing for ~ThreadPool");
    }
}

void ThreadPool::schedule(std::function<void()> job) {
    mJobs.push_back(new Worker(std::move(job)));
}

void ThreadPool::scheduleAll(const std::vector<WorkerThread*>& jobs) {
    mJobs.reserve(mJobs.size() + jobs.size());
    for (WorkerThread* job : jobs) {
        if (job)
            mJobs.push_back(job);
        else
            reportAssert(false, __FILE__, __LINE__, "A null job was not scheduled.");
    }
}

void ThreadPool::wait(const bool* cancel, const bool* pause) {
    OMPThreadException carrier(cancel, pause);
    const int n = static_cast<int>(mJobs.size());
    // The team reads the vector's storage through this pointer, so a job must not add to its own
    // pool while the loop runs.
    WorkerThread* const* jobs = mJobs.data();
    if (n > 0) {
        const bool dynamic = mMode == 1;
        TOLV_TSAN_RELEASE(&carrier);
#pragma omp parallel num_threads(numberOfThreads())
        {
            TOLV_TSAN_ACQUIRE(&carrier);
            if (dynamic) {
#pragma omp for schedule(dynamic, 1)
                for (int i = 0; i < n; ++i) {
                    // An OpenMP loop cannot be left with break, so after an exception the
                    // remaining iterations pass without running their jobs.
                    if (carrier.hasException()) continue;
                    carrier.run([&] { jobs[i]->run(); });
                }
            } else {
#pragma omp for schedule(static)
                for (int i = 0; i < n; ++i) {
                    if (carrier.hasException()) continue;
                    carrier.run([&] { jobs[i]->run(); });
                }
            }
            TOLV_TSAN_RELEASE(&carrier);
        }
        TOLV_TSAN_ACQUIRE(&carrier);
    }
    // Skipped jobs are deleted too, and this comes before the rethrow, which would otherwise leave
    // them in the list.
    for (WorkerThread* job : mJobs) {
        if (job && job->deleteWhenDone) delete job;
    }
    mJobs.clear();
    carrier.rethrow();
}

}  // namespace TolvCore
