/*
 * Checks image warping, resizing and value scaling on small synthetic images whose pixel values
 * mostly follow from their coordinates, so an expected sample can be worked out by hand.
 * Hand-picked look-up tables pin down the sampling rules at borders and around undefined pixels,
 * marked by -1. Homography warps, patches and resizes are then checked by the same arithmetic, and
 * resizing also against the table warp. One test changes the thread count setting and puts it
 * back.
 */
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <cmath>
#include <cstring>

#include "quibcuda/quibimage/quibimage.h"
#include "quibcuda/resize/quibimageboxresizer.h"
#include "quibcuda/resize/quibimagehalfresizer.h"
#include "quibcuda/resize/quibimagescaler.h"
#include "quibcuda/warp/quibimagewarper.h"
#include "quibcuda/warp/quibimagewarperlut.h"
#include "tolvcore/threads/threading.h"

namespace {

// Pixel (x, y, z, c) = 100 z + 10 y + x + c / 10.
QuibImage<float> gridImage(uint32_t w, uint32_t h, uint32_t d, uint32_t c) {
    QuibImage<float> image(w, h, d, c, -1.0f);
    for (uint32_t z = 0; z < d; ++z)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t k = 0; k < c; ++k)
                    *image.at(x, y, z, k) = 100.0f * z + 10.0f * y + x + 0.1f * k;
    return image;
}

// A one-row look-up table holding the given source coordinates.
QuibImage<float> rowLut(const std::vector<std::pair<float, float>>& coordinates) {
    // One column per sample, with x in plane 0 and y in plane 1. The table's undefined value is
    // -1, so the pair (-1, -1) stands for no coordinate.
    QuibImage<float> lut(uint32_t(coordinates.size()), 1, 2, 1, -1.0f);
    for (uint32_t u = 0; u < coordinates.size(); ++u) {
        *lut.at(u, 0, 0, 0) = coordinates[u].first;
        *lut.at(u, 0, 1, 0) = coordinates[u].second;
    }
    return lut;
}

bool bitwiseEqual(const QuibImage<float>& a, const QuibImage<float>& b) {
    // Stricter than comparing floats: 0.0 and -0.0 differ here. The element counts are compared
    // first so that memcmp stays within both buffers.
    return a.elementCount() == b.elementCount() && a.mWidth == b.mWidth && a.mHeight == b.mHeight &&
           std::memcmp(a.mPixels, b.mPixels, a.elementCount() * sizeof(float)) == 0;
}

}  // namespace

TEST(Warp, BilinearAndNearestSamplingAtTheBorders) {
    const QuibImage<float> source = gridImage(4, 3, 1, 2);
    const float u = -1.0f;
    struct Case {
        float xs, ys;
        float bilinear;  // channel 0
        float nearest;
    };
    // Worked case: (1.25, 0.5) blends rows 0 and 1 to 10 * 0.5 + 1.25 = 6.25, while nearest rounds
    // the half up to pixel (1, 1) = 11. At (2.5, 2.75) y rounds to row 3 of a 3-row image, hence
    // undefined.
    const Case cases[] = {
        {-0.5f, 1.0f, 10.0f, u},  // truncation and clamping give column 0; rounds to -1
        {0.5f, 1.0f, 10.5f, 11.0f}, {1.25f, 0.5f, 6.25f, 11.0f},
        {3.5f, 1.0f, 13.0f, u},  // last column + 0.5: copied without interpolation
        {4.0f, 1.0f, u, u},      // outside
        {2.0f, 2.0f, 22.0f, 22.0f}, {2.5f, 2.75f, 22.0f, u},  // last row copies the truncated pixel
        {-1.0f, -1.0f, u, u},                                 // the table's own undefined value
        {NAN, 1.0f, u, u},          {1e30f, 1.0f, u, u},
    };
    std::vector<std::pair<float, float>> coordinates;
    for (const Case& c : cases) coordinates.push_back({c.xs, c.ys});
    const QuibImage<float> lut = rowLut(coordinates);
    const uint32_t n = uint32_t(coordinates.size());
    const QuibImage<float> bilinear = warpImageWithLut(source, lut, n, 1, true, false);
    const QuibImage<float> nearest = warpImageWithLut(source, lut, n, 1, false, false);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_FLOAT_EQ(*bilinear.at(i, 0, 0, 0), cases[i].bilinear) << "case " << i;
        EXPECT_FLOAT_EQ(*nearest.at(i, 0, 0, 0), cases[i].nearest) << "case " << i;
        // Channel 1 lies 0.1 above channel 0 throughout the source, and blending keeps that
        // offset. An undefined sample has -1 in both channels, so nothing is added.
        const float channel1 = cases[i].bilinear == u ? u : cases[i].bilinear + 0.1f;
        EXPECT_FLOAT_EQ(*bilinear.at(i, 0, 0, 1), channel1) << "case " << i;
    }
}

