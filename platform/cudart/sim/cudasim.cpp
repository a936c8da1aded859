#include "platform/cudart/sim/cudasim.h"
#include "platform/cudart/sim/cudasimkernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#define TOLV_SIM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOLV_SIM_TSAN 1
#endif
#endif
#if defined(TOLV_SIM_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// Read by every kernel thread for its indexes: the fast TLS model (the simulator is linked
// into programs, never loaded as a module).
#define TOLV_SIM_TLS __attribute__((tls_model("initial-exec"))) thread_local
TOLV_SIM_TLS uint3 tThreadIdx;
TOLV_SIM_TLS uint3 tBlockIdx;
TOLV_SIM_TLS uint3 tBlockDim;
TOLV_SIM_TLS uint3 tGridDim;

struct Device {
    CudaSim::DeviceConfig config;
    size_t used = 0;
    cudaError_t sticky = cudaSuccess;  // a spoiled context: every call returns it
    cudaError_t unusable = cudaSuccess;
    int allocationsToSkip = -1;  // >= 0: allocations left before the injected failure
    cudaError_t allocationError = cudaSuccess;
    int copiesToSkip = -1;  // >= 0: copies left before the injected failure
    cudaError_t copyError = cudaSuccess;
};

struct KernelFault {
    std::string name;
    int device;
    cudaError_t error;
    bool sticky;
};

struct Allocation {
    size_t bytes;
    int device;
};

// Everything the simulated driver knows; guarded by gMutex.
struct State {
    bool driver = false;
    unsigned generation = 1;  // bumped by configure/reset; stale thread state is dropped
    int runtimeVersion = 13000;
    int driverVersion = 13000;
    std::vector<Device> devices;
    std::vector<KernelFault> kernelFaults;
    std::map<std::string, int> launches;
    std::map<const char*, Allocation> allocations;  // by start address
};

std::mutex gMutex;
State gState;

// Texture objects: slots written under gMutex before their handle (slot + 1) is handed out;
// kernels read them without a lock, the handle reaching them through the launch.
struct Texture {
    bool live = false;
    bool twoDimensional = false;
    const char* data = nullptr;
    int channels = 1;   // floats per texel
    size_t count = 0;   // texels of a linear texture
    size_t width = 0;   // texels of a row
    size_t height = 0;  // rows
    size_t pitch = 0;   // bytes
};
constexpr size_t kTextureSlots = 4096;
Texture gTextures[kTextureSlots];
int gLiveTextures = 0;
// What the devices we target ask of texture memory.
constexpr size_t kTextureAlignment = 512;
constexpr size_t kTexturePitchAlignment = 32;
constexpr size_t kMaxTexture1DLinear = size_t(1) << 27;
constexpr size_t kMaxTexture2DLinearWidth = 131072;
constexpr size_t kMaxTexture2DLinearHeight = 65000;
std::mutex gLaunchMutex;  // one kernel at a time over the process (__shared__ is static)

// The calling thread's runtime state, valid for one configuration generation.
struct ThreadState {
    unsigned generation = 0;
    int device = 0;
    cudaError_t lastError = cudaSuccess;
};
thread_local ThreadState tThread;
TOLV_SIM_TLS int tKernelArch = 0;

ThreadState& threadState() {
    if (tThread.generation != gState.generation) tThread = {gState.generation, 0, cudaSuccess};
    return tThread;
}

// The poison of memory nobody wrote: a signalling NaN as a float, a large positive int.
constexpr uint32_t kPoisonWord = 0x7FBADBADu;

void poison(void* p, size_t bytes) {
    unsigned char* c = static_cast<unsigned char*>(p);
    unsigned char pattern[4];
    std::memcpy(pattern, &kPoisonWord, sizeof(pattern));
    for (size_t i = 0; i < bytes; ++i) c[i] = pattern[(reinterpret_cast<uintptr_t>(c + i)) & 3u];
}

// Records a call's result as the runtime does: a failure becomes the thread's last error.
cudaError_t record(cudaError_t error) {
    if (error != cudaSuccess) threadState().lastError = error;
    return error;
}

// The error any call on the current device returns before doing anything, or cudaSuccess.
cudaError_t currentDeviceError(Device** out = nullptr) {
    if (!gState.driver) return cudaErrorInsufficientDriver;
    if (gState.devices.empty()) return cudaErrorNoDevice;
    const int d = threadState().device;
    Device& device = gState.devices[size_t(d)];
    if (device.unusable != cudaSuccess) return device.unusable;
    if (device.sticky != cudaSuccess) return device.sticky;
    if (out) *out = &device;
    return cudaSuccess;
}

// The live allocation that holds [p, p + bytes), or null.
const Allocation* findRange(const void* p, size_t bytes) {
    const char* c = static_cast<const char*>(p);
    auto it = gState.allocations.upper_bound(c);
    if (it == gState.allocations.begin()) return nullptr;
    --it;
    const size_t offset = size_t(c - it->first);
    if (offset > it->second.bytes || bytes > it->second.bytes - offset) return nullptr;
    return &it->second;
}

// A fault in a kernel spoils the context of the device that ran it, as on a device.
void spoilCurrentDevice(cudaError_t error) {
    if (!gState.driver || gState.devices.empty()) return;
    gState.devices[size_t(threadState().device)].sticky = error;
    record(error);
}

cudaError_t allocate(void** pointer, size_t bytes) {
    Device* device = nullptr;
    if (const cudaError_t e = currentDeviceError(&device)) return e;
    if (device->allocationsToSkip == 0) {
        device->allocationsToSkip = -1;
        return device->allocationError;
    }
    if (bytes == 0) {
        *pointer = nullptr;
        return cudaSuccess;
    }
    if (bytes > device->config.totalMemory - device->used) return cudaErrorMemoryAllocation;
    // Device allocations start on 512-byte boundaries (what texture memory needs); the
    // block is exactly the size asked, so the address sanitizer sees overruns.
    void* p = nullptr;
    if (posix_memalign(&p, 512, bytes) != 0 || !p) return cudaErrorMemoryAllocation;
    if (device->allocationsToSkip > 0) --device->allocationsToSkip;
    poison(p, bytes);  // what a device leaves in memory it hands out is anybody's guess
    device->used += bytes;
    gState.allocations[static_cast<const char*>(p)] = {bytes, threadState().device};
    *pointer = p;
    return cudaSuccess;
}

