/*
 * Checks the Gaussian kernels, the blur that leaves out undefined pixels and the convolution that
 * repeats border pixels. Kernel weights are compared with closed-form values; whole images are
 * compared with a constant that must survive or with referenceBlur, a slow two-pass version that
 * serves as the oracle. The value -1 marks a hole and the pixel values are never negative, so the
 * two cannot be confused. The blur divides by the weight of the defined taps, the convolution does
 * not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "quibcuda/blur/quibimageblurrer.h"
#include "quibcuda/blur/quibimagesymmetricconvolver.h"
#include "quibcuda/quibimage/quibimage.h"

namespace {

// The blur written the plain way, pixel by pixel and tap by tap.
QuibImage<float> referenceBlur(const QuibImage<float>& source, const QuibImage<float>& kernel) {
    const float u = source.mUndefined;
    auto pass = [&](const QuibImage<float>& in, bool horizontal) {
        QuibImage<float> out = in.clone();
        const int span = int(horizontal ? kernel.mWidth : kernel.mHeight);
        for (uint32_t z = 0; z < in.mDepth; ++z)
            for (int y = 0; y < int(in.mHeight); ++y)
                for (int x = 0; x < int(in.mWidth); ++x)
                    for (uint32_t c = 0; c < in.mChannels; ++c) {
                        if (*in.at(x, y, z, c) == u) continue;
                        float sum = 0.0f, weight = 0.0f;
                        for (int t = 0; t < span; ++t) {
                            const int sx = horizontal ? x + t - span / 2 : x;
                            const int sy = horizontal ? y : y + t - span / 2;
                            if (sx < 0 || sy < 0 || sx >= int(in.mWidth) || sy >= int(in.mHeight))
                                continue;
                            const float value = *in.at(sx, sy, z, c);
                            if (value == u) continue;
                            // Only the middle row or column of the 2-D kernel is read. For an
                            // outer product that line is the 1-D Gaussian times a constant, and
                            // the constant cancels in sum / weight.
                            const float w = horizontal ? *kernel.at(t, kernel.mHeight / 2, 0, 0)
                                                       : *kernel.at(kernel.mWidth / 2, t, 0, 0);
                            sum += value * w;
                            weight += w;
                        }
                        *out.at(x, y, z, c) = weight > 0.0f ? sum / weight : u;
                    }
        return out;
    };
    // The vertical pass reads the horizontal result. A defined pixel counts its own tap, whose
    // weight is positive, so it cannot turn into a hole between the passes.
    return pass(pass(source, true), false);
}

}  // namespace

TEST(Blur, KernelsMatchTheReferenceValues) {
    const QuibImage<float> k3 = QuibImageSymmetricConvolver::createKernel(3, 1.0);
    ASSERT_EQ(k3.mWidth, 3u);
    ASSERT_EQ(k3.mHeight, 1u);
    // With sigma 1 the raw weights are exp(-0.5) = 0.60653, 1 and 0.60653; divided by their sum
    // 2.21306 they give 0.27407 and 0.45186.
    EXPECT_NEAR(k3.mPixels[0], 0.2740686f, 1e-7f);
    EXPECT_NEAR(k3.mPixels[1], 0.4518628f, 1e-7f);
    EXPECT_NEAR(k3.mPixels[2], 0.2740686f, 1e-7f);
    const QuibImage<float> k5 = QuibImageSymmetricConvolver::createKernel(5, 1.0);
    const float expected5[] = {0.054489f, 0.244201f, 0.40262f, 0.244201f, 0.054489f};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(k5.mPixels[i], expected5[i], 1e-6f);

    const QuibImage<float> one = QuibImageBlurrer::createKernel(1, 3.0f);
    ASSERT_EQ(one.elementCount(), 1u);
    EXPECT_EQ(one.mPixels[0], 1.0f);

    // The 2-D kernel is the outer product of the 1-D Gaussian, normalised to 1.
    const QuibImage<float> k11 = QuibImageBlurrer::createKernel(11, 10.0f);
    ASSERT_EQ(k11.mWidth, 11u);
    ASSERT_EQ(k11.mHeight, 11u);
    double sum = 0.0;
    for (uint64_t i = 0; i < k11.elementCount(); ++i) sum += k11.mPixels[i];
    EXPECT_NEAR(sum, 1.0, 1e-5);
    double norm = 0.0;
    // The divisor 200 is 2 * sigma * sigma for sigma 10. The 2-D sum factors into norm * norm,
    // which makes the centre weight 1 / (norm * norm).
    for (int i = -5; i <= 5; ++i) norm += std::exp(-i * i / 200.0);
    EXPECT_NEAR(*k11.at(5, 5, 0, 0), 1.0 / (norm * norm), 1e-6);
    // Element (0, 3) lies 5 columns and 2 rows from the centre (5, 5), hence the 25 + 4.
    EXPECT_NEAR(*k11.at(0, 3, 0, 0), std::exp(-(25.0 + 4.0) / 200.0) / (norm * norm), 1e-6);
    EXPECT_EQ(*k11.at(2, 7, 0, 0), *k11.at(7, 2, 0, 0));
}

TEST(Blur, ConstantImagesStayConstantAroundHoles) {
    QuibImage<float> image(23, 17, 2, 3, -1.0f);
    image.fill(42.0f);
    for (uint32_t y = 5; y < 9; ++y)
        for (uint32_t x = 3; x < 12; ++x)
            for (uint32_t c = 0; c < 3; ++c) *image.at(x, y, 1, c) = -1.0f;
    *image.at(0, 0, 0, 1) = -1.0f;  // a hole in one channel only
    const QuibImage<float> blurred =
        QuibImageBlurrer::blur(image, QuibImageBlurrer::createKernel(7, 2.0f));
    ASSERT_EQ(blurred.elementCount(), image.elementCount());
    EXPECT_EQ(blurred.mUndefined, -1.0f);
    // Near a hole the remaining taps give 42 * w / w = 42 for whatever weight w is left. Counting
    // a hole as -1, or not dividing by w, would pull its neighbours below 42.
    for (uint64_t i = 0; i < image.elementCount(); ++i) {
        if (image.mPixels[i] == -1.0f)
            EXPECT_EQ(blurred.mPixels[i], -1.0f) << i;
        else
            EXPECT_NEAR(blurred.mPixels[i], 42.0f, 1e-4f) << i;
    }
}

TEST(Blur, MatchesThePlainBlurAndNeverSpreadsHoles) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(0.0f, 255.0f);
    QuibImage<float> image(41, 29, 2, 2, -1.0f);
    for (uint64_t i = 0; i < image.elementCount(); ++i)
        image.mPixels[i] = random() % 7 == 0 ? -1.0f : value(random);
    const QuibImage<float> kernel = QuibImageBlurrer::createKernel(9, 3.0f);
    const QuibImage<float> blurred = QuibImageBlurrer::blur(image, kernel);
    const QuibImage<float> expected = referenceBlur(image, kernel);
    for (uint64_t i = 0; i < image.elementCount(); ++i) {
        EXPECT_FLOAT_EQ(blurred.mPixels[i], expected.mPixels[i]) << i;
        // Defined pixels stay defined (their own tap has weight) and within the value range.
        if (image.mPixels[i] != -1.0f) {
            EXPECT_GE(blurred.mPixels[i], 0.0f);
            EXPECT_LE(blurred.mPixels[i], 255.0f);
        } else {
            EXPECT_EQ(blurred.mPixels[i], -1.0f);
        }
    }
    // The source is never written.
    const QuibImage<float> again = QuibImageBlurrer::blur(image, kernel);
    // Bytes are compared, so the second run must repeat the first exactly, not just within
    // rounding.
    EXPECT_EQ(std::memcmp(again.mPixels, blurred.mPixels, 4 * blurred.elementCount()), 0);
}

TEST(Blur, ConvolutionClampsAtTheBorders) {
    QuibImage<float> image(12, 9, 1, 2, -1.0f);
    image.fill(5.0f);
    const QuibImage<float> kernel = QuibImageSymmetricConvolver::createKernel(5, 1.0);
    const QuibImage<float> result = QuibImageSymmetricConvolver::convolve(image, kernel, false);
    // The five weights sum to 1, so 5 survives at the edge only if outside taps repeat the border
    // pixel. Dropping the two outside taps at x = 0 would leave about 3.5.
    for (uint64_t i = 0; i < result.elementCount(); ++i)
        EXPECT_NEAR(result.mPixels[i], 5.0f, 1e-5f);

    // Along a ramp the taps repeat the edge pixel and the kernel is not flipped.
    QuibImage<float> ramp(6, 1, 1, 1, -1.0f);
    for (uint32_t x = 0; x < 6; ++x) ramp.mPixels[x] = float(x);
    QuibImage<float> asymmetric(3, 1, 1, 1, -1.0f);
    asymmetric.mPixels[0] = 1.0f;
    asymmetric.mPixels[1] = 0.0f;
    asymmetric.mPixels[2] = 0.0f;
    const QuibImage<float> shifted = QuibImageSymmetricConvolver::convolve(ramp, asymmetric, false);
    // The only nonzero tap reads x - 1: pixel 0 clamps to itself and gives 0, pixel 3 reads 2. A
    // flipped kernel would give 4 for pixel 3.
    EXPECT_EQ(shifted.mPixels[0], 0.0f);
    EXPECT_EQ(shifted.mPixels[3], 2.0f);

    // Skipping undefined values: holes stay, undefined taps are left out unnormalised.
    ramp.mPixels[2] = -1.0f;
    const QuibImage<float> skipped = QuibImageSymmetricConvolver::convolve(ramp, asymmetric, true);
    EXPECT_EQ(skipped.mPixels[2], -1.0f);
    // The one weighted tap of pixel 3 falls on the hole at 2, so the sum is 0 rather than
    // undefined.
    EXPECT_EQ(skipped.mPixels[3], 0.0f);
}
