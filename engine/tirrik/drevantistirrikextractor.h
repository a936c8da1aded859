#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "quibcuda/hybridpool/hybridworker.h"
#include "quibcuda/quibimage/quibimage.h"

namespace TolvCore {
class ProgressBar;
class Settings;
}  // namespace TolvCore
namespace TolvDax {
class FeaturePointFrame;
}
class TirrikKeypointSet;

namespace TolvOmbrin {

// What a keypoint extraction job needs of the engine's scan record: where its bubble view
// lives, its name for log lines, and the keypoint list the job fills (owned by the scan).
struct DrevantisExtractorScan {
    std::string bubbleViewFilePath;  // ".qbx"
    std::string displayName;
    void* owner = nullptr;  // the scan record, written into each keypoint frame
    std::vector<TolvDax::FeaturePointFrame*>* keypoints = nullptr;  // not owned
    // The size of a pixel of the image the keypoints were found in, in pixels of the bubble
    // view (above 1 when the view was scaled down); set by the extractor.
    float keypointPixel = 1.0f;
};

// One scan's keypoint extraction on the feature stage's hybrid pool: loads the bubble view,
// brings it to the working size, detects and describes Tirrik keypoints, appends one frame
// per keypoint orientation to the scan's list and computes their signatures. Its one step
// returns 0 (done), 1 (failed on a CPU device), 3 (aborted) or 0xF5 (failed on a CUDA
// device: run again elsewhere).
class DrevantisTirrikExtractor : public Cuda::HybridWorker {
public:
    // preemptiveDisabled: the run's own switch for preemptive matching, shared by all jobs of
    // the run; set (never cleared) when a scan's signatures fail. May be null.
    DrevantisTirrikExtractor(TolvCore::Settings* settings, TolvCore::ProgressBar* progress,
                             const bool* abortFlag, const bool* pauseFlag, bool useMasking,
                             DrevantisExtractorScan* scan, int scanIndex, int verbosity,
                             std::atomic<bool>* preemptiveDisabled);
    ~DrevantisTirrikExtractor() override;

    // Appends the job's one step, "Compute keypoints and descriptors".
    void addComputeStep();
    unsigned int computeKeypointsAndDescriptors();

    // Replaces image by the working-size image; scale receives working-to-loaded pixels.
    unsigned int prepareImage(QuibImage<float>& image, TirrikKeypointSet& set, float& scale);
    unsigned int extract(TirrikKeypointSet& set);

    // The working size for a loaded image: the longer side shrunk to the target (never
    // enlarged), the other side by the same ratio, rounded; scale = longer side / target.
    static void fitImageSize(int target, int width, int height, int& newWidth, int& newHeight,
                             float& scale);
    // The target side from the resolution settings (max(width, height) first).
    static int targetResolution(int width, int height, int maxResolution, int downscaleFactor,
                                int minResolution);

    std::string deviceTag() const;
    void logElapsedTime(double seconds, int verbosity) const;

    TolvCore::Settings* settings;     // not owned; read only while the pool runs
    TolvCore::ProgressBar* progress;  // not owned; may be null
    const bool* abortFlag;            // the engine's; only read
    const bool* pauseFlag;            // the engine's; only read
    bool useMasking;
    DrevantisExtractorScan* scan;  // not owned; only this job touches it
    int scanIndex;
    int verbosity;
    std::atomic<bool>* preemptiveDisabled;  // the run's; may be null

private:
    void logStage(const std::string& text) const;
    // Logs what the handlers of a failed stage write; returns the stage's failure word.
    unsigned int reportFailure(bool detection) const;
};

}  // namespace TolvOmbrin