// Checks the device side(s) of a copy of `height` rows of `width` bytes at `pitch`.
cudaError_t checkCopy(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width,
                      size_t height, cudaMemcpyKind kind) {
    if (kind < cudaMemcpyHostToHost || kind > cudaMemcpyDefault)
        return cudaErrorInvalidMemcpyDirection;
    if (width > dpitch || width > spitch) return cudaErrorInvalidPitchValue;
    if (height == 0 || width == 0) return cudaSuccess;
    const bool dstDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
    const bool srcDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
    if (dstDevice && !findRange(dst, (height - 1) * dpitch + width)) return cudaErrorInvalidValue;
    if (srcDevice && !findRange(src, (height - 1) * spitch + width)) return cudaErrorInvalidValue;
    return cudaSuccess;
}

// The barriers of a block's threads. __syncthreads() waits for every thread of the block that
// has not yet returned from the kernel (a thread that returns leaves that barrier, so the
// others are not held by a thread that will never arrive); finishBlock() waits until every
// thread has returned, then makes the barrier whole again for the next block.
class BlockBarrier {
public:
    explicit BlockBarrier(unsigned threads) : mThreads(threads), mExpected(threads) {}

    void arriveAndWait() {
        std::unique_lock<std::mutex> lock(mMutex);
        const unsigned long generation = mGeneration;
        if (++mArrived >= mExpected) {
            release();
            return;
        }
        mCv.wait(lock, [&] { return mGeneration != generation; });
    }

    void finishBlock() {
        std::unique_lock<std::mutex> lock(mMutex);
        --mExpected;
        if (mArrived > 0 && mArrived >= mExpected) release();
        const unsigned long round = mRound;
        if (++mFinished == mThreads) {
            mFinished = 0;
            mExpected = mThreads;
            mArrived = 0;
            ++mRound;
            mCv.notify_all();
            return;
        }
        mCv.wait(lock, [&] { return mRound != round; });
    }

private:
    void release() {
        mArrived = 0;
        ++mGeneration;
        mCv.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mCv;
    const unsigned mThreads;
    unsigned mExpected;  // threads of this block still inside the kernel
    unsigned mArrived = 0;
    unsigned mFinished = 0;
    unsigned long mGeneration = 0;  // one per __syncthreads() release
    unsigned long mRound = 0;       // one per block
};

thread_local BlockBarrier* tBarrier = nullptr;

// One thread index of the block size, running it for every block of the grid in turn.
[[maybe_unused]] void runThread(const std::function<void()>& body, dim3 thread, dim3 blockSize,
                                dim3 grid, BlockBarrier* barrier, int arch) {
    tThreadIdx = {thread.x, thread.y, thread.z};
    tBlockDim = {blockSize.x, blockSize.y, blockSize.z};
    tGridDim = {grid.x, grid.y, grid.z};
    tBarrier = barrier;
    tKernelArch = arch;
    for (unsigned z = 0; z < grid.z; ++z)
        for (unsigned y = 0; y < grid.y; ++y)
            for (unsigned x = 0; x < grid.x; ++x) {
                tBlockIdx = {x, y, z};
                body();
                barrier->finishBlock();
            }
    tBarrier = nullptr;
}

// The host threads that play a block's threads 1 .. n - 1, kept between launches (making
// a thousand threads for every launch would dominate the run time of the tests).
class KernelThreads {
public:
    ~KernelThreads() {
        for (auto& w : mWorkers) {
            {
                std::lock_guard<std::mutex> lock(w->mutex);
                w->stop = true;
            }
            w->cv.notify_one();
            w->thread.join();
        }
    }

    // Runs job(i) for i = 1 .. n - 1 on the kept threads and job(0) on the caller; returns
    // when all have finished. One caller at a time (launches are serialised).
    void run(unsigned n, const std::function<void(unsigned)>& job) {
        while (mWorkers.size() + 1 < n) {
            auto w = std::make_unique<Worker>();
            Worker* raw = w.get();
            raw->thread = std::thread([this, raw] { loop(*raw); });
            mWorkers.push_back(std::move(w));
        }
        {
            std::lock_guard<std::mutex> lock(mDoneMutex);
            mRemaining = n - 1;
        }
        for (unsigned i = 1; i < n; ++i) {
            Worker& w = *mWorkers[i - 1];
            {
                std::lock_guard<std::mutex> lock(w.mutex);
                w.job = &job;
                w.index = i;
            }
            w.cv.notify_one();
        }
        job(0);
        std::unique_lock<std::mutex> lock(mDoneMutex);
        mDone.wait(lock, [&] { return mRemaining == 0; });
    }

private:
    struct Worker {
        std::thread thread;
        std::mutex mutex;
        std::condition_variable cv;
        const std::function<void(unsigned)>* job = nullptr;
        unsigned index = 0;
        bool stop = false;
    };

    void loop(Worker& w) {
        for (;;) {
            const std::function<void(unsigned)>* job = nullptr;
            unsigned index = 0;
            {
                std::unique_lock<std::mutex> lock(w.mutex);
                w.cv.wait(lock, [&] { return w.stop || w.job; });
                if (w.stop) return;
                job = w.job;
                index = w.index;
                w.job = nullptr;
            }
            (*job)(index);
            std::lock_guard<std::mutex> lock(mDoneMutex);
            if (--mRemaining == 0) mDone.notify_one();
        }
    }

    std::vector<std::unique_ptr<Worker>> mWorkers;
    std::mutex mDoneMutex;
    std::condition_variable mDone;
    unsigned mRemaining = 0;
};

[[maybe_unused]] KernelThreads& kernelThreads() {
    static KernelThreads threads;
    return threads;
}

#if defined(__x86_64__)
// ---- fibers: a block's threads as coroutines of the launching thread ------------------------
//
// A block's threads run one after another on the launching thread, each on a stack of its
// own, and change hands only at __syncthreads() and when they finish the block: a barrier
// costs a few register saves instead of waking dozens of host threads. Every thread runs
// to the barrier before any passes it, so the results are those of real concurrent threads
// that obey the barriers (the simulator's promise), and the order is the same every run.

}  // namespace

// Saves the callee-saved registers and the stack pointer to *save, then continues on `to`.
extern "C" void tolvSimSwitchStack(void** save, void* to);
asm(R"(
    .text
    .globl tolvSimSwitchStack
    .type tolvSimSwitchStack,@function
tolvSimSwitchStack:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size tolvSimSwitchStack, .-tolvSimSwitchStack
    .section .note.GNU-stack,"",@progbits
    .text
)");