TEST(Warp, UndefinedPixelsAreNeverBlended) {
    QuibImage<float> source = gridImage(4, 4, 1, 2);
    *source.at(1, 1, 0, 0) = -1.0f;  // channel 0 undefined: the whole pixel counts as undefined
    // The hole at (1, 1) is the lower right neighbour of the first sample and the upper left one
    // of the second. The third blends 22, 23, 32 and 33 to 27.5, and the fourth lands right on the
    // hole.
    const QuibImage<float> lut = rowLut({{0.5f, 0.5f}, {1.5f, 1.5f}, {2.5f, 2.5f}, {1.0f, 1.0f}});
    const QuibImage<float> checked = warpImageWithLut(source, lut, 4, 1, true, false);
    EXPECT_EQ(*checked.at(0, 0, 0, 0), -1.0f);
    EXPECT_EQ(*checked.at(0, 0, 0, 1), -1.0f);
    EXPECT_EQ(*checked.at(1, 0, 0, 1), -1.0f);
    EXPECT_FLOAT_EQ(*checked.at(2, 0, 0, 0), 27.5f);
    // With the check switched off the undefined value is interpolated like any other.
    const QuibImage<float> blended = warpImageWithLut(source, lut, 4, 1, true, true);
    EXPECT_FLOAT_EQ(*blended.at(0, 0, 0, 0), (0.0f + 1.0f + 10.0f - 1.0f) / 4.0f);
    // Nearest sampling copies the undefined value but never spreads it.
    const QuibImage<float> nearest = warpImageWithLut(source, lut, 4, 1, false, false);
    EXPECT_EQ(*nearest.at(3, 0, 0, 0), -1.0f);
    EXPECT_FLOAT_EQ(*nearest.at(2, 0, 0, 0), 33.0f);

    // The homography warp checks as well: a half-pixel shift next to the hole.
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(3, 3);
    // H maps source to target, so the warp samples through its inverse: target x reads source x +
    // 0.5.
    H(0, 2) = -0.5;
    const QuibImage<float> shifted = QuibImageWarper::warp(source, H, 4, 4);
    EXPECT_EQ(*shifted.at(0, 1, 0, 0), -1.0f);  // samples between (0,1) and (1,1)
    // The sample (1.5, 0) lies exactly on row 0, so row 1 has zero weight, yet an undefined
    // neighbour there still voids the pixel.
    EXPECT_EQ(*shifted.at(1, 0, 0, 0), -1.0f);  // its lower neighbours include (1,1)
    EXPECT_FLOAT_EQ(*shifted.at(2, 2, 0, 1), 22.5f + 0.1f);
    EXPECT_FLOAT_EQ(*shifted.at(3, 2, 0, 0), 23.0f);  // last column, copied
}

