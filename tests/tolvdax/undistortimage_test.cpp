// Undistorted camera images: the look-up table and its cache file, the grey and colour
// images and their caches, and the two size helpers.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "../support/logcapture.h"
#include "../support/scratchfiles.h"
#include "../support/targetkinds.h"
#include "tolvcore/threads/threading.h"
#include "tolvdax/camera/cameracachefile.h"
#include "tolvdax/camera/undistortimage.h"
#include "undistortfixture.h"

namespace fs = std::filesystem;
using TolvDax::Camera;
using TolvDax::UndistortImage;
using TolvDax::UndistortOptions;
using TolvTest::Lens;

namespace {

// Checks the undistortion of camera images from the look-up table to the cache files. A synthetic
// photograph of straight lines is bent by a known lens and saved as PNG, then cameras with that
// lens are set on it and undistorted with varying options. Results are judged by how straight the
// lines come out, or by exact comparison with a table computed directly, which bypasses the cache.
// Tests that write files use folders of their own, with the cache apart from the photograph, so
// that counting its entries shows exactly what was written.
constexpr uint32_t kWidth = 400, kHeight = 300;

// The undistorted normalised point of the distorted one (fixed-point iteration).
void undistortPoint(const Lens& lens, double xd, double yd, double& x, double& y) {
    const double k1 = lens.k[0], k2 = lens.k[1], p1 = lens.k[2], p2 = lens.k[3], k3 = lens.k[4];
    x = xd, y = yd;
    // The distortion is a polynomial in the unknown point, so it is inverted by repetition: take
    // the offsets and radial factor at the current guess, then solve for x and y as if they were
    // constant. The distorted point is the first guess. This settles because the distortion is
    // mild: with the default lens the corner (-0.5, -0.375) has r2 = 0.39 and a radial factor of
    // about 0.95. There is no convergence test, so a strong lens could end without a solution.
    for (int i = 0; i < 100; ++i) {
        const double r2 = x * x + y * y;
        const double radial = 1 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
        const double dx = 2 * p1 * x * y + p2 * (r2 + 2 * x * x);
        const double dy = p1 * (r2 + 2 * y * y) + 2 * p2 * x * y;
        // dx, dy and radial were all taken from the previous guess before x is overwritten, so y
        // does not mix old and new values.
        x = (xd - dx) / radial;
        y = (yd - dy) / radial;
    }
}

// A photograph taken through the lens of straight vertical lines at columns 40, 80, ... 360
// of the undistorted image: soft lines 3 pixels wide on black.
QuibImage<float> distortedLines(const Lens& lens) {
    QuibImage<float> photo(kWidth, kHeight, 1, 1, -1.0f);
    for (uint32_t v = 0; v < kHeight; ++v)
        for (uint32_t u = 0; u < kWidth; ++u) {
            // The inverse of the camera matrix, solved from the bottom up: yd comes first because
            // the skew term shifts the column by skew * yd.
            const double yd = (v - lens.cy) / lens.fy;
            const double xd = (u - lens.cx - lens.skew * yd) / lens.fx;
            double x, y;
            undistortPoint(lens, xd, yd, x, y);
            const double column = lens.fx * x + lens.skew * y + lens.cx;
            // A line has a triangular profile, full at its centre and 0 from 1.5 pixels on: one
            // pixel off gives 1 - 1 / 1.5 = 0.33, stored as 85. Starting from 0 keeps the negative
            // values far from a line out of the image. The sloping sides let a centroid find the
            // line to a fraction of a pixel.
            double value = 0;
            for (int X = 40; X < 400; X += 40)
                value = std::max(value, 1.0 - std::abs(column - X) / 1.5);
            *photo.at(u, v, 0, 0) = float(255.0 * value);
        }
    return photo;
}

// For every line (at column X s of the image) and every row away from the top and bottom,
// the intensity centroid within 3 pixels of the line.
struct LineFit {
    double worstBend = 0;          // largest distance of a row's centroid from the line's mean
    double worstOffset = 0;        // largest distance of a line's mean from X s
    size_t fewestRows = SIZE_MAX;  // rows in which a line was found
};

// Measures the lines in an image s times the size of the photograph. Bend and offset are kept
// apart: bend compares each row with the line's own mean, so a shift of the whole line shows up
// only as offset.
LineFit fitLines(const QuibImage<float>& image, double s) {
    LineFit fit;
    for (int X = 40; X < 400; X += 40) {
        const double expected = X * s;
        std::vector<double> centroids;
        // The margin scales with the image: 15 rows at full size, 7 at half size, which leaves 270
        // and 136 rows to examine.
        for (uint32_t y = uint32_t(15 * s); y < image.height() - uint32_t(15 * s); ++y) {
            double sum = 0, weighted = 0;
            // The window stays inside the image without a check, since the outermost lines at 40 *
            // s and 360 * s are well over 3 pixels from the border for both scales used. A line
            // bent out of the window is missed, not followed.
            for (int x = int(std::lround(expected)) - 3; x <= int(std::lround(expected)) + 3; ++x) {
                const float g = *image.at(uint32_t(x), y, 0, 0);
                sum += g;
                weighted += g * x;
            }
            // Keeps nearly black rows out, and with them a division by zero. A row with the line
            // in place sums to about 1 + 2 * 0.33 = 1.67 in a full-size grey image with values
            // from 0 to 1.
            if (sum > 0.2) centroids.push_back(weighted / sum);
        }
        // Must come before the skip below: a line found in no row then brings the minimum to 0 and
        // fails the caller's check, where it would otherwise go unnoticed.
        fit.fewestRows = std::min(fit.fewestRows, centroids.size());
        if (centroids.empty()) continue;
        double mean = 0;
        for (double c : centroids) mean += c;
        mean /= double(centroids.size());
        for (double c : centroids) fit.worstBend = std::max(fit.worstBend, std::abs(c - mean));
        fit.worstOffset = std::max(fit.worstOffset, std::abs(mean - expected));
    }
    return fit;
}

std::vector<fs::path> filesEndingIn(const fs::path& folder, const std::string& ending) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The length is compared first because the subtraction is unsigned and would wrap for a
        // name shorter than the ending.
        if (name.size() >= ending.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            found.push_back(entry.path());
    }
    return found;
}

