/*
 * Schedules chained jobs over devices by moving chains between two lists. A new chain waits in
 * pendingChains with empty device lists, so devices have to be allowed before takeJobFor can pick
 * from it. The first pick moves the chain to activeChains, where it stays until its jobs are all
 * Done or clear() runs. Picking changes no job state: the caller moves jobs through Running and
 * Done and makes a Waiting successor Ready. The chains own their jobs through raw pointers, while
 * the device table is joined to them only by the key text.
 */
#include "quibcuda/hybridpool/jobqueue.h"

#include <algorithm>

namespace Cuda {

namespace {

// An empty chain would count as done, but addChain lists none. A Failed job keeps this false, so
// its chain is not dropped by takeJobFor.
bool chainDone(const JobQueue::Chain& chain) {
    for (const Job* job : chain)
        if (job->getState() != JobState::Done) return false;
    return true;
}

}  // namespace

JobQueue::~JobQueue() {
    clear();
}

// Jobs are deleted before the lists that hold the only owning pointers are emptied. Pointers
// handed out earlier are invalid afterwards.
void JobQueue::clear() {
    for (auto* list : {&activeChains, &pendingChains})
        for (Chain& chain : *list)
            for (Job* job : chain) delete job;
    activeChains.clear();
    pendingChains.clear();
    allowedDevices.clear();
}

void JobQueue::addChain(const std::vector<std::pair<std::string, Job::Function>>& steps) {
    Chain chain;
    for (const auto& step : steps) {
        Job* job = new Job(step.first, step.second);
        // Job's constructor starts it as Ready, so only the later steps need changing, and before
        // the chain is listed.
        if (!chain.empty()) job->setState(JobState::Waiting);
        chain.push_back(job);
        allowedDevices.emplace(job->key(), std::vector<int>());
    }
    if (!chain.empty()) pendingChains.push_back(std::move(chain));
}

// The returned job is still Ready, so the caller must change its state before the next call, or
// the same job can be handed out again.
Job* JobQueue::takeJobFor(int device) {
    // 1. Chains whose first job is Done, dropping chains that are done altogether.
    for (auto it = activeChains.begin(); it != activeChains.end();) {
        // Dropping the chain deletes its jobs, so a Job pointer kept from an earlier call may
        // dangle after this one.
        if (chainDone(*it)) {
            for (Job* job : *it) delete job;
            it = activeChains.erase(it);
            continue;
        }
        const Chain& chain = *it;
        // Chains past their first step win over those whose first job is Ready again, for example
        // after a retry.
        if (chain.front()->getState() == JobState::Done) {
            for (size_t i = 1; i < chain.size(); ++i)
                if (chain[i]->getState() == JobState::Ready && isDeviceAllowed(chain[i], device))
                    return chain[i];
        }
        ++it;
    }
    // 2. Any Ready job of a chain under way.
    for (const Chain& chain : activeChains)
        for (Job* job : chain)
            if (job->getState() == JobState::Ready && isDeviceAllowed(job, device)) return job;
    // 3. A chain not started yet.
    for (auto it = pendingChains.begin(); it != pendingChains.end(); ++it) {
        for (Job* job : *it) {
            if (job->getState() != JobState::Ready || !isDeviceAllowed(job, device)) continue;
            // Moving the deque leaves the Job objects in place, so `job` stays valid. The erase
            // invalidates the iterators of both loops, hence the immediate return.
            activeChains.push_back(std::move(*it));
            pendingChains.erase(it);
            return job;
        }
    }
    return nullptr;
}

// Devices are not considered: a Ready job that no device may run still makes this false.
bool JobQueue::hasNoReadyJob() const {
    for (auto* list : {&activeChains, &pendingChains})
        for (const Chain& chain : *list)
            for (const Job* job : chain)
                if (job->getState() == JobState::Ready) return false;
    return true;
}

// Pending chains can be skipped because takeJobFor moves a chain to the active list before handing
// out its job.
bool JobQueue::anyRunning() const {
    for (const Chain& chain : activeChains)
        for (const Job* job : chain)
            if (job->getState() == JobState::Running) return true;
    return false;
}

bool JobQueue::allDone() const {
    for (auto* list : {&activeChains, &pendingChains})
        for (const Chain& chain : *list)
            if (!chainDone(chain)) return false;
    return true;
}

unsigned int JobQueue::countActiveChains() const {
    unsigned int n = 0;
    for (const Chain& chain : activeChains) {
        for (size_t i = 0; i < chain.size(); ++i) {
            const JobState state = chain[i]->getState();
            // A chain between two steps counts too: Done, Waiting gives 1, while Done, Done or
            // Ready, Waiting gives 0. The break keeps a chain from being counted twice.
            if (state == JobState::Running || (state == JobState::Done && i + 1 < chain.size() &&
                                               chain[i + 1]->getState() != JobState::Done)) {
                ++n;
                break;
            }
        }
    }
    return n;
}

Job* JobQueue::findJob(uint64_t id) const {
    for (auto* list : {&activeChains, &pendingChains})
        for (const Chain& chain : *list)
            for (Job* job : chain)
                if (job->getId() == id) return job;
    return nullptr;
}

// Null means either that the id is unknown or that its job is the last of the chain.
Job* JobQueue::findNextJob(uint64_t id) const {
    for (auto* list : {&activeChains, &pendingChains})
        for (const Chain& chain : *list)
            for (size_t i = 0; i < chain.size(); ++i)
                if (chain[i]->getId() == id) return i + 1 < chain.size() ? chain[i + 1] : nullptr;
    return nullptr;
}

bool JobQueue::isDeviceAllowed(const Job* job, int device) const {
    auto it = allowedDevices.find(job->key());
    return it != allowedDevices.end() &&
           std::find(it->second.begin(), it->second.end(), device) != it->second.end();
}

// The table is keyed by text, so this is a linear scan. Ids are unique in the process, so at most
// one entry matches.
const std::vector<int>* JobQueue::devicesOfId(uint64_t id) const {
    for (const auto& entry : allowedDevices)
        if (keyHasId(entry.first, id)) return &entry.second;
    return nullptr;
}

bool JobQueue::hasCpuDevice(uint64_t id) const {
    const std::vector<int>* list = devicesOfId(id);
    // Negative device numbers stand for the CPU, zero and above for GPUs.
    return list && std::any_of(list->begin(), list->end(), [](int d) { return d < 0; });
}

bool JobQueue::hasGpuDevice(uint64_t id) const {
    const std::vector<int>* list = devicesOfId(id);
    return list && std::any_of(list->begin(), list->end(), [](int d) { return d >= 0; });
}

// Matching goes through the key because markDone clears a job's label but leaves its key.
void JobQueue::allowDeviceForLabel(int device, const std::string& label) {
    for (auto& entry : allowedDevices)
        if (keyHasLabel(entry.first, label)) add(entry.second, device);
}

void JobQueue::forbidDeviceForLabel(int device, const std::string& label) {
    for (auto& entry : allowedDevices)
        if (keyHasLabel(entry.first, label)) remove(entry.second, device);
}

void JobQueue::allowDeviceForJob(int device, uint64_t id) {
    for (auto& entry : allowedDevices)
        if (keyHasId(entry.first, id)) add(entry.second, device);
}

void JobQueue::forbidDeviceForJob(int device, uint64_t id) {
    for (auto& entry : allowedDevices)
        if (keyHasId(entry.first, id)) remove(entry.second, device);
}

void JobQueue::allowDevicesForAll(const std::vector<int>& devices) {
    for (auto& entry : allowedDevices) {
        // Room for the case that no device is listed yet; add() skips those already there.
        entry.second.reserve(entry.second.size() + devices.size());
        for (int device : devices) add(entry.second, device);
    }
}

// The state is compared and set under one lock, so a job that has just left Ready is not
// overwritten. Waiting and Running jobs keep their state.
void JobQueue::cancelAll() {
    for (auto* list : {&activeChains, &pendingChains})
        for (Chain& chain : *list)
            for (Job* job : chain) job->replaceState(JobState::Ready, JobState::Failed);
}

// Only the last "_<digits>" is cut, so labels may themselves end in a number: "a_1_7" belongs to
// label "a_1", not to "a".
bool JobQueue::keyHasLabel(const std::string& key, const std::string& label) {
    size_t end = key.size();
    while (end > 0 && key[end - 1] >= '0' && key[end - 1] <= '9') --end;
    if (end == 0 || key[end - 1] != '_') return false;
    return key.compare(0, end - 1, label) == 0 && end - 1 == label.size();
}

bool JobQueue::keyHasId(const std::string& key, uint64_t id) {
    // The underscore is part of the comparison, so a longer id that ends in the same digits does
    // not match.
    const std::string suffix = "_" + std::to_string(id);
    if (key.size() < suffix.size()) return false;
    if (key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    // "x_12" is the job of id 12, not of id 2.
    return true;
}

void JobQueue::add(std::vector<int>& list, int device) {
    if (std::find(list.begin(), list.end(), device) == list.end()) list.push_back(device);
}

void JobQueue::remove(std::vector<int>& list, int device) {
    list.erase(std::remove(list.begin(), list.end(), device), list.end());
}

}  // namespace Cuda
