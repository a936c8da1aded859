// The device steps of keypoint detection and description against their host twins, run on
// the simulated CUDA runtime.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/cudart/sim/cudasim.h"
#include "quibcuda/features/featurekernels.h"
#include "quibcuda/imageops/imagekernels.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"
#include "tolvdax/multimatch/tirrik/imageconvolution.h"
#include "tolvdax/multimatch/tirrik/localmaxima.h"
#include "tolvdax/multimatch/tirrik/tirrikdescriptorsdata.h"
#include "tests/support/memorysettings.h"
#include "tests/tolvdax/multimatch/tirrik/tirriktestimages.h"
#include "tolvdax/camera/bitmask.h"
#include "tolvdax/multimatch/tirrik/tirrikfilterbank.h"
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgedatafillerworkernew.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypointset.h"
#include "tolvdax/multimatch/tirrik/tirrikpipeline.h"

namespace {

void configureDevice(int blockSize, int codeArch = 750) {
    CudaSim::DeviceConfig d;
    d.totalMemory = size_t(256) << 20;
    d.occupancyBlockSize = blockSize;
    d.codeArch = codeArch;
    CudaSim::configure({d});
}

// Every device step runs with 2 x 32 blocks and with the 1 x 1 fallback.
class TirrikGpuTest : public ::testing::TestWithParam<int> {
protected:
    // The library path leads nowhere, so an NVML installed on the machine cannot mix its real
    // devices with the simulated one. It is set before NvmlUtils::reset, so that what is looked up
    // afterwards already uses it.
    void SetUp() override {
        NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
        NvmlUtils::reset();
        configureDevice(GetParam());
    }
    void TearDown() override {
        // Checked before CudaSim::reset, which starts the simulation afresh; a texture still alive
        // at this point was left behind by the test.
        EXPECT_EQ(CudaSim::liveTextures(), 0);
        CudaSim::reset();
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath("");
    }
};

// A block size of 64 has room for 2 x 32 threads, while 16 is too small for a single row of 32 and
// leads to the 1 x 1 shape.
INSTANTIATE_TEST_SUITE_P(BlockShapes, TirrikGpuTest, ::testing::Values(64, 16));

QuibImage<float> smoothRandom(uint32_t w, uint32_t h, uint32_t d, unsigned seed) {
    QuibImage<float> image(w, h, d, 1, -1.0f);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> phase(0.0f, 6.0f);
    for (uint32_t z = 0; z < d; ++z) {
        // Each plane gets phases of its own, so reading the wrong level shows up as a difference.
        // The standard leaves the exact output of the distribution to the library, which does no
        // harm: both paths are given the same image.
        const float a = phase(random), b = phase(random), c = phase(random);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                *image.at(x, y, z, 0) =
                    std::sin(0.31f * float(x) + a) * std::cos(0.23f * float(y) + b) +
                    0.3f * std::sin(0.07f * float(x * y) + c);
    }
    return image;
}

// Two octaves of three levels, and keypoints that reach every case of the window rules:
// at x = 0, at the last row, with one to four orientations, and one without any.
struct Batch {
    std::vector<ScaleSpaceOctave> octaves;
    // One row per keypoint: x, y, scale, window radius, level, octave. The radius loses its
    // fraction, so 4.6 means r = 4 and a window of side 11.
    QuibImage<float> table{6, 7, 1, 1, -1.0f};
    // Runs parallel to the table rows. Each count from 1 to 4 occurs, which leaves none of the
    // four orientation groups empty.
    std::vector<int> orientationCounts{2, 4, 1, 3, 0, 1, 4};

