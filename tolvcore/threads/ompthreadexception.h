#pragma once

#include "tolvcore/threads/cancelexception.h"
#include "tolvcore/threads/threading.h"

#include <atomic>
#include <exception>
#include <mutex>

namespace TolvCore {

// Carries an exception out of a parallel loop: each iteration runs under run(), which
// catches everything; the owner calls rethrow() after the loop. Lives on the owner's stack.
//
//   TolvCore::OMPThreadException carrier(cancel, pause);
//   #pragma omp parallel for num_threads(TolvCore::numberOfThreads())
//   for (int i = 0; i < n; ++i) {
//       if (carrier.hasException())
//           continue;
//       carrier.run([&] { work(i); });
//   }
//   carrier.rethrow();
//
// The exception captured last is kept; iterations that start after one was stored are
// skipped by the hasException() test.
class OMPThreadException {
public:
    // Either flag may be null. They are owned by the job's starter and only read here.
    OMPThreadException(const bool* cancel, const bool* pause);
    ~OMPThreadException();
    OMPThreadException(const OMPThreadException&) = delete;
    OMPThreadException& operator=(const OMPThreadException&) = delete;

    // One iteration: waits while paused, throws CancelException when cancelled, else runs
    // the body. Never throws; whatever the body throws is captured.
    template <class Body>
    void run(Body&& body) noexcept {
        if (!tThreadPrepared) prepareThread();
        try {
            if (mPause) waitWhileSet(mPause, 1000);
            if (readFlag(mCancel)) throw CancelException();
            body();
        } catch (...) {
            capture();
        }
    }

    // Stores the exception being handled, replacing any stored earlier.
    void capture();
    // Whether an exception is stored. Every iteration asks, so this is one atomic load
    // rather than a lock that all threads of the team would contend for.
    bool hasException() const { return mStored.load(std::memory_order_acquire); }
    // Empties the carrier; the owner calls it after the loop.
    void clear();
    // Rethrows the stored exception (and empties the carrier); does nothing when empty.
    void rethrow();

private:
    // The first iteration a thread runs here gives it an alternate signal stack, so that
    // a stack overflow on a team member still leaves a crash dump.
    static inline thread_local bool tThreadPrepared = false;
    static void prepareThread() noexcept;

    std::exception_ptr mException;     // guarded by mMutex
    std::mutex mMutex;                 // held only to store, take or drop mException
    std::atomic<bool> mStored{false};  // mirrors whether mException holds one
    const bool* mCancel;               // not owned; may be null
    const bool* mPause;                // not owned; may be null
};

}  // namespace TolvCore
