#pragma once

#include <atomic>

#include "quibcuda/hybridpool/hybridworker.h"

namespace TolvCore {
class Mutex;
class ProgressBar;
class Settings;
}  // namespace TolvCore

namespace TolvOmbrin {

struct DrevantisViewMatch;

// Matches one scan pair on the matching stage's hybrid pool: mutual best descriptor matches
// with a ratio score, a RANSAC rigid fit between the 3D points behind them, and, when enough
// agree, conjugate links between every agreeing pair of keypoints. run() returns 0 (done,
// whatever the pair's outcome), 3 (aborted) or 0xF5 (the device matcher failed: run again
// elsewhere).
class DrevantisViewMatchWorker : public Cuda::HybridWorker {
public:
    // preemptiveDisabled: the run's switch, set when a scan's signatures failed; may be null.
    DrevantisViewMatchWorker(DrevantisViewMatch* match, TolvCore::Settings* settings,
                             TolvCore::ProgressBar* progress, const bool* abortFlag,
                             const bool* pauseFlag,
                             const std::atomic<bool>* preemptiveDisabled = nullptr);
    ~DrevantisViewMatchWorker() override;

    unsigned int run() override;

    // The one lock around every change of a keypoint's conjugate list.
    static TolvCore::Mutex& conjugateLock();

    DrevantisViewMatch* match;        // not owned; only this worker writes it
    TolvCore::Settings* settings;     // not owned; read only
    TolvCore::ProgressBar* progress;  // not owned; may be null
    const bool* abortFlag;            // the engine's; only read
    const bool* pauseFlag;            // the engine's; only read
    const std::atomic<bool>* preemptiveDisabled;
};

}  // namespace TolvOmbrin
