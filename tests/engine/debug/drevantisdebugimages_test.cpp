/*
 * Checks line, circle and pixel drawing on small in-memory images, then the debug files written
 * for scans and for a match between two scans. The drawing tests start from a zeroed image, draw
 * in red and read the raw floats back, so whatever is non-zero came from the call under test. The
 * file test first saves two views to a scratch folder, points the scans at them, and then examines
 * the written files by name, vertex count and size.
 */
#include "engine/debug/drevantisdebugimages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/matching/drevantisviewmatch.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/support/scratchfiles.h"

namespace {

QuibImage<float> blank(uint32_t w, uint32_t h, uint32_t channels) {
    QuibImage<float> image(w, h, 1, channels, -1.0f);
    image.fill(0.0f);
    return image;
}

bool samePixels(const QuibImage<float>& a, const QuibImage<float>& b) {
    if (a.elementCount() != b.elementCount()) return false;
    for (uint64_t i = 0; i < a.elementCount(); ++i)
        if (a.data()[i] != b.data()[i]) return false;
    return true;
}

// Counts by channel 0 alone, which is enough because the tests draw in red; a pure green or blue
// drawing would count as zero.
int litPixels(const QuibImage<float>& image) {
    int n = 0;
    for (uint32_t y = 0; y < image.height(); ++y)
        for (uint32_t x = 0; x < image.width(); ++x) n += *image.at(x, y, 0, 0) > 0.0f;
    return n;
}

}  // namespace

TEST(DebugDrawingTest, SetPixelWritesColourOrGrayAndSkipsOutsidePixels) {
    const QuibColour red = QuibColour::red();
    QuibImage<float> gray = blank(4, 4, 1);
    gray.setPixel(1, 2, red);
    // One channel receives a weighted gray: red's 255 times 0.298936 is about 76.23.
    EXPECT_FLOAT_EQ(*gray.at(1, 2, 0, 0), 0.298936f * 255.0f);
    QuibImage<float> rgba = blank(4, 4, 4);
    *rgba.at(3, 3, 0, 3) = 7.0f;
    rgba.setPixel(3, 3, red);
    EXPECT_EQ(*rgba.at(3, 3, 0, 0), 255.0f);
    EXPECT_EQ(*rgba.at(3, 3, 0, 1), 0.0f);
    EXPECT_EQ(*rgba.at(3, 3, 0, 3), 7.0f);  // the fourth channel is left alone
    QuibImage<float> two = blank(4, 4, 2);
    two.setPixel(1, 1, red);
    rgba.setPixel(-1, 0, red);
    rgba.setPixel(0, 4, red);
    // An image with two channels is neither gray nor colour, so the in-range call at (1, 1) leaves
    // it dark.
    EXPECT_EQ(litPixels(two), 0);
    // Only (3, 3) is lit: x = -1 and y = 4 both lie just outside the 4 by 4 image.
    EXPECT_EQ(litPixels(rgba), 1);
}

TEST(DebugDrawingTest, WuLinesAreTheSameBothWaysAndBlendBetweenTwoPixels) {
    const QuibColour red = QuibColour::red();
    struct Case {
        int x0, y0, x1, y1;
    };
    // In order: a shallow line, a steep one, a horizontal one, and one whose ends both lie outside
    // the 48 by 32 image.
    for (const Case& c :
         {Case{2, 3, 40, 17}, Case{5, 2, 9, 30}, Case{0, 10, 30, 10}, Case{-5, -3, 50, 36}}) {
        QuibImage<float> forward = blank(48, 32, 3), backward = blank(48, 32, 3);
        forward.drawLine(c.x0, c.y0, c.x1, c.y1, red);
        backward.drawLine(c.x1, c.y1, c.x0, c.y0, red);
        EXPECT_TRUE(samePixels(forward, backward)) << c.x0 << "," << c.y0;
        EXPECT_GT(litPixels(forward), 10);
    }
    // A shallow line: every column between the ends has two pixels whose weights sum to
    // the colour.
    QuibImage<float> line = blank(16, 8, 3);
    // The slope is 0.3, so at x = 1 the line passes y = 1.3 and red splits into 178.5 on row 1 and
    // 76.5 on row 2, together 255.
    line.drawLine(0, 1, 10, 4, red);
    for (int x = 1; x < 10; ++x) {
        float sum = 0.0f;
        for (uint32_t y = 0; y < 8; ++y) sum += *line.at(uint32_t(x), y, 0, 0);
        EXPECT_NEAR(sum, 255.0f, 1e-3f) << x;
    }
    EXPECT_EQ(*line.at(0, 1, 0, 0), 255.0f);
    EXPECT_EQ(*line.at(10, 4, 0, 0), 255.0f);

    QuibImage<float> dot = blank(8, 8, 3);
    dot.drawLine(4, 5, 4, 5, red);
    EXPECT_EQ(litPixels(dot), 1);
    EXPECT_EQ(*dot.at(4, 5, 0, 0), 255.0f);
}