namespace {

#if defined(__SANITIZE_ADDRESS__)
void beginSwitch(void** fakeStack, const void* bottom, size_t size) {
    __sanitizer_start_switch_fiber(fakeStack, bottom, size);
}
void endSwitch(void* fakeStack, const void** bottom, size_t* size) {
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
}
void unpoisonStack(void* bottom, size_t size) {
    __asan_unpoison_memory_region(bottom, size);
}
#else
void beginSwitch(void**, const void*, size_t) {}
void endSwitch(void*, const void**, size_t*) {}
void unpoisonStack(void*, size_t) {}
#endif

// ThreadSanitizer keeps a shadow stack per thread: every fiber needs one of its own, and
// it must hear of each switch before the stack changes.
#if defined(TOLV_SIM_TSAN)
void* newTsanFiber() {
    return __tsan_create_fiber(0);
}
void* currentTsanFiber() {
    return __tsan_get_current_fiber();
}
void switchTsanFiber(void* fiber) {
    __tsan_switch_to_fiber(fiber, 0);
}
#else
void* newTsanFiber() {
    return nullptr;
}
void* currentTsanFiber() {
    return nullptr;
}
void switchTsanFiber(void*) {}
#endif

constexpr size_t kFiberStackBytes = size_t(256) << 10;
constexpr size_t kFiberTopBytes = size_t(8) << 10;

struct Fiber {
    char* stack = nullptr;  // kFiberStackBytes, mapped once and kept
    void* sp = nullptr;
    void* tsan = nullptr;
    uint3 thread{0, 0, 0};
    bool blockDone = false;
    bool waiting = false;  // stopped at __syncthreads()
    // Which __syncthreads(): its place in the source (the compiler may copy a call).
    const char* barrierFile = nullptr;
    int barrierLine = 0;
};

struct FiberLaunch {
    const std::function<void()>* body = nullptr;
    bool over = false;  // the last block is done: the fibers leave their loop
    std::vector<Fiber>* fibers = nullptr;
    Fiber* current = nullptr;  // null while the scheduler runs
    void* schedulerSp = nullptr;
    const void* schedulerBottom = nullptr;
    size_t schedulerSize = 0;
    void* schedulerTsan = nullptr;
    unsigned untilSwitch = 1;  // switch points left before the running thread hands over
    // Loads and stores of instrumented kernels left before the running thread hands over,
    // counted over the threads (a short thread may make fewer than the gap).
    unsigned untilAccessSwitch = 1;
};

TOLV_SIM_TLS FiberLaunch* tFiberLaunch = nullptr;

// Leaves the running fiber for the scheduler; returns when the scheduler resumes it.
void yieldFiber() {
    FiberLaunch& launch = *tFiberLaunch;
    Fiber& self = *launch.current;
    void* fake = nullptr;
    beginSwitch(&fake, launch.schedulerBottom, launch.schedulerSize);
    switchTsanFiber(launch.schedulerTsan);
    tolvSimSwitchStack(&self.sp, launch.schedulerSp);
    endSwitch(fake, &launch.schedulerBottom, &launch.schedulerSize);
}

// The first code a fiber runs: the kernel body once per block, for as long as the launch
// resumes it (the scheduler drops it after the last block).
void fiberMain() {
    FiberLaunch& launch = *tFiberLaunch;
    endSwitch(nullptr, &launch.schedulerBottom, &launch.schedulerSize);
    while (!launch.over) {
        (*launch.body)();
        launch.current->blockDone = true;
        yieldFiber();
    }
    // Every frame above this one has returned; this one is abandoned for good.
    FiberLaunch& last = *tFiberLaunch;
    void* unused = nullptr;
    beginSwitch(nullptr, last.schedulerBottom, last.schedulerSize);
    switchTsanFiber(last.schedulerTsan);
    tolvSimSwitchStack(&unused, last.schedulerSp);
}

// The stacks of the fibers, kept between launches (one launch runs at a time).
std::vector<Fiber>& fiberPool(size_t n) {
    static std::vector<Fiber> fibers;
    while (fibers.size() < n) {
        Fiber f;
        void* stack = mmap(nullptr, kFiberStackBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (stack == MAP_FAILED) std::abort();
        f.stack = static_cast<char*>(stack);
        f.tsan = newTsanFiber();
        fibers.push_back(f);
    }
    return fibers;
}

// A fresh start for fiber f: its stack ends in fiberMain's entry.
void prepareFiber(Fiber& f) {
    // Only the frames of fiberMain's end were left behind by the last launch.
    unpoisonStack(f.stack + kFiberStackBytes - kFiberTopBytes, kFiberTopBytes);
    uintptr_t top = (reinterpret_cast<uintptr_t>(f.stack) + kFiberStackBytes) & ~uintptr_t(15);
    void** sp = reinterpret_cast<void**>(top);
    *--sp = nullptr;  // fiberMain's return address: it never returns
    *--sp = reinterpret_cast<void*>(&fiberMain);
    for (int i = 0; i < 6; ++i) *--sp = nullptr;  // rbp, rbx, r12 - r15
    f.sp = sp;
    f.blockDone = false;
    f.waiting = false;
}

void resumeFiber(FiberLaunch& launch, Fiber& f) {
    launch.current = &f;
    tThreadIdx = f.thread;
    void* fake = nullptr;
    beginSwitch(&fake, f.stack, kFiberStackBytes);
    switchTsanFiber(f.tsan);
    tolvSimSwitchStack(&launch.schedulerSp, f.sp);
    endSwitch(fake, nullptr, nullptr);
    launch.current = nullptr;
}

#endif  // __x86_64__

// ---- the order of execution ---------------------------------------------------------------
//
// A device runs the blocks of a grid in no promised order and the threads of a block
// concurrently. The simulator takes the blocks in a shuffled order and, within a block,
// hands the processor from thread to thread at every __syncthreads() and at random points
// between (reads of threadIdx and the other indexes, atomics, texture reads, and the loads
// and stores of instrumented kernels), all drawn from a seeded generator, so a run can be
// repeated. Shared and freshly allocated device memory holds a poison pattern until it is
// written.

// A small fast generator (xorshift64*): the schedule, not statistics, depends on it.
struct Schedule {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // Uniform enough in [0, n) for n far below 2^64.
    uint64_t below(uint64_t n) { return n <= 1 ? 0 : next() % n; }
};
constexpr uint64_t kDefaultSeed = 1;
Schedule gSchedule;  // used by the one running launch (launches are serialised)

// Mean number of switch points a thread passes before it hands over.
constexpr unsigned kSwitchGap = 3;
// Mean number of loads and stores of instrumented kernels between two hand-overs there.
constexpr unsigned kAccessSwitchGap = 12;

}  // namespace

// The __shared__ arrays of every kernel in the program (see cudasimkernel.h): the linker
// gathers them in one section and names its ends. Absent when no kernel declares one.
extern "C" char __start_tolv_sim_shared[] __attribute__((weak));
extern "C" char __stop_tolv_sim_shared[] __attribute__((weak));

namespace {

void* gDynamicShared = nullptr;  // the running launch's dynamic shared memory
size_t gDynamicSharedBytes = 0;

// What a new block finds in its shared memory: the poison.
void poisonSharedMemory() {
    const uintptr_t first = reinterpret_cast<uintptr_t>(__start_tolv_sim_shared);
    const uintptr_t end = reinterpret_cast<uintptr_t>(__stop_tolv_sim_shared);
    if (first && end > first) poison(__start_tolv_sim_shared, size_t(end - first));
    if (gDynamicShared) poison(gDynamicShared, gDynamicSharedBytes);
}

// The blocks of a grid in a shuffled order: block i of the order is (a * i + b) mod n with a
// coprime to n, a permutation that needs no memory for grids of any size.
class BlockOrder {
public:
    BlockOrder(dim3 grid, Schedule& schedule) : mGrid(grid) {
        mCount = uint64_t(grid.x) * grid.y * grid.z;
        mStep = 1;
        if (mCount > 2) {
            do {
                mStep = 1 + schedule.below(mCount - 1);
            } while (std::gcd(mStep, mCount) != 1);
        }
        mStart = schedule.below(mCount);
    }
    uint64_t count() const { return mCount; }
    uint3 operator[](uint64_t i) const {
        const uint64_t k = uint64_t((unsigned __int128)mStep * i % mCount + mStart) % mCount;
        const uint64_t plane = uint64_t(mGrid.x) * mGrid.y;
        return {unsigned(k % mGrid.x), unsigned(k / mGrid.x % mGrid.y), unsigned(k / plane)};
    }

private:
    dim3 mGrid;
    uint64_t mCount = 0;
    uint64_t mStep = 1;
    uint64_t mStart = 0;
};

// What went wrong in the running launch that a device would not report as such (it would
// hang or compute garbage): the launch fails with it.
struct LaunchFault {
    bool divergentBarrier = false;
    uint3 block{0, 0, 0};
};

#if defined(__x86_64__)

void runGridOnFibers(const std::function<void()>& body, dim3 blockSize, dim3 grid,
                     LaunchFault& fault) {
    const unsigned n = blockSize.x * blockSize.y * blockSize.z;
    std::vector<Fiber>& fibers = fiberPool(n);
    FiberLaunch launch;
    launch.body = &body;
    launch.fibers = &fibers;
    launch.schedulerTsan = currentTsanFiber();
    for (unsigned i = 0; i < n; ++i) {
        prepareFiber(fibers[i]);
        fibers[i].thread = {i % blockSize.x, (i / blockSize.x) % blockSize.y,
                            i / (blockSize.x * blockSize.y)};
    }
    FiberLaunch* const saved = tFiberLaunch;
    tFiberLaunch = &launch;
    const BlockOrder order(grid, gSchedule);
    std::vector<unsigned> runnable;
    runnable.reserve(n);
    for (uint64_t b = 0; b < order.count(); ++b) {
        tBlockIdx = order[b];
        poisonSharedMemory();
        runnable.clear();
        for (unsigned i = 0; i < n; ++i) {
            fibers[i].blockDone = false;
            fibers[i].waiting = false;
            runnable.push_back(i);
        }
        // Run a randomly chosen thread to its next switch point, barrier or end, until every
        // thread waits at the barrier or is done; then release the barrier. A thread that
        // ended no longer holds the barrier of the others.
        for (;;) {
            while (!runnable.empty()) {
                const size_t pick = size_t(gSchedule.below(runnable.size()));
                Fiber& f = fibers[runnable[pick]];
                launch.untilSwitch = 1 + unsigned(gSchedule.below(2 * kSwitchGap));
                resumeFiber(launch, f);
                if (f.blockDone || f.waiting) {
                    runnable[pick] = runnable.back();
                    runnable.pop_back();
                }
            }
            const Fiber* first = nullptr;
            for (unsigned i = 0; i < n; ++i) {
                if (!fibers[i].waiting) continue;
                if (first && !fault.divergentBarrier &&
                    (fibers[i].barrierLine != first->barrierLine ||
                     std::strcmp(fibers[i].barrierFile, first->barrierFile) != 0)) {
                    fault.divergentBarrier = true;
                    fault.block = tBlockIdx;
                }
                if (!first) first = &fibers[i];
                fibers[i].waiting = false;
                runnable.push_back(i);
            }
            if (runnable.empty()) break;
        }
    }
    // Let every fiber leave its loop, so no frame but the last stays on its stack.
    launch.over = true;
    for (unsigned i = 0; i < n; ++i) resumeFiber(launch, fibers[i]);
    tFiberLaunch = saved;
}

#endif  // __x86_64__

// Runs the grid: the threads of a block as fibers of the launching thread where we have
// them, else as host threads; the blocks in a shuffled order.
void runGrid(const std::function<void()>& body, dim3 blockSize, dim3 grid, int arch,
             LaunchFault& fault) {
    const unsigned n = blockSize.x * blockSize.y * blockSize.z;
    const uint3 saved[4] = {tThreadIdx, tBlockIdx, tBlockDim, tGridDim};
    const int savedArch = tKernelArch;
#if defined(__x86_64__)
    tBlockDim = {blockSize.x, blockSize.y, blockSize.z};
    tGridDim = {grid.x, grid.y, grid.z};
    tKernelArch = arch;
    if (n == 1) {
        // One thread a block: nothing to wait for at a barrier, no one to hand over to.
        tThreadIdx = {0, 0, 0};
        const BlockOrder order(grid, gSchedule);
        for (uint64_t b = 0; b < order.count(); ++b) {
            tBlockIdx = order[b];
            poisonSharedMemory();
            body();
        }
    } else {
        runGridOnFibers(body, blockSize, grid, fault);
    }
#else
    (void)fault;
    BlockBarrier barrier(n);
    // Thread 0 runs on the launching thread, which keeps its own context around it.
    kernelThreads().run(n, [&](unsigned i) {
        const dim3 t(i % blockSize.x, (i / blockSize.x) % blockSize.y,
                     i / (blockSize.x * blockSize.y));
        runThread(body, t, blockSize, grid, &barrier, arch);
    });
#endif
    tThreadIdx = saved[0];
    tBlockIdx = saved[1];
    tBlockDim = saved[2];
    tGridDim = saved[3];
    tKernelArch = savedArch;
}

// A point where the running kernel thread may hand the processor to another thread of its
// block.
void switchPoint() {
#if defined(__x86_64__)
    FiberLaunch* const launch = tFiberLaunch;
    if (!launch || !launch->current) return;
    if (--launch->untilSwitch > 0) return;
    yieldFiber();
#endif
}

// A load or store of an instrumented kernel: a switch point on a count of its own.
[[maybe_unused]] void accessSwitchPoint() {
#if defined(__x86_64__)
    FiberLaunch* const launch = tFiberLaunch;
    if (!launch || !launch->current) return;
    if (--launch->untilAccessSwitch > 0) return;
    launch->untilAccessSwitch = 1 + unsigned(gSchedule.below(2 * kAccessSwitchGap));
    yieldFiber();
#endif
}

const char* errorText(cudaError_t error) {
    switch (error) {
        case cudaSuccess:
            return "no error";
        case cudaErrorInvalidValue:
            return "invalid argument";
        case cudaErrorMemoryAllocation:
            return "out of memory";
        case cudaErrorInitializationError:
            return "initialization error";
        case cudaErrorInvalidConfiguration:
            return "invalid configuration argument";
        case cudaErrorInvalidPitchValue:
            return "invalid pitch argument";
        case cudaErrorInvalidDevicePointer:
            return "invalid device pointer";
        case cudaErrorInvalidMemcpyDirection:
            return "invalid copy direction for memcpy";
        case cudaErrorInsufficientDriver:
            return "CUDA driver version is insufficient for CUDA runtime version";
        case cudaErrorDevicesUnavailable:
            return "CUDA-capable device(s) is/are busy or unavailable";
        case cudaErrorInvalidDeviceFunction:
            return "invalid device function";
        case cudaErrorNoDevice:
            return "no CUDA-capable device is detected";
        case cudaErrorInvalidDevice:
            return "invalid device ordinal";
        case cudaErrorNoKernelImageForDevice:
            return "no kernel image is available for execution on the device";
        case cudaErrorIllegalAddress:
            return "an illegal memory access was encountered";
        case cudaErrorLaunchFailure:
            return "unspecified launch failure";
        default:
            return "unknown error";
    }
}

}  // namespace

// ---- control -----------------------------------------------------------------------------

namespace CudaSim {

static void setScheduleSeedLocked(uint64_t seed) {
    // Set between launches (a launch draws its order under the launch lock only).
    gSchedule = Schedule();
    gSchedule.state ^= seed * 0xD1B54A32D192ED03ull;
    if (gSchedule.state == 0) gSchedule.state = 1;
}

// A new configuration is a new driver: like a device reset, it releases every block the
// old devices still held, so tests that end with memory allocated leak nothing.
static void releaseAllocations() {
    for (const auto& entry : gState.allocations) std::free(const_cast<char*>(entry.first));
    gState.allocations.clear();
    for (Texture& t : gTextures) t = Texture();
    gLiveTextures = 0;
}

void reset() {
    std::lock_guard<std::mutex> lock(gMutex);
    const unsigned generation = gState.generation + 1;
    releaseAllocations();
    gState = State();
    gState.generation = generation;
}

void configure(const std::vector<DeviceConfig>& devices) {
    std::lock_guard<std::mutex> lock(gMutex);
    setScheduleSeedLocked(kDefaultSeed);
    const unsigned generation = gState.generation + 1;
    releaseAllocations();
    gState = State();
    gState.generation = generation;
    gState.driver = true;
    for (size_t i = 0; i < devices.size(); ++i) {
        Device d;
        d.config = devices[i];
        if (d.config.pciBus < 0) d.config.pciBus = int(i) + 1;
        gState.devices.push_back(d);
    }
}

void setScheduleSeed(uint64_t seed) {
    std::lock_guard<std::mutex> lock(gMutex);
    setScheduleSeedLocked(seed);
}

void setVersions(int runtime, int driver) {
    std::lock_guard<std::mutex> lock(gMutex);
    gState.runtimeVersion = runtime;
    gState.driverVersion = driver;
}

void failAllocation(int device, int skip, cudaError_t error) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (device < 0 || size_t(device) >= gState.devices.size()) return;
    gState.devices[size_t(device)].allocationsToSkip = std::max(skip, 0);
    gState.devices[size_t(device)].allocationError = error;
}

void failCopy(int device, int skip, cudaError_t error) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (device < 0 || size_t(device) >= gState.devices.size()) return;
    gState.devices[size_t(device)].copiesToSkip = std::max(skip, 0);
    gState.devices[size_t(device)].copyError = error;
}

