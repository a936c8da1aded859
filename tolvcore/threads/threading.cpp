#include "tolvcore/threads/threading.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <omp.h>

namespace TolvCore {

namespace {

int initialThreadCount() {
    const int n = omp_get_max_threads();
    return n > 0 ? n : 1;
}

std::atomic<int>& threadCount() {
    // Read once, on whichever thread asks first; this happens during static
    // initialisation below, on the main thread.
    static std::atomic<int> count{initialThreadCount()};
    return count;
}

const int kInitialiseEarly = numberOfThreads();

}  // namespace

void waitWhileSet(const bool* flag, unsigned ms) {
    while (readFlag(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void setNumberOfThreads(int n) {
    if (n < 1) {
        n = static_cast<int>(std::thread::hardware_concurrency());
        if (n < 1) n = omp_get_num_procs();
        if (n < 1) n = 1;
    }
    omp_set_num_threads(n);
    threadCount().store(n);
}

int numberOfThreads() {
    return threadCount().load(std::memory_order_relaxed);
}

}  // namespace TolvCore
