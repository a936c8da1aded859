#pragma once

// Runs the row jobs of one image operation (each created with deleteWhenDone set): on a
// TolvCore::ThreadPool, or on the calling thread when the operation is too small to repay
// waking the OpenMP team (patches of the corner refinement, thumbnails). Either way every
// job runs once and is deleted, and the job list is left empty.

#include <cstdint>
#include <vector>

#include "tolvcore/threads/threading.h"
#include "tolvcore/threads/threadpool.h"
#include "tolvcore/threads/workerthread.h"

namespace QuibImageJobs {

constexpr uint64_t kSerialElements = 1u << 16;

inline void run(std::vector<TolvCore::WorkerThread*>& jobs, uint64_t elements) {
    if (elements >= kSerialElements && TolvCore::numberOfThreads() > 1) {
        TolvCore::ThreadPool pool(0);
        pool.scheduleAll(jobs);
        jobs.clear();
        pool.wait(nullptr, nullptr);
        return;
    }
    struct Cleanup {
        std::vector<TolvCore::WorkerThread*>& jobs;
        ~Cleanup() {
            for (TolvCore::WorkerThread* job : jobs)
                if (job->deleteWhenDone) delete job;
            jobs.clear();
        }
    } cleanup{jobs};
    for (TolvCore::WorkerThread* job : jobs) job->run();
}

// Runs one job per row for `rows` rows of each of `planes` planes, all together:
// make(plane, row) returns the new job, which is deleted once it has run.
template <typename Make>
inline void runRows(uint32_t planes, uint32_t rows, uint64_t elements, Make&& make) {
    std::vector<TolvCore::WorkerThread*> jobs;
    jobs.reserve(uint64_t(planes) * rows);
    for (uint32_t z = 0; z < planes; ++z)
        for (uint32_t y = 0; y < rows; ++y) {
            TolvCore::WorkerThread* job = make(z, y);
            job->deleteWhenDone = true;
            jobs.push_back(job);
        }
    run(jobs, elements);
}

}  // namespace QuibImageJobs