int liveTextures() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gLiveTextures;
}

void failKernel(const std::string& kernel, int device, cudaError_t error, bool sticky) {
    std::lock_guard<std::mutex> lock(gMutex);
    gState.kernelFaults.push_back({kernel, device, error, sticky});
}

void failDevice(int device, cudaError_t error) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (device < 0 || size_t(device) >= gState.devices.size()) return;
    gState.devices[size_t(device)].unusable = error;
}

int launchCount(const std::string& kernel) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto it = gState.launches.find(kernel);
    return it == gState.launches.end() ? 0 : it->second;
}

size_t bytesInUse(int device) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (device < 0 || size_t(device) >= gState.devices.size()) return 0;
    return gState.devices[size_t(device)].used;
}

size_t liveAllocations() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gState.allocations.size();
}

int deviceCodeArch() {
    return tKernelArch;
}
const uint3& threadIndex() {
    switchPoint();
    return tThreadIdx;
}
const uint3& blockIndex() {
    switchPoint();
    return tBlockIdx;
}
const uint3& blockSize() {
    switchPoint();
    return tBlockDim;
}
const uint3& gridSize() {
    switchPoint();
    return tGridDim;
}

cudaError_t occupancyMaxPotentialBlockSize(int* minGridSize, int* blockSize, int blockSizeLimit) {
    std::lock_guard<std::mutex> lock(gMutex);
    Device* device = nullptr;
    if (const cudaError_t e = currentDeviceError(&device)) return record(e);
    if (!minGridSize || !blockSize) return record(cudaErrorInvalidValue);
    *minGridSize = device->config.occupancyMinGridSize;
    *blockSize = device->config.occupancyBlockSize;
    if (blockSizeLimit > 0 && *blockSize > blockSizeLimit) *blockSize = blockSizeLimit;
    return cudaSuccess;
}

