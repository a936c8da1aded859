/*
 * Runs the automatic registration from the file checks to the list of merges. The constructor
 * copies the selected groups; run() then has the stages extract keypoints on one job pool, load
 * the 3D points, match the scans of different groups on a second pool and pass the engine to the
 * merge graph. The stages share the scans, viewMatches and the abort and pause flags, and each
 * builds on what the one before left behind, so their order is fixed. Exhausted memory in a stage
 * ends the run with false instead of an exception.
 */
#include "engine/run/drevantisengine.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <new>
#include <set>
#include <string>
#include <utility>

#include "engine/debug/drevantisdebugimages.h"
#include "engine/matching/drevantisviewmatch.h"
#include "engine/matching/drevantisviewmatchworker.h"
#include "engine/merging/drevantismergegraph.h"
#include "engine/records/drevantisscan.h"
#include "engine/records/drevantisscandata.h"
#include "engine/records/drevantisscansgroup.h"
#include "engine/records/scannaming.h"
#include "engine/tirrik/drevantistirrikextractor.h"
#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/deviceimage/devicememory.h"
#include "quibcuda/hybridpool/hybridpool.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/settings/settings.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/fileutils.h"
#include "tolvcore/utils/log.h"

using TolvOmbrin::DrevantisScan;
using TolvOmbrin::DrevantisScansGroup;
using TolvOmbrin::DrevantisViewMatch;
using TolvOmbrin::DrevantisViewMatchWorker;

namespace {

constexpr const char* kCategory = "Drevantis";

std::string lowerExtension(const std::string& path) {
    std::string extension = TolvCore::fileExtension(path);
    // std::tolower takes only EOF and values that fit an unsigned char, and a plain char from a
    // path with non-ASCII letters can be negative, hence the cast.
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

bool isMemoryFailure(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ||
           dynamic_cast<const host_memory_exception*>(&e) ||
           dynamic_cast<const device_memory_exception*>(&e);
}

// Every file the run needs, one line per problem; false when any is missing.
bool checkScanFiles(const std::vector<std::shared_ptr<DrevantisScansGroup>>& groups,
                    int& groupsWithScans) {
    bool ok = true;
    groupsWithScans = 0;
    for (const auto& group : groups) {
        if (!group->scans.empty()) ++groupsWithScans;
        for (const auto& scan : group->scans) {
            // The chain stops at a scan's first problem, so a missing cloud file hides a wrong
            // bubble view path until the next attempt. The loops go on, so one run can report
            // several scans.
            if (lowerExtension(scan->filePath) != ".kcl") {
                TOLV_LOG(0, "Internal error: unknown " << scan->filePath << " format.");
                ok = false;
            } else if (!TolvCore::fileExists(scan->filePath)) {
                TOLV_LOG(0, "Internal error: " << scan->filePath << " does not exist.");
                ok = false;
            } else if (lowerExtension(scan->bubbleViewFilePath) != ".qbx") {
                TOLV_LOG(0, "Internal error: unknown " << scan->bubbleViewFilePath << " format.");
                ok = false;
            } else if (!TolvCore::fileExists(scan->bubbleViewFilePath)) {
                TOLV_LOG(0, "Internal error: " << scan->bubbleViewFilePath << " does not exist.");
                ok = false;
            }
        }
    }
    return ok;
}

void logSettings(TolvCore::Settings& settings) {
    TOLV_LOG(0, "--- Settings --- ");
    for (const std::string& key : settings.storedKeys(kCategory))
        if (settings.exists(kCategory, key) && !settings.isHidden(kCategory, key))
            TOLV_LOG(0, "    " << key << ": " << settings.getString(kCategory, key));
}

// The extractor jobs of every scan on one hybrid pool; returns once all have ended.
void extractKeypointsOnPool(const std::vector<DrevantisScan*>& scans, TolvCore::Settings& settings,
                            TolvCore::ProgressBar* progress, const bool* aborted,
                            const bool* paused, std::atomic<bool>* preemptiveDisabled) {
    // One tick for each scan. A job gives its tick when it reaches the descriptors, not when it
    // ends.
    if (progress) progress->resetTicks(unsigned(scans.size()), "Extracting keypoints... ");
    Cuda::HybridPool pool;
    pool.setVerbose();
    pool.setDeviceList(settings.getString("Cuda", "DeviceList"), "2.0");
    if (pool.getGpuDeviceCount() == 0) pool.addCpuDevice();
    // The limit is one above the number of devices: a single CPU device allows 2 active chains,
    // two GPUs without a CPU device allow 3.
    pool.setMaxActiveChains(unsigned(pool.getCpuDeviceCount() + pool.getGpuDeviceCount() + 1));

    const bool useMasking = settings.getBool(kCategory, "UseMasking");
    const int verbosity = settings.getInt(kCategory, "VerboseOutput");
    for (size_t i = 0; i < scans.size(); ++i) {
        auto* job = new TolvOmbrin::DrevantisTirrikExtractor(&settings, progress, aborted, paused,
                                                             useMasking, scans[i]->extractorScan(),
                                                             int(i), verbosity, preemptiveDisabled);
        // The flag leaves the job's deletion to the pool, so the pointer must not be used after
        // pushTask. The compute step is added before the push because the pool may start the job
        // at once.
        job->deleteWhenDone = true;
        job->addComputeStep();
        pool.pushTask(job);
    }
    pool.wait();
    // Only exhausted memory gets past this call. After another failure the stage goes on with the
    // keypoints the remaining scans have.
    DrevantisEngine::rethrowMemoryFailure(pool.takeFirstError());
}

}  // namespace

// aborted and paused are references into *control, so control has to be initialised first; its
// place before them in the class ensures that, and moving the fields would break it.
DrevantisEngine::DrevantisEngine(const TolvOmbrin::GroupPtrVector& projectGroups,
                                 const std::vector<int>& selectedGroupIndices,
                                 TolvCore::Settings* settingsIn, TolvCore::ProgressBar* progressIn,
                                 std::shared_ptr<DrevantisRunControl> controlIn)
    : control(controlIn ? std::move(controlIn) : std::make_shared<DrevantisRunControl>()),
      aborted(control->aborted),
      paused(control->paused),
      settings(settingsIn),
      progress(progressIn),
      scanData(&TolvOmbrin::DrevantisScanData::nativeFiles()) {
    // As a set, an index selected twice counts once, and an index outside the project's range
    // matches no group.
    const std::set<int> selected(selectedGroupIndices.begin(), selectedGroupIndices.end());
    for (size_t i = 0; i < projectGroups.size(); ++i) {
        const auto& projectGroup = projectGroups[i];
        // An unselected or null project group still gets an empty engine group, which keeps
        // positions here equal to the project's: selecting 0 and 2 out of three groups gives three
        // entries, the middle one without scans.
        auto group = std::make_shared<DrevantisScansGroup>(
            projectGroup ? projectGroup->name : std::string(), int(i));
        if (projectGroup && selected.count(int(i)))
            for (const auto& scan : projectGroup->scans)
                if (scan) group->addScan(std::make_shared<DrevantisScan>(*scan, group.get()));
        groups.push_back(group);
    }
}

DrevantisEngine::~DrevantisEngine() = default;

// Null puts the native files back. The source is not owned and has to live until extractFeatures
// has loaded the last cloud through it.
void DrevantisEngine::setScanData(TolvOmbrin::DrevantisScanData* source) {
    scanData = source ? source : &TolvOmbrin::DrevantisScanData::nativeFiles();
}

// A scan's position in this list is the scan index given to its extractor job and to the debug
// output, so the order must stay the same between calls. The pointers remain owned by the groups.
std::vector<DrevantisScan*> DrevantisEngine::allScans() const {
    std::vector<DrevantisScan*> scans;
    for (const auto& group : groups)
        for (const auto& scan : group->scans)
            scans.push_back(static_cast<DrevantisScan*>(scan.get()));
    return scans;
}

// The bare throw passes the original exception on with its own type. The other paths leave the
// handler normally, which drops the failure; a null pointer means that no job let one out.
void DrevantisEngine::rethrowMemoryFailure(std::exception_ptr failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        if (isMemoryFailure(e)) throw;
    } catch (...) {
    }
}

