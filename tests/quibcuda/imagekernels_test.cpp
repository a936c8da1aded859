/*
 * Runs the CUDA image kernels on a simulated device and compares their output with host results or
 * hand-worked sums. A typical test uploads a host image, calls the kernel, downloads the result
 * and checks it pixel by pixel. The fixture's parameter is the simulated occupancy answer, so the
 * same test bodies run under several thread block shapes. Its teardown counts live allocations and
 * textures, which makes a leak in a kernel wrapper fail the test that caused it, including tests
 * that force a launch or copy to fail. The two launch rule tests stand outside the fixture and set
 * up the simulator themselves.
 */
#include "quibcuda/imageops/imagekernels.h"
#include "quibcuda/imageops/launchrule.h"
#include "quibcuda/imageops/textureobject.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"
#include "quibcuda/resize/quibimagehalfresizer.h"
#include "quibcuda/resize/quibimagescaler.h"

#include "platform/cudart/sim/cudasim.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A simulated device whose occupancy calculator answers `blockSize` threads.
void configureDevice(int blockSize) {
    CudaSim::DeviceConfig d;
    d.totalMemory = size_t(256) << 20;
    d.occupancyBlockSize = blockSize;
    CudaSim::configure({d});
}

class ImageKernelsTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // With a path that cannot be loaded, no NVML on the machine running the tests can
        // influence them; the reset then drops any instance left from an earlier test.
        NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
        NvmlUtils::reset();
        configureDevice(GetParam());
    }
    void TearDown() override {
        // The test body's images are already destroyed here, so anything still counted was leaked.
        // The counts are read before the simulator is reset.
        EXPECT_EQ(CudaSim::liveAllocations(), 0u);
        EXPECT_EQ(CudaSim::liveTextures(), 0);
        CudaSim::reset();
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath("");
    }
};

// The fixed seed makes a failure repeatable. Values lie in [-2, 5), a range that contains the
// default undefined value -1; pass an undefined outside it when no pixel may be mistaken for
// undefined.
QuibImage<float> randomImage(uint32_t w, uint32_t h, uint32_t d, uint32_t c, unsigned seed,
                             float undefined = -1.0f) {
    QuibImage<float> image(w, h, d, c, undefined);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-2.0f, 5.0f);
    for (uint64_t i = 0; i < image.elementCount(); ++i) image.mPixels[i] = value(random);
    return image;
}

QuibImage<float> download(const QuibDeviceImage<float>& device) {
    return QuibImage<float>(device);
}

// Serves as a function address for the occupancy query; its body has nothing to run.
void dummyKernel() {}

}  // namespace

TEST(LaunchRuleTest, GridCoversTheImageWithAtMostOneSpareBlock) {
    struct Case {
        dim3 block;
        uint32_t w, h;
        unsigned gx, gy;
    };
    // The expected grids agree with rounding (size + 2) / block up: 64 + 2 over 32 gives 3 blocks,
    // while 62 + 2 is exactly 2. With 1 x 1 blocks, 100 x 50 becomes 102 x 52.
    const Case cases[] = {{dim3(1, 1), 100, 50, 102, 52},
                          {dim3(32, 32), 64, 64, 3, 3},
                          {dim3(32, 32), 62, 62, 2, 2},
                          {dim3(2, 32), 1, 1, 2, 1}};
    for (const Case& c : cases) {
        const dim3 g = gridCovering(c.block, c.w, c.h);
        EXPECT_EQ(g.x, c.gx) << c.w << " x " << c.h;
        EXPECT_EQ(g.y, c.gy) << c.w << " x " << c.h;
    }
    // These values fit the square root rounded up, plus one: 16 gives 4 + 1, and 17 gives 5 + 1.
    EXPECT_EQ(squareSideFor(0), 1u);
    EXPECT_EQ(squareSideFor(1), 2u);
    EXPECT_EQ(squareSideFor(16), 5u);
    EXPECT_EQ(squareSideFor(17), 6u);
}