TEST(Warp, HomographyWarpPerPlaneAndPatchExtraction) {
    const QuibImage<float> source = gridImage(20, 15, 2, 1);
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(3, 3);
    // Target = 2 * source + (1, 0), so target (5, 3) reads source (2, 1.5), which is 117 in plane
    // 1.
    H(0, 0) = 2.0;
    H(1, 1) = 2.0;
    H(0, 2) = 1.0;
    const QuibImage<float> result = QuibImageWarper::warp(source, H, 9, 7);
    ASSERT_EQ(result.mDepth, 2u);
    EXPECT_FLOAT_EQ(*result.at(5, 3, 1, 0), 100.0f + 10.0f * 1.5f + 2.0f);
    EXPECT_FLOAT_EQ(*result.at(0, 0, 0, 0), 0.0f);  // x = -0.5 uses column 0
    EXPECT_TRUE(QuibImageWarper::warp(source, Eigen::MatrixXd::Identity(2, 3), 4, 4).isEmpty());

    // The patch is centred on the given point: pixel (2, 2) samples (10.25, 7.5), and pixel (0, 0)
    // samples two less on both axes, (8.25, 5.5).
    const QuibImage<float> patch = extractPatch(source, 10.25, 7.5, 5);
    ASSERT_EQ(patch.mWidth, 5u);
    EXPECT_FLOAT_EQ(*patch.at(2, 2, 0, 0), 75.0f + 10.25f);
    EXPECT_FLOAT_EQ(*patch.at(0, 0, 0, 0), 55.0f + 8.25f);
    const QuibImage<float> outside = extractPatch(source, 0.0, 0.0, 5);
    EXPECT_EQ(*outside.at(0, 0, 0, 0), -1.0f);
    EXPECT_FLOAT_EQ(*outside.at(2, 2, 0, 0), 0.0f);
}

TEST(Warp, ResizeMapsPixelCentres) {
    const QuibImage<float> source = gridImage(40, 30, 2, 3);
    const QuibImage<float> same = resizeImage(source, 40, 30, true);
    // Asking for the current size gives an image on the same pixel buffer, so a write to one shows
    // in the other.
    EXPECT_EQ(same.mPixels, source.mPixels);

    const Eigen::Matrix3d S = createScalingHomography(40, 30, 16, 12);
    // Pixel centres sit at + 0.5, so x = 3 goes to 0.4 * 3.5 - 0.5 = 0.9 and not to 0.4 * 3 = 1.2.
    const Eigen::Vector3d mapped = S * Eigen::Vector3d(3.0, 7.0, 1.0);
    EXPECT_NEAR(mapped.x(), 0.4 * 3.5 - 0.5, 1e-6);
    EXPECT_NEAR(mapped.y(), 0.4 * 7.5 - 0.5, 1e-6);

    // The resize equals the look-up-table warp through the scaling table, bit for bit.
    for (const auto& size : {std::make_pair(16u, 12u), std::make_pair(97u, 61u)})
        for (bool interpolate : {true, false}) {
            // Equality to the last bit needs both paths to round their coordinates alike, so a
            // reordered expression in one of them can fail here. The sizes cover shrinking by 2.5
            // and enlarging by an uneven ratio.
            const QuibImage<float> lut = createWarpLut(
                createScalingHomography(40, 30, size.first, size.second), size.first, size.second);
            const QuibImage<float> viaLut =
                warpImageWithLut(source, lut, size.first, size.second, interpolate, false);
            const QuibImage<float> resized =
                resizeImage(source, size.first, size.second, interpolate);
            EXPECT_TRUE(bitwiseEqual(viaLut, resized)) << size.first << " " << interpolate;
        }
    // Target pixel u samples (u + 0.5) * 2.5 - 0.5.
    const QuibImage<float> shrunk = resizeImage(source, 16, 12, true);
    EXPECT_FLOAT_EQ(*shrunk.at(2, 1, 1, 2), 100.0f + 10.0f * 3.25f + 5.75f + 0.2f);
}

TEST(Warp, ResultsDoNotDependOnTheThreadCount) {
    const QuibImage<float> source = gridImage(64, 48, 2, 3);
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(3, 3);
    H(0, 1) = 0.1;
    H(2, 0) = 0.001;
    const int saved = TolvCore::numberOfThreads();
    // 256 x 192 x 3 elements: above the size from which the rows are shared by a team.
    TolvCore::setNumberOfThreads(1);
    const QuibImage<float> one = QuibImageWarper::warp(source, H, 256, 192);
    TolvCore::setNumberOfThreads(4);
    const QuibImage<float> four = QuibImageWarper::warp(source, H, 256, 192);
    // Restored before the ASSERT below, which leaves the test on failure and would otherwise keep
    // four threads set for later tests.
    TolvCore::setNumberOfThreads(saved);
    ASSERT_GT(one.elementCount(), 65536u);
    EXPECT_TRUE(bitwiseEqual(one, four));
}