// Compares exactly, without tolerance. The sizes come first, since std::equal reads as many
// elements from b as a has. An image containing NaN is not even equal to itself.
bool sameImage(const QuibImage<float>& a, const QuibImage<float>& b) {
    return a.width() == b.width() && a.height() == b.height() && a.depth() == b.depth() &&
           a.channels() == b.channels() &&
           std::equal(a.data(), a.data() + a.elementCount(), b.data());
}

// The reference for the cached tables, computed afresh on each call. The last argument is the
// target width over the camera's width: 1 for a 400-pixel camera, 0.5 for an 800-pixel one. The
// camera must have a calibration.
QuibImage<float> expectedLut(const Camera& camera, uint32_t width, uint32_t height) {
    double k[5];
    camera.calibration->distortionCoefficients(k);
    return TolvDax::computeUndistortionLut(camera.calibration->getCalibrationMatrix(), k, width,
                                           height, double(width) / double(camera.width));
}

UndistortOptions lutOptions(const fs::path& folder) {
    UndistortOptions options;
    options.requireLut = true;
    options.writeLutCache = true;
    // The directory is put directly in front of the file name, so it has to end in a slash.
    options.cacheDirectory = folder.string() + "/";
    return options;
}

// A folder with a photograph of the distorted lines, "photo.png".
fs::path photoFolder(const std::string& name, const Lens& lens = Lens()) {
    const fs::path folder = TolvTest::scratchFolder("undistort/" + name);
    TolvTest::savePhoto(distortedLines(lens), folder / "photo.png");
    fs::create_directories(folder / "cache");
    return folder;
}

}  // namespace