TEST(LaunchRuleTest, BlockComesFromTheOccupancyAnswerOrFallsBackToOneThread) {
    struct Case {
        int answer;
        unsigned bx, by;
    };
    // From 32 threads up the block is 32 high and answer / 32 wide, so 256 gives 8 x 32. Below 32
    // no full row of that height fits, and one thread is used.
    for (const Case c :
         {Case{1024, 32, 32}, Case{256, 8, 32}, Case{32, 1, 32}, Case{31, 1, 1}, Case{0, 1, 1}}) {
        configureDevice(c.answer);
        const dim3 block = blockShapeFor(dummyKernel);
        EXPECT_EQ(block.x, c.bx) << c.answer;
        EXPECT_EQ(block.y, c.by) << c.answer;
        // Falling back must not leave an error behind that a later CUDA call's check would pick
        // up.
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    }
    CudaSim::reset();  // no driver: no valid current device
    const dim3 block = blockShapeFor(dummyKernel);
    EXPECT_EQ(block.x * block.y, 1u);
}

// Every kernel runs with blocks of 32 x 32, 2 x 32 and, for an occupancy answer below a
// warp, 1 x 1 threads.
INSTANTIATE_TEST_SUITE_P(BlockShapes, ImageKernelsTest, ::testing::Values(1024, 64, 16));

TEST_P(ImageKernelsTest, TransposeSwapsRowsAndColumnsOfEveryPlaneAndChannel) {
    const QuibImage<float> host = randomImage(37, 23, 2, 3, 1);
    const QuibDeviceImage<float> source(host, true);
    // The destination is created beforehand with width and height swapped. It is linear while the
    // source is pitched, so the two row strides differ.
    QuibDeviceImage<float> destination(23, 37, 2, 3, -1.0f, false);
    TransposeCuda(source, destination);
    const QuibImage<float> out = download(destination);
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t y = 0; y < 23; ++y)
            for (uint32_t x = 0; x < 37; ++x)
                for (uint32_t c = 0; c < 3; ++c)
                    ASSERT_EQ(*out.at(y, x, z, c), *host.at(x, y, z, c)) << x << "," << y;
}

TEST_P(ImageKernelsTest, HalfResizeEqualsTheHostResizer) {
    // Odd sizes check the rounding down, 37 x 23 to 18 x 11, and 2 x 2 is the smallest that still
    // gives a pixel.
    for (const auto& size : {std::pair<uint32_t, uint32_t>{37, 23}, {5, 3}, {2, 2}}) {
        const QuibImage<float> host = randomImage(size.first, size.second, 2, 2, 2);
        const QuibImage<float> expected = QuibImageHalfResizer::resize(host);
        const QuibDeviceImage<float> half = HalfResizeCuda(QuibDeviceImage<float>(host, true));
        EXPECT_EQ(half.mPitch, half.rowBytesUnpadded());  // linear
        const QuibImage<float> out = download(half);
        ASSERT_EQ(out.width(), expected.width());
        ASSERT_EQ(out.height(), expected.height());
        ASSERT_EQ(out.depth(), 2u);
        EXPECT_EQ(out.undefined(), host.undefined());
        for (uint64_t i = 0; i < out.elementCount(); ++i)
            ASSERT_EQ(out.mPixels[i], expected.mPixels[i]) << size.first << " x " << size.second;
    }
    // 5 x 3 keeps source pixels (0, 0) and (2, 0); a source 1 pixel high gives nothing.
    QuibImage<float> small = randomImage(5, 3, 1, 1, 3);
    const QuibImage<float> half = download(HalfResizeCuda(QuibDeviceImage<float>(small, false)));
    EXPECT_EQ(half.mPixels[1], *small.at(2, 0, 0, 0));
    // Height 1 halves to 0 rows. The width is reported as 0 too, not as 8 / 2 = 4, so the result
    // is wholly empty.
    const QuibDeviceImage<float> none =
        HalfResizeCuda(QuibDeviceImage<float>(randomImage(8, 1, 1, 1, 4), false));
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.mWidth, 0u);
}