TEST(DebugDrawingTest, CirclesAreDrawnAroundThePointAndClippedAtTheBorder) {
    const QuibColour red = QuibColour::red();
    QuibImage<float> image = blank(40, 40, 3);
    image.drawCircle(20, 20, 10, red);
    EXPECT_EQ(*image.at(20, 20, 0, 0), 0.0f);  // the centre stays untouched
    EXPECT_GT(*image.at(30, 20, 0, 0), 200.0f);
    EXPECT_GT(*image.at(20, 10, 0, 0), 200.0f);
    EXPECT_EQ(*image.at(20, 20, 0, 1), 0.0f);
    // Pixels that the circle touches more than once must not add up beyond the full colour.
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 40; ++x) EXPECT_LE(*image.at(x, y, 0, 0), 255.0f);
    QuibImage<float> corner = blank(12, 12, 3);
    // The circle reaches from -9 to 11 on both axes, so much of it falls at negative coordinates
    // and only the part inside the image is drawn.
    corner.drawCircle(1, 1, 10, red);
    EXPECT_GT(litPixels(corner), 5);
}

TEST(DebugImagesTest, KeypointAndMatchFilesAreNamedFromThePrefix) {
    const auto folder = TolvTest::scratchFolder("engine_debug_images");
    const std::string prefix = (folder / "Temp").string();
    QuibImage<float> view = blank(64, 32, 4);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x) *view.at(x, y, 0, 1) = float(4 * x);
    const std::string bubbleA = (folder / "north.qbx").string();
    const std::string bubbleB = (folder / "south.qbx").string();
    ASSERT_TRUE(saveQbxImage(view, bubbleA));
    ASSERT_TRUE(saveQbxImage(view, bubbleB));

    TolvTest::EngineScanFixture a("north", 0), b("south", 1);
    a.scan->bubbleViewFilePath = bubbleA;
    b.scan->bubbleViewFilePath = bubbleB;
    std::mt19937 g(1);
    auto* fa = TolvTest::addFrame(*a.scan, TolvTest::unitDescriptor(g), 1.0f, 0, 10.2f, 5.6f);
    auto* fb = TolvTest::addFrame(*b.scan, TolvTest::unitDescriptor(g), 1.0f, 0, 40.0f, 20.0f);
    TolvTest::addFrame(*a.scan, TolvTest::unitDescriptor(g), 1.0f, 0, 200.0f, 5.0f);  // outside
    // Two columns give two points, while scan a holds three keypoint frames' worth of input; the
    // vertex count expected below follows the points.
    a.scan->points = Eigen::Matrix3Xd::Random(3, 2);
    fa->addConjugate(fb);
    fb->addConjugate(fa);

    writeKeypointDebugOutput(*a.scan, 0, prefix);
    EXPECT_TRUE(std::filesystem::exists(prefix + "0_keypoints.jpg"));
    const std::string ply = TolvTest::readText(prefix + "0_keypoints.ply");
    EXPECT_NE(ply.find("element vertex 2"), std::string::npos);

    TolvOmbrin::DrevantisViewMatch match;
    match.scanA = a.scan;
    match.scanB = b.scan;
    writeMatchDebugImage(match, prefix);
    const std::string matches = prefix + "northsouth_matches.jpg";
    ASSERT_TRUE(std::filesystem::exists(matches));
    const QuibImage<float> canvas = QuibImageUtils::load(matches, defaultImageOptions);
    EXPECT_EQ(canvas.width(), 64u);
    // Two views of 64 by 32 stacked one above the other keep the width and double the height: 32 +
    // 32 = 64.
    EXPECT_EQ(canvas.height(), 64u);
}