TEST(UndistortImage, DistortedLinesComeOutStraight) {
    const Lens lens;
    const fs::path folder = photoFolder("straight", lens);
    const auto camera = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, lens);
    // In the photograph the outer lines lie pixels away from their places: the measure
    // has teeth.
    const QuibImage<float> photo = QuibImageUtils::load((folder / "photo.png").string(), {});
    ASSERT_FALSE(photo.isEmpty());
    const LineFit bent = fitLines(photo, 1.0);
    // Either sign of distortion will do, because a strongly bent line can leave the search window
    // and lose rows instead of showing a large offset. In the middle row, the line of column 40
    // lies near column 43.3 of the photograph, already past the window's last column, 43.
    EXPECT_TRUE(bent.worstOffset > 2.0 || bent.fewestRows < 200) << bent.worstOffset;

    struct Case {
        uint32_t width, height;
        double bend, offset;  // pixels of the target image
    };
    // At half size the box downscale centres each pixel half a source pixel off the table's
    // pixel grid, which shifts every line alike without bending it.
    const Case cases[] = {{400, 300, 0.1, 0.1}, {200, 150, 0.15, 0.3}};
    for (const Case& c : cases) {
        UndistortOptions options;
        options.wantGrayscale = true;
        options.cacheDirectory = (folder / "cache").string() + "/";
        const auto made = camera->createUndistortImage(options, c.width, c.height);
        ASSERT_TRUE(made) << c.width;
        const LineFit fit = fitLines(made->grayscaleImage(), c.width / 400.0);
        // Asks for more than 250 of the 270 rows at full size and more than 125 of the 136 at half
        // size, so that a small bend cannot be the result of measuring only a few rows.
        EXPECT_GT(fit.fewestRows, size_t(250 * c.width / 400)) << c.width;
        EXPECT_LT(fit.worstBend, c.bend) << c.width;
        EXPECT_LT(fit.worstOffset, c.offset) << c.width;
        RecordProperty("residual_px_" + std::to_string(c.width), std::to_string(fit.worstBend));
    }
}

TEST(UndistortImage, ALensWithoutDistortionWritesNoTable) {
    Lens lens;
    std::fill(lens.k, lens.k + 5, 0.0);
    const fs::path folder = photoFolder("nodistortion", lens);
    const auto camera = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, lens);
    UndistortOptions options = lutOptions(folder / "cache");
    // Writing the table is still allowed here but no longer required, so the empty folder below
    // shows that a lens without distortion needs none.
    options.requireLut = false;
    options.wantGrayscale = true;
    const UndistortImage plain(*camera, kWidth, kHeight, options);
    EXPECT_TRUE(plain.distortionFree);
    EXPECT_TRUE(plain.lut.isEmpty());
    EXPECT_TRUE(TolvTest::filesIn(folder / "cache").empty());
    // The grey image is the photograph, unwarped.
    const QuibImage<float> photo = QuibImageUtils::load((folder / "photo.png").string(), {});
    ASSERT_EQ(plain.grayscale.width(), kWidth);
    for (uint32_t y = 0; y < kHeight; y += 7)
        for (uint32_t x = 0; x < kWidth; x += 5) {
            const float* p = photo.at(x, y, 0, 0);
            // Colour is averaged over three channels and scaled to 0 to 1 in one step, 3 * 255 =
            // 765. A photograph loaded with fewer channels uses its first one.
            const float expected =
                photo.channels() >= 3 ? (p[0] + p[1] + p[2]) / 765.0f : p[0] / 255.0f;
            ASSERT_FLOAT_EQ(*plain.grayscale.at(x, y, 0, 0), expected);
        }

    // Skipping the undistortion but requiring the table: the table of the calibration, in
    // a file whose name ends in "_Z.lut".
    Lens distorted;
    // The same camera gets a distorted calibration, so a table computed from the earlier zero
    // coefficients would not match below.
    camera->setCalibration(TolvTest::calibrationOf(distorted));
    options.requireLut = true;
    options.skipUndistortion = true;
    const UndistortImage skipped(*camera, kWidth, kHeight, options);
    // The flag is set although the calibration now has distortion: skipping the undistortion
    // counts as distortion-free for the images, while the table still follows the calibration.
    EXPECT_TRUE(skipped.distortionFree);
    EXPECT_TRUE(sameImage(skipped.lut, expectedLut(*camera, kWidth, kHeight)));
    const auto tables = filesEndingIn(folder / "cache", "_Z.lut");
    // One table with this ending and one file in all: no table was stored under the ordinary name
    // beside it.
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(TolvTest::filesIn(folder / "cache").size(), 1u);
}