    Batch() {
        octaves.resize(2);
        octaves[0].host = smoothRandom(41, 29, 3, 1);
        octaves[1].host = smoothRandom(20, 14, 3, 2);
        const float rows[7][6] = {
            {0.0f, 10.2f, 1.0f, 4.6f, 1.0f, 0.0f},    // x = 0: a window off the image
            {20.4f, 14.6f, 1.0f, 6.2f, 2.0f, 0.0f},   // inside
            {38.7f, 28.0f, 1.0f, 3.9f, 0.0f, 0.0f},   // last row, near the right edge
            {7.5f, 6.5f, 1.0f, 2.0f, 1.0f, 1.0f},     // second octave
            {10.0f, 7.0f, 1.0f, 3.0f, 0.0f, 1.0f},    // no orientation: no window
            {12.2f, 3.1f, 1.0f, 5.5f, 2.0f, 1.0f},    // crosses the top
            {30.0f, 20.0f, 1.0f, 1.0f, 0.0f, 0.0f}};  // the smallest window
        for (uint32_t k = 0; k < 7; ++k)
            for (uint32_t c = 0; c < 6; ++c) *table.at(c, k, 0, 0) = rows[k][c];
    }

    // A pipeline at step 3 for the device: orientations set by hand, windows prepared.
    std::unique_ptr<TirrikPipeline> pipeline(int device) {
        // The pipeline is given pointers to the octaves and the table of this Batch, so the Batch
        // has to outlive it. Several pipelines made from one Batch work on the same octaves.
        auto p = std::make_unique<TirrikPipeline>(&octaves, &tirrikFilterBank(), &table, 1, device);
        p->orientationImage = QuibImage<float>(1, 7, 5, 1, -1.0f);
        p->orientationImage.fill(0.0f);
        for (uint32_t k = 0; k < 7; ++k) {
            *p->orientationImage.at(0, k, 0, 0) = float(orientationCounts[k]);
            // The angles run up to 0.4 + 1.3 x 9 = 12.1 radians for the fourth orientation of
            // keypoint 6, nearly two full turns, so their reduction to the 360 bank planes is
            // exercised as well.
            for (int o = 0; o < orientationCounts[k]; ++o)
                *p->orientationImage.at(0, k, uint32_t(o + 1), 0) = 0.4f + 1.3f * float(o + k);
        }
        p->prepareData();
        return p;
    }
};

void expectSameDescriptors(const QuibImage<float>& gpu, const QuibImage<float>& cpu) {
    // The sizes are asserted first because the loops below index gpu with the element count of
    // cpu.
    ASSERT_EQ(gpu.width(), 128u);
    ASSERT_EQ(gpu.height(), cpu.height());
    ASSERT_EQ(gpu.depth(), 4u);
    double largest = 0.0;
    for (uint64_t i = 0; i < cpu.elementCount(); ++i)
        largest = std::max(largest, double(std::fabs(cpu.mPixels[i])));
    // Two images full of zeros would agree without proving anything, and the tolerance, which is
    // relative to this value, would be zero.
    ASSERT_GT(largest, 0.0);
    // Atomic additions in any order, fused multiply-adds: equal up to float rounding.
    for (uint64_t i = 0; i < cpu.elementCount(); ++i)
        ASSERT_NEAR(gpu.mPixels[i], cpu.mPixels[i], 1e-5 * largest) << "element " << i;
}

}  // namespace

