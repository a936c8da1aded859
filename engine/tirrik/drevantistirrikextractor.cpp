/*
 * Turns one scan's bubble view into keypoint frames, on the device the pool gives the job. The
 * compute step reads the image, has prepareImage shrink it, turn it gray and detect keypoints, has
 * extract compute the descriptors, then appends the frames to the scan's list and computes
 * signatures for preemptive matching. Results travel as codes: 0 for success, 1 for a failure, 3
 * for an abort and 0xF5 for a failed device attempt that is run again elsewhere. Detection may
 * work on a smaller image, so positions are scaled back before they are stored.
 */
#include "engine/tirrik/drevantistirrikextractor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <iomanip>
#include <new>
#include <sstream>

#include "engine/matching/preemptivesignatures.h"
#include "quibcuda/deviceimage/devicememory.h"
#include "quibcuda/deviceimage/quibdeviceimage.h"
#include "quibcuda/resize/quibimageboxresizer.h"
#include "quibcuda/warp/quibimagewarperlut.h"
#include "tolvcore/settings/settings.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/camera/bitmask.h"
#include "tolvdax/features/featurepointframe.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypointset.h"

namespace TolvOmbrin {

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kCategory = "Drevantis";
// Detection needs a pixel with a full neighbourhood.
constexpr uint32_t kMinimumSide = 3;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool isMemoryFailure(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) ||
           dynamic_cast<const host_memory_exception*>(&e) ||
           dynamic_cast<const device_memory_exception*>(&e);
}

}  // namespace

DrevantisTirrikExtractor::DrevantisTirrikExtractor(
    TolvCore::Settings* settingsIn, TolvCore::ProgressBar* progressIn, const bool* abortFlagIn,
    const bool* pauseFlagIn, bool useMaskingIn, DrevantisExtractorScan* scanIn, int scanIndexIn,
    int verbosityIn, std::atomic<bool>* preemptiveDisabledIn)
    : settings(settingsIn),
      progress(progressIn),
      abortFlag(abortFlagIn),
      pauseFlag(pauseFlagIn),
      useMasking(useMaskingIn),
      scan(scanIn),
      scanIndex(scanIndexIn),
      verbosity(verbosityIn),
      preemptiveDisabled(preemptiveDisabledIn) {}

DrevantisTirrikExtractor::~DrevantisTirrikExtractor() = default;

void DrevantisTirrikExtractor::addComputeStep() {
    steps.push_back(
        {"Compute keypoints and descriptors", [this] { return computeKeypointsAndDescriptors(); }});
}

// CPU devices have negative ids counted from -1, GPUs start at 0: -1 gives "[CPU 0]", -3 gives
// "[CPU 2]" and 0 gives "[GPU 0]".
std::string DrevantisTirrikExtractor::deviceTag() const {
    if (deviceId < 0) return "[CPU " + std::to_string(-deviceId - 1) + "] ";
    return "[GPU " + std::to_string(deviceId) + "] ";
}

void DrevantisTirrikExtractor::logStage(const std::string& text) const {
    TOLV_LOG(0, deviceTag() << "[" << scan->displayName << "] " << text);
}

void DrevantisTirrikExtractor::logElapsedTime(double seconds, int verbosityIn) const {
    if (verbosityIn <= 0) return;
    std::ostringstream value;
    // The classic locale keeps the decimal point whatever the program's locale is. The floor of
    // 0.0001 is the smallest value four decimals can show, so a very short stage does not read as
    // zero.
    value.imbue(std::locale::classic());
    value << std::fixed << std::setprecision(4) << std::max(seconds, 0.0001);
    TOLV_LOG(0, deviceTag() << "Elapsed time: " << value.str() << " seconds.");
}

