/*
 * Schedules chains of jobs over device threads and decides where a failed job may run next.
 * pushTask turns a worker's steps into a chain, and wait() opens the ordinary devices to the jobs
 * and makes the first dispatch. From then on each device thread calls its job in runJob, applies
 * the result and dispatches again, all but the call itself under scheduleMutex. Locks are taken in
 * the order devicesMutex, scheduleMutex, then the error or log mutex. A job must not call a public
 * method that takes devicesMutex, since wait() holds it until no job is running.
 */
#include "quibcuda/hybridpool/hybridpool.h"

#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/deviceimage/devicememory.h"
#include "quibcuda/quibimage/quibimage.h"

#include "tolvcore/utils/log.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

namespace Cuda {

namespace {

// Keeps a pushed worker alive for its jobs; the holder of a worker's last step deletes a
// worker marked deleteWhenDone when the last reference to it goes.
struct Holder {
    HybridWorker* worker = nullptr;
    // Set on the holder of the last step only, so copies of that step's function share one owner
    // and the worker is deleted once.
    bool ownsWorker = false;
    ~Holder() {
        if (ownsWorker) delete worker;
    }
};

// "major.minor" as two numbers: the first run of digits, then the next one.
void parseCapability(const std::string& text, long* major, long* minor) {
    size_t i = 0;
    // Both calls share i, so the second goes on where the first stopped: "7.5" gives 7, then 5,
    // and "8" gives 8, then 0 because no digits are left.
    auto number = [&]() -> long {
        while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == text.size()) return 0;
        const long value = std::atol(text.c_str() + i);
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        return value;
    };
    *major = number();
    *minor = number();
}

// Our device code is built for compute capability 7.5 and newer.
constexpr int kOldestMajor = 7;
constexpr int kOldestMinor = 5;

}  // namespace

HybridPool::HybridPool() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    addCpuDeviceLocked();
}

HybridPool::~HybridPool() {
    // The threads are joined before jobs is cleared because a job still running on one of them
    // uses its Job and the queue.
    for (auto& device : devices) delete device.second;  // ascending ids; joins each thread
    devices.clear();
    jobs.clear();  // releases the jobs' functions, and with them owned workers
}

void HybridPool::setVerbose() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    std::lock_guard<std::mutex> log(logMutex);
    verbosity = 1;
}

void HybridPool::setMaxActiveChains(unsigned int n) {
    std::lock_guard<std::mutex> lock(devicesMutex);
    maxActiveChains = n;
}

bool HybridPool::addCpuDevice() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    return addCpuDeviceLocked();
}

bool HybridPool::addCpuDeviceLocked() {
    const int lowest = devices.empty() ? 0 : devices.begin()->first;
    // Ids run downwards: the constructor's device gets -1 and the next one -2. The newest CPU
    // device is then the reserved one, and the previously reserved device becomes an ordinary one.
    const int id = (lowest < 0 ? lowest : 0) - 1;
    std::unique_ptr<GPUWorker> worker = std::make_unique<GPUWorker>(id);
    devices[id] = worker.release();
    reservedDevice = devices.begin()->first;
    return true;
}

bool HybridPool::addGpuDevice(int id, std::string minCapability) {
    std::lock_guard<std::mutex> lock(devicesMutex);
    return addGpuDeviceLocked(id, minCapability);
}

bool HybridPool::addGpuDeviceLocked(int id, const std::string& minCapability) {
    if (id < 0 || devices.count(id)) return false;
    int count = 0;
    // A failed query counts as no devices, so the id is refused below.
    if (cudaGetDeviceCount(&count) != cudaSuccess) count = 0;
    if (id >= count) return false;
    cudaDeviceProp prop;
    if (cudaGetDeviceProperties(&prop, id) != cudaSuccess) return false;
    long major = 0;
    long minor = 0;
    parseCapability(minCapability, &major, &minor);
    // With "7.5" asked for, a device of 8.0 passes on its major number, 7.5 passes on the minor
    // one and 7.2 is refused.
    if (!(prop.major > major || (prop.major == major && prop.minor >= minor))) return false;
    // Older devices have no kernel image in our build; they would fail every launch.
    if (prop.major < kOldestMajor || (prop.major == kOldestMajor && prop.minor < kOldestMinor))
        return false;

    std::unique_ptr<GPUWorker> worker = std::make_unique<GPUWorker>(id);
    int arch = 0;
    // The query runs on the worker's thread, where the device is already current. pushAndWait
    // returns after the function has ended, so arch can be read without a lock of its own.
    worker->pushAndWait([&arch] {
        arch = queryRuntimeCapabilities();
        return cudaSuccess;
    });
    if (arch == 0) {
        TOLV_LOG(0, "CUDA device " << id << " cannot run the program's device code: not used.");
        // Leaving here destroys the unique_ptr, which stops and joins the new thread; the device
        // never enters the map.
        return false;
    }
    devices[id] = worker.release();
    return true;
}