TEST(Resize, BoxDownscaleAndHalving) {
    QuibImage<float> source(5, 5, 1, 1, -1.0f);
    for (uint32_t i = 0; i < 25; ++i) source.mPixels[i] = float(i);
    // Two whole blocks of 2 fit into 5 pixels, so the fifth row and column are dropped. Output (1,
    // 1) covers columns and rows 2 to 3, with mean 15.
    const QuibImage<float> box = QuibImageBoxResizer::resize(source, 2);
    ASSERT_EQ(box.mWidth, 2u);
    ASSERT_EQ(box.mHeight, 2u);
    EXPECT_FLOAT_EQ(*box.at(0, 0, 0, 0), (0 + 1 + 5 + 6) / 4.0f);
    EXPECT_FLOAT_EQ(*box.at(1, 1, 0, 0), (12 + 13 + 17 + 18) / 4.0f);
    EXPECT_TRUE(QuibImageBoxResizer::resize(QuibImage<float>(1, 5, 1, 1, -1.0f), 2).isEmpty());

    const QuibImage<float> colour = gridImage(9, 7, 2, 3);
    const QuibImage<float> boxColour = QuibImageBoxResizer::resize(colour, 3);
    ASSERT_EQ(boxColour.mWidth, 3u);
    ASSERT_EQ(boxColour.mHeight, 2u);
    // The mean of a linear ramp is its centre value: the block spans columns 6 to 8 and rows 3 to
    // 5, with centre (7, 4). The tolerance allows for rounding in the sum.
    EXPECT_NEAR(*boxColour.at(2, 1, 1, 2), 100.0f + 40.0f + 7.0f + 0.2f, 1e-4f);

    QuibImage<float> small(5, 3, 1, 1, -1.0f);
    for (uint32_t i = 0; i < 15; ++i) small.mPixels[i] = float(i);
    // Halving picks the pixels at even positions instead of averaging: output 1 is source pixel 2,
    // where a 2 x 2 mean would give (2 + 3 + 7 + 8) / 4 = 5.
    const QuibImage<float> half = QuibImageHalfResizer::resize(small);
    ASSERT_EQ(half.mWidth, 2u);
    ASSERT_EQ(half.mHeight, 1u);
    EXPECT_EQ(half.mPixels[0], 0.0f);
    EXPECT_EQ(half.mPixels[1], 2.0f);
    EXPECT_TRUE(QuibImageHalfResizer::resize(QuibImage<float>(5, 1, 1, 1, -1.0f)).isEmpty());
    const QuibImage<float> halfColour = QuibImageHalfResizer::resize(colour);
    EXPECT_FLOAT_EQ(*halfColour.at(3, 2, 1, 1), *colour.at(6, 4, 1, 1));
}

TEST(Resize, ValueScalingSkipsUndefinedAndIsShared) {
    QuibImage<float> image(3, 2, 2, 1, -1.0f);
    image.fill(3.0f);
    *image.at(1, 1, 1, 0) = -1.0f;
    QuibImage<float> copy = image;
    // The shift comes before the scale: (3 + 1) * 2 = 8, where the other order would give 7. The
    // copy made above shares the pixels and so shows the change, while the undefined pixel stays
    // -1 instead of becoming 0.
    shiftScaleImageValues(image, 1.0f, 2.0f);
    EXPECT_EQ(*copy.at(0, 0, 0, 0), 8.0f);
    EXPECT_EQ(*copy.at(2, 1, 1, 0), 8.0f);
    EXPECT_EQ(*copy.at(1, 1, 1, 0), -1.0f);
    scaleImageValues(image, 0.5f);
    EXPECT_EQ(*image.at(0, 1, 1, 0), 4.0f);
}
