/*
 * Runs the keypoint extraction of one scan from its bubble view: the choice of a working size,
 * image preparation with masking, the complete job with its log lines and return codes, and the
 * flag that turns preemptive matching off. A Fixture owns the settings, flags and result vector
 * that a job reaches through pointers, so it has to outlive its jobs. The cases about sizes and
 * masking call the static helpers or prepareImage with an image in memory. The job cases write a
 * small image file, run the job on it and then inspect the frames, the log and the flag. The codes
 * expected are 0 for success, 1 for an unusable image, 3 for an abort and 0xF5 for a failed
 * device.
 */
#include "engine/tirrik/drevantistirrikextractor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/matching/preemptivesignatures.h"
#include "platform/cudart/sim/cudasim.h"
#include "quibcuda/hybridpool/hybridpool.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/support/scratchfiles.h"
#include "tolvdax/features/featurepointframe.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypointset.h"

using TolvOmbrin::DrevantisExtractorScan;
using TolvOmbrin::DrevantisTirrikExtractor;

namespace {

// Blobs of several sizes on a mid-gray background, in every colour channel (0 .. 255).
QuibImage<float> sceneImage(uint32_t w, uint32_t h, uint32_t channels) {
    QuibImage<float> image(w, h, 1, channels, -1.0f);
    uint32_t seed = 99;
    // The 32-bit state wraps around on purpose. Dropping its low 8 bits leaves 24, which a float
    // holds exactly, so the result lies in [0, 1). With the fixed start value the scene is the
    // same on every run.
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    struct B {
        float x, y, s, a;
    };
    std::vector<B> blobs;
    // The braces fix the order of the next() calls from left to right, so x, y, size and sign come
    // from the same draws with any compiler. The size s runs from 1.5 to 5.5 pixels; about half of
    // the blobs are darker than the background.
    for (int i = 0; i < 30; ++i)
        blobs.push_back({6.0f + next() * (w - 12), 6.0f + next() * (h - 12), 1.5f + 4.0f * next(),
                         next() < 0.5f ? -80.0f : 80.0f});
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            float v = 128.0f;
            for (const B& b : blobs) {
                const float dx = x - b.x, dy = y - b.y;
                v += b.a * std::exp(-(dx * dx + dy * dy) / (2.0f * b.s * b.s));
            }
            // The fourth channel is the mask, not a colour: 255 marks each pixel as usable until a
            // test overwrites it.
            for (uint32_t c = 0; c < channels; ++c) *image.at(x, y, 0, c) = c == 3 ? 255.0f : v;
        }
    return image;
}

// Holds what a job refers to by pointer. Declare it before the job or the pool that uses it, so
// that it is destroyed after them.
struct Fixture {
    TolvTest::MemorySettings settings;
    // Filled by the job with heap frames that belong to the fixture; the destructor deletes them.
    std::vector<TolvDax::FeaturePointFrame*> keypoints;
    DrevantisExtractorScan scan;
    bool aborted = false;
    bool paused = false;
    std::atomic<bool> preemptiveOff{false};
    // Only its address matters: it must come back unchanged in the owner field of the frames.
    int owner = 0;

    // The scan points at members of this same object, so a copied or moved fixture would leave it
    // pointing at the old one. The atomic member already rules out copying.
    explicit Fixture(const std::string& path) {
        scan.bubbleViewFilePath = path;
        scan.displayName = "Scan 7";
        scan.owner = &owner;
        scan.keypoints = &keypoints;
    }
    ~Fixture() {
        for (auto* k : keypoints) delete k;
    }
    // Negative device numbers are processors: -1 is logged as CPU 0 and -2 as CPU 1, while 0 and
    // above select a CUDA device. Masking is on, and the 7 comes back as the sourceNumber of the
    // frames.
    std::unique_ptr<DrevantisTirrikExtractor> job(int device = -1) {
        auto j = std::make_unique<DrevantisTirrikExtractor>(&settings, nullptr, &aborted, &paused,
                                                            true, &scan, 7, 0, &preemptiveOff);
        j->deviceId = device;
        return j;
    }
};