void* dynamicSharedMemory() {
    return gDynamicShared;
}

void launchKernel(const char* name, dim3 grid, dim3 block, const std::function<void()>& body,
                  size_t sharedBytes, const void* const* pointers, size_t pointerCount) {
    int arch = 0;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        Device* device = nullptr;
        if (const cudaError_t e = currentDeviceError(&device)) {
            record(e);
            return;
        }
        const DeviceConfig& c = device->config;
        const unsigned long long threads = (unsigned long long)block.x * block.y * block.z;
        if (threads == 0 || threads > (unsigned long long)c.maxThreadsPerBlock ||
            block.x > unsigned(c.maxThreadsDim[0]) || block.y > unsigned(c.maxThreadsDim[1]) ||
            block.z > unsigned(c.maxThreadsDim[2]) || grid.x == 0 || grid.y == 0 || grid.z == 0 ||
            grid.x > unsigned(c.maxGridSize[0]) || grid.y > unsigned(c.maxGridSize[1]) ||
            grid.z > unsigned(c.maxGridSize[2])) {
            record(cudaErrorInvalidConfiguration);
            return;
        }
        if (sharedBytes > 48 * 1024) {  // the sharedMemPerBlock we report
            record(cudaErrorInvalidValue);
            return;
        }
        if (c.codeArch == 0) {
            record(cudaErrorNoKernelImageForDevice);
            return;
        }
        const int current = threadState().device;
        for (const KernelFault& f : gState.kernelFaults) {
            if (f.name != name || (f.device >= 0 && f.device != current)) continue;
            if (f.sticky) device->sticky = f.error;
            record(f.error);
            return;
        }
        // A kernel cannot reach host memory: on a device the first access through such a
        // pointer is an illegal address. Null and pointers into (or just past) an allocation
        // pass.
        for (size_t i = 0; i < pointerCount; ++i) {
            const void* p = pointers[i];
            if (!p || findRange(p, 0)) continue;
            std::fprintf(stderr,
                         "cudasim: kernel %s: pointer parameter %zu (%p) is not device memory\n",
                         name, i + 1, p);
            spoilCurrentDevice(cudaErrorIllegalAddress);
            return;
        }
        ++gState.launches[name];
        arch = c.codeArch;
    }
    std::lock_guard<std::mutex> launch(gLaunchMutex);
    // One block runs at a time, so one buffer serves every block of the launch.
    std::vector<char> shared(std::max<size_t>(sharedBytes, 1));
    gDynamicShared = shared.data();
    gDynamicSharedBytes = sharedBytes;
    LaunchFault fault;
    runGrid(body, block, grid, arch, fault);
    gDynamicShared = nullptr;
    gDynamicSharedBytes = 0;
    if (fault.divergentBarrier) {
        // A device would hang or pass the barrier with threads on either side of it.
        std::fprintf(stderr,
                     "cudasim: kernel %s: threads of block (%u, %u, %u) wait at different "
                     "__syncthreads() calls\n",
                     name, fault.block.x, fault.block.y, fault.block.z);
        std::lock_guard<std::mutex> lock(gMutex);
        spoilCurrentDevice(cudaErrorLaunchFailure);
    }
}

}  // namespace CudaSim