bool HybridPool::setDeviceList(std::string list, std::string minCapability) {
    std::lock_guard<std::mutex> lock(devicesMutex);
    std::istringstream tokens(list);
    std::string token;
    while (tokens >> token) {
        try {
            // Each token has its own try, so "0 x 1" still reaches device 1. Only white space
            // separates tokens: "0,1" is a single token, from which stoi reads 0. A device refused
            // with false is passed over without a log line.
            addGpuDeviceLocked(std::stoi(token), minCapability);
        } catch (const std::exception&) {
            TOLV_LOG(0, "Invalid GPU worker!");
        }
    }
    return true;
}

int HybridPool::getCpuDeviceCount() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    int n = 0;
    // The reserved device is left out, so a new pool reports 0 CPU devices and 1 after the first
    // addCpuDevice.
    for (const auto& device : devices) n += device.first < 0 && device.first != reservedDevice;
    return n;
}

int HybridPool::getGpuDeviceCount() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    int n = 0;
    for (const auto& device : devices) n += device.first >= 0;
    return n;
}

void HybridPool::pushTask(HybridWorker* worker) {
    std::lock_guard<std::mutex> lock(devicesMutex);
    if (!worker) return;
    const unsigned int n = unsigned(worker->steps.size());
    // Step 0 is the default run() and is skipped once others were appended: with 3 steps, steps 1
    // and 2 form the chain, and step 2 carries the ownership.
    const unsigned int first = n > 1 ? 1 : 0;
    std::vector<std::pair<std::string, Job::Function>> steps;
    for (unsigned int i = first; i < n; ++i) {
        auto holder = std::make_shared<Holder>();
        holder->worker = worker;
        holder->ownsWorker = worker->deleteWhenDone && i == n - 1;
        Job::Function function = [holder, i](int device) -> unsigned int {
            HybridWorker* w = holder->worker;
            if (!w) return 0;
            // The step is looked up when the job runs, not when it is pushed, so the worker and
            // its step list must stay intact until then.
            std::function<unsigned int()> step = w->getStepFunction(i);
            if (!step) return 0;
            w->deviceId = device;
            return step();
        };
        const std::string& label = worker->steps[i].label;
        steps.emplace_back(label.empty() ? "unknown" : label, std::move(function));
    }
    jobs.addChain(steps);
}

void HybridPool::wait() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    std::unique_lock<std::mutex> schedule(scheduleMutex);
    // Each job may be retried once per device of the pool, never forever.
    retryLimit = unsigned(devices.size());
    std::vector<int> ids;
    for (const auto& device : devices) {
        // The reserved device is kept off the list; handleFailure opens it to a job or label when
        // no other CPU device is left for it.
        if (device.first != reservedDevice) ids.push_back(device.first);
        hasJob[device.first] = false;
    }
    jobs.allowDevicesForAll(ids);
    reservedActive = false;
    // If this hands out nothing, as in a pool holding just the reserved device, the wait below
    // ends at once.
    dispatch(true, false);
    // The device threads carry on from here; the last job to end wakes us.
    allDoneCv.wait(schedule, [this] { return !jobs.anyRunning(); });
}

bool HybridPool::allJobsDone() {
    std::lock_guard<std::mutex> lock(devicesMutex);
    std::lock_guard<std::mutex> schedule(scheduleMutex);
    return jobs.allDone();
}

std::exception_ptr HybridPool::takeFirstError() {
    // Needs errorMutex alone, so it does not block behind a wait() in progress.
    std::lock_guard<std::mutex> lock(errorMutex);
    std::exception_ptr e;
    e.swap(firstError);
    return e;
}

void HybridPool::keepError(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(errorMutex);
    if (!firstError) firstError = error;
}