// The long side is halved downscale times, then capped by the maximum (0: no cap) and raised to
// the minimum. For 10000 x 5000 with one halving the target is 5000; it equals the height, so the
// image stays as it is. With a maximum of 3000 the target is 3000, the scale 10000 / 3000 and the
// height 1500. For 1001 x 333 and a target of 500 the height is 333 * 500 / 1001 = 166.3, stored
// as 166.
TEST(DrevantisTirrikExtractorTest, TargetResolutionAndWorkingSize) {
    struct Case {
        const char* name;
        int width, height, maxResolution, downscale, minResolution;
        int target, newWidth, newHeight;
        float scale;
    } cases[] = {
        {"2:1 panorama, limits not binding", 10000, 5000, 6000, 1, 1500, 5000, 10000, 5000, 1.0f},
        {"maximum resolution binds", 10000, 5000, 3000, 1, 1500, 3000, 3000, 1500, 10000.0f / 3000},
        {"minimum never enlarges", 1200, 600, 6000, 1, 1500, 1500, 1200, 600, 1.0f},
        {"no downscale", 8000, 4000, 6000, 0, 1500, 6000, 6000, 3000, 8000.0f / 6000},
        {"downscale 2, portrait", 3000, 6000, 0, 2, 0, 1500, 750, 1500, 4.0f},
        {"odd side rounds", 1001, 333, 500, 0, 0, 500, 500, 166, 1001.0f / 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int target = DrevantisTirrikExtractor::targetResolution(
            c.width, c.height, c.maxResolution, c.downscale, c.minResolution);
        EXPECT_EQ(target, c.target);
        // A target equal to either side keeps the image as it is.
        int w = c.width, h = c.height;
        // Stays 1 when no fitting takes place, which is the scale expected of an unchanged image.
        float scale = 1.0f;
        if (target != c.width && target != c.height)
            DrevantisTirrikExtractor::fitImageSize(target, c.width, c.height, w, h, scale);
        EXPECT_EQ(w, c.newWidth);
        EXPECT_EQ(h, c.newHeight);
        EXPECT_FLOAT_EQ(scale, c.scale);
    }
}

// The same rules, now read from the settings and applied to real pixels. A width of 320 reaches 80
// by a box of 4 alone. A width of 300 is first boxed to 150 and then resampled to 100, which gives
// a total scale of 3. A width of 100 halved twice would be 25, but the minimum lifts the target to
// 1500 and the image keeps its size.
TEST(DrevantisTirrikExtractorTest, PrepareImageBringsTheImageToItsWorkingSize) {
    struct Case {
        const char* name;
        uint32_t width, height;
        int maxResolution, downscale, minResolution;
        uint32_t newWidth, newHeight;
        float scale;
    } cases[] = {
        {"2:1 panorama at full size", 160, 80, 6000, 1, 0, 160, 80, 1.0f},
        {"maximum resolution: box 4 only", 320, 160, 80, 0, 0, 80, 40, 4.0f},
        {"maximum resolution: box 2, then resampled", 300, 150, 100, 0, 0, 100, 50, 3.0f},
        {"minimum never enlarges", 100, 50, 0, 2, 1500, 100, 50, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is never opened, since prepareImage receives its image directly.
        Fixture f("unused.qbx");
        f.settings.set("Drevantis", "MaxResolution", c.maxResolution);
        f.settings.set("Drevantis", "DownscaleFactor", c.downscale);
        f.settings.set("Drevantis", "MinResolution", c.minResolution);
        auto job = f.job();
        TirrikKeypointSet set;
        // Has to follow the three set calls above, because the keypoint set works on the values
        // read at this moment.
        set.settings = readTirrikSettings(f.settings, "Drevantis");
        QuibImage<float> image = sceneImage(c.width, c.height, 3);
        // Starts at 0, so the cases expecting 1 show that prepareImage writes the scale even when
        // it leaves the image alone.
        float scale = 0.0f;
        EXPECT_EQ(job->prepareImage(image, set, scale), 0u);
        EXPECT_EQ(image.width(), c.newWidth);
        EXPECT_EQ(image.height(), c.newHeight);
        EXPECT_FLOAT_EQ(scale, c.scale);
        // prepareImage does more than resize: it also fills the octaves of the set.
        EXPECT_FALSE(set.octaves.empty());
    }
}

// The run without masking is the control: it shows that the left half does hold blobs to detect,
// so an empty left half in the other run can only come from the mask.
TEST(DrevantisTirrikExtractorTest, MaskedPixelsFromTheFourthChannelGiveNoKeypoints) {
    for (bool useMasking : {false, true}) {
        SCOPED_TRACE(useMasking);
        QuibImage<float> image = sceneImage(96, 64, 4);
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 48; ++x) *image.at(x, y, 0, 3) = 128.0f;  // not usable
        Fixture f("unused.qbx");
        // Built by hand because Fixture::job always turns masking on. The null pointer means that
        // there is no preemptive flag to report to.
        auto job = std::make_unique<DrevantisTirrikExtractor>(
            &f.settings, nullptr, &f.aborted, &f.paused, useMasking, &f.scan, 7, 0, nullptr);
        TirrikKeypointSet set;
        set.settings = readTirrikSettings(f.settings, "Drevantis");
        float scale = 0.0f;
        ASSERT_EQ(job->prepareImage(image, set, scale), 0u);
        int left = 0;
        // The mask ends at x = 48; counting up to 47 leaves a pixel of tolerance for keypoints
        // located right on its edge. The keypoints exist at this point because prepareImage
        // already detects them.
        for (const TirrikKeypoint* k : set.keypoints) left += k->x < 47.0f;
        if (useMasking)
            EXPECT_EQ(left, 0);
        else
            EXPECT_GT(left, 0);
    }
}

TEST(DrevantisTirrikExtractorTest, UnreadableOrTinyBubbleViewsFailTheScanWithALine) {
    const auto folder = TolvTest::scratchFolder("extractor_bad_images");
    const std::string tiny = (folder / "tiny.qbx").string();
    // This file can be read, but an image two pixels wide is too small to work on, unlike the
    // other path, which does not exist.
    ASSERT_TRUE(saveQbxImage(sceneImage(2, 40, 3), tiny));
    for (const std::string& path : {(folder / "missing.qbx").string(), tiny}) {
        SCOPED_TRACE(path);
        Fixture f(path);
        TolvTest::LogCapture log;
        EXPECT_EQ(f.job()->computeKeypointsAndDescriptors(), 1u);
        EXPECT_TRUE(f.keypoints.empty());
        // The expected text ends with the path, so the reason that follows may differ between the
        // two cases. Exactly one line is allowed per failed scan.
        EXPECT_EQ(log.count("[CPU 0] [Scan 7] Error - the bubble view \"" + path), 1);
    }
}

TEST(DrevantisTirrikExtractorTest, AJobFillsTheScanWithOneFramePerOrientation) {
    const auto folder = TolvTest::scratchFolder("extractor_job");
    const std::string path = (folder / "bubble.qbx").string();
    const QuibImage<float> image = sceneImage(240, 120, 3);
    ASSERT_TRUE(saveQbxImage(image, path));
    Fixture f(path);
    f.settings.set("Drevantis", "DownscaleFactor", 0);
    f.settings.set("Drevantis", "MaxResolution", 120);  // half size: scale 2
    f.settings.set("Drevantis", "MinResolution", 0);
    TolvTest::LogCapture log;
    auto job = f.job(-2);
    EXPECT_EQ(job->computeKeypointsAndDescriptors(), 0u);
    EXPECT_EQ(log.count("[CPU 1] [Scan 7] Detecting keypoints..."), 1);
    EXPECT_EQ(log.count("[CPU 1] [Scan 7] Computing descriptors..."), 1);
    ASSERT_GT(f.keypoints.size(), 10u);
    for (size_t i = 0; i < f.keypoints.size(); ++i) {
        const TolvDax::FeaturePointFrame& k = *f.keypoints[i];
        // The index is the position in the vector, so later stages can go from a frame to its
        // place without searching.
        EXPECT_EQ(k.index, int32_t(i));
        EXPECT_EQ(k.sourceNumber, 7);
        EXPECT_EQ(k.owner, &f.owner);
        EXPECT_GE(k.orientation, 0.0f);
        // The small excess over 360 allows for float rounding at a full turn.
        EXPECT_LE(k.orientation, 360.001f);
        // The limits are the sides of the stored image, not those of the 120 x 60 working image.
        EXPECT_LT(k.x, 240.0f);
        EXPECT_LT(k.y, 120.0f);
        double norm = 0.0;
        // Descriptors have unit length: the squares of the 128 elements add up to 1.
        for (int e = 0; e < 128; ++e) norm += double(k.descriptor[e]) * k.descriptor[e];
        EXPECT_NEAR(norm, 1.0, 1e-5);
    }
    // Frames of one keypoint share its position and follow each other.
    int shared = 0;
    for (size_t i = 1; i < f.keypoints.size(); ++i)
        shared += f.keypoints[i]->x == f.keypoints[i - 1]->x &&
                  f.keypoints[i]->y == f.keypoints[i - 1]->y;
    EXPECT_GT(shared, 0);
    if (PreemptiveSignatures::processorHasSse42()) {
        bool anySignature = false;
        // One non-zero byte in any frame is enough, since a single signature may well contain
        // zeros.
        for (const auto* k : f.keypoints)
            for (int b = 0; b < 16; ++b) anySignature |= k->signature[b] != 0;
        EXPECT_TRUE(anySignature);
    }
    EXPECT_FALSE(f.preemptiveOff.load());
}

TEST(DrevantisTirrikExtractorTest, AbortReturnsThreeAndTheDeviceBranchHandsTheScanOn) {
    const auto folder = TolvTest::scratchFolder("extractor_abort");
    const std::string path = (folder / "bubble.qbx").string();
    ASSERT_TRUE(saveQbxImage(sceneImage(64, 32, 3), path));
    {
        Fixture f(path);
        // Set before the job starts, so it must stop without frames. An abort is not an error and
        // must not be logged as one.
        f.aborted = true;
        TolvTest::LogCapture log;
        EXPECT_EQ(f.job()->computeKeypointsAndDescriptors(), 3u);
        EXPECT_TRUE(f.keypoints.empty());
        EXPECT_FALSE(log.contains("Error"));
    }
    {
        // No device code in this build: a CUDA device fails the detection and the pool moves
        // the job on.
        Fixture f(path);
        TolvTest::LogCapture log;
        EXPECT_EQ(f.job(0)->computeKeypointsAndDescriptors(), 0xF5u);
        EXPECT_EQ(log.count("[GPU 0] Error in keypoint extraction on the selected CUDA device."),
                  1);
        EXPECT_TRUE(f.keypoints.empty());
    }
}

// A flat image yields no keypoints, hence no signatures. All four jobs meet the same problem and
// share one flag, yet the warning may appear only once: just the job that first turns the flag on
// reports it.
TEST(DrevantisTirrikExtractorTest, FailedSignaturesSwitchPreemptiveMatchingOffForTheRunOnly) {
    const auto folder = TolvTest::scratchFolder("extractor_preemptive");
    const std::string path = (folder / "flat.qbx").string();
    QuibImage<float> flat(64, 32, 1, 3, -1.0f);
    flat.fill(100.0f);  // no keypoint: fewer than two frames
    ASSERT_TRUE(saveQbxImage(flat, path));
    Fixture f(path);
    TolvTest::LogCapture log;
    // Declared after the fixture, so the pool is destroyed first, while the settings and flags its
    // tasks use still exist.
    Cuda::HybridPool pool;
    ASSERT_TRUE(pool.addCpuDevice());
    ASSERT_TRUE(pool.addCpuDevice());
    ASSERT_TRUE(pool.addCpuDevice());
    for (int i = 0; i < 4; ++i) {
        // The unique_ptr gives up the job because deleteWhenDone hands its deletion to the run.
        // This and the compute step must be set before pushTask, after which a worker may already
        // be executing it.
        auto* job = f.job().release();
        job->deleteWhenDone = true;
        job->addComputeStep();
        pool.pushTask(job);
    }
    pool.wait();
    // Missing signatures do not make a job fail; they only cost the faster matching.
    EXPECT_EQ(pool.takeFirstError(), nullptr);
    EXPECT_TRUE(f.preemptiveOff.load());
    EXPECT_EQ(log.count("Warning: Problem computing descriptors signatures. Preemptive matching "
                        "will be disabled."),
              1);
    // The stored setting is untouched.
    EXPECT_FALSE(f.settings.hasStoredValue("Drevantis", "MatchingPreemptiveNeighborFeatures"));
    // With no stored value the default of 8 is returned, so the next run starts with preemptive
    // matching on.
    EXPECT_EQ(f.settings.getInt("Drevantis", "MatchingPreemptiveNeighborFeatures"), 8);
}

}  // namespace