// Works on the longer side, and a limit of 0 or less is switched off. The minimum is applied last
// and wins: 8000 x 3000 with factor 1 gives 4000, a maximum of 3500 lowers that to 3500, and a
// minimum of 3800 raises it to 3800. The result may exceed the image's own size; fitImageSize then
// leaves the image alone.
int DrevantisTirrikExtractor::targetResolution(int width, int height, int maxResolution,
                                               int downscaleFactor, int minResolution) {
    int target = std::max(width, height);
    if (downscaleFactor > 0) {
        // Adding 0.5 before the cut to int rounds the power, so a result just below a whole number
        // does not lose one.
        const int divisor = int(std::pow(2.0, double(downscaleFactor)) + 0.5);
        target /= std::max(divisor, 1);
    }
    if (maxResolution > 0 && maxResolution < target) target = maxResolution;
    if (minResolution > 0 && target < minResolution) target = minResolution;
    return target;
}

// Sets the longer side to target and the other in proportion, at least 1: 8000 x 4001 with target
// 3000 gives 3000 x 1500. scale leads from the new pixels back to the old ones, here 8000 / 3000 =
// 2.67. An image that already fits keeps its size and scale 1, so nothing is enlarged.
void DrevantisTirrikExtractor::fitImageSize(int target, int width, int height, int& newWidth,
                                            int& newHeight, float& scale) {
    newWidth = width;
    newHeight = height;
    scale = 1.0f;
    const int longer = std::max(width, height);
    if (target <= 0 || longer <= target) return;
    const double ratio = double(target) / double(longer);
    if (width >= height) {
        newWidth = target;
        newHeight = std::max(1, int(std::lround(double(height) * ratio)));
    } else {
        newHeight = target;
        newWidth = std::max(1, int(std::lround(double(width) * ratio)));
    }
    scale = float(double(longer) / double(target));
}

// Call this only from inside a catch block. The bare throw raises the current exception again to
// sort it by type; with none in flight it would end the program.
unsigned int DrevantisTirrikExtractor::reportFailure(bool detection) const {
    try {
        throw;
    } catch (const std::exception& e) {
        if (isMemoryFailure(e)) {
            TOLV_LOG(2, "+++ BAD ALLOC ERROR +++");
            TOLV_LOG(0, deviceTag() << "Not enough memory.");
        } else {
            TOLV_LOG(0, deviceTag() << "Error - " << e.what());
        }
    } catch (...) {
        TOLV_LOG(0, deviceTag() << "Error - unknown exception");
    }
    const bool gpu = deviceId >= 0;
    if (detection) {
        TOLV_LOG(0,
                 deviceTag() << (gpu ? "Error in keypoint extraction on the selected CUDA device."
                                     : "Error in keypoint extraction."));
    } else {
        TOLV_LOG(0, deviceTag() << (gpu ? "Error computing descriptors with CUDA. Will try to run "
                                          "computation on CPU."
                                        : "Error computing descriptors."));
    }
    // Only a GPU attempt gives the code for another try; a failure on the CPU is reported as a
    // plain 1.
    return gpu ? 0xF5u : 1u;
}