// Changes one value at a time and expects a new file name each time. Two calibrations sharing a
// name would keep overwriting or rejecting each other's table.
TEST(UndistortImage, EveryCalibrationValueHasItsOwnTable) {
    const fs::path folder = photoFolder("keys");
    const Lens base;
    struct Case {
        const char* what;
        void (*change)(Lens&);
    };
    // The file name shows the focal length with a single digit, so 400 and 407 both read 4e+02.
    // That case, like those for values not spelled out in the name, relies on the 16 characters
    // that follow the readable part.
    const Case cases[] = {
        {"k2", [](Lens& l) { l.k[1] += 1e-3; }},
        {"cx", [](Lens& l) { l.cx += 0.5; }},
        {"cy", [](Lens& l) { l.cy -= 0.5; }},
        {"fy", [](Lens& l) { l.fy += 1; }},
        {"fx beyond its first digit", [](Lens& l) { l.fx += 7; }},
        {"skew", [](Lens& l) { l.skew = 0.25; }},
        {"p1", [](Lens& l) { l.k[2] += 1e-4; }},
        {"p2", [](Lens& l) { l.k[3] += 1e-4; }},
        {"k3", [](Lens& l) { l.k[4] += 1e-3; }},
    };
    const UndistortOptions options = lutOptions(folder / "cache");
    const auto first = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, base);
    const UndistortImage reference(*first, kWidth, kHeight, options);
    for (const Case& c : cases) {
        Lens lens = base;
        c.change(lens);
        const auto camera = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, lens);
        const UndistortImage other(*camera, kWidth, kHeight, options);
        EXPECT_NE(other.lutPath, reference.lutPath) << c.what;
        EXPECT_TRUE(sameImage(other.lut, expectedLut(*camera, kWidth, kHeight))) << c.what;
        // Makes sure that the change really alters the table; without it the case would prove
        // nothing about mixing up files.
        EXPECT_FALSE(sameImage(other.lut, reference.lut)) << c.what;
        // Read back from its own file.
        const UndistortImage again(*camera, kWidth, kHeight, options);
        EXPECT_TRUE(sameImage(again.lut, other.lut)) << c.what;
    }
    // Nine changed calibrations and the reference make ten files, so the repeated constructions
    // added none.
    EXPECT_EQ(filesEndingIn(folder / "cache", ".lut").size(), std::size(cases) + 1);
    // A camera of another image width gets another table for the same calibration.
    const auto wider = TolvTest::photoCamera(folder / "photo.png", 2 * kWidth, 2 * kHeight, base);
    // The target size and calibration match the reference, but the ratio of target to camera width
    // is now 0.5 instead of 1, so the camera's width must be part of the name too.
    const UndistortImage scaled(*wider, kWidth, kHeight, options);
    EXPECT_NE(scaled.lutPath, reference.lutPath);
    EXPECT_TRUE(sameImage(scaled.lut, expectedLut(*wider, kWidth, kHeight)));
}

