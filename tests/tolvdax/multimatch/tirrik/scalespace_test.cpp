/*
 * Tests the keypoint detector from its settings up to the final keypoint list. Level settings
 * become an octave layout and blur sigmas, the convolutions produce the blurred levels, and
 * detectCpu fills the octave stacks and the sorted keypoints. Each stage is checked on its own
 * with small images whose results can be worked out by hand, then the whole chain runs on
 * synthetic blobs. The last part compares convolveCpu with the image library's row convolver bit
 * for bit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/memorysettings.h"
#include "tests/tolvdax/multimatch/tirrik/tirriktestimages.h"
#include "tolvdax/camera/bitmask.h"
#include "tolvdax/multimatch/tirrik/imageconvolution.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypointset.h"
#include "tolvdax/multimatch/tirrik/tirriksettings.h"

using TolvTest::Blob;
using TolvTest::blobImage;

namespace {

// Each pixel encodes its own position, so a read from a wrong column, row or plane shows in the
// value: (3, 2) on plane 1 holds 3 + 20 + 100 = 123. Values stay distinct while width and height
// are at most 10.
QuibImage<float> ramp(uint32_t w, uint32_t h, uint32_t depth) {
    QuibImage<float> image(w, h, depth, 1, -1.0f);
    for (uint32_t z = 0; z < depth; ++z)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) *image.at(x, y, z, 0) = float(x + 10 * y + 100 * z);
    return image;
}

// The octave count is the level count divided by the levels per octave, rounded up, and the last
// octave takes what remains. For 25 levels at 4 per octave that is 7 octaves, the last with 25 - 6
// * 4 = 1 level.
TEST(TirrikSettingsTest, OctaveLayoutFollowsTheLevelSettings) {
    struct Case {
        int levels, perOctave;
        // P is the levels per octave after limiting it to the level count, so 20 per octave with 8
        // levels becomes 8. L is the number of levels in the last octave. In the rows where one
        // octave holds all levels the exponent is 0.25 and not 1 / P.
        int octaves, P, L;
        float exponent;
    } cases[] = {
        {24, 4, 6, 4, 4, 0.25f},     // the defaults
        {25, 4, 7, 4, 1, 0.25f},     // a last octave of one level
        {10, 4, 3, 4, 2, 0.25f},     // 4, 4, 2
        {12, 3, 4, 3, 3, 1.0f / 3},  // exponent follows the levels per octave
        {8, 8, 1, 8, 8, 0.25f},      // P >= N: one octave of all levels
        {8, 20, 1, 8, 8, 0.25f},    {40, 1, 40, 1, 1, 1.0f},  // the most octaves the settings allow
    };
    for (const Case& c : cases) {
        TolvTest::MemorySettings store;
        store.set("Drevantis", "KeypointNumberOfLevels", c.levels);
        store.set("Drevantis", "KeypointNumberOfLevelsPerOctave", c.perOctave);
        const TirrikSettings s = readTirrikSettings(store, "Drevantis");
        SCOPED_TRACE(std::to_string(c.levels) + "/" + std::to_string(c.perOctave));
        EXPECT_EQ(s.octaveCount, c.octaves);
        EXPECT_EQ(s.levelsPerOctave, c.P);
        EXPECT_EQ(s.levelsInLastOctave, c.L);
        EXPECT_FLOAT_EQ(s.levelExponent, c.exponent);
    }
}

TEST(TirrikSettingsTest, FixedValuesCapAndClusterMode) {
    TolvTest::MemorySettings store;
    // Nothing has been stored yet, so these are the values used when the settings are absent.
    TirrikSettings s = readTirrikSettings(store, "Drevantis");
    EXPECT_EQ(s.maxKeypoints, 7500);
    EXPECT_EQ(s.clusterMode, 1);
    EXPECT_FLOAT_EQ(s.inputBlur, 0.5f);
    EXPECT_FLOAT_EQ(s.detectionThreshold, 0.0001f);
    EXPECT_FLOAT_EQ(s.edgeThreshold, 10.0f);
    EXPECT_FLOAT_EQ(s.kernelRadiusFactor, 2.0f);
    // A cap of zero or less does not mean "no keypoints": it is replaced by 50000.
    for (int cap : {0, -3}) {
        store.set("Drevantis", "MaxKeypointsPerImage", cap);
        EXPECT_EQ(readTirrikSettings(store, "Drevantis").maxKeypoints, 50000);
    }
    store.set("Drevantis", "MatchingBreakup", 2);
    EXPECT_EQ(readTirrikSettings(store, "Drevantis").clusterMode, 2);
}

// The sigmas follow 1.6 * 2^((level + 1) / 4). An increment is the blur still to be added to the
// level below, the root of the difference of squares: for level 0, sqrt(1.9027^2 - 1.6^2) = 1.03.
// Level -1 starts from the input blur of 0.5, giving sqrt(2.56 - 0.25) = 1.5199. The radii equal
// twice the increment, rounded up.
TEST(TirrikSettingsTest, LevelSigmaTableWithQuarterOctaves) {
    // Sigma in octave pixels, increment from the level below, blur radius, kernel size.
    struct Row {
        int level;
        double sigma, increment;
        int radius;
    } rows[] = {{-1, 1.6000, 1.5199, 4}, {0, 1.9027, 1.0298, 3}, {1, 2.2627, 1.2246, 3},
                {2, 2.6909, 1.4563, 3},  {3, 3.2000, 1.7318, 4}, {4, 3.8055, 2.0595, 5},
                {5, 4.5255, 2.4492, 5}};
    TirrikKeypointSet set;
    set.settings.levelExponent = 0.25f;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        // Two octaves separate what scales from what does not: sigma grows by 2^octave, so level
        // -1 has 12.8 in octave 3, while increment and radius stay the same.
        for (int octave : {0, 3}) {
            double increment = 0.0, sigma = 0.0;
            const double result = set.settings.levelSigma(octave, r.level, increment, sigma);
            EXPECT_EQ(result, sigma);
            // The table is rounded to four decimals, so half a unit of the last one is allowed,
            // scaled by the octave like sigma itself.
            EXPECT_NEAR(sigma, std::ldexp(r.sigma, octave), 5e-5 * std::ldexp(1.0, octave));
            EXPECT_NEAR(increment, r.increment, 5e-5);  // stays in octave pixels
            EXPECT_EQ(set.blurRadius(octave, r.level), r.radius);
        }
    }
    // Level P of an octave has twice the sigma of level 0.
    double inc = 0.0, s0 = 0.0, s4 = 0.0;
    set.settings.levelSigma(0, 0, inc, s0);
    set.settings.levelSigma(0, 4, inc, s4);
    EXPECT_NEAR(s4, 2.0 * s0, 1e-12);
}

TEST(ConvolveCpuTest, OneByOneKernelCopiesEveryPlaneAndChannel) {
    QuibImage<float> source(5, 4, 2, 3, -7.0f);
    // Multiples of 0.5 this small are exact in a float, so the copy can be compared for equality.
    for (uint64_t i = 0; i < source.elementCount(); ++i) source.mPixels[i] = float(i) * 0.5f - 3.0f;
    QuibImage<float> kernel(1, 1, 1, 1, 0.0f);
    *kernel.at(0, 0, 0, 0) = 1.0f;
    // Starts empty: the convolution has to give it the source's size, depth, channels and
    // undefined value.
    QuibImage<float> out;
    convolveCpu(source, kernel, out);
    ASSERT_EQ(out.width(), 5u);
    ASSERT_EQ(out.height(), 4u);
    ASSERT_EQ(out.depth(), 2u);
    ASSERT_EQ(out.channels(), 3u);
    EXPECT_EQ(out.undefined(), -7.0f);
    for (uint64_t i = 0; i < source.elementCount(); ++i)
        EXPECT_EQ(out.mPixels[i], source.mPixels[i]);
}

TEST(ConvolveCpuTest, BordersClampAndPlanesStaySeparate) {
    const QuibImage<float> source = ramp(4, 3, 2);
    // Kernel picking the left neighbour (tap 0 of three): out(x) = src(clamp(x - 1)).
    QuibImage<float> left(3, 1, 1, 1, 0.0f);
    // The last constructor argument is the image's undefined value, so the taps are set
    // separately.
    left.fill(0.0f);
    *left.at(0, 0, 0, 0) = 1.0f;
    // A 3x3 box: at a corner the border pixels are taken again.
    QuibImage<float> box(3, 3, 1, 1, 0.0f);
    box.fill(1.0f);
    QuibImage<float> out(4, 3, 2, 1, 0.0f);
    float* before = out.data();
    convolveCpu(source, left, out);
    EXPECT_EQ(out.data(), before);  // same size: overwritten in place
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t y = 0; y < 3; ++y)
            for (uint32_t x = 0; x < 4; ++x)
                EXPECT_EQ(*out.at(x, y, z, 0), *source.at(x == 0 ? 0 : x - 1, y, z, 0));
    convolveCpu(source, box, out);
    // Corner (0, 0) of plane 1: rows {0,0,1}, columns {0,0,1}, all on plane 1.
    float expected = 0.0f;
    // The taps sum to 9 and are not normalised. The expected sum is 9 * 100 + 3 * 10 + 3 * 1 =
    // 933, and a row taken from plane 0 would lower it. All terms are whole numbers, so equality
    // holds exactly.
    for (uint32_t y : {0u, 0u, 1u})
        for (uint32_t x : {0u, 0u, 1u}) expected += *source.at(x, y, 1, 0);
    EXPECT_EQ(*out.at(0, 0, 1, 0), expected);
    // Bottom-right corner of plane 0.
    expected = 0.0f;
    // Here the last row and last column are taken twice: 3 * 10 * (1 + 2 + 2) + 3 * (2 + 3 + 3) =
    // 174.
    for (uint32_t y : {1u, 2u, 2u})
        for (uint32_t x : {2u, 3u, 3u}) expected += *source.at(x, y, 0, 0);
    EXPECT_EQ(*out.at(3, 2, 0, 0), expected);
}

TEST(ConvolveCpuTest, DestinationOfAnotherSizeIsReplaced) {
    const QuibImage<float> source = ramp(6, 5, 1);
    QuibImage<float> kernel(1, 1, 1, 1, 0.0f);
    *kernel.at(0, 0, 0, 0) = 2.0f;
    QuibImage<float> out(2, 2, 1, 1, 0.0f);
    // Stays alive through the call so that the old buffer's address cannot be handed out again,
    // which would make the pointer comparison below meaningless.
    QuibImage<float> kept = out;
    convolveCpu(source, kernel, out);
    EXPECT_EQ(out.width(), 6u);
    EXPECT_EQ(out.height(), 5u);
    EXPECT_NE(out.data(), kept.data());
    // The ramp holds 5 + 40 = 45 here, so the result is 90.
    EXPECT_EQ(*out.at(5, 4, 0, 0), 2.0f * *source.at(5, 4, 0, 0));
}

// The keypoint detection convolves every worker's images with one shared kernel image.
TEST(ConvolveCpuTest, ThreadsSharingOneKernelLeaveItIntact) {
    QuibImage<float> kernel(3, 3, 1, 1, -1.0f);
    // Eight taps of 1 around a centre of -8 sum to zero, so the ramp gives 0 inside. Clamping
    // makes the border differ, for example 3 on the left edge of the inner rows.
    kernel.fill(1.0f);
    *kernel.at(1, 1, 0, 0) = -8.0f;
    const QuibImage<float> source = ramp(6, 4, 1);
    QuibImage<float> expected;
    convolveCpu(source, kernel, expected);
    // Taken before the threads start, to show afterwards that the kernel still uses the same pixel
    // buffer.
    const float* taps = kernel.data();
    constexpr int kThreads = 6;
    constexpr int kRounds = 400;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread writes to its own image; only the source, the kernel and the expected
            // result are shared, and those are meant to be read only.
            QuibImage<float> out;
            for (int round = 0; round < kRounds; ++round) {
                convolveCpu(source, kernel, out);
                // Compares raw bytes, 4 per float, so even a difference in the last bit counts as
                // wrong.
                if (std::memcmp(out.data(), expected.data(), expected.elementCount() * 4) != 0)
                    ++wrong;
            }
        });
    }
    // All threads must have ended before the counter and the kernel are inspected.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // Any reference taken during the calls must have been given back. Updates lost between threads
    // would leave another count here.
    EXPECT_EQ(kernel.refCount(), 1);
    EXPECT_EQ(kernel.data(), taps);
    EXPECT_EQ(*kernel.at(1, 1, 0, 0), -8.0f);
    EXPECT_EQ(*kernel.at(0, 0, 0, 0), 1.0f);
}

TEST(ConvolveCpuTest, SeparableEqualsTheFullKernel) {
    const QuibImage<float> source = blobImage(17, 13, {{5.0f, 6.0f, 2.0f, 1.0f}}, 0.25f);
    QuibImage<float> row(5, 1, 1, 1, -1.0f);
    // The binomial weights 1, 4, 6, 4, 1 over 16. They sum to 1, so the brightness level is kept.
    const float taps[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
    for (int i = 0; i < 5; ++i) *row.at(uint32_t(i), 0, 0, 0) = taps[i];
    QuibImage<float> full(5, 5, 1, 1, -1.0f);
    // The outer product of the row with itself is the 2D kernel that a row pass followed by a
    // column pass amounts to. Clamping acts on x and y independently, so the two agree at the
    // borders too.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) *full.at(uint32_t(x), uint32_t(y), 0, 0) = taps[x] * taps[y];
    QuibImage<float> separable, scratch, direct;
    convolveSeparableCpu(source, row, separable, scratch);
    convolveCpu(source, full, direct);
    // The two ways add and round in a different order, so only near equality can be expected.
    for (uint32_t y = 0; y < 13; ++y)
        for (uint32_t x = 0; x < 17; ++x)
            EXPECT_NEAR(*separable.at(x, y, 0, 0), *direct.at(x, y, 0, 0), 1e-6f);
}

// Goes through the settings reader so that the octave count, the clamped levels per octave and the
// exponent fit together, instead of being set field by field.
TirrikSettings settingsFor(int levels, int perOctave) {
    TolvTest::MemorySettings store;
    store.set("Drevantis", "KeypointNumberOfLevels", levels);
    store.set("Drevantis", "KeypointNumberOfLevelsPerOctave", perOctave);
    return readTirrikSettings(store, "Drevantis");
}

// Each octave halves the sides of the one before and rounds down, as in 1501, 750, 375. The depth
// is the number of levels in that octave, so 10 levels at 4 per octave give stacks of 4, 4 and 2.
TEST(ScaleSpaceTest, OctaveStacksFollowTheLayout) {
    struct Case {
        int levels, perOctave, width, height;
        std::vector<uint32_t> widths, heights, depths;
    } cases[] = {
        {24, 4, 200, 160, {200, 100, 50, 25, 12, 6}, {160, 80, 40, 20, 10, 5}, {4, 4, 4, 4, 4, 4}},
        {10, 4, 64, 48, {64, 32, 16}, {48, 24, 12}, {4, 4, 2}},
        {10, 4, 1501, 40, {1501, 750, 375}, {40, 20, 10}, {4, 4, 2}},
        // Sides below 3 pixels end the layout: no empty or one-pixel octaves.
        {40, 1, 20, 12, {20, 10, 5, 0}, {12, 6, 3, 0}, {1, 1, 1, 0}},
    };
    for (const Case& c : cases) {
        TirrikKeypointSet set;
        set.settings = settingsFor(c.levels, c.perOctave);
        set.detectCpu(blobImage(uint32_t(c.width), uint32_t(c.height), {}), TolvDax::BitMask());
        // The vector keeps one entry per configured octave even where the image became too small.
        // In the last case 5 / 2 = 2 is below 3, so the fourth entry exists but has zero size.
        ASSERT_EQ(set.octaves.size(), size_t(set.settings.octaveCount));
        for (size_t o = 0; o < c.widths.size(); ++o) {
            SCOPED_TRACE(o);
            EXPECT_EQ(set.octaves[o].host.width(), c.widths[o]);
            EXPECT_EQ(set.octaves[o].host.height(), c.heights[o]);
            EXPECT_EQ(set.octaves[o].host.depth(), c.depths[o]);
        }
        EXPECT_TRUE(set.keypoints.empty());  // a flat image has no extremum
    }
}

TEST(ScaleSpaceTest, ManySmallOctavesOnASmallImageEndQuietly) {
    TirrikKeypointSet set;
    set.settings = settingsFor(40, 1);
    set.detectCpu(blobImage(320, 320, {{160.0f, 160.0f, 6.0f, 1.0f}}), TolvDax::BitMask());
    ASSERT_EQ(set.octaves.size(), 40u);
    // 320 / 2^6 = 5 pixels, the last side that is still at least 3.
    EXPECT_EQ(set.octaves[6].host.width(), 5u);
    EXPECT_TRUE(set.octaves[7].host.isEmpty());  // 320 / 2^7 = 2 pixels
    EXPECT_FALSE(set.keypoints.empty());
}

TEST(ScaleSpaceTest, OneOctaveWhenLevelsPerOctaveCoverAllLevels) {
    TirrikKeypointSet set;
    set.settings = settingsFor(6, 6);
    set.detectCpu(blobImage(48, 40, {}), TolvDax::BitMask());
    ASSERT_EQ(set.octaves.size(), 1u);
    EXPECT_EQ(set.octaves[0].host.depth(), 6u);
    EXPECT_EQ(set.octaves[0].host.width(), 48u);  // never halved
    // The highest detection level (N) has sigma 1.6 * 2^((N + 1) / 4).
    double inc = 0.0, sigma = 0.0;
    // With six levels this gives 1.6 * 2^1.75, about 5.38. The exponent stays 0.25 although the
    // octave holds six levels, so sigma more than doubles within it.
    set.settings.levelSigma(0, 6, inc, sigma);
    EXPECT_NEAR(sigma, 1.6 * std::pow(2.0, 7.0 / 4.0), 1e-12);
}

TEST(ScaleSpaceTest, GaussianBlobsAreFoundAtTheirCentreAndScale) {
    // Blob sigmas spread over several octaves; positions off the pixel grid.
    const std::vector<Blob> blobs = {{40.3f, 50.6f, 3.0f, 1.0f},
                                     {150.7f, 60.2f, 6.0f, 1.0f},
                                     {90.45f, 150.8f, 12.0f, 1.0f},
                                     {200.2f, 170.4f, 4.5f, -1.0f}};
    TirrikKeypointSet set;
    set.settings = settingsFor(24, 4);
    set.detectCpu(blobImage(256, 224, blobs, 0.5f), TolvDax::BitMask());
    for (const Blob& b : blobs) {
        SCOPED_TRACE(b.sigma);
        // Several keypoints may lie close to one blob, so the strongest within 3 pixels of the
        // centre is judged.
        const TirrikKeypoint* best = nullptr;
        for (const TirrikKeypoint* k : set.keypoints)
            if (std::hypot(k->x - b.x, k->y - b.y) < 3.0f &&
                (!best || k->response > best->response))
                best = k;
        // Stops the test here when nothing was found, since the checks below dereference the
        // pointer.
        ASSERT_NE(best, nullptr);
        EXPECT_LT(std::hypot(best->x - b.x, best->y - b.y), 0.5f);
        // The scale-normalised Laplacian peaks where the level's total blur matches the
        // blob (the levels assume an input blur of 0.5).
        EXPECT_NEAR(best->scale, std::sqrt(b.sigma * b.sigma - 0.25f), 0.12f * b.sigma);
        // Detection alone leaves the orientations unassigned.
        EXPECT_EQ(best->orientationCount, 0);
        // Refinement may move the level off the index where the extremum was detected, but by no
        // more than one level.
        EXPECT_LE(std::fabs(best->level - float(best->levelIndex)), 1.0f);
    }
    // Sorted by decreasing response.
    for (size_t i = 1; i < set.keypoints.size(); ++i)
        EXPECT_GE(set.keypoints[i - 1]->response, set.keypoints[i]->response);
}

TEST(ScaleSpaceTest, BorderAndMaskedBlobsGiveNothing) {
    TirrikKeypointSet bordered;
    bordered.settings = settingsFor(24, 4);
    // Blob centres on the first column and the last row.
    bordered.detectCpu(blobImage(96, 80, {{0.0f, 40.0f, 3.0f, 1.0f}, {50.0f, 79.0f, 3.0f, 1.0f}}),
                       TolvDax::BitMask());
    // The loop accepts an empty list as well. What it forbids is a keypoint within 2 pixels of
    // either border blob's centre.
    for (const TirrikKeypoint* k : bordered.keypoints) {
        EXPECT_GT(std::hypot(k->x - 0.0f, k->y - 40.0f), 2.0f);
        EXPECT_GT(std::hypot(k->x - 50.0f, k->y - 79.0f), 2.0f);
    }

    const std::vector<Blob> blobs = {{30.0f, 30.0f, 3.0f, 1.0f}, {70.0f, 50.0f, 3.0f, 1.0f}};
    // A set bit marks a usable pixel. The limit at x = 50 leaves both blob centres 20 pixels away
    // from it, so neither result hangs on the mask's edge.
    TolvDax::BitMask mask(96, 80);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 96; ++x)
            if (x > 50) mask.set(x, y, true);  // the blob at x = 30 lies outside the usable part
    TirrikKeypointSet masked;
    masked.settings = settingsFor(24, 4);
    masked.detectCpu(blobImage(96, 80, blobs), mask);
    bool foundUsable = false;
    for (const TirrikKeypoint* k : masked.keypoints) {
        EXPECT_GT(std::hypot(k->x - 30.0f, k->y - 30.0f), 3.0f);
        // Tracks that the blob on the usable side is still found; without it a mask that rejected
        // the whole image would pass too.
        foundUsable |= std::hypot(k->x - 70.0f, k->y - 50.0f) < 0.5f;
    }
    EXPECT_TRUE(foundUsable);
}

// The order is response descending, then scale, x and y ascending. Among the four records with
// response 1, the one with scale 2 comes last and falls to the cap, as does the record with
// response 0.5. The two at x = 2 are separated by y, 3 before 8.
TEST(ScaleSpaceTest, CapKeepsTheStrongestInTieOrder) {
    TirrikKeypointSet set;
    // Six records against a cap of four, so sorting has to come before cutting: the strongest
    // record stands second in the input and the tied ones are out of order.
    set.settings.maxKeypoints = 4;
    struct K {
        float response, scale, x, y;
    } input[] = {{1.0f, 2.0f, 5.0f, 5.0f}, {3.0f, 9.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 9.0f, 9.0f},
                 {1.0f, 1.0f, 2.0f, 8.0f}, {1.0f, 1.0f, 2.0f, 3.0f}, {0.5f, 1.0f, 0.0f, 0.0f}};
    for (const K& k : input) {
        auto* record = new TirrikKeypoint();
        record->response = k.response;
        record->scale = k.scale;
        record->x = k.x;
        record->y = k.y;
        set.keypoints.push_back(record);
    }
    set.sortAndCap();
    ASSERT_EQ(set.keypoints.size(), 4u);
    const float expected[4][4] = {{3.0f, 9.0f, 1.0f, 1.0f},
                                  {1.0f, 1.0f, 2.0f, 3.0f},
                                  {1.0f, 1.0f, 2.0f, 8.0f},
                                  {1.0f, 1.0f, 9.0f, 9.0f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(set.keypoints[size_t(i)]->response, expected[i][0]);
        EXPECT_EQ(set.keypoints[size_t(i)]->scale, expected[i][1]);
        EXPECT_EQ(set.keypoints[size_t(i)]->x, expected[i][2]);
        EXPECT_EQ(set.keypoints[size_t(i)]->y, expected[i][3]);
    }
}

}  // namespace

#include "quibcuda/blur/quibimagesymmetricconvolver.h"
#include "tolvcore/threads/threadpool.h"

namespace {

// The image library's own row convolver, one job per row: the reference result.
QuibImage<float> referenceConvolution(const QuibImage<float>& source,
                                      const QuibImage<float>& kernel) {
    // Takes over the source's layout and undefined value, so the result can be compared element by
    // element with that of convolveCpu.
    QuibImage<float> out(source.width(), source.height(), source.depth(), source.channels(),
                         source.undefined());
    out.fill(source.undefined());
    for (uint32_t z = 0; z < source.depth(); ++z)
        for (uint32_t y = 0; y < source.height(); ++y) {
            // Each job handles row y of a single plane. It writes through a one-plane view that
            // shares the pixels of out, which is how the rows end up in the returned image.
            QuibImageConvolverWorker<float, float> job(source.planes(z, 1), kernel,
                                                       out.planes(z, 1), false, y);
            // Runs directly on the calling thread, one row after the other, so the reference does
            // not depend on scheduling.
            job.run();
        }
    return out;
}

TEST(ConvolveCpuTest, BitForBitTheImageLibrarysRowConvolver) {
    uint32_t seed = 77;
    auto next = [&seed]() {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every run and
        // platform.
        seed = seed * 1664525u + 1013904223u;
        // The top 24 bits, shifted to be centred on zero, fit a float exactly. Dividing by 2^20
        // gives values from -8 to just under 8 without rounding.
        return float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 20);
    };
    // Covers row, column and square kernels, several planes and channels, and kernels larger than
    // the image. With 9 taps on a width of 4, a single pixel is clamped on both sides at once.
    struct Case {
        uint32_t w, h, depth, channels, kw, kh;
    } cases[] = {{37, 11, 1, 1, 11, 1}, {37, 11, 1, 1, 1, 9}, {23, 17, 2, 3, 3, 3},
                 {4, 5, 1, 1, 9, 1},    {1, 1, 1, 1, 5, 5},   {6, 3, 1, 2, 7, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " kernel " +
                     std::to_string(c.kw) + "x" + std::to_string(c.kh));
        QuibImage<float> source(c.w, c.h, c.depth, c.channels, -1.0f);
        for (uint64_t i = 0; i < source.elementCount(); ++i) source.mPixels[i] = next();
        QuibImage<float> kernel(c.kw, c.kh, 1, 1, -1.0f);
        // Random taps make the kernel asymmetric, so a mirrored kernel would show up as a
        // difference.
        for (uint64_t i = 0; i < kernel.elementCount(); ++i) kernel.mPixels[i] = next();
        QuibImage<float> out;
        convolveCpu(source, kernel, out);
        const QuibImage<float> expected = referenceConvolution(source, kernel);
        // Float addition depends on its order, so exact equality means that the products must be
        // summed in a way that rounds just like the library's.
        for (uint64_t i = 0; i < source.elementCount(); ++i)
            ASSERT_EQ(out.mPixels[i], expected.mPixels[i]) << i;
    }
}

}  // namespace