unsigned int DrevantisTirrikExtractor::prepareImage(QuibImage<float>& image, TirrikKeypointSet& set,
                                                    float& scale) {
    Clock::time_point start = Clock::now();
    if (TolvCore::readFlag(abortFlag)) return 3;
    waitWhileSet(pauseFlag, 1000);

    // An unreadable bubble view arrives as an empty image; a sliver of fewer than three
    // pixels a side has no pixel to test. Either fails this scan and no other.
    if (image.width() < kMinimumSide || image.height() < kMinimumSide) {
        logStage("Error - the bubble view \"" + scan->bubbleViewFilePath +
                 "\" could not be read or is smaller than 3 x 3 pixels (" +
                 std::to_string(image.width()) + " x " + std::to_string(image.height()) + ").");
        return 1;
    }

    const int width = int(image.width());
    const int height = int(image.height());
    const int target = targetResolution(width, height, settings->getInt(kCategory, "MaxResolution"),
                                        settings->getInt(kCategory, "DownscaleFactor"),
                                        settings->getInt(kCategory, "MinResolution"));
    scale = 1.0f;
    if (target != width && target != height) {
        int newWidth = width, newHeight = height;
        fitImageSize(target, width, height, newWidth, newHeight, scale);
        QuibImage<float> resized = image;
        // The shrinking takes two steps: a box reduction by the whole part of scale, then a resize
        // to the exact size. With scale 2.67 the width goes from 8000 to 4000 and then to 3000.
        // With scale 1 the box step is left out, and the second is skipped when the size is
        // already right.
        const uint32_t factor = uint32_t(scale);
        if (factor > 1) resized = QuibImageBoxResizer::resize(resized, factor);
        if (int(resized.width()) != newWidth || int(resized.height()) != newHeight)
            resized = resizeImage(resized, uint32_t(newWidth), uint32_t(newHeight), true);
        image = resized;
    }

    const uint32_t w = image.width();
    const uint32_t h = image.height();
    QuibImage<float> gray(w, h, 1, 1, -1.0f);
    const uint32_t channels = image.channels();
    // At most three channels enter the mean, so alpha stays out: (30, 60, 90, 255) gives 60. A
    // gray image keeps its values.
    const uint32_t used = std::min(channels, 3u);
    for (uint32_t y = 0; y < h; ++y) {
        const float* in = image.at(0, y, 0, 0);
        float* out = gray.at(0, y, 0, 0);
        for (uint32_t x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (uint32_t c = 0; c < used; ++c) sum += in[size_t(x) * channels + c];
            out[x] = sum / float(used);
        }
    }

    if (verbosity >= 0) logStage("Detecting keypoints...");
    // The clock starts again here, so the logged time covers the mask and the detection but not
    // the resizing and gray conversion.
    if (verbosity > 0) start = Clock::now();

    TolvDax::BitMask mask{int32_t(w), int32_t(h)};
    // Without masking, or without a fourth channel, every pixel is open to detection. Otherwise a
    // pixel needs an alpha above 128; 128 itself is masked out. The alpha comes from the resized
    // image, so the mask fits the gray image pixel for pixel.
    const bool fromAlpha = useMasking && channels > 3;
    for (uint32_t y = 0; y < h; ++y) {
        const float* in = image.at(0, y, 0, 0);
        for (uint32_t x = 0; x < w; ++x)
            if (!fromAlpha || in[size_t(x) * channels + 3] > 128.0f)
                mask.set(int32_t(x), int32_t(y), true);
    }

    try {
        // The upload is inside the try as well, so a device without room for the image ends in the
        // retry code and not in an exception.
        if (deviceId >= 0) {
            QuibDeviceImage<float> device(gray, true);
            set.detectGpu(device, mask);
        } else {
            set.detectCpu(gray, mask);
        }
    } catch (...) {
        return reportFailure(true);
    }
    logElapsedTime(secondsSince(start), verbosity);
    return 0;
}

unsigned int DrevantisTirrikExtractor::extract(TirrikKeypointSet& set) {
    Clock::time_point start = Clock::now();
    if (TolvCore::readFlag(abortFlag)) return 3;
    waitWhileSet(pauseFlag, 1000);
    if (progress) progress->update("Extracting keypoints...");
    if (verbosity >= 0) logStage("Computing descriptors...");
    if (verbosity > 0) start = Clock::now();
    try {
        set.computeDescriptors(deviceId);
    } catch (...) {
        return reportFailure(false);
    }
    if (verbosity > 0) {
        int descriptors = 0;
        // A keypoint has one descriptor for each of its orientations: 100 keypoints, 20 of them
        // with a second orientation, count as 120.
        for (const TirrikKeypoint* k : set.keypoints) descriptors += k->orientationCount;
        logStage(std::to_string(descriptors) + " descriptors computed.");
        std::string perOctave;
        for (int o = 0; o < set.settings.octaveCount; ++o) {
            int count = 0;
            for (const TirrikKeypoint* k : set.keypoints) count += k->octave == o;
            perOctave += std::to_string(count) + " ";
        }
        TOLV_LOG(0, deviceTag() << "[" << scan->displayName
                                << "] descriptors per octave: " << perOctave);
    }
    logElapsedTime(secondsSince(start), verbosity);
    if (verbosity > 0) {
        logStage("Updating camera...");
        logElapsedTime(secondsSince(start), verbosity);
        logStage("Saving keypoints...");
        logStage("Unloading descriptors...");
    }
    return 0;
}

