/*
 * Seeds a worker's step list with a call to the virtual run(), and hands out copies of step
 * functions by checked index.
 */
#include "quibcuda/hybridpool/hybridworker.h"

namespace Cuda {

HybridWorker::HybridWorker() {
    steps.push_back({std::string(), [this] { return run(); }});
}

HybridWorker::~HybridWorker() = default;

unsigned int HybridWorker::run() {
    return 0;
}

std::function<unsigned int()> HybridWorker::getStepFunction(unsigned int i) const {
    if (i >= steps.size()) return {};
    return steps[i].function;
}

}  // namespace Cuda