TEST_P(TirrikGpuTest, WindowDataEqualsTheHostFillers) {
    Batch batch;
    std::unique_ptr<TirrikPipeline> p = batch.pipeline(0);
    const uint32_t size = p->dataSize;
    QuibImage<int> hostIndices(size, 1, 1, 1, -1);
    QuibImage<float> hostBuffer(size, 1, 1, 1, -1.0f);
    // -7 is distinct from the -1 that marks "no keypoint", so an element that none of the seven
    // fillers writes cannot pass for a result.
    hostIndices.fill(-7);
    const std::vector<QuibImage<float>> views = hostOctaveViews(batch.octaves);
    for (int k = 0; k < 7; ++k)
        TolvDax::TirrikInPlaceEdgeDataFillerWorkerNew(&views, &p->windowOffsets, &hostIndices,
                                                      &hostBuffer, &batch.table, k)
            .run();

    const QuibDeviceImage<int> offsets(p->windowOffsets, false);
    const QuibDeviceImage<int> indices(size, 1, 1, 1, -1, false);
    const QuibDeviceImage<float> buffer(size, 1, 1, 1, -1.0f, false);
    const QuibDeviceImage<float> table(batch.table, false);
    {
        TirrikDescriptorsData data(offsets, indices, buffer, table,
                                   deviceOctaveViews(batch.octaves));
        LaunchTirrikDescriptorsData(data.parameters);
    }
    const QuibImage<int> gotIndices(indices);
    const QuibImage<float> gotBuffer(buffer);
    int offImage = 0;
    for (uint32_t e = 0; e < size; ++e) {
        // Indices and buffer values must agree exactly, without the rounding tolerance that the
        // summed descriptors get.
        ASSERT_EQ(gotIndices.mPixels[e], hostIndices.mPixels[e]) << "element " << e;
        ASSERT_EQ(gotBuffer.mPixels[e], hostBuffer.mPixels[e]) << "element " << e;
        offImage += gotBuffer.mPixels[e] == -1.0f;
    }
    EXPECT_GT(offImage, 0);  // the keypoint at x = 0 reaches past the image
    // A keypoint at x = 0: the window's columns left of x = 1 belong to no keypoint.
    const int r = 4, s = 2 * r + 3, first = *p->windowOffsets.at(0, 0, 0, 0);
    // The window of side 11 is centred on x = 0, so column col stands for x = col - 5. Columns 0
    // to 5 cover x = -5 to 0, where a 3 x 3 kernel would need pixels left of the image; column 6,
    // at x = 1, is the first that can belong to the keypoint.
    for (int row = 0; row < s; ++row)
        for (int col = 0; col <= r + 1; ++col)
            EXPECT_EQ(gotIndices.mPixels[first + row * s + col], -1) << row << "," << col;
    // Mismatched window buffers are refused.
    const QuibDeviceImage<float> shorter(size - 1, 1, 1, 1, -1.0f, false);
    // A buffer that is one element short is enough for the constructor to throw, so nothing is
    // launched on it.
    EXPECT_THROW(TirrikDescriptorsData(offsets, indices, shorter, table, {}), std::runtime_error);
}

TEST_P(TirrikGpuTest, DescriptorsEqualTheHostStepAlsoWhenChunksCutThroughWindows) {
    Batch batch;
    std::unique_ptr<TirrikPipeline> cpu = batch.pipeline(-1);
    cpu->computeDescriptorsCpu();
    std::unique_ptr<TirrikPipeline> gpu = batch.pipeline(0);
    gpu->computeDescriptorsGpu();
    expectSameDescriptors(gpu->descriptorImage, cpu->descriptorImage);
    // The launch counter keeps running through the test, so this value is kept and the chunked run
    // is measured as the difference.
    const int launches = CudaSim::launchCount("TirrikDescriptorsCalculatorKernel");
    EXPECT_EQ(launches, 4);  // one per orientation group

    std::unique_ptr<TirrikPipeline> chunked = batch.pipeline(0);
    // The windows have sides from 5 to 15, so chunks of 37 elements end in the middle of window
    // rows, and the sums for one keypoint are put together from several launches.
    chunked->chunkLimit = 37;  // not a multiple of any window's side
    chunked->computeDescriptorsGpu();
    expectSameDescriptors(chunked->descriptorImage, cpu->descriptorImage);
    int expected = 0;
    for (int g = 0; g < 4; ++g) {
        // A group runs from the end of the one before it to its own end, and a chunk does not
        // reach across that border. Each group therefore needs its length divided by 37, rounded
        // up: 121 elements would take (121 + 36) / 37 = 4 launches.
        const int begin = g ? *chunked->groupEnds.at(uint32_t(g - 1), 0, 0, 0) : 0;
        expected += (*chunked->groupEnds.at(uint32_t(g), 0, 0, 0) - begin + 36) / 37;
    }
    EXPECT_EQ(CudaSim::launchCount("TirrikDescriptorsCalculatorKernel") - launches, expected);
    // The keypoint without orientations has no descriptor entries.
    for (uint32_t o = 0; o < 4; ++o)
        for (uint32_t i = 0; i < 128; ++i) ASSERT_EQ(*gpu->descriptorImage.at(i, 4, o, 0), 0.0f);
    EXPECT_EQ(CudaSim::liveAllocations(), 2u);  // the octave stacks, kept for the next batch
    // The pipelines are still alive here, so the buffers of a run are already released when
    // computeDescriptorsGpu returns. What remains hangs on the octaves and goes with them.
    batch.octaves.clear();
    EXPECT_EQ(CudaSim::liveAllocations(), 0u);
}