bool DrevantisEngine::run() {
    TOLV_LOG(0, "Starting TVK Orvellia-S...");
    if (progress) progress->resetGlobalTicks(3, "Starting...");

    int groupsWithScans = 0;
    if (!checkScanFiles(groups, groupsWithScans)) return false;
    logSettings(*settings);
    selectCudaDevices(settings->getString("Cuda", "DeviceList"));
    succeeded = false;
    // Groups without scans do not count here. Scans are matched only across groups, so fewer than
    // two filled groups could not give a single pair.
    if (groupsWithScans < 2) {
        TOLV_LOG(0, "Aborting Orvellia-S: Too few groups");
        return false;
    }
    TOLV_LOG(0, "Multimatching phase");
    try {
        return runStages();
    } catch (const std::exception& e) {
        // Other failures leave run() as they came. Exhausted memory drops out of the handler to
        // the message below, once the stages' local pools and jobs have been unwound.
        if (!isMemoryFailure(e)) throw;
    }
    TOLV_LOG(0, "Not enough memory. Aborting Orvellia-S.");
    return false;
}

bool DrevantisEngine::runStages() {
    if (!extractFeatures()) return false;
    if (!matchScans()) return false;
    if (progress) progress->updateGlobal("Extracting Geometry");
    {
        DrevantisMergeGraph graph(*this);
        extractGeometry(graph, progress);
        // The merges are copied out because the graph ends with this block.
        merges = graph.merges;
        waitWhileSet(&paused, 1000);
    }
    // An abort during the merging leaves merges filled but gives false, so a caller has to look at
    // the result before using them.
    if (TolvCore::readFlag(&aborted)) return false;
    succeeded = true;
    TOLV_LOG(0, "TVK Orvellia-S ended successfully. ");
    return true;
}

