#pragma once

#include <deque>
#include <functional>
#include <string>

namespace Cuda {

// Base of every job object handed to the hybrid pool: an ordered list of labelled steps.
// Step 0 runs the virtual run(); the pool uses it only when no other step was appended.
// Before each step the pool stores the id of the device that runs it in deviceId (>= 0: a
// CUDA ordinal, current on the calling thread; < 0: a CPU device).
class HybridWorker {
public:
    struct Step {
        std::string label;
        std::function<unsigned int()> function;
    };

    HybridWorker();
    virtual ~HybridWorker();
    HybridWorker(const HybridWorker&) = delete;
    HybridWorker& operator=(const HybridWorker&) = delete;

    // The default step; returns the result bits read as JobResult (0: done).
    virtual unsigned int run();

    // A copy of step i's function; empty when there is no step i.
    std::function<unsigned int()> getStepFunction(unsigned int i) const;

    std::deque<Step> steps;
    int deviceId = -1;            // written by the device thread right before each step
    bool deleteWhenDone = false;  // the pool deletes the worker after its last step
};

}  // namespace Cuda