void HybridPool::debugLog(int device, const std::string& message, const std::string& label,
                          unsigned int level) {
    // setVerbose stores 1, which lets level 1 lines through and still drops those of level 2.
    if (level > unsigned(verbosity.load())) return;  // the usual case: no lock, no text
    try {
        std::lock_guard<std::mutex> lock(logMutex);
        // CPU ids are printed from 0 upwards: -1 becomes "[CPU 0]" and -2 becomes "[CPU 1]".
        std::string text = device < 0 ? "[CPU " + std::to_string(-1 - device) + "] "
                                      : "[GPU " + std::to_string(device) + "] ";
        if (!label.empty() && label != "unknown") text += "(" + label + ") ";
        if (level > 1) text += "*** DEBUG *** ";
        text += message;
        TOLV_LOG(0, text);
    } catch (...) {
        // A line that cannot be composed is dropped; the job goes on.
    }
}

void HybridPool::dispatch(bool toOthers, bool toReserved) {
    // While the reserved device runs a job, no other device gets work.
    if (hasJob[reservedDevice]) return;
    // Highest id first: GPUs before CPUs, the reserved device last.
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        if (jobs.hasNoReadyJob()) return;
        const int id = it->first;
        const bool isReserved = id == reservedDevice;
        if ((!isReserved && !toOthers) || (isReserved && !toReserved)) continue;
        if (hasJob[id]) continue;
        Job* job = jobs.takeJobFor(id);
        if (!job) continue;
        job->setState(JobState::Running);
        // The job is already marked Running when the chains are counted. With a limit of 2, a
        // count of 2 goes ahead and a count of 3 puts the job back to Ready; a limit of 0 means no
        // limit.
        if (maxActiveChains != 0 && maxActiveChains < jobs.countActiveChains()) {
            job->setState(JobState::Ready);
            continue;
        }
        if (verbosity.load() >= 2) debugLog(id, "push function", job->getLabel(), 2);
        hasJob[id] = true;
        // push only queues, which matters because this often runs on a device thread, possibly the
        // target's own. The new job cannot clear hasJob too early, since it needs scheduleMutex
        // for that and the caller holds it.
        it->second->push([this, job, id] { return runJob(job, id); });
    }
}

void HybridPool::dispatchAfterJob() {
    // A reserved device that has just finished is offered its next job first. If it gets one, the
    // dispatch to the others below returns at once, so the reserved device goes on working alone.
    if (reservedActive) {
        dispatch(false, true);
        reservedActive = hasJob[reservedDevice];
    }
    dispatch(true, false);
    if (!jobs.anyRunning()) {
        // The reserved device starts only when no other job is running and the others could take
        // nothing.
        dispatch(false, true);
        reservedActive = hasJob[reservedDevice];
    }
}

cudaError_t HybridPool::runJob(Job* job, int device) {
    if (verbosity.load() >= 2) debugLog(device, "begin function", job->getLabel(), 2);
    // Called without scheduleMutex, so jobs on different devices run in parallel.
    const unsigned int g = callJob(job, device);
    bool allDone = false;
    {
        // One job at a time applies its result and hands out what may run next.
        std::lock_guard<std::mutex> schedule(scheduleMutex);
        try {
            applyResult(job, g, device);
        } catch (...) {
            keepError(std::current_exception());
        }
        // Must come before the dispatch, which skips devices marked busy and would pass over this
        // one.
        hasJob[device] = false;
        try {
            dispatchAfterJob();
        } catch (...) {
            keepError(std::current_exception());
        }
        allDone = !jobs.anyRunning();
        if (allDone) allDoneCv.notify_one();
    }
    cudaError_t status = cudaSuccess;
    if (device >= 0) {
        (void)cudaDeviceSynchronize();
        // Reading the last error also resets it, so it is not charged to the next job. That job
        // may already be queued on this thread but starts only after this function returns.
        status = cudaGetLastError();
    }
    return status;
}

unsigned int HybridPool::callJob(Job* job, int device) {
    // The local copy keeps whatever the function holds, such as a worker's Holder, alive during
    // the call.
    Job::Function function = job->getFunction();
    if (!function) return 0;
    const auto badAlloc = [&](const std::exception& e) {
        TOLV_LOG(2, "+++ BAD ALLOC ERROR +++");
        debugLog(device, e.what(), job->getLabel(), 1);
        // Works only inside a catch block, where current_exception still refers to the exception
        // being handled.
        keepError(std::current_exception());
    };
    // Every exception ends here: a job's failure must not end its device thread (and with
    // it the process). It counts as Failed with CancelAll.
    try {
        return function(device);
    } catch (const host_memory_exception& e) {
        badAlloc(e);
    } catch (const device_memory_exception& e) {
        badAlloc(e);
    } catch (const std::bad_alloc& e) {
        badAlloc(e);
    } catch (const std::exception& e) {
        debugLog(device, e.what(), job->getLabel(), 1);
        keepError(std::current_exception());
    } catch (...) {
        debugLog(device, "unknown exception", job->getLabel(), 1);
        keepError(std::current_exception());
    }
    return JobResult::Failed | JobResult::CancelAll;
}

