#include "tolvcore/threads/threading.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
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

namespace {

// The first count of OMP_NUM_THREADS ("8" or a nested "8,2"), or 0 when it names none.
int environmentThreadCount() {
    const char* text = std::getenv("OMP_NUM_THREADS");
    if (!text) return 0;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end == text || errno != 0 || n < 1 || n > 65536) return 0;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == '\0' || *end == ',' ? static_cast<int>(n) : 0;
}

}  // namespace

void setNumberOfThreads(int n) {
    // "All threads": what the user's environment allows (OMP_NUM_THREADS, for a shared
    // machine or a batch queue), else every hardware thread.
    if (n < 1) n = environmentThreadCount();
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