unsigned int DrevantisTirrikExtractor::computeKeypointsAndDescriptors() {
    QuibImage<float> image;
    try {
        image = QuibImage<float>(scan->bubbleViewFilePath);
    } catch (...) {
        // Reported below as an empty image, with the file's name.
        image = QuibImage<float>();
    }
    std::vector<TolvDax::FeaturePointFrame*>& list = *scan->keypoints;
    // Marks where this attempt's frames begin, so that a failure removes these and leaves earlier
    // entries in place.
    const size_t before = list.size();
    unsigned int r = 0;
    {
        // The set lives only in this block, so its keypoints and descriptors are released before
        // the signatures are computed.
        TirrikKeypointSet set;
        set.settings = readTirrikSettings(*settings, kCategory);
        set.verbosity = 0;
        float scale = 1.0f;
        r = prepareImage(image, set, scale);
        // Leaves before a frame is added or a signature is tried, so an unreadable image does not
        // switch preemptive matching off for the other scans.
        if (r != 0) return r;
        // The size of a detection pixel in pixels of the image as read, such as 2.67 after
        // shrinking 8000 to 3000, or 1 when nothing was resized.
        scan->keypointPixel = scale;
        r = extract(set);
        if (r == 0) {
            try {
                for (const TirrikKeypoint* k : set.keypoints) {
                    for (int i = 0; i < k->orientationCount; ++i) {
                        // The orientations are in radians and the frame takes degrees: pi / 2
                        // becomes 90.
                        const float degrees = float(double(k->orientations[i]) * 180.0 / M_PI);
                        // The slot is made before the frame, so a list that cannot grow leaks no
                        // frame. It also makes size() - 1 the frame's own position: with 10
                        // entries already present, the new frame gets 10.
                        list.push_back(nullptr);
                        list.back() = new TolvDax::FeaturePointFrame(
                            scan->owner, k->x * scale, k->y * scale, k->scale * scale, degrees,
                            k->descriptors[i], k->response, k->clusters[i], scanIndex,
                            int32_t(list.size() - 1));
                    }
                }
            } catch (...) {
                // A frame that could not be made leaves the list as it was.
                if (!list.empty() && list.back() == nullptr) list.pop_back();
                // The list holds plain pointers, so the frames are deleted by hand before it is
                // cut back. A retry then starts from the list this attempt found.
                for (size_t i = before; i < list.size(); ++i) delete list[i];
                list.resize(before);
                r = reportFailure(false);
            }
        }
    }
    list.shrink_to_fit();

    // A device attempt that failed is run again elsewhere (0xF5): the retry's keypoints, not
    // this attempt's empty list, decide about the signatures.
    const bool retried = r == 0xF5u;
    // A setting of 0 or less means that no signatures are wanted, and this part is skipped without
    // a warning.
    const bool wanted = settings->getInt(kCategory, "MatchingPreemptiveNeighborFeatures") > 0;
    // The shared flag may be null, and each failure is then logged. With a flag, exchange returns
    // the old value, so when several jobs fail only the first one logs the warning, and jobs that
    // come here later skip the work.
    const bool disabled = preemptiveDisabled && preemptiveDisabled->load();
    if (wanted && !disabled && !retried) {
        bool ok = false;
        try {
            ok = computePreemptiveSignatures(list);
        } catch (const std::exception& e) {
            TOLV_LOG(0, deviceTag() << "Error - " << e.what());
        }
        // Switching preemptive matching off is the run's own decision: the stored setting
        // is neither written from the pool's threads nor kept for later runs.
        if (!ok && (!preemptiveDisabled || !preemptiveDisabled->exchange(true)))
            TOLV_LOG(0,
                     "Warning: Problem computing descriptors signatures. Preemptive matching "
                     "will be disabled.");
    }
    // The code is that of the extraction alone; failed signatures do not make the job fail.
    return r;
}

}  // namespace TolvOmbrin