void CudaSim::syncThreads(const char* file, int line) {
#if defined(__x86_64__)
    if (FiberLaunch* const launch = tFiberLaunch; launch && launch->current) {
        launch->current->waiting = true;
        launch->current->barrierFile = file;
        launch->current->barrierLine = line;
        yieldFiber();
    }
#else
    (void)file;
    (void)line;
#endif
    if (tBarrier) tBarrier->arriveAndWait();
}

// ---- memory accesses of instrumented kernels ------------------------------------------------
//
// Kernel sources compiled with -fsanitize=thread (and without its runtime; see
// tolv_sim_kernel_sources) call these before every load and store: switch points (about one in
// kAccessSwitchGap hands over), so another thread of the block may run between a thread's read
// and its write, as on a device, and a plain `x += 1` of many threads loses additions. Outside
// a kernel they only check. Those sources are built without AddressSanitizer, so in a program
// built with it the check is its own: an access to memory it poisoned (past a device
// allocation, freed) is reported as AddressSanitizer would. A program built with
// ThreadSanitizer gets these from its runtime instead, and its kernels hand over only at the
// other switch points.
#if !defined(TOLV_SIM_TSAN)
#if defined(__SANITIZE_ADDRESS__)
// A macro, so the report starts at the instrumented code that called the hook.
#define TOLV_SIM_CHECK_ACCESS(address, bytes, write)                                     \
    do {                                                                                 \
        if (__asan_region_is_poisoned(address, bytes))                                   \
            __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0), \
                                __builtin_frame_address(0), address, write, bytes);      \
    } while (false)
#else
#define TOLV_SIM_CHECK_ACCESS(address, bytes, write) ((void)(address), (void)(bytes))
#endif

#define TOLV_SIM_ACCESS_HOOK(name, bytes, write) \
    extern "C" void name(void* p) {              \
        TOLV_SIM_CHECK_ACCESS(p, bytes, write);  \
        accessSwitchPoint();                     \
    }
