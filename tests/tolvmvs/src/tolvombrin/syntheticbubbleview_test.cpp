#include "tolvmvs/src/tolvombrin/bubbleview/syntheticbubbleview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "quibcuda/blur/quibimageblurrer.h"
#include "quibcuda/resize/quibimagehalfresizer.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvmvs/src/tolvombrin/bubbleview/propagationgrid.h"
#include "tests/support/shareddata.h"

namespace {

struct Cloud {
    Eigen::Matrix3Xd points;
    ColourMatrix colours;
};

Cloud makeCloud(const std::vector<Eigen::Vector3d>& points,
                const std::vector<Eigen::Vector3i>& colours) {
    Cloud cloud;
    cloud.points.resize(3, Eigen::Index(points.size()));
    cloud.colours.resize(3, Eigen::Index(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        cloud.points.col(Eigen::Index(i)) = points[i];
        cloud.colours.col(Eigen::Index(i)) = colours[i].cast<unsigned char>();
    }
    return cloud;
}

// Covered pixels (channel 3 = 255) of a view.
int coveredPixels(const QuibImage<float>& image) {
    int covered = 0;
    for (uint32_t y = 0; y < image.mHeight; ++y)
        for (uint32_t x = 0; x < image.mWidth; ++x) covered += *image.at(x, y, 0, 3) == 255.0f;
    return covered;
}

}  // namespace

TEST(SyntheticBubbleView, DirectionsLandOnTheirPixels) {
    // Identity pose at 2000 x 1000.
    const Cloud cloud = makeCloud(
        {{0, 1, 0},
         {1, 0, 0},
         {0, 0, 1},
         {0, 0, 0},
         {1e-13, -1e-13, 0},
         {std::numeric_limits<double>::quiet_NaN(), 1, 0},
         {std::numeric_limits<double>::infinity(), 0, 1}},
        {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 1, 1}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
    const QuibImage<float> view = createSyntheticBubbleView(2000, 1000, cloud.points, cloud.colours,
                                                            Eigen::Matrix4d::Identity());
    ASSERT_EQ(view.mWidth, 2000u);
    ASSERT_EQ(view.mHeight, 1000u);
    ASSERT_EQ(view.mChannels, 4u);
    EXPECT_EQ(view.mUndefined, -1.0f);
    EXPECT_EQ(coveredPixels(view), 3);
    EXPECT_EQ(*view.at(999, 499, 0, 3), 255.0f);
    EXPECT_EQ(*view.at(999, 499, 0, 0), 10.0f);
    EXPECT_EQ(*view.at(1499, 499, 0, 3), 255.0f);
    EXPECT_EQ(*view.at(1499, 499, 0, 2), 60.0f);
    EXPECT_EQ(*view.at(999, 0, 0, 3), 255.0f);
    EXPECT_EQ(*view.at(999, 0, 0, 1), 80.0f);
    // Next to a covered pixel the fill is mostly the nearest colour.
    EXPECT_EQ(*view.at(1500, 499, 0, 3), 0.0f);
    EXPECT_NEAR(*view.at(1500, 499, 0, 0), 40.0f, 12.0f);

    // A posed scanner sees the same pixels for the same directions.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.2, 0.3, 1).normalized()).toRotationMatrix();
    pose.topRightCorner<3, 1>() = Eigen::Vector3d(10, -20, 5);
    Cloud posed = cloud;
    for (Eigen::Index i = 0; i < 3; ++i)
        posed.points.col(i) =
            pose.topLeftCorner<3, 3>() * (5.0 * cloud.points.col(i)) + pose.topRightCorner<3, 1>();
    posed.points.col(3) = pose.topRightCorner<3, 1>();  // the scanner position itself
    posed.points.col(4) = pose.topRightCorner<3, 1>() + Eigen::Vector3d(2e-13, 0, 0);
    const QuibImage<float> posedView =
        createSyntheticBubbleView(2000, 1000, posed.points, posed.colours, pose);
    EXPECT_EQ(coveredPixels(posedView), 3);
    EXPECT_EQ(*posedView.at(999, 499, 0, 0), 10.0f);
    EXPECT_EQ(*posedView.at(1499, 499, 0, 0), 40.0f);
    // The +z axis lands in row 0; its azimuth (and so its column) is set by rounding.
    int topRow = 0;
    for (uint32_t x = 0; x < 2000; ++x)
        topRow += *posedView.at(x, 0, 0, 3) == 255.0f && *posedView.at(x, 0, 0, 0) == 70.0f;
    EXPECT_EQ(topRow, 1);
}

TEST(SyntheticBubbleView, ColoursAreAveragedAndHolesFilled) {
    const Eigen::Vector3d direction(0.3, -0.8, 0.2);
    const Cloud cloud = makeCloud({direction, 2.0 * direction, 3.0 * direction},
                                  {{0, 0, 0}, {30, 60, 90}, {60, 120, 180}});
    const QuibImage<float> view = createSyntheticBubbleView(200, 100, cloud.points, cloud.colours,
                                                            Eigen::Matrix4d::Identity());
    ASSERT_EQ(coveredPixels(view), 1);
    for (uint32_t y = 0; y < 100; ++y)
        for (uint32_t x = 0; x < 200; ++x) {
            // One covered pixel: every pixel ends with its colour.
            EXPECT_NEAR(*view.at(x, y, 0, 0), 30.0f, 1e-3f);
            EXPECT_NEAR(*view.at(x, y, 0, 1), 60.0f, 1e-3f);
            EXPECT_NEAR(*view.at(x, y, 0, 2), 90.0f, 1e-3f);
        }

    // No points: the minimum width, all zero, coverage zero, and both log lines.
    EXPECT_EQ(projectToBubbleView(Eigen::Matrix3Xd(3, 0), Eigen::Matrix4d::Identity(), 200, 8),
              200u);
    std::ostringstream logged;
    TolvCore::LogListenerOStream listener(&logged);
    TolvCore::theLog().addListener(&listener);
    const QuibImage<float> empty = createSyntheticBubbleView(
        200, 100, Eigen::Matrix3Xd(3, 0), ColourMatrix(3, 0), Eigen::Matrix4d::Identity());
    TolvCore::theLog().removeListener(&listener);
    EXPECT_NE(logged.str().find("Filling...\n"), std::string::npos) << logged.str();
    EXPECT_NE(logged.str().find("Done.\n"), std::string::npos) << logged.str();
    for (uint64_t i = 0; i < empty.elementCount(); ++i) ASSERT_EQ(empty.mPixels[i], 0.0f);
    // A degenerate size gives an image of that size, without touching any pixel.
    EXPECT_TRUE(
        createSyntheticBubbleView(20, 0, cloud.points, cloud.colours, Eigen::Matrix4d::Identity())
            .isEmpty());
    EXPECT_EQ(
        createSyntheticBubbleView(2, 1, cloud.points, cloud.colours, Eigen::Matrix4d::Identity())
            .mWidth,
        2u);
}

TEST(SyntheticBubbleView, PyramidBlendFollowsTheDistance) {
    const uint32_t width = 16, height = 8;
    QuibImage<float> image(width, height, 1, 4, -1.0f);
    image.fill(0.0f);
    QuibImage<float> distance(width, height, 1, 1, -1.0f);
    distance.fill(0.0f);
    std::vector<QuibImage<float>> pyramid;
    for (int level = 0; level < 5; ++level) {
        const uint32_t scale = 1u << level;
        QuibImage<float> l(std::max(1u, width / scale), std::max(1u, height / scale), 1,
                           level == 0 ? 3 : 4, -1.0f);
        l.fill(10.0f * float(level + 1));
        pyramid.push_back(l);
    }
    struct Case {
        float squaredDistance;
        float expected;
    };
    const Case cases[] = {{0.0f, 10.0f},    {1.0f, 12.0f},   {100.0f, 30.0f},
                          {156.25f, 35.0f}, {400.0f, 50.0f}, {1e6f, 50.0f}};
    for (uint32_t x = 0; x < 6; ++x) *distance.at(x, 3, 0, 0) = cases[x].squaredDistance;
    *image.at(6, 3, 0, 3) = 255.0f;  // covered pixels keep their colour
    *image.at(6, 3, 0, 0) = 7.0f;
    fillGridHolesFromPyramidLoop(3, image, distance, pyramid);
    for (uint32_t x = 0; x < 6; ++x)
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(*image.at(x, 3, 0, c), cases[x].expected, 1e-3f) << x;
    EXPECT_EQ(*image.at(6, 3, 0, 0), 7.0f);
    EXPECT_EQ(*image.at(0, 2, 0, 0), 0.0f);  // other rows untouched
}

namespace {

// Points in `pixels` directions, each direction in a pixel of its own at a width of 100:
// direction p holds counts[p % counts.size()] points at distances 1, 2, 3, ...
Eigen::Matrix3Xd pointsPerPixel(const std::vector<int>& counts, int pixels) {
    std::vector<Eigen::Vector3d> points;
    for (int p = 0; p < pixels && !counts.empty(); ++p) {
        const double azimuth = -M_PI + 2.0 * M_PI * (2.0 * (p % 45) + 1.0) / 90.0;
        const double polar = M_PI * (2.0 * (p / 45) + 1.5) / 49.0;
        const Eigen::Vector3d direction(std::sin(polar) * std::cos(azimuth),
                                        std::sin(polar) * std::sin(azimuth), std::cos(polar));
        for (int i = 0; i < counts[size_t(p) % counts.size()]; ++i)
            points.push_back((1.0 + i) * direction);
    }
    Eigen::Matrix3Xd matrix(3, Eigen::Index(points.size()));
    for (size_t i = 0; i < points.size(); ++i) matrix.col(Eigen::Index(i)) = points[i];
    return matrix;
}

// Every column of the points `copies` times over, one copy after the other.
Eigen::Matrix3Xd repeated(const Eigen::Matrix3Xd& points, int copies) {
    Eigen::Matrix3Xd out(3, points.cols() * copies);
    for (int c = 0; c < copies; ++c) out.middleCols(c * points.cols(), points.cols()) = points;
    return out;
}

// A scan as a terrestrial scanner records it: the walls of a 20 x 14 x 6 m room seen from
// its middle, column after column of azimuth, each column from below the horizon upwards.
Eigen::Matrix3Xd scannerGrid(int64_t count) {
    Eigen::Matrix3Xd points(3, count);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int64_t rows = std::max<int64_t>(1, int64_t(std::sqrt(double(count) / 2.0)));
    const int64_t columns = (count + rows - 1) / rows;
    const double half[3] = {10.0, 7.0, 3.0};
    for (int64_t i = 0; i < count; ++i) {
        const double azimuth = 2.0 * M_PI * (double(i / rows) + unit(random)) / double(columns);
        const double elevation = ((double(i % rows) + unit(random)) / double(rows) - 0.3) * 1.4;
        const Eigen::Vector3d d(std::cos(elevation) * std::cos(azimuth),
                                std::cos(elevation) * std::sin(azimuth), std::sin(elevation));
        double t = 1e9;
        for (int k = 0; k < 3; ++k)
            if (std::abs(d[k]) > 1e-9) t = std::min(t, half[k] / std::abs(d[k]));
        points.col(i) = d * t;
    }
    return points;
}

}  // namespace

TEST(SyntheticBubbleView, WidthFollowsThePointDensity) {
    // The count of points per covered pixel sets the factor; the points of a pixel share a
    // direction at distinct distances, spread over a thousand pixels.
    auto widthFor = [](const std::vector<int>& countsPerPixel, int minWidth, int pixels = 1000) {
        return projectToBubbleView(pointsPerPixel(countsPerPixel, pixels),
                                   Eigen::Matrix4d::Identity(), minWidth, 8);
    };
    struct Case {
        std::vector<int> counts;
        uint32_t factor;
    };
    const Case cases[] = {{{}, 1},   {{1, 2}, 1}, {{6}, 2},   {{6, 7}, 3},
                          {{96}, 8}, {{97}, 8},   {{500}, 8}, {{1, 1, 1}, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(widthFor(c.counts, 100), 100 * c.factor) << c.counts.size();
    // A minimum width below 2 is clamped so the height is never 0.
    EXPECT_EQ(widthFor({1}, 0, 1), 2u);
    EXPECT_EQ(widthFor({1}, -7, 1), 2u);
    EXPECT_EQ(widthFor({6}, 1, 1), 4u);

    // rotatePose rotates the upper three rows only.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(0, 3) = 1.0;
    pose(3, 0) = 0.5;
    const Eigen::Matrix4d rotated =
        rotatePose(Eigen::AngleAxisd(-1.5707963267948966, Eigen::Vector3d(0, 0, 1)), pose);
    EXPECT_NEAR(rotated(1, 3), -1.0, 1e-12);
    EXPECT_NEAR(rotated(0, 3), 0.0, 1e-12);
    EXPECT_EQ(rotated(3, 0), 0.5);
}

TEST(SyntheticBubbleView, WidthIsBoundedByWhatTheDistinctPointsCanFill) {
    // Copies of a point add no detail, and a few points cannot fill a wide view: the width
    // counts distinct points only, and never gives more than a small multiple of pixels per
    // distinct point. The minimum width stays, and a scanner's scan keeps its width.
    Eigen::Matrix3Xd cube(3, 8);
    for (int i = 0; i < 8; ++i) cube.col(i) << (i & 1 ? 1 : -1), (i & 2 ? 1 : -1), (i & 4 ? 1 : -1);
    const Eigen::Matrix3Xd tile = pointsPerPixel({1000}, 10);
    struct Case {
        const char* name;
        Eigen::Matrix3Xd points;
        int minWidth;
        uint32_t width;
    };
    const Case cases[] = {
        {"a cube's 8 corners, each 100 times", repeated(cube, 100), 100, 100},
        {"6 points in one pixel", pointsPerPixel({6}, 1), 100, 100},
        {"4 points, two per pixel", pointsPerPixel({2}, 2), 100, 100},
        {"24 points, eight per pixel", pointsPerPixel({8}, 3), 100, 100},
        {"999 points in 9 pixels", pointsPerPixel({111}, 9), 100, 100},
        {"10000 points crowded into 10 pixels", tile, 100, 400},
        {"those points, each twice", repeated(tile, 2), 100, 400},
        {"a cube's corners at the default width", repeated(cube, 100), 2000, 2000},
        {"a scanner's 200000 points", scannerGrid(200000), 500, 1000},
        {"a scanner's 200000 points, narrower", scannerGrid(200000), 200, 800},
    };
    for (const Case& c : cases)
        EXPECT_EQ(projectToBubbleView(c.points, Eigen::Matrix4d::Identity(), c.minWidth, 8),
                  c.width)
            << c.name;
}

TEST(SyntheticBubbleView, RealTerrestrialScanKeepsItsWidth) {
    // A stop-and-scan laser scan of the shared data (x y z per line, in its scanner's frame).
    std::ifstream in(TolvTest::sharedDataDir() + "/3dtk-dat/scan000.3d");
    if (!in) GTEST_SKIP() << "no shared data";
    std::vector<double> values;
    for (double v; in >> v;) values.push_back(v);
    ASSERT_EQ(values.size(), 3u * 81360u);
    const Eigen::Map<const Eigen::Matrix3Xd> scan(values.data(), 3, 81360);
    const struct {
        int minWidth;
        uint32_t width;
    } cases[] = {{2000, 2000}, {500, 1000}, {200, 600}};
    for (const auto& c : cases)
        EXPECT_EQ(projectToBubbleView(scan, Eigen::Matrix4d::Identity(), c.minWidth, 8), c.width)
            << c.minWidth;
}

namespace {

// The hole filling built the plain way from its public pieces: the wide grid's nearest map,
// a separate copy of the colours as pyramid level 0, and every row filled in place.
QuibImage<float> fillWithLevelCopy(const QuibImage<float>& projected) {
    QuibImage<float> image(projected.mWidth, projected.mHeight, 1, 4, -1.0f);
    std::copy(projected.mPixels, projected.mPixels + projected.elementCount(), image.mPixels);
    const uint32_t width = image.mWidth, height = image.mHeight;
    const size_t n = size_t(width) * height;
    QuibImage<float> distance(width, height, 1, 1, -1.0f);
    for (size_t i = 0; i < n; ++i) distance.mPixels[i] = image.mPixels[i * 4 + 3] == 255.0f;
    std::vector<int32_t> nearest(2 * n);
    PropagationGrid grid;
    fillHolesByPropagation(grid, distance.mPixels, nearest.data(), int(width), int(height), 1.0f);
    for (size_t i = 0; i < n; ++i)
        if (image.mPixels[i * 4 + 3] == 0.0f && nearest[i] != 2147483647)
            for (int c = 0; c < 3; ++c)
                image.mPixels[i * 4 + c] =
                    image.mPixels[(size_t(nearest[n + i]) * width + size_t(nearest[i])) * 4 + c];
    std::vector<QuibImage<float>> pyramid(5);
    pyramid[0] = QuibImage<float>(width, height, 1, 3, -1.0f);
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) pyramid[0].mPixels[i * 3 + c] = image.mPixels[i * 4 + c];
    const QuibImage<float> kernel = QuibImageBlurrer::createKernel(11, 10.0f);
    QuibImage<float> S = image;
    for (int level = 1; level < 5; ++level) {
        for (int halving = 0; halving < 2; ++halving)
            if (S.mWidth >= 64 && S.mHeight >= 64) S = QuibImageHalfResizer::resize(S);
        S.mUndefined = std::numeric_limits<float>::lowest();
        S = QuibImageBlurrer::blur(S, kernel);
        pyramid[size_t(level)] = S;
    }
    for (uint32_t y = 0; y < height; ++y) fillGridHolesFromPyramidLoop(y, image, distance, pyramid);
    return image;
}

}  // namespace

// Points in a band of elevations with sparse holes, empty sky and floor, at sizes whose rows
// span several fill bands and whose level positions round off the pixel grid:
// the view equals the plain filling's bit for bit, at 1 and at 4 threads, and creating it
// in one call equals projecting and filling it in two.
TEST(SyntheticBubbleView, BandedFillingEqualsFillingWithALevelCopy) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int count = 20000;
    Cloud cloud;
    cloud.points.resize(3, count);
    cloud.colours.resize(3, count);
    for (int i = 0; i < count; ++i) {
        const double azimuth = 2.0 * M_PI * unit(random);
        const double elevation = (unit(random) - 0.4) * 1.2;
        const double range = 2.0 + 8.0 * unit(random);
        cloud.points.col(i) =
            range * Eigen::Vector3d(std::cos(elevation) * std::cos(azimuth),
                                    std::cos(elevation) * std::sin(azimuth), std::sin(elevation));
        for (int c = 0; c < 3; ++c) cloud.colours(c, i) = (unsigned char)(random() % 256);
    }
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topRightCorner<3, 1>() << 0.5, -0.25, 0.125;
    // Many bands; a height and a width past 2^12, where float level positions can fall a
    // row or a column short of the pixel.
    const std::pair<uint32_t, uint32_t> sizes[] = {{1202, 601}, {48, 4600}, {4354, 24}};
    for (const auto& [width, height] : sizes) {
        const QuibImage<float> projected =
            projectSyntheticBubbleView(width, height, cloud.points, cloud.colours, pose);
        const QuibImage<float> expected = fillWithLevelCopy(projected);
        for (int threads : {1, 4}) {
            TolvCore::setNumberOfThreads(threads);
            const QuibImage<float> view =
                createSyntheticBubbleView(width, height, cloud.points, cloud.colours, pose);
            ASSERT_EQ(view.elementCount(), expected.elementCount());
            size_t differing = 0;
            for (size_t i = 0; i < view.elementCount(); ++i)
                differing +=
                    std::memcmp(&view.mPixels[i], &expected.mPixels[i], sizeof(float)) != 0;
            EXPECT_EQ(differing, 0u) << width << " at " << threads << " threads";
        }
    }
    TolvCore::setNumberOfThreads(0);
}

// The points' pixels: a point on the +x axis (after the scanner frame's quarter turn) lands
// in the middle row; the scanner position and non-finite points land nowhere; an image
// whose pixel indices would not fit is refused.
TEST(SyntheticBubbleView, PointsMapToPixelIndicesOrToNone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Eigen::Matrix3Xd points(3, 4);
    points << 0.0, 0.0, nan, 1.0,  //
        1.0, 0.0, 0.0, 2.0,        //
        0.0, 0.0, 0.0, 3.0;
    const std::vector<uint32_t> pixels =
        bubbleViewPixels(200, 100, points, Eigen::Matrix4d::Identity());
    ASSERT_EQ(pixels.size(), 4u);
    EXPECT_EQ(pixels[0] / 200, 49u);
    EXPECT_EQ(pixels[1], kNoBubbleViewPixel);
    EXPECT_EQ(pixels[2], kNoBubbleViewPixel);
    EXPECT_LT(pixels[3], 200u * 100u);
    EXPECT_TRUE(bubbleViewPixels(0, 100, points, Eigen::Matrix4d::Identity()).empty());
    EXPECT_THROW(bubbleViewPixels(65536, 65536, points, Eigen::Matrix4d::Identity()),
                 std::length_error);
}
