/*
 * Holds the exception a parallel loop's iterations leave behind until the owner rethrows or clears
 * it, changing pointer and flag together under one mutex.
 */
#include "tolvcore/threads/ompthreadexception.h"

#include "platform/posix/crashdump.h"
#include "tolvcore/utils/log.h"

namespace TolvCore {

void OMPThreadException::prepareThread() noexcept {
    // Marked even when no stack could be mapped: the thread then runs without one rather
    // than trying again at every iteration.
    tThreadPrepared = true;
    TolvPlatform::installAlternateStack();
}

OMPThreadException::OMPThreadException(const bool* cancel, const bool* pause)
    : mCancel(cancel), mPause(pause) {}

OMPThreadException::~OMPThreadException() {
    // A destructor cannot pass the exception on, so one still stored is only reported and then
    // lost.
    if (mException)
        reportAssert(false, __FILE__, __LINE__, "~OMPThreadException: error not rethrown");
}

void OMPThreadException::capture() {
    std::lock_guard<std::mutex> lock(mMutex);
    // Valid only inside a catch handler; elsewhere current_exception() returns null.
    mException = std::current_exception();
    mStored.store(true, std::memory_order_release);
}

void OMPThreadException::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mException = nullptr;
    mStored.store(false, std::memory_order_release);
}

void OMPThreadException::rethrow() {
    std::exception_ptr copy;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        copy = mException;
        mException = nullptr;
        mStored.store(false, std::memory_order_release);
    }
    // Thrown after the lock is released and the carrier emptied, so unwinding through its
    // destructor raises no report.
    if (copy) std::rethrow_exception(copy);
}

}  // namespace TolvCore
