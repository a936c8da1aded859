#include "quibcuda/hybridpool/job.h"

namespace Cuda {

namespace {

// Ids are unique over the process, also across pools that run at the same time.
uint64_t nextJobId() {
    static std::mutex mutex;
    static uint64_t last = 0;
    std::lock_guard<std::mutex> lock(mutex);
    return ++last;
}

}  // namespace

Job::Job(const std::string& label, Function function)
    : mLabel(label),
      mFunction(std::move(function)),
      mId(nextJobId()),
      mState(JobState::Ready),
      mKey(label + "_" + std::to_string(mId)) {}

std::string Job::getLabel() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLabel;
}

Job::Function Job::getFunction() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFunction;
}

uint64_t Job::getId() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mId;
}

JobState Job::getState() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mState;
}

void Job::setState(JobState state) {
    std::lock_guard<std::mutex> lock(mMutex);
    mState = state;
}

bool Job::replaceState(JobState expected, JobState state) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mState != expected) return false;
    mState = state;
    return true;
}

void Job::markDone() {
    Function released;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mState = JobState::Done;
        mLabel.clear();
        released.swap(mFunction);
    }
    // What the function holds (possibly the last reference to its worker) goes outside the
    // lock.
}

unsigned int Job::addRetry() {
    std::lock_guard<std::mutex> lock(mMutex);
    return ++mRetries;
}

}  // namespace Cuda
