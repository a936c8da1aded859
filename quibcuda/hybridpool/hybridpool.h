#pragma once

#include "quibcuda/hybridpool/gpuworker.h"
#include "quibcuda/hybridpool/hybridworker.h"
#include "quibcuda/hybridpool/jobqueue.h"
#include "quibcuda/hybridpool/jobresult.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <string>

namespace Cuda {

// Runs pushed workers as chains of jobs on CUDA devices (ids >= 0) and CPU devices (-1, -2,
// ... in the order added), one job per device at a time, each device served by its own
// GPUWorker thread. The CPU device with the lowest id is reserved: it runs only jobs the
// failure policy moved to it. The caller pushes, then blocks in wait(); every public call
// holds devicesMutex for its whole length. A device thread whose job returns applies the
// result and hands out the next jobs itself, so the waiting thread sleeps throughout.
class HybridPool {
public:
    HybridPool();
    ~HybridPool();
    HybridPool(const HybridPool&) = delete;
    HybridPool& operator=(const HybridPool&) = delete;

    void setVerbose();
    void setMaxActiveChains(unsigned int n);
    bool addCpuDevice();
    // Adds the CUDA device when it exists, meets minCapability ("major.minor") and runs our
    // device code. Throws "CUDA Error: ..." when the device cannot be made current.
    bool addGpuDevice(int id, std::string minCapability);
    // Adds the CUDA devices of a white-space separated list; logs "Invalid GPU worker!" for a
    // token that is no number or whose device fails.
    bool setDeviceList(std::string list, std::string minCapability);
    int getCpuDeviceCount();
    int getGpuDeviceCount();
    void pushTask(HybridWorker* worker);
    // Runs every job it can; returns when none is running and none can be handed out.
    void wait();
    // After wait(): whether every pushed job ended done (none failed or was cancelled).
    bool allJobsDone();

    // The first exception a job let out during the waits so far (also reported in the log
    // and treated as "cancel all"); null when none. Reading it clears it.
    std::exception_ptr takeFirstError();

private:
    void debugLog(int device, const std::string& message, const std::string& label,
                  unsigned int level);
    // The dispatch step; the caller holds scheduleMutex.
    void dispatch(bool toOthers, bool toReserved);
    // After a job's result: the same dispatch steps wait() runs first, for the reserved
    // device and the others. The caller holds scheduleMutex.
    void dispatchAfterJob();
    cudaError_t runJob(Job* job, int device);
    unsigned int callJob(Job* job, int device);
    void applyResult(Job* job, unsigned int g, int device);
    void handleFailure(Job* job, unsigned int result, int device);
    bool addCpuDeviceLocked();
    bool addGpuDeviceLocked(int id, const std::string& minCapability);
    void keepError(std::exception_ptr error);

    std::atomic<int> verbosity{0};  // changed under devicesMutex and logMutex
    std::mutex logMutex;
    std::map<int, GPUWorker*> devices;  // owned; changed only under devicesMutex
    int reservedDevice = -1;
    unsigned int maxActiveChains = 0;
    std::mutex devicesMutex;
    // Result application and dispatching, by the thread in wait() and by the device thread
    // whose job just returned, one thread at a time.
    std::mutex scheduleMutex;
    std::condition_variable allDoneCv;  // with scheduleMutex: no job is running any more
    std::map<int, bool> hasJob;         // guarded by scheduleMutex: a device's job is out
    bool reservedActive = false;        // guarded by scheduleMutex
    unsigned int retryLimit = 1;        // retries of one job; set by wait from the device count
    std::mutex errorMutex;
    std::exception_ptr firstError;  // guarded by errorMutex
    JobQueue jobs;                  // guarded by scheduleMutex while wait() runs
};

}  // namespace Cuda