TEST(UndistortImage, StaleOrDamagedTablesAreRebuilt) {
    const fs::path folder = photoFolder("stale");
    const UndistortOptions options = lutOptions(folder / "cache");
    const auto camera = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, Lens());
    Lens otherLens;
    otherLens.k[1] += 0.01;
    const auto other = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, otherLens);
    const QuibImage<float> expected = expectedLut(*camera, kWidth, kHeight);

    std::string good, otherBytes;
    std::string path;
    {
        const UndistortImage made(*camera, kWidth, kHeight, options);
        path = made.lutPath;
        good = TolvTest::readText(path);
        // This table differs only in k2 and goes to a file of its own. Its bytes are later put
        // under the first table's name.
        const UndistortImage made2(*other, kWidth, kHeight, options);
        otherBytes = TolvTest::readText(made2.lutPath);
    }
    // Guarantees that the offsets used below lie inside the file, the highest being 128 + 24 + 40
    // = 192.
    ASSERT_GT(good.size(), 200u);
    // The file starts with 8 bytes of magic and fifteen 8-byte values for the calibration, 128
    // bytes together. A 24-byte block header follows, with the width in its first four bytes, and
    // then the compressed frame.
    const size_t header = 8 + 15 * 8;
    std::string flipped = good;
    // XOR with a nonzero value always changes the byte, whatever the compressor put there.
    flipped[header + 24 + 40] ^= 0x5a;  // inside the compressed frame
    std::string oldSize = good;
    const uint32_t wrongWidth = kWidth - 1;
    std::memcpy(&oldSize[header], &wrongWidth, 4);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The cuts at 5, 60 and 138 bytes end inside the magic, the calibration and the block header.
    // The other calibration's table is a complete, undamaged file, so only comparing the stored
    // calibration can reject it.
    const Case cases[] = {
        {"empty", ""},
        {"cut in the magic", good.substr(0, 5)},
        {"cut in the calibration", good.substr(0, 60)},
        {"cut in the block header", good.substr(0, header + 10)},
        {"cut in the frame", good.substr(0, good.size() - 7)},
        {"another calibration's table", otherBytes},
        {"a bare block without the calibration", good.substr(header)},
        {"a damaged frame", flipped},
        {"a block of another size", oldSize},
    };
    for (const Case& c : cases) {
        {
            // The inner block closes the stream, so the bytes are on disk before the next object
            // reads them.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        TolvTest::LogCapture quiet;
        const UndistortImage rebuilt(*camera, kWidth, kHeight, options);
        EXPECT_TRUE(sameImage(rebuilt.lut, expected)) << c.what;
        // The rebuilt file must match byte for byte, so writing a table has to be deterministic:
        // nothing that varies from run to run may enter it. It also gives the next case a sound
        // file to replace.
        EXPECT_EQ(TolvTest::readText(path), good) << c.what;
    }
    // Nothing but the two tables is left behind.
    EXPECT_EQ(TolvTest::filesIn(folder / "cache").size(), 2u);
}

TEST(UndistortImage, TwoThreadsShareOneTable) {
    const fs::path folder = photoFolder("threads");
    // Both cameras share one calibration object, so the threads also read that concurrently, not
    // just the cache folder.
    const auto calibration = TolvTest::calibrationOf(Lens());
    const auto a = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, Lens(), "A");
    const auto b = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, Lens(), "B");
    a->setCalibration(calibration);
    b->setCalibration(calibration);
    const QuibImage<float> expected = expectedLut(*a, kWidth, kHeight);
    // The image operations spread over OpenMP teams of their own; one thread each keeps the
    // race detector's view to the two callers.
    const int savedThreads = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(1);
    UndistortOptions options = lutOptions(folder / "cache");
    options.wantGrayscale = true;
    // Each round starts with an empty cache, so both threads find no table and may build and write
    // it at the same time. Several rounds give different interleavings a chance.
    for (int round = 0; round < 3; ++round) {
        fs::remove_all(folder / "cache");
        fs::create_directories(folder / "cache");
        std::atomic<int> ready{0};
        TolvCore::SmartPointer<TolvDax::CameraUndistortion> made[2];
        auto run = [&](Camera* camera, int slot) {
            // A small barrier: each thread reports in and waits for the other, so that thread
            // start-up time does not let one finish before the other begins.
            ++ready;
            while (ready.load() < 2) std::this_thread::yield();
            // Each thread writes only its own slot and the main thread reads them after both
            // joins, so the results need no lock.
            made[slot] = camera->createUndistortImage(options, kWidth, kHeight);
        };
        std::thread first(run, a.get(), 0), second(run, b.get(), 1);
        first.join();
        second.join();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(made[i]) << round;
            EXPECT_TRUE(sameImage(made[i]->lookupTable(), expected)) << round;
        }
        EXPECT_TRUE(sameImage(made[0]->grayscaleImage(), made[1]->grayscaleImage()));
        // The cameras are named A and B yet leave one file: the table's name does not depend on
        // the camera's, and no partial file remains from the thread that came second.
        EXPECT_EQ(TolvTest::filesIn(folder / "cache").size(), 1u) << round;
    }
    TolvCore::setNumberOfThreads(savedThreads);
}