void HybridPool::applyResult(Job* job, unsigned int g, int device) {
    const unsigned int retry = JobResult::Failed | JobResult::Retry;
    // Both bits are required: Retry without Failed falls through to the last branch and counts as
    // done.
    if ((g & retry) == retry) {
        // A CPU device has nowhere else to send the job: retrying there would repeat it
        // forever. On a GPU the retries of one job are bounded too.
        if (device < 0) {
            job->setState(JobState::Failed);
            debugLog(device, "no retry on CPU, job failed", job->getLabel(), 1);
        } else if (job->addRetry() > retryLimit) {
            job->setState(JobState::Failed);
            debugLog(device, "retry limit reached, job failed", job->getLabel(), 1);
        } else {
            job->setState(JobState::Ready);
        }
    } else if (g & JobResult::Failed) {
        job->setState(JobState::Failed);
    } else {
        job->markDone();
        // Only a Waiting successor is released; one in another state keeps it.
        if (Job* next = jobs.findNextJob(job->getId()))
            next->replaceState(JobState::Waiting, JobState::Ready);
    }
    if (verbosity.load() >= 2) debugLog(device, "end function", job->getLabel(), 2);
    // Runs before the next dispatch and under the same lock, so a job just set back to Ready has
    // its new device limits before anyone can take it.
    handleFailure(job, g, device);
}

void HybridPool::handleFailure(Job* job, unsigned int g, int device) {
    const std::string label = job->getLabel();
    const uint64_t id = job->getId();
    auto log = [&](const char* message) { debugLog(device, message, label, 1); };
    auto cancel = [&] {
        jobs.cancelAll();
        log("cancel all jobs");
    };
    if (device < 0) {
        if ((g & 0x03) == 0x03) cancel();
        return;
    }
    auto sameJobsOnCpu = [&] {
        // Runs on a device thread without taking devicesMutex; the map cannot change because
        // wait() holds that mutex meanwhile.
        for (const auto& d : devices)
            if (d.first >= 0) jobs.forbidDeviceForLabel(d.first, label);
        if (!jobs.hasCpuDevice(id)) {
            jobs.allowDeviceForLabel(reservedDevice, label);
            log("enable reserved CPU device");
        }
        log("run same jobs on CPU");
    };
    auto thisJobOnCpu = [&] {
        for (const auto& d : devices)
            if (d.first >= 0) jobs.forbidDeviceForJob(d.first, id);
        if (!jobs.hasCpuDevice(id)) {
            jobs.allowDeviceForJob(reservedDevice, id);
            log("enable reserved CPU device");
        }
        log("retry this job on CPU");
    };
    // The wider masks come first because 0xA5 contains 0x25 and 0x55 contains 0x15; in the reverse
    // order the per-job rules would catch the per-label cases. With no GPU left, 0xF5 also matches
    // 0x55 and moves the label to the CPU, while 0xB5 does not and cancels everything.
    if ((g & 0xA5) == 0xA5) {
        jobs.forbidDeviceForLabel(device, label);
        if (jobs.hasGpuDevice(id)) return log("run same jobs on another GPU");
        if ((g & 0x55) != 0x55) return cancel();
        return sameJobsOnCpu();
    }
    if ((g & 0x55) == 0x55) return sameJobsOnCpu();
    // For 0x35 this GPU is barred for this job alone. Once no GPU remains, the match with 0x15
    // sends the job to a CPU, whereas plain 0x25 cancels all jobs.
    if ((g & 0x25) == 0x25) {
        jobs.forbidDeviceForJob(device, id);
        if (jobs.hasGpuDevice(id)) return log("retry this job on another GPU");
        if ((g & 0x15) != 0x15) return cancel();
        return thisJobOnCpu();
    }
    // A result of 0 matches no mask and leaves here without any change.
    if ((g & 0x15) != 0x15) {
        if ((g & 0x03) == 0x03) cancel();
        return;
    }
    thisJobOnCpu();
}

}  // namespace Cuda
