#include "tolvdax/markerdetector/quibimagecornerrefiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A checkerboard corner at (cx, cy) (bright upper-left and lower-right quadrants), optionally
// rotated, with edges softened as a lens does (Gaussian profile, sigma 1 pixel); each pixel
// is the area average of its square [x - 0.5, x + 0.5] x [y - 0.5, y + 0.5].
QuibImage<float> cornerImage(uint32_t width, uint32_t height, double cx, double cy, double angle) {
    QuibImage<float> image(width, height, 1, 1, -1.0f);
    const int samples = 8;
    const double c = std::cos(angle), s = std::sin(angle);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            double bright = 0.0;
            for (int j = 0; j < samples; ++j)
                for (int i = 0; i < samples; ++i) {
                    const double px = x - 0.5 + (i + 0.5) / samples - cx;
                    const double py = y - 0.5 + (j + 0.5) / samples - cy;
                    const double u = c * px + s * py, v = -s * px + c * py;
                    bright +=
                        0.5 + 0.5 * std::erf(u / std::sqrt(2.0)) * std::erf(v / std::sqrt(2.0));
                }
            *image.at(x, y, 0, 0) = float(200.0 * bright / (samples * samples)) + 20.0f;
        }
    return image;
}

}  // namespace

TEST(QuibImageCornerRefiner, LandsOnASyntheticCorner) {
    struct Case {
        double cx, cy, angle, startX, startY;
        int blockSize;
        double epsilon;
    };
    const Case cases[] = {
        {30.3, 28.7, 0.0, 31.5, 27.6, 11, 0.0},
        {25.62, 31.18, 0.35, 24.4, 32.3, 9, 1e-6},
        {32.5, 30.5, -0.6, 33.4, 29.8, 15, 0.0},
    };
    for (const Case& c : cases) {
        const QuibImage<float> image = cornerImage(64, 60, c.cx, c.cy, c.angle);
        double x = -1.0, y = -1.0;
        ASSERT_TRUE(QuibImageCornerRefiner::refine(image, c.startX, c.startY, x, y, c.blockSize,
                                                   c.epsilon, 500))
            << c.cx;
        EXPECT_NEAR(x, c.cx, 0.05);
        EXPECT_NEAR(y, c.cy, 0.05);
    }
}

TEST(QuibImageCornerRefiner, RejectsBadInputWithoutWritingTheOutputs) {
    const QuibImage<float> image = cornerImage(40, 30, 20.3, 15.2, 0.0);
    struct Case {
        double x, y;
        int blockSize;
        double epsilon;
        int maxIterations;
    };
    const Case cases[] = {
        {40.0, 10.0, 7, 0.0, 100},  // x = width
        {10.0, -0.5, 7, 0.0, 100},  // y outside
        {20.0, 15.0, 6, 0.0, 100},  // even block
        {20.0, 15.0, 0, 0.0, 100},  {20.0, 15.0, 1, 0.0, 100},
        {20.0, 15.0, 7, -1.0, 100}, {20.0, 15.0, 7, 0.0, 0},
    };
    for (const Case& c : cases) {
        double x = 123.0, y = 456.0;
        EXPECT_FALSE(QuibImageCornerRefiner::refine(image, c.x, c.y, x, y, c.blockSize, c.epsilon,
                                                    c.maxIterations));
        EXPECT_EQ(x, 123.0);
        EXPECT_EQ(y, 456.0);
    }
    double x = 123.0, y = 456.0;
    EXPECT_FALSE(QuibImageCornerRefiner::refine(QuibImage<float>(), 0, 0, x, y, 5, 0.0, 10));
    EXPECT_EQ(x, 123.0);

    // A uniform image has no gradients: a singular system.
    QuibImage<float> flat(30, 30, 1, 1, -1.0f);
    flat.fill(50.0f);
    EXPECT_FALSE(QuibImageCornerRefiner::refine(flat, 15.0, 15.0, x, y, 7, 0.0, 100));

    // A single straight edge leaves the position free along the edge: singular or off.
    QuibImage<float> edge(30, 30, 1, 1, -1.0f);
    for (uint32_t yy = 0; yy < 30; ++yy)
        for (uint32_t xx = 0; xx < 30; ++xx) *edge.at(xx, yy, 0, 0) = xx < 15 ? 0.0f : 100.0f;
    EXPECT_FALSE(QuibImageCornerRefiner::refine(edge, 14.7, 12.0, x, y, 7, 0.0, 100));
}

// Images loaded from files carry NaN as their undefined value; a window that reaches past
// the border (or into undefined pixels) must end the refinement at once, not after every
// iteration with a position of NaN.
TEST(QuibImageCornerRefiner, NaNUndefinedPixelsEndTheRefinement) {
    const QuibImage<float> corner = cornerImage(40, 30, 20.3, 15.2, 0.0);
    QuibImage<float> image(40, 30, 1, 1, std::numeric_limits<float>::quiet_NaN());
    std::copy(corner.data(), corner.data() + corner.elementCount(), image.data());
    // A hole of undefined pixels inside the image as well.
    for (uint32_t yy = 20; yy < 24; ++yy)
        for (uint32_t xx = 5; xx < 9; ++xx)
            *image.at(xx, yy, 0, 0) = std::numeric_limits<float>::quiet_NaN();
    const struct { double x, y; } starts[] = {{1.5, 1.5}, {38.0, 28.5}, {0.2, 15.0}, {7.0, 22.0}};
    for (const auto& start : starts) {
        double x = -1.0, y = -1.0;
        EXPECT_FALSE(QuibImageCornerRefiner::refine(image, start.x, start.y, x, y, 11, 0.0, 20000))
            << start.x << ", " << start.y;
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << start.x << ", " << start.y;
    }
    // Away from the undefined pixels the corner is still found.
    double x = -1.0, y = -1.0;
    ASSERT_TRUE(QuibImageCornerRefiner::refine(image, 21.0, 14.5, x, y, 7, 0.0, 500));
    EXPECT_NEAR(x, 20.3, 0.05);
    EXPECT_NEAR(y, 15.2, 0.05);
}