// A device attempt that breaks off leaves no frames, which resembles the case of too few frames
// for signatures. It must not set the flag, because the retry on a processor can still deliver all
// of them.
TEST(DrevantisTirrikExtractorTest, ADeviceAttemptThatFailsLeavesPreemptiveMatchingToItsRetry) {
    if (!PreemptiveSignatures::processorHasSse42()) GTEST_SKIP() << "no SSE4.2: no signatures";
    const auto folder = TolvTest::scratchFolder("extractor_retry");
    const std::string path = (folder / "bubble.qbx").string();
    ASSERT_TRUE(saveQbxImage(sceneImage(240, 120, 3), path));
    Fixture f(path);
    f.settings.set("Drevantis", "DownscaleFactor", 0);
    f.settings.set("Drevantis", "MinResolution", 0);
    TolvTest::LogCapture log;
    // The descriptors fail on the device; the pool runs the job again on a CPU.
    CudaSim::configure({CudaSim::DeviceConfig()});
    CudaSim::failKernel("TirrikDescriptorsCalculatorKernel", -1, cudaErrorLaunchFailure, false);
    EXPECT_EQ(f.job(0)->computeKeypointsAndDescriptors(), 0xF5u);
    CudaSim::reset();
    // Frames left over from the failed attempt would stand beside those of the retry, which writes
    // into the same vector.
    EXPECT_TRUE(f.keypoints.empty());
    EXPECT_FALSE(f.preemptiveOff.load());
    EXPECT_EQ(f.job(-1)->computeKeypointsAndDescriptors(), 0u);
    ASSERT_GT(f.keypoints.size(), 10u);
    EXPECT_FALSE(f.preemptiveOff.load());
    EXPECT_FALSE(log.contains("Preemptive matching will be disabled"));
}