TEST_P(ImageKernelsTest, ScaleAndFillMatchTheHostAndSkipUndefinedValues) {
    QuibImage<float> host = randomImage(19, 7, 3, 2, 5);
    // Pixel 0 holds the undefined value and must stay -1; if scaled it would become (-1 + 1) * 2 =
    // 0. Pixel 1 fixes the order of operations: (3 + 1) * 2 = 8, where multiplying first would
    // give 7.
    host.mPixels[0] = host.mUndefined;
    host.mPixels[1] = 3.0f;
    const QuibDeviceImage<float> device(host, true);
    ScaleCuda(device, 1.0f, 2.0f);
    shiftScaleImageValues(host, 1.0f, 2.0f);
    const QuibImage<float> scaled = download(device);
    EXPECT_EQ(scaled.mPixels[0], -1.0f);
    EXPECT_EQ(scaled.mPixels[1], 8.0f);
    for (uint64_t i = 0; i < host.elementCount(); ++i)
        ASSERT_EQ(scaled.mPixels[i], host.mPixels[i]);

    // Unlike scaling, the fill overwrites undefined pixels: pixel 0 is still -1 at this point and
    // must read 4.5 afterwards.
    SetConstantCuda(device, 4.5f);
    const QuibImage<float> filled = download(device);
    for (uint64_t i = 0; i < filled.elementCount(); ++i) ASSERT_EQ(filled.mPixels[i], 4.5f);
}

TEST_P(ImageKernelsTest, ConvolutionClampsBordersAndTreatsUndefinedAsAsked) {
    // A 3 x 1 kernel (0.25, 0.5, 0.25): the first column is 0.75 p0 + 0.25 p1.
    QuibImage<float> host(4, 2, 1, 1, -1.0f);
    const float pixels[8] = {4, 8, 2, 6, 1, -1, 3, 5};
    std::copy(pixels, pixels + 8, host.mPixels);
    QuibImage<float> kernel(3, 1, 1, 1, 0.0f);
    kernel.mPixels[0] = 0.25f;
    kernel.mPixels[1] = 0.5f;
    kernel.mPixels[2] = 0.25f;
    const QuibDeviceImage<float> source(host, true);
    const QuibDeviceImage<float> taps(kernel, false);
    QuibDeviceImage<float> out;  // another size: replaced by a pitched image
    // With false, the undefined value is summed like an ordinary number. At the left border the
    // missing neighbour repeats p0, giving 0.75 * 4 + 0.25 * 8 = 5.
    ConvoluteCuda(source, taps, out, false);
    EXPECT_EQ(out.mWidth, 4u);
    EXPECT_EQ(out.mPitch % 512, 0u);
    QuibImage<float> result = download(out);
    EXPECT_FLOAT_EQ(result.mPixels[0], 0.75f * 4 + 0.25f * 8);
    EXPECT_FLOAT_EQ(result.mPixels[3], 0.25f * 2 + 0.75f * 6);
    // The undefined -1 at (1, 1) enters its neighbours' sums with its weight ...
    EXPECT_FLOAT_EQ(result.mPixels[4], 0.75f * 1 + 0.25f * -1);
    EXPECT_FLOAT_EQ(result.mPixels[5], 0.25f * 1 + 0.5f * -1 + 0.25f * 3);
    // ... unless skipped: then it is left out, and its own pixel stays undefined.
    ConvoluteCuda(source, taps, out, true);
    result = download(out);
    // The remaining weights are not rescaled to sum to 1: the result is 0.75, not 0.75 / 0.75 = 1.
    EXPECT_FLOAT_EQ(result.mPixels[4], 0.75f * 1);
    EXPECT_EQ(result.mPixels[5], -1.0f);
    EXPECT_FLOAT_EQ(result.mPixels[6], 0.5f * 3 + 0.25f * 5);
    EXPECT_EQ(out.mUndefined, -1.0f);
}