#define TOLV_SIM_ACCESS_HOOKS(width)                             \
    TOLV_SIM_ACCESS_HOOK(__tsan_read##width, width, 0)           \
    TOLV_SIM_ACCESS_HOOK(__tsan_write##width, width, 1)          \
    TOLV_SIM_ACCESS_HOOK(__tsan_unaligned_read##width, width, 0) \
    TOLV_SIM_ACCESS_HOOK(__tsan_unaligned_write##width, width, 1)
TOLV_SIM_ACCESS_HOOKS(1)
TOLV_SIM_ACCESS_HOOKS(2)
TOLV_SIM_ACCESS_HOOKS(4)
TOLV_SIM_ACCESS_HOOKS(8)
TOLV_SIM_ACCESS_HOOKS(16)
#undef TOLV_SIM_ACCESS_HOOKS
#undef TOLV_SIM_ACCESS_HOOK
extern "C" void __tsan_read_range(void* p, unsigned long bytes) {
    TOLV_SIM_CHECK_ACCESS(p, bytes, 0);
    accessSwitchPoint();
}
extern "C" void __tsan_write_range(void* p, unsigned long bytes) {
    TOLV_SIM_CHECK_ACCESS(p, bytes, 1);
    accessSwitchPoint();
}
#undef TOLV_SIM_CHECK_ACCESS
extern "C" void __tsan_vptr_update(void**, void*) {}
extern "C" void __tsan_init() {}
extern "C" void __tsan_func_entry(void*) {}
extern "C" void __tsan_func_exit() {}
// The host code of those sources (shared_ptr's counts from the library's headers) has its
// atomics done here, with the strongest order instead of the one asked for.
extern "C" int __tsan_atomic32_fetch_add(volatile int* a, int v, int) {
    return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST);
}
extern "C" int __tsan_atomic32_fetch_sub(volatile int* a, int v, int) {
    return __atomic_fetch_sub(a, v, __ATOMIC_SEQ_CST);
}
#endif

// ---- runtime calls -------------------------------------------------------------------------

cudaError_t cudaGetDeviceCount(int* count) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gState.driver) return record(cudaErrorInsufficientDriver);
    if (!count) return record(cudaErrorInvalidValue);
    *count = int(gState.devices.size());
    return gState.devices.empty() ? record(cudaErrorNoDevice) : cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gState.driver) return record(cudaErrorInsufficientDriver);
    if (gState.devices.empty()) return record(cudaErrorNoDevice);
    if (!device) return record(cudaErrorInvalidValue);
    *device = threadState().device;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gState.driver) return record(cudaErrorInsufficientDriver);
    if (gState.devices.empty()) return record(cudaErrorNoDevice);
    if (device < 0 || size_t(device) >= gState.devices.size())
        return record(cudaErrorInvalidDevice);
    if (const cudaError_t e = gState.devices[size_t(device)].unusable) return record(e);
    threadState().device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gState.driver) return record(cudaErrorInsufficientDriver);
    if (gState.devices.empty()) return record(cudaErrorNoDevice);
    if (device < 0 || size_t(device) >= gState.devices.size())
        return record(cudaErrorInvalidDevice);
    if (!prop) return record(cudaErrorInvalidValue);
    const CudaSim::DeviceConfig& c = gState.devices[size_t(device)].config;
    std::memset(prop, 0, sizeof(*prop));
    std::strncpy(prop->name, c.name.c_str(), sizeof(prop->name) - 1);
    prop->totalGlobalMem = c.totalMemory;
    prop->sharedMemPerBlock = 48 * 1024;
    prop->warpSize = 32;
    prop->maxThreadsPerBlock = c.maxThreadsPerBlock;
    for (int i = 0; i < 3; ++i) {
        prop->maxThreadsDim[i] = c.maxThreadsDim[i];
        prop->maxGridSize[i] = c.maxGridSize[i];
    }
    prop->major = c.major;
    prop->minor = c.minor;
    prop->multiProcessorCount = c.multiProcessorCount;
    prop->pciDomainID = c.pciDomain;
    prop->pciBusID = c.pciBus;
    prop->pciDeviceID = c.pciDevice;
    prop->textureAlignment = kTextureAlignment;
    prop->texturePitchAlignment = kTexturePitchAlignment;
    return cudaSuccess;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attribute, int device) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gState.driver) return record(cudaErrorInsufficientDriver);
    if (gState.devices.empty()) return record(cudaErrorNoDevice);
    if (device < 0 || size_t(device) >= gState.devices.size())
        return record(cudaErrorInvalidDevice);
    if (!value) return record(cudaErrorInvalidValue);
    const CudaSim::DeviceConfig& c = gState.devices[size_t(device)].config;
    switch (attribute) {
        case cudaDevAttrClockRate:
            *value = c.clockRate;
            return cudaSuccess;
        case cudaDevAttrMultiProcessorCount:
            *value = c.multiProcessorCount;
            return cudaSuccess;
    }
    return record(cudaErrorInvalidValue);
}

cudaError_t cudaRuntimeGetVersion(int* version) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!version) return record(cudaErrorInvalidValue);
    *version = gState.runtimeVersion;  // the runtime knows its own version without a driver
    return cudaSuccess;
}

cudaError_t cudaDriverGetVersion(int* version) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!version) return record(cudaErrorInvalidValue);
    *version = gState.driver ? gState.driverVersion : 0;  // 0: no driver installed
    return cudaSuccess;
}

cudaError_t cudaGetLastError() {
    std::lock_guard<std::mutex> lock(gMutex);
    ThreadState& t = threadState();
    const cudaError_t error = t.lastError;
    t.lastError = cudaSuccess;
    // A spoiled context keeps answering its error.
    if (gState.driver && !gState.devices.empty()) {
        const cudaError_t sticky = gState.devices[size_t(t.device)].sticky;
        if (sticky != cudaSuccess) return sticky;
    }
    return error;
}

const char* cudaGetErrorString(cudaError_t error) {
    return errorText(error);
}

cudaError_t cudaMalloc(void** pointer, size_t bytes) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!pointer) return record(cudaErrorInvalidValue);
    return record(allocate(pointer, bytes));
}

cudaError_t cudaMallocPitch(void** pointer, size_t* pitch, size_t widthBytes, size_t height) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!pointer || !pitch) return record(cudaErrorInvalidValue);
    // Rows start on 512-byte boundaries, as on the devices we target.
    const size_t rowPitch = (widthBytes + 511) / 512 * 512;
    if (height != 0 && rowPitch > size_t(-1) / height) return record(cudaErrorMemoryAllocation);
    const cudaError_t e = allocate(pointer, rowPitch * height);
    if (e == cudaSuccess) *pitch = rowPitch;
    return record(e);
}

cudaError_t cudaFree(void* pointer) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (const cudaError_t e = currentDeviceError()) return record(e);
    if (!pointer) return cudaSuccess;
    auto it = gState.allocations.find(static_cast<const char*>(pointer));
    if (it == gState.allocations.end()) return record(cudaErrorInvalidValue);
    gState.devices[size_t(it->second.device)].used -= it->second.bytes;
    gState.allocations.erase(it);
    std::free(pointer);
    return cudaSuccess;
}

cudaError_t cudaMemcpy(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind) {
    return cudaMemcpy2D(dst, bytes, src, bytes, bytes, 1, kind);
}

cudaError_t cudaMemcpy2D(void* dst, size_t dpitch, const void* src, size_t spitch,
                         size_t widthBytes, size_t height, cudaMemcpyKind kind) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (const cudaError_t e = currentDeviceError()) return record(e);
        if (const cudaError_t e = checkCopy(dst, dpitch, src, spitch, widthBytes, height, kind))
            return record(e);
        Device& device = gState.devices[size_t(threadState().device)];
        if (device.copiesToSkip == 0) {
            device.copiesToSkip = -1;
            return record(device.copyError);
        }
        if (device.copiesToSkip > 0) --device.copiesToSkip;
    }
    for (size_t row = 0; row < height && widthBytes; ++row)
        std::memmove(static_cast<char*>(dst) + row * dpitch,
                     static_cast<const char*>(src) + row * spitch, widthBytes);
    return cudaSuccess;
}

