#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Cuda {

enum JobState { Waiting = 0, Ready = 1, Running = 2, Done = 3, Failed = 4 };

// One step of a pushed worker in the hybrid pool. The device threads read a running job
// while the pool's thread inspects others, so every field goes through the job's mutex,
// one field per lock.
class Job {
public:
    using Function = std::function<unsigned int(int)>;

    Job(const std::string& label, Function function);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    std::string getLabel() const;
    Function getFunction() const;
    uint64_t getId() const;
    JobState getState() const;
    void setState(JobState state);
    // Sets the new state only when the state is the expected one; true when it did.
    bool replaceState(JobState expected, JobState state);
    // Done: the label is cleared and the function (with what it holds) released.
    void markDone();
    // Counts one more retry and returns the count so far.
    unsigned int addRetry();

    // The job's entry in the device table: label + "_" + id, fixed at creation.
    const std::string& key() const { return mKey; }

private:
    std::string mLabel;
    Function mFunction;
    uint64_t mId;
    JobState mState;
    unsigned int mRetries = 0;
    const std::string mKey;
    mutable std::mutex mMutex;  // guards the fields above but the key
};

}  // namespace Cuda