TEST(UndistortImage, ImageCachesServeLaterObjects) {
    const fs::path folder = photoFolder("imagecaches");
    const auto camera = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, Lens());
    UndistortOptions options = lutOptions(folder / "cache");
    options.wantGrayscale = true;
    options.wantRgb = true;
    options.writeImageCaches = true;
    const UndistortImage written(*camera, kWidth, kHeight, options);
    ASSERT_EQ(written.grayscale.width(), kWidth);
    ASSERT_EQ(written.color.channels(), 3u);
    // Image caches are named after the camera, the stamp of its image file and the target width,
    // unlike tables, which are named after the calibration.
    const std::string stamp = std::to_string(TolvDax::CameraCacheFile::imageFileStamp(*camera));
    const auto files = TolvTest::filesIn(folder / "cache");
    EXPECT_EQ(files.count("IMG 1_" + stamp + "_400.grayscale"), 1u);
    EXPECT_EQ(files.count("IMG 1_" + stamp + "_400.rgb"), 1u);

    // With the photograph gone, only a cache can give the images.
    const std::string photo = camera->imagePath;
    camera->imagePath = (folder / "gone.png").string();
    // With writing off, a probe that refuses the cache cannot replace it, so each case meets the
    // files written above.
    options.writeImageCaches = false;
    struct Case {
        const char* what;
        void (*change)(Camera&);
        bool accepted;
    };
    // The first coefficient cases bracket the tolerance: a change of 1e-7 still counts as the same
    // calibration and 1e-5 does not. The pose may change freely because warping uses only the
    // calibration.
    const Case cases[] = {
        {"unchanged", [](Camera&) {}, true},
        {"a coefficient moved by 1e-7", [](Camera& c) { c.calibration->distortion[1] += 1e-7; },
         true},
        {"a coefficient moved by 1e-5", [](Camera& c) { c.calibration->distortion[1] += 1e-5; },
         false},
        {"fx moved by 1e-5",
         [](Camera& c) {
             // The setter takes both focal lengths, so 400 repeats the lens's fy and only fx
             // moves.
             c.calibration->setFocalLength(c.calibration->calibrationMatrix(0, 0) + 1e-5, 400);
         },
         false},
        {"the camera turned (the images do not depend on the pose)",
         [](Camera& c) {
             c.setRotation(Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix());
         },
         true},
        {"another image file stamp", [](Camera& c) { c.imageFileTime += 1; }, false},
    };
    for (const Case& c : cases) {
        // Built on the real photograph so that setting the image file succeeds, and pointed at the
        // missing path afterwards. The stamp is kept in the camera, so the cache can still be
        // found without the file.
        const auto probe = TolvTest::photoCamera(photo, kWidth, kHeight, Lens());
        probe->imagePath = camera->imagePath;
        c.change(*probe);
        TolvTest::LogCapture quiet;
        const UndistortImage read(*probe, kWidth, kHeight, options);
        // A refused cache leaves no source for the image, so the comparison fails on its size.
        // Both images must be accepted or refused together.
        EXPECT_EQ(sameImage(read.grayscale, written.grayscale), c.accepted) << c.what;
        EXPECT_EQ(sameImage(read.color, written.color), c.accepted) << c.what;
    }
    // Another target size names other files.
    const UndistortImage smaller(*camera, 200, 150, options);
    EXPECT_TRUE(smaller.grayscale.isEmpty());
}

TEST(UndistortImage, ColourPreviewIsSmallAndUnwarped) {
    const fs::path folder = TolvTest::scratchFolder("undistort/preview");
    QuibImage<float> photo(1000, 600, 1, 3, -1.0f);
    photo.fill(90.0f);
    TolvTest::savePhoto(photo, folder / "photo.png");
    const auto camera = TolvTest::photoCamera(folder / "photo.png", 1000, 600, Lens());
    UndistortOptions options;
    options.wantRgb = true;
    options.rgbPreview = true;
    options.cacheDirectory = folder.string() + "/";
    // The requested 500 x 300 does not set the preview's size, which follows from the photograph's
    // width alone.
    const auto made = camera->createUndistortImage(options, 500, 300);
    ASSERT_TRUE(made);
    const QuibImage<float>& preview = made->colorImage();
    EXPECT_EQ(preview.width(), 250u);  // box-shrunk by 1000 / 256 + 1 = 4
    EXPECT_EQ(preview.height(), 150u);
    // Colour values stay on the 0 to 255 scale, while the grey image is scaled to 0 to 1.
    EXPECT_FLOAT_EQ(*preview.at(0, 0, 0, 2), 90.0f);  // no black border of a warp
}