TEST_P(ImageKernelsTest, ConvolutionOfInterleavedChannelsAndOfALinearSource) {
    // Each channel with its own neighbours; a linear source is read through a pitched copy.
    const QuibImage<float> host = randomImage(9, 6, 2, 3, 6, -99.0f);
    QuibImage<float> kernel = randomImage(3, 3, 1, 1, 7);
    QuibDeviceImage<float> out;
    ConvoluteCuda(QuibDeviceImage<float>(host, false), QuibDeviceImage<float>(kernel, false), out,
                  false);
    const QuibImage<float> result = download(out);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 1; x < 8; ++x)
                for (int c = 0; c < 3; ++c) {
                    float sum = 0.0f;
                    for (int ky = 0; ky < 3; ++ky)
                        for (int kx = 0; kx < 3; ++kx) {
                            // Rows are clamped, so y = 0 with ky = 0 reads row 0 again. Columns
                            // need no clamp because x runs from 1 to 7 in an image 9 wide. The
                            // kernel is applied unflipped: tap (kx, ky) weights the pixel at
                            // offset (kx - 1, ky - 1).
                            const int sy = std::clamp(y + ky - 1, 0, 5);
                            sum += *kernel.at(kx, ky, 0, 0) * *host.at(x + kx - 1, sy, z, c);
                        }
                    ASSERT_NEAR(*result.at(x, y, z, c), sum, 1e-5f) << x << "," << y << "," << c;
                }
}

TEST_P(ImageKernelsTest, AnImageWithoutPlanesStartsNoKernel) {
    // Width and height are not zero, so the early exit has to take the depth into account.
    const QuibDeviceImage<float> empty(4, 4, 0, 1, -1.0f, true);
    ScaleCuda(empty, 1.0f, 2.0f);
    SetConstantCuda(empty, 1.0f);
    EXPECT_EQ(CudaSim::launchCount("ScaleKernel"), 0);
    EXPECT_EQ(CudaSim::launchCount("SetConstantCudaKernel"), 0);
}

TEST_P(ImageKernelsTest, AKernelFailureThrowsAndReleasesEverything) {
    const QuibImage<float> host = randomImage(8, 8, 3, 1, 8);
    QuibDeviceImage<float> kernel(QuibImage<float>(randomImage(3, 3, 1, 1, 9)), false);
    {
        const QuibDeviceImage<float> source(host, true);
        QuibDeviceImage<float> out;
        // Makes the first launch of this kernel fail. A refused launch is not counted, hence the
        // expected count of 0 below.
        CudaSim::failKernel("ConvoluteNoUndetCudaKernel", 0, cudaErrorLaunchFailure, false);
        EXPECT_THROW(ConvoluteCuda(source, kernel, out, false), std::runtime_error);
        EXPECT_EQ(CudaSim::launchCount("ConvoluteNoUndetCudaKernel"), 0);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // reported and cleared
    }
    // The source and output went with the scope above; releasing the taps leaves nothing that
    // could still own a texture.
    kernel.release();
    EXPECT_EQ(CudaSim::liveTextures(), 0);
}

TEST_P(ImageKernelsTest, FailedDownloadThrowsInsteadOfReturningUnwrittenPixels) {
    const QuibDeviceImage<float> device(randomImage(8, 4, 1, 1, 10), true);
    // Armed after the upload, so the download is the copy that fails. Each armed failure is used
    // up by one copy, which is why it is set again for the upload below and the last download
    // succeeds.
    CudaSim::failCopy(0);
    EXPECT_THROW(download(device), std::runtime_error);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    CudaSim::failCopy(0);
    // The constructor throws, so no destructor will run for this image; the teardown's allocation
    // count shows whether its device memory was given back.
    EXPECT_THROW(QuibDeviceImage<float>(randomImage(8, 4, 1, 1, 11), false), std::runtime_error);
    EXPECT_NO_THROW(download(device));
}
