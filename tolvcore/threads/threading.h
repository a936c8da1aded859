#pragma once

namespace TolvCore {

// Reads a cancel or pause flag that another thread may set. The flags are plain bools
// owned by the job's starter; the read is atomic so that it is not a data race.
inline bool readFlag(const bool* flag) {
    return flag && __atomic_load_n(flag, __ATOMIC_ACQUIRE);
}

// Sets such a flag from another thread (the progress guard, tests).
inline void setFlag(bool* flag, bool value) {
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

// Returns once the flag is false, testing it again after every sleep of `ms` milliseconds.
// A null flag counts as false.
void waitWhileSet(const bool* flag, unsigned ms);

// The team size of every parallel region. The OpenMP runtime keeps its thread count per
// thread, so each region states num_threads(TolvCore::numberOfThreads()) explicitly; a job
// thread then gets the count the user set on the GUI thread.
// n < 1 selects the hardware concurrency.
void setNumberOfThreads(int n);
// The count last set; before the first call, the OpenMP default of the process
// (OMP_NUM_THREADS or the number of hardware threads).
int numberOfThreads();

}  // namespace TolvCore

using TolvCore::waitWhileSet;

// ThreadSanitizer cannot see the fork and join of an OpenMP region (libgomp is not built
// for it), so a region that shares data with its owner marks them: TOLV_TSAN_RELEASE(&x)
// before the region and at the end of each thread's part, TOLV_TSAN_ACQUIRE(&x) at the
// start of each thread's part and after the region. No code in other builds.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLV_TSAN_ENABLED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TOLV_TSAN_ENABLED 1
#endif
#if defined(TOLV_TSAN_ENABLED)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define TOLV_TSAN_ACQUIRE(addr) __tsan_acquire(static_cast<void*>(addr))
#define TOLV_TSAN_RELEASE(addr) __tsan_release(static_cast<void*>(addr))
#else
#define TOLV_TSAN_ACQUIRE(addr) ((void)0)
#define TOLV_TSAN_RELEASE(addr) ((void)0)
#endif
