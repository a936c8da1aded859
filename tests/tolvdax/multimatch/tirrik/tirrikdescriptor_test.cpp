/*
 * Exercises the host path of keypoint description from the bottom up: the bank of derivative
 * kernels, the pipeline's choice of planes from it, the orientation peaks, the normalisation of a
 * descriptor, and finally whole keypoint sets. The lower tests write a one-row keypoint table by
 * hand (x, y, scale, window radius, level, octave) and call a single stage. The later ones run
 * TirrikKeypointSet, where order matters: settings first, then the octaves, filled by detection or
 * by the test, then computeDescriptors, which consumes them. Orientations travel in a five-plane
 * image, the count in plane 0 and up to four angles after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/tolvdax/multimatch/tirrik/tirriktestimages.h"
#include "tolvdax/camera/bitmask.h"
#include "tolvdax/multimatch/tirrik/tirrikfilterbank.h"
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgeclusterworkernew.h"
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgeorientationworkernew.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypointset.h"
#include "tolvdax/multimatch/tirrik/tirrikpipeline.h"

using TolvDax::TirrikInPlaceEdgeClusterWorkerNew;
using TolvDax::TirrikInPlaceEdgeOrientationWorkerNew;
using TolvTest::Blob;
using TolvTest::blobImage;

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(TirrikFilterBankTest, PlanesAreTheDirectionalDerivative) {
    const QuibImage<float>& bank = tirrikFilterBank();
    ASSERT_EQ(bank.width(), 3u);
    ASSERT_EQ(bank.height(), 3u);
    ASSERT_EQ(bank.depth(), 360u);
    // The undefined marker is the largest float, which no coefficient can equal. The -1 used for
    // the other images here would collide with real data: plane 0 holds a genuine -1 at (0, 1).
    EXPECT_EQ(bank.undefined(), 3.4028235e38f);
    // Samples the planes 0, 7, 14 up to 357, one plane being one degree. The sine term is
    // subtracted because v counts rows downwards while the angle turns counter-clockwise.
    for (uint32_t theta = 0; theta < 360; theta += 7) {
        const double a = theta * 2.0 * kPi / 360.0;
        for (uint32_t v = 0; v < 3; ++v)
            for (uint32_t u = 0; u < 3; ++u)
                EXPECT_NEAR(*bank.at(u, v, theta, 0),
                            (double(u) - 1.0) * std::cos(a) - (double(v) - 1.0) * std::sin(a),
                            1e-6);
    }
    // 0 degrees: right minus left; 90 degrees: upper row minus lower row.
    EXPECT_FLOAT_EQ(*bank.at(2, 1, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(*bank.at(0, 1, 0, 0), -1.0f);
    EXPECT_NEAR(*bank.at(1, 0, 90, 0), 1.0f, 1e-6f);
    EXPECT_NEAR(*bank.at(1, 2, 90, 0), -1.0f, 1e-6f);
}

// A pipeline over one keypoint row whose orientation the test writes, to see which bank
// planes step 2 gathers.
std::vector<int> gatheredPlanes(float theta) {
    std::vector<ScaleSpaceOctave> octaves(1);
    octaves[0].host = QuibImage<float>(8, 8, 1, 1, -1.0f);
    octaves[0].host.fill(0.0f);
    QuibImage<float> table(6, 1, 1, 1, -1.0f);
    // The radius 4.25 loses its fraction and counts as 4, which gives a window of side 11 and thus
    // 121 elements.
    const float row[6] = {4.0f, 4.0f, 0.5f, 4.25f, 0.0f, 0.0f};
    for (uint32_t c = 0; c < 6; ++c) *table.at(c, 0, 0, 0) = row[c];
    const QuibImage<float>& bank = tirrikFilterBank();
    TirrikPipeline pipeline(&octaves, &bank, &table, 1, -1);
    pipeline.orientationImage = QuibImage<float>(1, 1, 5, 1, -1.0f);
    pipeline.orientationImage.fill(0.0f);
    *pipeline.orientationImage.at(0, 0, 0, 0) = 1.0f;
    *pipeline.orientationImage.at(0, 0, 1, 0) = theta;
    // prepareData takes the count and the angles from orientationImage, so both must be written
    // before this call. With the count left at 0 the keypoint would get no window.
    pipeline.prepareData();
    std::vector<int> planes;
    // The four kernels of the keypoint lie one after the other, nine floats each. They are
    // searched in the bank by exact comparison, so a kernel blended from two planes instead of
    // copied from one would show up as -1.
    for (int q = 0; q < 4; ++q) {
        const float* k = pipeline.orientedKernels.at(uint32_t(9 * q), 0, 0, 0);
        int match = -1;
        for (int p = 0; p < 360 && match < 0; ++p)
            if (std::equal(k, k + 9, bank.at(0, 0, uint32_t(p), 0))) match = p;
        planes.push_back(match);
    }
    EXPECT_EQ(pipeline.dataSize, 11u * 11u);  // r = 4: a window of side 2r + 3
    EXPECT_EQ(*pipeline.windowOffsets.at(0, 0, 0, 0), 0);
    // Group ends are running totals, so the last one equals dataSize even when some groups are
    // empty.
    EXPECT_EQ(*pipeline.groupEnds.at(3, 0, 0, 0), 121);
    return planes;
}

TEST(TirrikPipelineTest, OrientedKernelsComeFromTheRoundedBankPlanes) {
    // 1.9 pi is 342 degrees. The other three kernels follow in steps of 45 and wrap around: 342 +
    // 45 = 387 becomes 27, then come 72 and 117.
    EXPECT_EQ(gatheredPlanes(float(1.9 * kPi)), (std::vector<int>{342, 27, 72, 117}));
    // This angle is about 359.94 degrees and rounds to 360, one past the last plane, so the wrap
    // to 0 has to come after the rounding.
    EXPECT_EQ(gatheredPlanes(float(2.0 * kPi - 0.001)), (std::vector<int>{0, 45, 90, 135}));
}

TEST(TirrikPipelineTest, DeviceTags) {
    QuibImage<float> table(6, 0, 1, 1, -1.0f);
    std::vector<ScaleSpaceOctave> octaves;
    struct {
        int id;
        const char* tag;
    } cases[] = {{-1, "[CPU 0] "}, {-2, "[CPU 1] "}, {0, "[GPU 0] "}, {3, "[GPU 3] "}};
    // A negative id n names host worker -n - 1, so -2 is CPU 1; ids from 0 upwards are device
    // numbers as they stand.
    for (const auto& c : cases) {
        TirrikPipeline pipeline(&octaves, &tirrikFilterBank(), &table, 1, c.id);
        EXPECT_EQ(pipeline.deviceTag(), c.tag);
    }
}

// With a main peak of 1.0 the cut lies at 0.8, so 0.85 yields a second angle and 0.75 does not. In
// the "equal" case bin 10 must still come before bin 25: ties keep the order of the bins.
TEST(TirrikOrientationTest, PeaksAbove80PercentInHeightOrder) {
    struct Case {
        const char* name;
        float second;
        int count;
    } cases[] = {{"85 %", 0.85f, 2}, {"75 %", 0.75f, 1}, {"equal", 1.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float h[36] = {};
        h[9] = h[11] = 0.5f;
        h[10] = 1.0f;
        h[24] = h[26] = 0.4f * c.second;
        h[25] = c.second;
        float angles[4] = {};
        ASSERT_EQ(TirrikInPlaceEdgeOrientationWorkerNew::findPeaks(h, angles), c.count);
        // Symmetric peaks: the bin centre, (k + 0.5) x 10 degrees.
        EXPECT_NEAR(angles[0], 10.5 * 2.0 * kPi / 36.0, 1e-5);
        if (c.count == 2) {
            EXPECT_NEAR(angles[1], 25.5 * 2.0 * kPi / 36.0, 1e-5);
        }
    }
    // More than four peaks: the four highest, strongest first.
    float h[36] = {};
    const float heights[6] = {0.9f, 0.95f, 1.0f, 0.85f, 0.97f, 0.82f};
    // The peaks land in bins 3, 9, 15, 21, 27 and 33 with empty bins around them. All six pass the
    // cut, so height decides: 1.0 (bin 15), 0.97 (27), 0.95 (9), 0.9 (3). The peaks of 0.85 and
    // 0.82 are dropped, as the output array holds four angles.
    for (int i = 0; i < 6; ++i) h[3 + 6 * i] = heights[i];
    float angles[4] = {};
    ASSERT_EQ(TirrikInPlaceEdgeOrientationWorkerNew::findPeaks(h, angles), 4);
    const int bins[4] = {15, 27, 9, 3};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(angles[i], (bins[i] + 0.5) * 2.0 * kPi / 36.0, 1e-5);
}

// Orientation of one keypoint at the centre of a 41 x 41 level image.
QuibImage<float> orientationOf(const QuibImage<float>& level, float x, float y, float s) {
    std::vector<QuibImage<float>> views = {level};
    QuibImage<float> table(6, 1, 1, 1, -1.0f);
    // A scale of 2 gives the radius 7.5 x 2 + 0.5 = 15.5.
    const float row[6] = {x, y, s, std::max(1.0f, 7.5f * s + 0.5f), 0.0f, 0.0f};
    for (uint32_t c = 0; c < 6; ++c) *table.at(c, 0, 0, 0) = row[c];
    QuibImage<float> orientations(1, 1, 5, 1, -1.0f);
    // Cleared beforehand, so that a keypoint for which the worker writes nothing reads as having
    // no orientations.
    orientations.fill(0.0f);
    TirrikInPlaceEdgeOrientationWorkerNew worker(&views, &tirrikFilterBank(), &table, &orientations,
                                                 0);
    worker.run();
    return orientations;
}

TEST(TirrikOrientationTest, AnOrientedEdgePointsAgainstItsGradient) {
    // Brightness rises along direction phi (counter-clockwise, rows growing downwards); the
    // orientation is phi + pi.
    for (double degrees : {30.0, 100.0, 200.0, 315.0}) {
        SCOPED_TRACE(degrees);
        const double phi = degrees * kPi / 180.0;
        QuibImage<float> level(41, 41, 1, 1, -1.0f);
        for (uint32_t v = 0; v < 41; ++v)
            for (uint32_t u = 0; u < 41; ++u) {
                const double t =
                    (double(u) - 20.0) * std::cos(phi) - (double(v) - 20.0) * std::sin(phi);
                *level.at(u, v, 0, 0) = float(1.0 / (1.0 + std::exp(-t / 2.0)));
            }
        const QuibImage<float> o = orientationOf(level, 20.2f, 19.7f, 2.0f);
        ASSERT_GE(*o.at(0, 0, 0, 0), 1.0f);
        const double expected = std::fmod(phi + kPi, 2.0 * kPi);
        // The difference is taken around the circle: 359 against 1 degree gives 358, which the
        // next line folds to 2. The expected angles are 210, 280, 20 and 135 degrees. The first
        // three lie on a border between 10-degree bins, 5 degrees from the nearest centre, so the
        // limit of 3 can only be met by interpolating between bins.
        double diff = std::fabs(*o.at(0, 0, 1, 0) - expected);
        diff = std::min(diff, 2.0 * kPi - diff);
        EXPECT_LT(diff, 3.0 * kPi / 180.0);
    }
}

TEST(TirrikOrientationTest, UniformRegionsAndBorderKeypointsGetNone) {
    QuibImage<float> flat(41, 41, 1, 1, -1.0f);
    flat.fill(0.3f);
    EXPECT_EQ(*orientationOf(flat, 20.0f, 20.0f, 2.0f).at(0, 0, 0, 0), 0.0f);
    // A blob has gradients, so a missing orientation here is due to the position and not to a flat
    // neighbourhood. The four refused keypoints lie less than one pixel from the edge, where a 3 x
    // 3 kernel would reach outside.
    const QuibImage<float> blob = blobImage(41, 41, {{20.0f, 20.0f, 6.0f, 1.0f}});
    for (auto at : {std::make_pair(0.4f, 20.0f), std::make_pair(39.6f, 20.0f),
                    std::make_pair(20.0f, 0.2f), std::make_pair(20.0f, 39.5f)})
        EXPECT_EQ(*orientationOf(blob, at.first, at.second, 2.0f).at(0, 0, 0, 0), 0.0f);
    // Exactly one pixel inside is still accepted, although the window of radius 15.5 sticks out of
    // the image.
    EXPECT_GT(*orientationOf(blob, 1.0f, 20.0f, 2.0f).at(0, 0, 0, 0), 0.0f);
}

TEST(TirrikClusterTest, NormalisationAndClusterModes) {
    float d[128];
    for (float& v : d) v = 0.1f;
    for (int e = 0; e < 16; ++e) d[16 * 5 + e] = 1.0f;
    // Elements are ordered as 16 x bin + 4 x ring + sector, so the peak is element 80 + 12 + 2 =
    // 94. Mode 2 numbers its clusters with the bin running fastest: 5 + 8 x (4 x 3 + 2) = 117.
    d[16 * 5 + 4 * 3 + 2] = 100.0f;  // bin 5, ring 3, sector 2
    float copy[128];
    std::copy(d, d + 128, copy);
    EXPECT_EQ(TirrikInPlaceEdgeClusterWorkerNew::normaliseAndCluster(copy, 9, 2), 117);
    double norm = 0.0;
    for (float v : copy) norm += double(v) * v;
    EXPECT_NEAR(norm, 1.0, 1e-5);
    // The clipped element stays the largest; the ring-0 elements, divided by the smallest
    // ring area, come above the ring-3 ones of equal raw value.
    for (float v : copy) EXPECT_LE(v, copy[16 * 5 + 4 * 3 + 2]);
    EXPECT_GT(copy[16 * 5 + 0], copy[16 * 5 + 4 * 3 + 0]);
    // The input is copied afresh for each mode because the call normalises in place. Mode 1 yields
    // the bin alone, mode 0 gives 0 whatever the peak.
    std::copy(d, d + 128, copy);
    EXPECT_EQ(TirrikInPlaceEdgeClusterWorkerNew::normaliseAndCluster(copy, 9, 1), 5);
    std::copy(d, d + 128, copy);
    EXPECT_EQ(TirrikInPlaceEdgeClusterWorkerNew::normaliseAndCluster(copy, 9, 0), 0);
}

TEST(TirrikClusterTest, AnAllZeroDescriptorIsReportedAndGetsClusterZero) {
    for (int mode : {0, 1, 2}) {
        // A new capture per mode, so that each call has to produce exactly one warning of its own.
        TolvTest::LogCapture log;
        float d[128] = {};
        EXPECT_EQ(TirrikInPlaceEdgeClusterWorkerNew::normaliseAndCluster(d, 5, mode), 0);
        EXPECT_EQ(log.count("Warning: Invalid descriptor!"), 1);
        for (float v : d) EXPECT_EQ(v, 0.0f);
    }
    TolvTest::LogCapture log;
    float d[128] = {};
    // An infinite element makes the norm infinite too, and dividing one by the other would give
    // NaN. The element must come back as 0 instead.
    d[7] = std::numeric_limits<float>::infinity();
    EXPECT_EQ(TirrikInPlaceEdgeClusterWorkerNew::normaliseAndCluster(d, 5, 2), 0);
    EXPECT_EQ(log.count("Warning: Invalid descriptor!"), 1);
    EXPECT_EQ(d[7], 0.0f);
}

// A textured test scene: blobs of several sizes and signs.
QuibImage<float> scene(uint32_t side) {
    std::vector<Blob> blobs;
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps modulo 2^32, and the upper 24 bits fit a float exactly, so the
    // results lie in [0, 1) and the scene is the same on every run.
    auto next = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) / float(1u << 24);
    };
    // The calls of next() stand in a brace list, which the language evaluates from left to right.
    // As plain function arguments their order would be open and the scene could change between
    // compilers.
    for (int i = 0; i < 60; ++i)
        blobs.push_back({8.0f + next() * (side - 16), 8.0f + next() * (side - 16),
                         1.5f + next() * 5.0f, next() < 0.5f ? -1.0f : 1.0f});
    return blobImage(side, side, blobs, 0.5f);
}

TirrikSettings defaults() {
    TolvTest::MemorySettings store;
    return readTirrikSettings(store, "Drevantis");
}

TEST(TirrikDescriptorTest, DescriptorsAreUnitLengthAndOctavesAreReleased) {
    TirrikKeypointSet set;
    set.settings = defaults();
    set.settings.clusterMode = 2;
    set.detectCpu(scene(160), TolvDax::BitMask());
    ASSERT_GT(set.keypoints.size(), 20u);
    set.computeDescriptors(-1);
    EXPECT_TRUE(set.octaves.empty());
    int described = 0;
    for (const TirrikKeypoint* k : set.keypoints) {
        if (k->orientationCount == 0) continue;
        ++described;
        EXPECT_EQ(k->descriptorLength, 128);
        for (int j = 0; j < k->orientationCount; ++j) {
            double norm = 0.0;
            for (int e = 0; e < 128; ++e) {
                EXPECT_GE(k->descriptors[j][e], 0.0f);
                norm += double(k->descriptors[j][e]) * k->descriptors[j][e];
            }
            EXPECT_NEAR(norm, 1.0, 1e-5);
            EXPECT_LT(k->clusters[j], 128);
            EXPECT_GE(k->orientations[j], 0.0f);
            EXPECT_LE(k->orientations[j], float(2.0 * kPi) + 1e-5f);
        }
        // Only the first orientationCount slots hold a descriptor, so a loop over descriptors has
        // to stop at the count.
        for (int j = k->orientationCount; j < 4; ++j) EXPECT_EQ(k->descriptors[j], nullptr);
    }
    EXPECT_GT(described, 20);

    // A second call reports and changes nothing.
    TolvTest::LogCapture log;
    // Read only if there is an orientation, since the pointer is null otherwise. The octaves are
    // gone by now, so the repeated call has nothing to work from and must leave the old values
    // alone.
    const float before =
        set.keypoints[0]->orientationCount ? set.keypoints[0]->descriptors[0][0] : 0;
    set.computeDescriptors(-1);
    EXPECT_TRUE(log.contains("Keypoint not extracted or descriptors already computed"));
    if (set.keypoints[0]->orientationCount) {
        EXPECT_EQ(set.keypoints[0]->descriptors[0][0], before);
    }
}

TEST(TirrikDescriptorTest, ARotatedImageKeepsMatchingDescriptorsClose) {
    const uint32_t side = 161;
    const QuibImage<float> image = scene(side);
    TirrikKeypointSet a, b;
    a.settings = b.settings = defaults();
    a.detectCpu(image, TolvDax::BitMask());
    // A quarter turn maps pixels onto pixels without resampling, and it equals nine whole
    // histogram bins and 90 bank planes, so the descriptors should hardly change.
    b.detectCpu(TolvTest::rotated90(image), TolvDax::BitMask());
    a.computeDescriptors(-1);
    b.computeDescriptors(-1);
    int pairs = 0, close = 0;
    for (const TirrikKeypoint* ka : a.keypoints) {
        if (ka->orientationCount == 0) continue;
        // (x, y) moves to (y, side - 1 - x).
        const float ex = ka->y, ey = float(side - 1) - ka->x;
        for (const TirrikKeypoint* kb : b.keypoints) {
            if (kb->orientationCount == 0 || std::hypot(kb->x - ex, kb->y - ey) > 0.25f ||
                std::fabs(kb->scale - ka->scale) > 0.05f * ka->scale)
                continue;
            // Peaks of similar height may swap places in the rotated image, so all orientation
            // pairs are tried and the best one counts. The vectors have unit length, which makes
            // the product a cosine, 1 for identical descriptors.
            float best = 0.0f;
            for (int i = 0; i < ka->orientationCount; ++i)
                for (int j = 0; j < kb->orientationCount; ++j) {
                    float dot = 0.0f;
                    for (int e = 0; e < 128; ++e)
                        dot += ka->descriptors[i][e] * kb->descriptors[j][e];
                    best = std::max(best, dot);
                }
            ++pairs;
            close += best > 0.9f;
            break;
        }
    }
    // Without any pair the next check would compare 0 with 0 and pass. Its limit is rounded down:
    // 15 pairs require 13 close ones.
    EXPECT_GE(pairs, 10);
    EXPECT_GE(close, pairs * 9 / 10) << close << " of " << pairs;
}

TEST(TirrikDescriptorTest, FailingBatchesShrinkAndTheEighthFailureIsPassedOn) {
    // Detection is skipped, so one flat octave is filled in by hand for computeDescriptors to work
    // on. The keypoints are allocated here and handed to the set; the test does not delete them.
    auto makeSet = [](TirrikKeypointSet& set) {
        set.octaves.resize(1);
        set.octaves[0].host = QuibImage<float>(16, 16, 1, 1, -1.0f);
        set.octaves[0].host.fill(0.0f);
        for (int i = 0; i < 1000; ++i) {
            auto* k = new TirrikKeypoint();
            k->x = k->y = 8.0f;
            k->scale = 1.0f;
            set.keypoints.push_back(k);
        }
    };
    {
        TirrikKeypointSet set;
        makeSet(set);
        std::vector<int> sizes;
        set.beforeDescriptorBatch = [&](int, int count) {
            sizes.push_back(count);
            throw std::runtime_error("injected");
        };
        try {
            set.computeDescriptors(-1);
            FAIL() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "injected");
        }
        // Each failure turns the batch size n into n / 2 + 1 in integers: 1000 gives 501, 501
        // gives 251, and so on down to 17, which gives 9. Seven retries are made before the
        // exception reaches the caller.
        EXPECT_EQ(sizes, (std::vector<int>{1000, 501, 251, 126, 64, 33, 17, 9}));
        EXPECT_FALSE(set.octaves.empty());  // kept for the set's destructor
    }
    {
        // Two failures, then every batch of 251 runs: starts 0, 251, 502, 753.
        TirrikKeypointSet set;
        makeSet(set);
        set.verbosity = 1;
        std::vector<std::pair<int, int>> batches;
        int failures = 0;
        set.beforeDescriptorBatch = [&](int start, int count) {
            batches.emplace_back(start, count);
            if (failures < 2) {
                ++failures;
                throw std::runtime_error("no memory");
            }
        };
        TolvTest::LogCapture log;
        set.computeDescriptors(-1);
        // Both failures happen at start 0, and the retry begins there again, so no keypoint is
        // passed over. The reduced size then stays in force, and the last batch takes the rest,
        // 1000 - 753 = 247.
        EXPECT_EQ(batches, (std::vector<std::pair<int, int>>{
                               {0, 1000}, {0, 501}, {0, 251}, {251, 251}, {502, 251}, {753, 247}}));
        EXPECT_EQ(log.count("Error = no memory"), 2);
        EXPECT_EQ(log.count("Retry using smaller blocks (501)."), 1);
        EXPECT_EQ(log.count("Retry using smaller blocks (251)."), 1);
        EXPECT_TRUE(set.octaves.empty());
    }
}

TEST(TirrikDescriptorTest, AnEmptyKeypointListReleasesTheOctaves) {
    TirrikKeypointSet set;
    set.octaves.resize(2);
    // No keypoints means no batch at all, yet the octaves must still go, or their images would
    // stay in memory as long as the set.
    set.computeDescriptors(-1);
    EXPECT_TRUE(set.octaves.empty());
}

}  // namespace
