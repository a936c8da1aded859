#include "tolvcore/threads/ompthreadexception.h"

#include "tolvcore/utils/log.h"

namespace TolvCore {

OMPThreadException::OMPThreadException(const bool* cancel, const bool* pause)
    : mCancel(cancel), mPause(pause) {}

OMPThreadException::~OMPThreadException() {
    if (mException)
        reportAssert(false, __FILE__, __LINE__, "~OMPThreadException: error not rethrown");
}

void OMPThreadException::capture() {
    std::lock_guard<std::mutex> lock(mMutex);
    mException = std::current_exception();
}

bool OMPThreadException::hasException() {
    std::lock_guard<std::mutex> lock(mMutex);
    return static_cast<bool>(mException);
}

void OMPThreadException::clear() {
    std::lock_guard<std::mutex> lock(mMutex);
    mException = nullptr;
}

void OMPThreadException::rethrow() {
    std::exception_ptr copy;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        copy = mException;
        mException = nullptr;
    }
    if (copy) std::rethrow_exception(copy);
}

}  // namespace TolvCore
