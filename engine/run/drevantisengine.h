#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/records/drevantisgroupmerge.h"
#include "engine/run/drevantisruncontrol.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

namespace TolvCore {
class ProgressBar;
class Settings;
}  // namespace TolvCore
namespace TolvOmbrin {
class DrevantisScan;
class DrevantisScanData;
class DrevantisScansGroup;
struct DrevantisViewMatch;
}  // namespace TolvOmbrin

// The automatic registration engine ("TVK Orvellia-S"): built over the project's groups on
// the Auto-merge wizard's worker thread, run once, read back. It works on its own copies of
// the groups and scans and never changes the project; its only output is `merges`.
//
// Built, run and destroyed on one thread. `aborted` and `paused` are set from other threads
// (TolvCore::setFlag) and read atomically by the run and its jobs.
class DrevantisEngine {
public:
    // One engine group per project group, in order; only the selected ones get scans.
    // control: the run's abort and pause flags when the caller shares them (a fresh pair
    // otherwise).
    DrevantisEngine(const TolvOmbrin::GroupPtrVector& projectGroups,
                    const std::vector<int>& selectedGroupIndices, TolvCore::Settings* settings,
                    TolvCore::ProgressBar* progress,
                    std::shared_ptr<DrevantisRunControl> control = nullptr);
    ~DrevantisEngine();
    DrevantisEngine(const DrevantisEngine&) = delete;
    DrevantisEngine& operator=(const DrevantisEngine&) = delete;

    // The whole registration. True when every stage ended and the run was not aborted;
    // `merges` then holds the merges in the order they were made (possibly none). Running
    // out of memory gives false; other failures raise their exception.
    bool run();

    // The stages, in the order run() calls them.
    bool extractFeatures();
    bool matchScans();

    // Where the scans' clouds are read from (the ".kcl" files unless a test sets another).
    void setScanData(TolvOmbrin::DrevantisScanData* source);

    // The engine's scans, groups in order, scans in group order.
    std::vector<TolvOmbrin::DrevantisScan*> allScans() const;

    std::vector<std::shared_ptr<TolvOmbrin::DrevantisScansGroup>> groups;
    std::vector<DrevantisGroupMerge> merges;
    bool succeeded = false;
    std::shared_ptr<DrevantisRunControl> control;  // never null
    bool& aborted;                                 // control->aborted: set by the user's abort
    bool& paused;                     // control->paused: set while the user holds the run
    TolvCore::Settings* settings;     // not owned; required
    TolvCore::ProgressBar* progress;  // not owned; may be null
    // The project's unit of measurement (UTF-8), written after the lengths the run logs.
    std::string lengthUnit;
    std::vector<std::shared_ptr<TolvOmbrin::DrevantisViewMatch>> viewMatches;

    // After a pool's wait, with the first exception one of its jobs let out: exhausted
    // memory ends the run with its own message (run() catches it); any other failure is the
    // job's result, Failed with cancel all, already logged by the pool, and the stage
    // follows its rule for failed jobs.
    static void rethrowMemoryFailure(std::exception_ptr failure);

private:
    bool runStages();

    TolvOmbrin::DrevantisScanData* scanData;  // not owned
    // Set for the rest of the run when a scan's signatures fail; read by the matching jobs.
    std::atomic<bool> preemptiveDisabled{false};
};