bool DrevantisEngine::extractFeatures() {
    if (progress) progress->updateGlobal("Extracting Keypoints");
    const std::vector<DrevantisScan*> scans = allScans();
    extractKeypointsOnPool(scans, *settings, progress, &aborted, &paused, &preemptiveDisabled);
    // The pool's wait can also end because its jobs saw the abort flag, so the flag is read before
    // the keypoints are used.
    if (TolvCore::readFlag(&aborted)) return false;
    waitWhileSet(&paused, 1000);

    TOLV_LOG(0, "Associating 3D points");
    if (progress) {
        progress->updateGlobal("Extracting 3D Points");
        progress->resetTicks(unsigned(scans.size()), "Extracting 3D Points");
    }
    for (size_t i = 0; i < scans.size(); ++i) {
        // The wait comes before the abort check, so that an abort given while the run is held
        // takes effect before another cloud is loaded.
        waitWhileSet(&paused, 1000);
        if (TolvCore::readFlag(&aborted)) return false;
        TOLV_LOG(0, "Processing " << scanDisplayName(*scans[i]));
        scans[i]->loadData(*scanData);
        if (settings->getBool(kCategory, "SaveImageMatching"))
            writeKeypointDebugOutput(*scans[i], int(i),
                                     settings->getString("Workspace", "TempPath"));
        if (progress) progress->update("Extracting 3D Points");
    }
    return true;
}

bool DrevantisEngine::matchScans() {
    if (progress) progress->updateGlobal("Matching phase");
    viewMatches.clear();
    std::vector<std::unique_ptr<DrevantisViewMatchWorker>> jobs;
    // Each pair of groups is visited once and scans of the same group are not paired: groups of 2,
    // 1 and 3 scans give 2 + 6 + 3 = 11 matches.
    for (size_t gi = 0; gi < groups.size(); ++gi)
        for (size_t gj = gi + 1; gj < groups.size(); ++gj)
            for (const auto& m : groups[gi]->scans)
                for (const auto& t : groups[gj]->scans) {
                    auto* sm = static_cast<DrevantisScan*>(m.get());
                    auto* st = static_cast<DrevantisScan*>(t.get());
                    auto match = std::make_shared<DrevantisViewMatch>();
                    // scanA is the scan with more keypoints, whichever group it is in; with 800
                    // against 1200 the two change places. On a tie the scan of the earlier group
                    // stays first.
                    const bool mFirst = sm->keypoints.size() >= st->keypoints.size();
                    match->scanA = mFirst ? sm : st;
                    match->scanB = mFirst ? st : sm;
                    match->settings = settings;
                    viewMatches.push_back(match);
                    // The job gets a plain pointer to the match, which viewMatches keeps alive.
                    // The jobs stay owned by this function, so they have to last until the pool's
                    // wait has returned.
                    jobs.push_back(std::make_unique<DrevantisViewMatchWorker>(
                        match.get(), settings, progress, &aborted, &paused, &preemptiveDisabled));
                }
    TOLV_LOG(0, "Processing " << uint64_t(viewMatches.size()) << " scan matches.");

    Cuda::HybridPool pool;
    pool.setVerbose();
    pool.setDeviceList(settings->getString("Cuda", "DeviceList"), "2.0");
    const int threads = TolvCore::numberOfThreads();
    // CPU devices fill the pool up to the thread count: 8 threads and 2 GPUs give 6 of them, and 8
    // or more GPUs give none.
    for (int added = 0; pool.getGpuDeviceCount() + added < threads; ++added) pool.addCpuDevice();
    if (progress) progress->resetTicks(unsigned(jobs.size()), "Matching scans... ");
    for (const auto& job : jobs) pool.pushTask(job.get());
    pool.wait();
    // The error and the completion state are taken from the pool before the jobs are destroyed,
    // and the jobs are gone before a memory failure is raised again.
    std::exception_ptr failure = pool.takeFirstError();
    const bool done = pool.allJobsDone();
    jobs.clear();
    rethrowMemoryFailure(failure);

    // Rejected matches are dropped only after the wait, since until then the jobs still point to
    // them.
    viewMatches.erase(
        std::remove_if(viewMatches.begin(), viewMatches.end(),
                       [](const std::shared_ptr<DrevantisViewMatch>& m) { return m->rejected; }),
        viewMatches.end());
    // Matching is stricter than extraction: if the pool does not report all jobs done, the whole
    // stage fails and no geometry is extracted.
    const bool ok = !TolvCore::readFlag(&aborted) && done;
    if (ok && settings->getBool(kCategory, "SaveImageMatching")) {
        const std::string prefix = settings->getString("Workspace", "TempPath");
        for (const auto& match : viewMatches) writeMatchDebugImage(*match, prefix);
    }
    return ok;
}