TEST_P(TirrikGpuTest, ABatchWithoutWindowsLaunchesNoCalculator) {
    Batch batch;
    batch.orientationCounts.assign(7, 0);
    std::unique_ptr<TirrikPipeline> gpu = batch.pipeline(0);
    EXPECT_EQ(gpu->dataSize, 0u);
    gpu->computeDescriptorsGpu();
    // With no window elements the calculator must be skipped, while the second step still runs
    // once and the descriptor image holds nothing but zeros.
    EXPECT_EQ(CudaSim::launchCount("TirrikDescriptorsCalculatorKernel"), 0);
    EXPECT_EQ(CudaSim::launchCount("TirrikDescriptorsDataStep2Kernel"), 1);
    for (uint64_t i = 0; i < gpu->descriptorImage.elementCount(); ++i)
        ASSERT_EQ(gpu->descriptorImage.mPixels[i], 0.0f);
}

TEST_P(TirrikGpuTest, DeviceFailuresOfTheStepAreThrown) {
    Batch batch;
    CudaSim::failKernel("TirrikDescriptorsCalculatorKernel", 0, cudaErrorLaunchFailure, false);
    EXPECT_THROW(batch.pipeline(0)->computeDescriptorsGpu(), std::runtime_error);
    // From here on the device has the default configuration instead of the block size given by the
    // test parameter.
    CudaSim::configure({CudaSim::DeviceConfig()});
    CudaSim::failAllocation(0, 6);
    EXPECT_THROW(batch.pipeline(0)->computeDescriptorsGpu(), std::runtime_error);
    // The pipelines above are temporaries and are destroyed when the exception leaves their
    // statement. Once the octaves are cleared too, a live allocation could only be a buffer that a
    // failed step had lost.
    batch.octaves.clear();
    EXPECT_EQ(CudaSim::liveAllocations(), 0u);
}

TEST(TirrikGpuChunkTest, ChunkLimitFollowsTheDeviceGeneration) {
    struct Case {
        int arch;
        int limit;
    };
    std::vector<ScaleSpaceOctave> octaves;
    QuibImage<float> table(6, 0, 1, 1, -1.0f);
    // One pipeline lives through all the configurations, so the limit has to follow the current
    // device at each call and cannot be fixed on construction. Being a plain TEST without the
    // fixture, this one configures and resets the simulation itself.
    TirrikPipeline pipeline(&octaves, &tirrikFilterBank(), &table, 1, 0);
    // The limits are 2^25 - 1, 2^24 - 1 and 2^23 - 1. Code 0 falls back to the smallest, and so
    // does the state after CudaSim::reset below.
    for (const Case c : {Case{750, 33554431}, Case{400, 33554431}, Case{350, 16777215},
                         Case{210, 8388607}, Case{0, 8388607}}) {
        configureDevice(64, c.arch);
        EXPECT_EQ(pipeline.descriptorChunkLimit(), c.limit) << c.arch;
    }
    CudaSim::reset();
    EXPECT_EQ(pipeline.descriptorChunkLimit(), 8388607);
}

