#pragma once

#include "quibcuda/hybridpool/job.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Cuda {

// The jobs of one hybrid pool: chains of jobs that run strictly in order, and the devices
// each job may run on. No lock of its own: the pool lets one thread at a time touch it.
class JobQueue {
public:
    using Chain = std::deque<Job*>;

    JobQueue() = default;
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // One new chain: the first job Ready, the others Waiting, each with an empty device list.
    void addChain(const std::vector<std::pair<std::string, Job::Function>>& steps);
    // The job the device runs next, or null. Chains already under way go first.
    Job* takeJobFor(int device);

    bool hasNoReadyJob() const;
    bool anyRunning() const;
    // Whether every job still listed is Done (chains that finished were already dropped).
    bool allDone() const;
    unsigned int countActiveChains() const;
    Job* findJob(uint64_t id) const;
    Job* findNextJob(uint64_t id) const;

    bool isDeviceAllowed(const Job* job, int device) const;
    bool hasCpuDevice(uint64_t id) const;
    bool hasGpuDevice(uint64_t id) const;
    void allowDeviceForLabel(int device, const std::string& label);
    void forbidDeviceForLabel(int device, const std::string& label);
    void allowDeviceForJob(int device, uint64_t id);
    void forbidDeviceForJob(int device, uint64_t id);
    // Adds each device, in order, to every job's list that lacks it.
    void allowDevicesForAll(const std::vector<int>& devices);
    // Every Ready job of both chain lists becomes Failed.
    void cancelAll();
    // Deletes every job and forgets the chains and the table.
    void clear();

    // Whether a table key belongs to the jobs of the label (the key without its trailing
    // "_<digits>"), and whether it is the key of the job with the id.
    static bool keyHasLabel(const std::string& key, const std::string& label);
    static bool keyHasId(const std::string& key, uint64_t id);

private:
    const std::vector<int>* devicesOfId(uint64_t id) const;
    static void add(std::vector<int>& list, int device);
    static void remove(std::vector<int>& list, int device);

    std::deque<Chain> activeChains;   // chains with at least one job handed out
    std::deque<Chain> pendingChains;  // chains not started
    std::unordered_map<std::string, std::vector<int>> allowedDevices;  // key: label_id
};

}  // namespace Cuda