cudaError_t cudaMemset2D(void* dst, size_t pitch, int value, size_t widthBytes, size_t height) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (const cudaError_t e = currentDeviceError()) return record(e);
        if (const cudaError_t e =
                checkCopy(dst, pitch, dst, pitch, widthBytes, height, cudaMemcpyDeviceToDevice))
            return record(e);
    }
    for (size_t row = 0; row < height && widthBytes; ++row)
        std::memset(static_cast<char*>(dst) + row * pitch, value, widthBytes);
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(size_t* freeBytes, size_t* totalBytes) {
    std::lock_guard<std::mutex> lock(gMutex);
    Device* device = nullptr;
    if (const cudaError_t e = currentDeviceError(&device)) return record(e);
    if (!freeBytes || !totalBytes) return record(cudaErrorInvalidValue);
    *totalBytes = device->config.totalMemory;
    *freeBytes = device->config.totalMemory - device->used;
    return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize() {
    std::lock_guard<std::mutex> lock(gMutex);
    // Kernels ran to completion at launch; only a spoiled context has something to say.
    return record(currentDeviceError());
}

// ---- texture objects -----------------------------------------------------------------------

cudaChannelFormatDesc cudaCreateChannelDesc(int x, int y, int z, int w, cudaChannelFormatKind f) {
    return cudaChannelFormatDesc{x, y, z, w, f};
}

cudaError_t cudaCreateTextureObject(cudaTextureObject_t* texture, const cudaResourceDesc* resource,
                                    const cudaTextureDesc* description,
                                    const cudaResourceViewDesc* view) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (const cudaError_t e = currentDeviceError()) return record(e);
    if (!texture || !resource || !description || view) return record(cudaErrorInvalidValue);
    if (description->filterMode != cudaFilterModePoint ||
        description->readMode != cudaReadModeElementType || description->normalizedCoords)
        return record(cudaErrorInvalidValue);  // the simulator reads elements only
    Texture t;
    t.live = true;
    const cudaChannelFormatDesc* format = nullptr;
    if (resource->resType == cudaResourceTypeLinear) {
        format = &resource->res.linear.desc;
        t.data = static_cast<const char*>(resource->res.linear.devPtr);
    } else if (resource->resType == cudaResourceTypePitch2D) {
        format = &resource->res.pitch2D.desc;
        t.data = static_cast<const char*>(resource->res.pitch2D.devPtr);
        t.twoDimensional = true;
    } else {
        return record(cudaErrorInvalidValue);
    }
    if (format->f != cudaChannelFormatKindFloat || format->x != 32)
        return record(cudaErrorInvalidValue);
    if (format->y == 0 && format->z == 0 && format->w == 0)
        t.channels = 1;
    else if (format->y == 32 && format->z == 32 && format->w == 32)
        t.channels = 4;
    else
        return record(cudaErrorInvalidValue);
    const size_t texel = sizeof(float) * size_t(t.channels);
    // Texture memory must start on the device's texture alignment.
    if (!t.data || reinterpret_cast<uintptr_t>(t.data) % kTextureAlignment != 0)
        return record(cudaErrorInvalidValue);
    if (!t.twoDimensional) {
        const size_t bytes = resource->res.linear.sizeInBytes;
        t.count = bytes / texel;
        if (t.count == 0 || t.count > kMaxTexture1DLinear || !findRange(t.data, bytes))
            return record(cudaErrorInvalidValue);
    } else {
        t.width = resource->res.pitch2D.width;
        t.height = resource->res.pitch2D.height;
        t.pitch = resource->res.pitch2D.pitchInBytes;
        if (t.width == 0 || t.height == 0 || t.width > kMaxTexture2DLinearWidth ||
            t.height > kMaxTexture2DLinearHeight || t.pitch % kTexturePitchAlignment != 0 ||
            t.width * texel > t.pitch ||
            !findRange(t.data, (t.height - 1) * t.pitch + t.width * texel))
            return record(cudaErrorInvalidValue);
    }
    for (size_t slot = 0; slot < kTextureSlots; ++slot) {
        if (gTextures[slot].live) continue;
        gTextures[slot] = t;
        ++gLiveTextures;
        *texture = cudaTextureObject_t(slot + 1);
        return cudaSuccess;
    }
    return record(cudaErrorMemoryAllocation);
}

cudaError_t cudaDestroyTextureObject(cudaTextureObject_t texture) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (texture == 0 || texture > kTextureSlots || !gTextures[texture - 1].live)
        return record(cudaErrorInvalidValue);
    gTextures[texture - 1] = Texture();
    --gLiveTextures;
    return cudaSuccess;
}

namespace CudaSim {

namespace {

const Texture& liveTexture(cudaTextureObject_t texture) {
    if (texture == 0 || texture > kTextureSlots || !gTextures[texture - 1].live) {
        std::fprintf(stderr, "cudasim: read of texture object %llu that does not exist\n", texture);
        std::abort();  // an illegal address on a device
    }
    return gTextures[texture - 1];
}

}  // namespace

float textureRead2D(cudaTextureObject_t texture, float x, float y) {
    switchPoint();
    const Texture& t = liveTexture(texture);
    if (!t.twoDimensional || t.channels != 1) std::abort();
    // Point filtering reads the texel that holds the coordinate; clamping keeps it inside.
    const float fx = std::floor(x), fy = std::floor(y);
    const size_t ix = !(fx > 0.0f) ? 0 : fx >= float(t.width) ? t.width - 1 : size_t(fx);
    const size_t iy = !(fy > 0.0f) ? 0 : fy >= float(t.height) ? t.height - 1 : size_t(fy);
    float v;
    std::memcpy(&v, t.data + iy * t.pitch + ix * sizeof(float), sizeof(float));
    return v;
}

float textureFetch1D(cudaTextureObject_t texture, int i) {
    switchPoint();
    const Texture& t = liveTexture(texture);
    if (t.twoDimensional || t.channels != 1) std::abort();
    if (i < 0 || size_t(i) >= t.count) return 0.0f;
    float v;
    std::memcpy(&v, t.data + size_t(i) * sizeof(float), sizeof(float));
    return v;
}

float4 textureFetch1D4(cudaTextureObject_t texture, int i) {
    switchPoint();
    const Texture& t = liveTexture(texture);
    if (t.twoDimensional || t.channels != 4) std::abort();
    if (i < 0 || size_t(i) >= t.count) return float4{0.0f, 0.0f, 0.0f, 0.0f};
    float4 v;
    std::memcpy(&v, t.data + size_t(i) * sizeof(float4), sizeof(float4));
    return v;
}

}  // namespace CudaSim

float atomicAdd(float* address, float value) {
    uint32_t* word = reinterpret_cast<uint32_t*>(address);
    uint32_t expected = __atomic_load_n(word, __ATOMIC_RELAXED);
    // Other threads may add between the read and the update: the exchange sees them.
    switchPoint();
    for (;;) {
        float old;
        std::memcpy(&old, &expected, sizeof(float));
        const float sum = old + value;
        uint32_t desired;
        std::memcpy(&desired, &sum, sizeof(float));
        if (__atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
            return old;
    }
}