TEST_P(TirrikGpuTest, ExtremumSearchEqualsTheHostSearch) {
    QuibImage<float> ring = smoothRandom(53, 37, 3, 4);
    // Tripling every 97th element plants isolated spikes in the smooth image. With rows of 53
    // pixels, 97 is one row and 44 columns, so successive spikes are spread over rows and columns.
    for (uint64_t i = 0; i < ring.elementCount(); i += 97) ring.mPixels[i] *= 3.0f;
    QuibImage<char> mask(27, 19, 1, 1, 0);
    // A board of 5 x 4 tiles: pixel (7, 2) gives 1 + 0 = 1, pixel (7, 5) gives (1 + 1) % 2 = 0.
    for (uint32_t y = 0; y < 19; ++y)
        for (uint32_t x = 0; x < 27; ++x) *mask.at(x, y, 0, 0) = char((x / 5 + y / 4) % 2);
    // The mask is coarser than the image, and these factors take image pixels to mask pixels: x =
    // 30 becomes about 15.3. Without a mask an empty image and factors of 1 are passed.
    const float sx = 27.0f / 53.0f, sy = 19.0f / 37.0f;
    // Each plane of the ring takes its turn as the centre level, so the result must not depend on
    // where in the ring that level is stored.
    for (int centre = 0; centre < 3; ++centre)
        for (const bool masked : {false, true}) {
            const QuibImage<char> host =
                findLocalMaximaCpu(ring, masked ? mask : QuibImage<char>(), masked ? sx : 1.0f,
                                   masked ? sy : 1.0f, 0.5f, centre);
            const QuibImage<char> device(FindLocalMaximaCuda(
                QuibDeviceImage<float>(ring, true),
                masked ? QuibDeviceImage<char>(mask, false) : QuibDeviceImage<char>(),
                masked ? sx : 1.0f, masked ? sy : 1.0f, 0.5f, centre));
            int count = 0;
            for (uint64_t i = 0; i < host.elementCount(); ++i) {
                ASSERT_EQ(device.mPixels[i], host.mPixels[i]) << "pixel " << i;
                count += host.mPixels[i];
            }
            // Two empty results would also be equal, so each of the six cases has to find
            // something.
            EXPECT_GT(count, 0) << centre << (masked ? " masked" : "");
        }
}

TEST_P(TirrikGpuTest, ConvolutionEqualsTheHostConvolution) {
    const QuibImage<float> image = smoothRandom(45, 31, 2, 5);
    // The kernel is neither square nor symmetric, so swapped axes or a mirrored kernel would
    // change the result; the second image plane shows whether planes are kept apart.
    QuibImage<float> kernel(5, 3, 1, 1, -1.0f);
    std::mt19937 random(6);
    std::uniform_real_distribution<float> weight(-1.0f, 1.0f);
    for (uint64_t i = 0; i < kernel.elementCount(); ++i) kernel.mPixels[i] = weight(random);
    QuibImage<float> host;
    convolveCpu(image, kernel, host);
    QuibDeviceImage<float> device;
    ConvoluteCuda(QuibDeviceImage<float>(image, true), QuibDeviceImage<float>(kernel, false),
                  device, false);
    const QuibImage<float> out(device);
    for (uint64_t i = 0; i < host.elementCount(); ++i)
        ASSERT_NEAR(out.mPixels[i], host.mPixels[i], 1e-5f) << "element " << i;
}