TEST(UndistortImage, AFullDiskKeepsTheTableInMemory) {
    const fs::path folder = photoFolder("fulldisk");
    const auto camera = TolvTest::photoCamera(folder / "photo.png", kWidth, kHeight, Lens());
    const UndistortOptions options = lutOptions(folder / "cache");
    TolvTest::LogCapture log;
    // Set only after the photograph has been saved, so that the 1000-byte limit bears on the cache
    // file and not on the fixture.
    TolvTest::targetkinds::FileSizeLimit limit(1000);
    UndistortImage made(*camera, kWidth, kHeight, options);
    EXPECT_TRUE(sameImage(made.lut, expectedLut(*camera, kWidth, kHeight)));
    EXPECT_TRUE(log.has(2, "+++ DISK WRITE ERROR +++"));
    // The partly written file must be gone as well, or a later object would come across a cut
    // table.
    EXPECT_TRUE(TolvTest::filesIn(folder / "cache").empty());
}

// Pins the exact form of the names, since a change to it would leave every existing cache file
// unfound.
TEST(UndistortImage, TableFileNames) {
    const auto camera = std::make_unique<Camera>();
    camera->width = 4000;  // no image file: nothing is loaded or computed
    Lens lens;
    lens.fx = 3456.7;
    lens.k[0] = -0.123456789;
    camera->setCalibration(TolvTest::calibrationOf(lens));
    UndistortOptions options;
    const UndistortImage made(*camera, 1000, 750, options);
    // Target width and height, the focal length with one digit (3456.7 gives 3e+03) and k1 with
    // eight significant digits (-0.123456789 gives -0.12345679).
    const std::string start = "_1000_750_3e+03_-0.12345679_";
    ASSERT_EQ(made.lutPath.compare(0, start.size(), start), 0) << made.lutPath;
    EXPECT_EQ(made.lutPath.size(), start.size() + 16 + 4);
    EXPECT_EQ(made.lutPath.substr(made.lutPath.size() - 4), ".lut");
    EXPECT_TRUE(made.lut.isEmpty());
    options.cacheDirectory = "/cache/";
    options.skipUndistortion = true;
    const UndistortImage skipped(*camera, 1000, 750, options);
    // Skipping the undistortion only puts _Z before the ending. The 16 characters stay the same,
    // so the option does not enter them.
    EXPECT_EQ(skipped.lutPath,
              "/cache/" + made.lutPath.substr(0, made.lutPath.size() - 4) + "_Z.lut");
}

TEST(UndistortImage, SizeHelpers) {
    struct Fit {
        uint32_t maximum, width, height, fittedWidth, fittedHeight;
        float scale;
    };
    // The longer side is brought down to the maximum and the other divided by the same scale: 4000
    // / 1000 = 4 and 3000 / 4 = 750. An image that already fits keeps its size with scale 1. In
    // the last case 3 / 1.001 = 2.997 has to give 3, so the side is rounded and not cut off.
    const Fit fits[] = {{1000, 4000, 3000, 1000, 750, 4.0f},
                        {1000, 3000, 4000, 750, 1000, 4.0f},
                        {1000, 800, 600, 800, 600, 1.0f},
                        {1000, 1001, 3, 1000, 3, 1.001f}};
    for (const Fit& f : fits) {
        uint32_t w = f.width, h = f.height;
        float scale = 0;
        TolvDax::fitImageSize(f.maximum, w, h, scale);
        EXPECT_EQ(w, f.fittedWidth) << f.width << "x" << f.height;
        EXPECT_EQ(h, f.fittedHeight) << f.width << "x" << f.height;
        EXPECT_FLOAT_EQ(scale, f.scale) << f.width << "x" << f.height;
    }
    // 0.49999997 is the largest float below 0.5. Adding 0.5 to it in float arithmetic rounds to
    // exactly 1.0, which gives the expected 1. std::round would return 0 here, so it cannot simply
    // take this function's place.
    const std::pair<float, int64_t> rounds[] = {{2.5f, 3},        {-2.5f, -3}, {-0.4f, 0},
                                                {0.49999997f, 1}, {0.0f, 0},   {1e9f, 1000000000}};
    for (const auto& r : rounds) EXPECT_EQ(TolvDax::roundHalfAwayFromZero(r.first), r.second);
}