TEST_P(TirrikGpuTest, DetectionAndDescriptionOnTheDeviceFindTheHostsKeypoints) {
    using TolvTest::Blob;
    const QuibImage<float> image =
        TolvTest::blobImage(160, 128,
                            {{40.3f, 50.6f, 3.0f, 1.0f}, {100.7f, 40.2f, 5.0f, -1.0f},
                             {70.4f, 95.8f, 8.0f, 1.0f}, {130.2f, 100.1f, 2.5f, 0.8f},
                             {20.0f, 110.0f, 4.0f, 1.0f}},
                            0.3f);
    // The mask hides the lower-left blob.
    TolvDax::BitMask mask(160, 128);
    // The cleared corner, x < 40 and y > 90, contains the blob at (20, 110). Four blobs remain,
    // the smallest number of keypoints accepted below.
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 160; ++x) mask.set(x, y, !(x < 40 && y > 90));
    TolvTest::MemorySettings store;
    const TirrikSettings settings = readTirrikSettings(store, "Drevantis");

    TirrikKeypointSet host;
    host.settings = settings;
    host.detectCpu(image, mask);
    host.computeDescriptors(-1);
    TirrikKeypointSet device;
    device.settings = settings;
    device.detectGpu(QuibDeviceImage<float>(image, true), mask);
    // Detection on the device leaves its image stacks in the octaves, ready for
    // computeDescriptors(0). They have to be looked at now, because describing releases the
    // octaves.
    EXPECT_FALSE(device.octaves.front().device.isEmpty());
    device.computeDescriptors(0);
    // Without these counts a quiet return to the host code would go unnoticed, as the comparison
    // below would then set host results against host results.
    EXPECT_GT(CudaSim::launchCount("FindLocalMaximaCudaKernelTexture"), 0);
    EXPECT_GT(CudaSim::launchCount("TirrikDescriptorsCalculatorKernel"), 0);

    // Fused multiply-adds in the device convolutions move responses by a few ULPs: the same
    // keypoints, at the same places, with descriptors equal up to rounding.
    ASSERT_GE(host.keypoints.size(), 4u);
    // Asserted rather than expected, because the loop reads both lists with the same index.
    ASSERT_EQ(device.keypoints.size(), host.keypoints.size());
    for (size_t i = 0; i < host.keypoints.size(); ++i) {
        const TirrikKeypoint& h = *host.keypoints[i];
        const TirrikKeypoint& d = *device.keypoints[i];
        EXPECT_NEAR(d.x, h.x, 1e-3f) << i;
        EXPECT_NEAR(d.y, h.y, 1e-3f) << i;
        EXPECT_NEAR(d.scale, h.scale, 1e-3f * h.scale) << i;
        EXPECT_FALSE(h.x < 40.0f && h.y > 90.0f) << "masked blob found at " << h.x << "," << h.y;
        // Stops the test on a mismatch, since the loop below reads as many descriptors from the
        // device keypoint as the host one has, and slots past the count are null.
        ASSERT_EQ(d.orientationCount, h.orientationCount) << i;
        for (int o = 0; o < h.orientationCount; ++o) {
            EXPECT_EQ(d.clusters[o], h.clusters[o]) << i;
            float dot = 0.0f;
            for (int k = 0; k < 128; ++k) dot += d.descriptors[o][k] * h.descriptors[o][k];
            EXPECT_GT(dot, 0.9999f) << i << " orientation " << o;
        }
    }
    EXPECT_EQ(CudaSim::liveAllocations(), 0u);  // the octaves went with the description
}

// A Laplacian of exactly -1 (the planes' fill value) is a response like any other: both paths
// scale it by the level's squared sigma, and every other pixel keeps its value.
TEST_P(TirrikGpuTest, ALaplacianOfMinusOneIsScaledOnBothPaths) {
    QuibImage<float> image(9, 7, 1, 1, -1.0f);
    image.fill(0.0f);
    *image.at(4, 3, 0, 0) = 0.125f;  // centre: -8 x 0.125 = -1; its eight neighbours: 0.125
    TirrikKeypointSet set;
    double increment = 0.0, sigma = 0.0;
    set.settings.levelSigma(0, 1, increment, sigma);
    // 0.125 and the weights -8 and 1 are powers of two, so the Laplacian is exact and EXPECT_EQ
    // can be used below. Sigma is squared in double and only then narrowed; squaring a float could
    // round differently.
    const float s2 = float(sigma * sigma);
    // With a factor of 1 a scaled response could not be told from an unscaled one.
    ASSERT_NE(s2, 1.0f);
    QuibImage<float> host;
    set.laplacianLevelCpu(image, host, 0, 1);
    QuibDeviceImage<float> device;
    set.laplacianLevelGpu(QuibDeviceImage<float>(image, true), device, 0, 1);
    const QuibImage<float> fromDevice(device);
    const QuibImage<float>* const outs[] = {&host, &fromDevice};
    for (const QuibImage<float>* out : outs) {
        SCOPED_TRACE(out == &host ? "host" : "device");
        // A scaling that passes over pixels equal to the undefined value would leave -1 here
        // instead of -s2.
        EXPECT_EQ(*out->at(4, 3, 0, 0), -1.0f * s2);
        EXPECT_EQ(*out->at(3, 2, 0, 0), 0.125f * s2);
        EXPECT_EQ(*out->at(0, 0, 0, 0), 0.0f);
        // Only the pixels are scaled; the image's undefined value itself must stay as it was.
        EXPECT_EQ(out->undefined(), -1.0f);
    }
}
