/*
 * Checks loading and saving of image files through temporary files that the tests write, read back
 * and compare. Loaded pixels are floats on a 0 to 255 scale with NaN as the undefined value. Some
 * formats are read by the native decoders, some go straight to ImageMagick or the raw engine, and
 * some reach ImageMagick after a native failure. The captured log tells these routes apart: it
 * stays empty when the first choice worked, and holds a level 2 message when the native attempt
 * failed.
 */
#include "quibcuda/imagefiles/quibimagefiles.h"

#include <csignal>
#include <cmath>
#include <filesystem>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/imagecodecs/decoders/rawdecoder.h"
#include "tests/platform/imagecodecs/testimagewriters.h"
#include "tests/support/logcapture.h"

using TestImages::Bytes;
using TestImages::TempDir;

namespace {

using TolvTest::LogCapture;

float px(const QuibImage<float>& image, uint32_t x, uint32_t y, uint32_t c) {
    return *image.at(x, y, 0, c);
}

// NaN is unequal even to itself, so the undefined value has to be tested with isnan rather than
// compared.
bool loadedShape(const QuibImage<float>& image, uint32_t w, uint32_t h, uint32_t c) {
    return image.width() == w && image.height() == h && image.depth() == 1 &&
           image.channels() == c && std::isnan(image.undefined());
}

}  // namespace

TEST(QuibImageFiles, LoadScalesEveryWorkingFormatToTheByteRange) {
    using namespace TestImages;
    TempDir dir;
    // 8-bit colour: as stored.
    std::vector<uint8_t> v8 = {0, 128, 255, 10, 20, 30};
    writePng(dir.file("c8.png"), 2, 1, v8.data(), {});
    // 16-bit colour: v / 257.
    std::vector<uint16_t> v16 = {0, 257 * 100, 65535, 1000, 2000, 3000};
    PngFields s16;
    s16.bitDepth = 16;
    writePng(dir.file("c16.png"), 2, 1, v16.data(), s16);
    // Float colour: times 255; negative stays negative, infinity and NaN become 0.
    std::vector<float> vf = {0.5f, -0.25f, 1.0f, INFINITY, NAN, 2.0f};
    TiffFields tf;
    tf.bits = 32;
    tf.sampleFormat = SAMPLEFORMAT_IEEEFP;
    writeTiff(dir.file("cf.tif"), 2, 1, vf.data(), tf);
    // Float grey: one channel.
    std::vector<float> vg = {0.25f, -INFINITY};
    // Takes over the 32-bit float settings above and changes only the channel count and the colour
    // interpretation.
    TiffFields tg = tf;
    tg.samples = 1;
    tg.photometric = PHOTOMETRIC_MINISBLACK;
    writeTiff(dir.file("gf.tif"), 2, 1, vg.data(), tg);

    LogCapture log;
    QuibImage<float> c8 = QuibImageUtils::load(dir.file("c8.png"), defaultImageOptions);
    ASSERT_TRUE(loadedShape(c8, 2, 1, 3));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(c8.data()[i], float(v8[i]));

    QuibImage<float> c16 = QuibImageUtils::load(dir.file("c16.png"), defaultImageOptions);
    ASSERT_TRUE(loadedShape(c16, 2, 1, 3));
    for (uint32_t i = 0; i < 6; ++i) EXPECT_NEAR(c16.data()[i], v16[i] / 257.0f, 1e-3f);
    EXPECT_FLOAT_EQ(px(c16, 0, 0, 2), 255.0f);  // full white is not taken for undefined

    QuibImage<float> cf = QuibImageUtils::load(dir.file("cf.tif"), defaultImageOptions);
    ASSERT_TRUE(loadedShape(cf, 2, 1, 3));
    // Each value is 255 times the stored one, and finite values are not clamped: 2.0 becomes 510
    // and -0.25 becomes -63.75.
    const float expected[6] = {127.5f, -63.75f, 255.0f, 0.0f, 0.0f, 510.0f};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(cf.data()[i], expected[i]);

    QuibImage<float> gf = QuibImageUtils::load(dir.file("gf.tif"), defaultImageOptions);
    ASSERT_TRUE(loadedShape(gf, 2, 1, 1));
    EXPECT_FLOAT_EQ(gf.data()[0], 63.75f);
    EXPECT_FLOAT_EQ(gf.data()[1], 0.0f);
    // No message for any of the four files means that none of them needed the fallback.
    EXPECT_TRUE(log.lines().empty());
}

TEST(QuibImageFiles, SixteenBitGreyFallsBackToImageMagick) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint16_t> v = {0, 257 * 3, 65535, 30000};
    PngFields s;
    s.bitDepth = 16;
    s.colorType = PNG_COLOR_TYPE_GRAY;
    writePng(dir.file("g16.png"), 2, 2, v.data(), s);
    LogCapture log;
    QuibImage<float> g = QuibImageUtils::load(dir.file("g16.png"), defaultImageOptions);
    EXPECT_TRUE(log.has(2, "Unknown destination format. "));
    EXPECT_EQ(log.lines().size(), 1u);
    // The fallback returns three equal channels for a grey file, while the float grey TIFF loaded
    // natively keeps one.
    ASSERT_TRUE(loadedShape(g, 2, 2, 3));
    for (uint32_t i = 0; i < 4; ++i)
        for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(g.data()[3 * i + c], v[i] / 257.0f, 1e-2f);
}

TEST(QuibImageFiles, EightOrientationsFollowTheRotationTable) {
    using namespace TestImages;
    TempDir dir;
    // 32 x 16 in four 16 x 8 quadrants: red, green / blue, white.
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    std::vector<uint8_t> img;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            // Row half times two plus column half picks the quadrant: x = 20, y = 3 gives 0 * 2 +
            // 1 = 1, green.
            const uint8_t* c = colours[(y / 8) * 2 + x / 16];
            img.insert(img.end(), c, c + 3);
        }
    // Quadrant colour indices (top-left, top-right, bottom-left, bottom-right) after
    // 0, 1, 2 and 3 clockwise quarter turns.
    const int after[4][4] = {{0, 1, 2, 3}, {2, 0, 3, 1}, {3, 2, 1, 0}, {1, 3, 0, 2}};
    // Orientation -> quarter turns: 1 none, 2-4 half, 5 and 8 one, 6 and 7 three.
    const int turns[9] = {0, 0, 2, 2, 2, 1, 3, 3, 1};
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        ExifFields e;
        e.orientation = o;
        JpegFields js;
        js.exif = exifBlock(e);
        writeJpeg(dir.file("o.jpg"), 32, 16, img.data(), js);
        QuibImage<float> im = QuibImageUtils::load(dir.file("o.jpg"), defaultImageOptions);
        // An odd number of quarter turns exchanges the sides, so the 32 x 16 picture comes out 16
        // x 32.
        const bool swapped = turns[o] % 2 == 1;
        ASSERT_TRUE(loadedShape(im, swapped ? 16 : 32, swapped ? 32 : 16, 3));
        const uint32_t w = im.width(), h = im.height();
        // Probes sit in the middle of each quadrant, away from the colour edges that JPEG blurs.
        // The tolerance of 12 covers what loss remains.
        const uint32_t probes[4][2] = {
            {w / 4, h / 4}, {3 * w / 4, h / 4}, {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int q = 0; q < 4; ++q)
            for (uint32_t c = 0; c < 3; ++c)
                EXPECT_NEAR(px(im, probes[q][0], probes[q][1], c), colours[after[turns[o]][q]][c],
                            12.0f)
                    << "quadrant " << q << " channel " << c;
    }
    // Values outside 1 to 8 count as no rotation.
    EXPECT_EQ(QuibImageUtils::orientationQuarterTurns(0), 0);
    EXPECT_EQ(QuibImageUtils::orientationQuarterTurns(9), 0);
}

TEST(QuibImageFiles, ProfileTaggedImageComesOutInSrgb) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> red;
    for (int i = 0; i < 16 * 16; ++i) red.insert(red.end(), {255, 0, 0});
    JpegFields js;
    // The profile makes stored red mean blue. Pixels passed through without conversion would stay
    // red, so the blue result below shows that the profile was applied.
    js.icc = swappedPrimariesProfile();
    writeJpeg(dir.file("p.jpg"), 16, 16, red.data(), js);
    QuibImage<float> im = QuibImageUtils::load(dir.file("p.jpg"), defaultImageOptions);
    ASSERT_TRUE(loadedShape(im, 16, 16, 3));
    EXPECT_LT(px(im, 8, 8, 0), 8.0f);
    EXPECT_LT(px(im, 8, 8, 1), 8.0f);
    EXPECT_GT(px(im, 8, 8, 2), 247.0f);
}

// Raw camera files and the other ImageMagick formats are recognised in any case, and
// before the native decoders: a raw file's first TIFF directory is only its preview.
TEST(QuibImageFiles, RawAndMagickExtensionsAreDecidedInAnyCaseFirst) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> v(4 * 4 * 3, 99);
    for (const char* name : {"p.DNG", "p.dng", "p.Dng", "p.NEF", "p.cr2"}) {
        SCOPED_TRACE(name);
        // The content is a valid PNG under a raw camera name, so the test shows that the extension
        // decides the route and not the content.
        writePng(dir.file(name), 4, 4, v.data(), {});
        LogCapture log;
        // Only the raw engine reads it, and a PNG is no raw file.
        EXPECT_TRUE(QuibImageUtils::load(dir.file(name), defaultImageOptions).isEmpty());
        EXPECT_TRUE(log.lines().empty());
    }
    // The extension is passed with its dot, and an empty one is accepted and answered with false.
    EXPECT_TRUE(QuibImageUtils::goesStraightToMagick(".Avif"));
    EXPECT_FALSE(QuibImageUtils::goesStraightToMagick(".PNG"));
    EXPECT_FALSE(QuibImageUtils::goesStraightToMagick(".tif"));
    EXPECT_FALSE(QuibImageUtils::goesStraightToMagick(""));
}

TEST(QuibImageFiles, RawCameraFilesAreDeveloped) {
    if (!ImageCodecs::RawDecoder::available()) GTEST_SKIP() << "built without LibRaw";
    TempDir dir;
    // Dark left half, bright right half.
    std::vector<uint16_t> columns(40);
    // The brightness steps at column 20, so columns 5 and 35, which are probed below, both lie
    // well inside a flat area.
    for (size_t x = 0; x < columns.size(); ++x) columns[x] = x < 20 ? 8000 : 40000;
    TestImages::writeLinearDng(dir.file("r.dng"), 40, 30, columns);
    TestImages::writeLinearDng(dir.file("camera.DNG"), 40, 30, columns);
    LogCapture log;
    QuibImage<float> im = QuibImageUtils::load(dir.file("r.dng"), defaultImageOptions);
    ASSERT_TRUE(loadedShape(im, 40, 30, 3));
    QuibImage<float> upper = QuibImageUtils::load(dir.file("camera.DNG"), defaultImageOptions);
    ASSERT_TRUE(loadedShape(upper, 40, 30, 3));
    EXPECT_TRUE(log.lines().empty());  // straight to the raw engine, no native attempt
    for (uint32_t c = 0; c < 3; ++c) {
        const float dark = px(im, 5, 15, c), bright = px(im, 35, 15, c);
        EXPECT_GT(dark, 20.0f);
        EXPECT_LT(dark, bright - 50.0f);
        EXPECT_LE(bright, 255.0f);
        // The source is grey, so each channel must stay within 3 of the first one; a larger gap
        // would be a colour cast from development.
        EXPECT_NEAR(dark, px(im, 5, 15, 0), 3.0f);  // a neutral stays neutral
    }
    // A cut raw file gives nothing or what LibRaw made of it, never a crash.
    const size_t size = TestImages::readFile(dir.file("r.dng")).size();
    // One cut keeps half of the file and the other only its first 300 bytes.
    for (size_t keep : {size / 2, size_t(300)}) {
        TestImages::truncateCopy(dir.file("r.dng"), dir.file("cut.dng"), keep);
        QuibImage<float> cut = QuibImageUtils::load(dir.file("cut.dng"), defaultImageOptions);
        if (!cut.isEmpty()) {
            EXPECT_TRUE(loadedShape(cut, 40, 30, 3));
        }
    }
}

TEST(QuibImageFiles, OtherFormatsLogTheNativeFailureAndLoadThroughImageMagick) {
    TempDir dir;
    QuibImage<float> src(6, 4, 1, 3, -1.0f);
    // Whole numbers from 0 to 255 survive 8-bit storage exactly, which allows the tight tolerance
    // of 0.01 below. Element 71 holds 710 % 256 = 198.
    for (uint64_t i = 0; i < src.elementCount(); ++i) src.data()[i] = float(i * 10 % 256);
    ASSERT_TRUE(QuibImageUtils::save(src, dir.file("a.bmp"), defaultImageOptions));
    LogCapture log;
    QuibImage<float> im = QuibImageUtils::load(dir.file("a.bmp"), defaultImageOptions);
    // The failed native attempt is logged even though the load then succeeds, so a message at this
    // level does not mean that the image is lost.
    EXPECT_TRUE(log.has(2, "Image decoder: creating the decoder failed. Error: "));
    ASSERT_TRUE(loadedShape(im, 6, 4, 3));
    for (uint64_t i = 0; i < src.elementCount(); ++i)
        EXPECT_NEAR(im.data()[i], src.data()[i], 0.01f);
}

TEST(QuibImageFiles, PathsNeverReachImageMagickAsPaths) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> v(4 * 4 * 3, 10);
    writePng(dir.file("a.png"), 4, 4, v.data(), {});
    // If the command in the list below were run, it would create this name with .png added. The
    // stat call after the loop must therefore fail.
    const std::string marker = dir.file("ran");
    LogCapture log;
    const std::vector<std::string> paths = {
        "png:" + dir.file("a.png"),   // coder prefix
        "|touch " + marker + ".png",  // command
        "@" + dir.file("a.png"),      // file list
        dir.path(),                   // folder
        dir.file("missing.png"),      // missing
    };
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(QuibImageUtils::load(p, defaultImageOptions).isEmpty());
    }
    struct stat st;
    EXPECT_NE(::stat((marker + ".png").c_str(), &st), 0);
    EXPECT_TRUE(log.lines().empty());  // unopenable files are not logged
    // A script coder's file under its own extension is not handed over either.
    writeFile(dir.file("x.msl"), Bytes{'<', 'i', '/', '>'});
    // The file exists and can be opened, so here the refusal rests on its type and not on a failed
    // open.
    EXPECT_TRUE(QuibImageUtils::load(dir.file("x.msl"), defaultImageOptions).isEmpty());
    // A pipe is refused without blocking.
    ASSERT_EQ(::mkfifo(dir.file("f.png").c_str(), 0600), 0);
    // Nothing writes to the pipe, so an ordinary blocking open for reading would hang the test
    // here.
    EXPECT_TRUE(QuibImageUtils::load(dir.file("f.png"), defaultImageOptions).isEmpty());
}

TEST(QuibImageFiles, TruncatedFilesLogTheNativeFailureAndNeverCrash) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> v(48 * 40 * 3);
    // The bytes vary irregularly, so the files do not shrink to almost nothing and a cut at two
    // thirds removes real picture data.
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t((i * 31) ^ (i >> 4));
    writeJpeg(dir.file("t.jpg"), 48, 40, v.data(), {});
    writePng(dir.file("t.png"), 48, 40, v.data(), {});
    TiffFields ts;
    ts.compression = COMPRESSION_LZW;
    writeTiff(dir.file("t.tif"), 48, 40, v.data(), ts);
    for (const char* name : {"t.jpg", "t.png", "t.tif"}) {
        const size_t size = readFile(dir.file(name)).size();
        // Dropping the first letter of the name leaves the extension with its dot, so the cut copy
        // keeps its format's extension.
        const std::string ext = std::string(name).substr(1);
        for (size_t keep : {size * 2 / 3, size_t(60)}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
            truncateCopy(dir.file(name), dir.file("cut" + ext), keep);
            LogCapture log;
            QuibImage<float> im = QuibImageUtils::load(dir.file("cut" + ext), defaultImageOptions);
            // This has to be an assertion that stops the test, because the lines below read the
            // first entry.
            ASSERT_FALSE(log.lines().empty());
            EXPECT_EQ(log.lines()[0].level, 2);
            // A search from the end that may only match at position 0 is a test for the beginning
            // of the message.
            EXPECT_EQ(log.lines()[0].message().rfind("Image decoder: ", 0), 0u)
                << log.lines()[0].message();
            // Either nothing, or what ImageMagick recovered at the full size.
            if (!im.isEmpty()) {
                EXPECT_TRUE(loadedShape(im, 48, 40, 3));
            }
        }
    }
}

TEST(QuibImageFiles, SaveChoosesChannelsAndFormatByExtension) {
    TempDir dir;
    struct Case {
        uint32_t channels;
        const char* ext;
    };
    const Case cases[] = {{1, ".png"}, {2, ".png"}, {3, ".png"}, {4, ".png"}, {1, ".tif"},
                          {3, ".tif"}, {3, ".jpg"}, {1, ".jpg"}, {3, ".bmp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + c.ext);
        // Channel k of pixel i holds 40 k + 8 i: smooth enough for JPEG.
        QuibImage<float> src(8, 8, 1, c.channels, -1.0f);
        // A pixel holds 50 + 40 * k + 2 * (i % 8), so channel 2 in column 7 is 50 + 80 + 14 = 144.
        // With four channels the largest value is 184, inside the byte range.
        for (uint32_t i = 0; i < 64; ++i)
            for (uint32_t k = 0; k < c.channels; ++k)
                src.data()[i * c.channels + k] = float(40 * k + (i % 8) * 2 + 50);
        const std::string path = dir.file(std::string("s") + c.ext);
        ASSERT_TRUE(QuibImageUtils::save(src, path, defaultImageOptions));
        QuibImage<float> back = QuibImageUtils::load(path, defaultImageOptions);
        ASSERT_TRUE(loadedShape(back, 8, 8, 3));
        // JPEG is lossy and gets a tolerance of 4. The other formats may differ only by rounding
        // to a whole step, at most one half.
        const float tolerance = std::string(c.ext) == ".jpg" ? 4.0f : 0.51f;
        for (uint32_t i = 0; i < 64; ++i)
            for (uint32_t k = 0; k < 3; ++k) {
                // Files saved from one or two channels come back as grey, so all three loaded
                // channels must equal channel 0 of the source. With three or four channels the
                // first three are compared one to one, and a fourth is not checked.
                const uint32_t from = c.channels < 3 ? 0 : k;
                EXPECT_NEAR(back.data()[i * 3 + k], src.data()[i * c.channels + from], tolerance)
                    << "pixel " << i << " channel " << k;
            }
        // The caller's image is not scaled in place.
        EXPECT_FLOAT_EQ(src.data()[0], 50.0f);
    }
    // Grey files are written as grey.
    QuibImage<float> grey(4, 4, 1, 1, -1.0f);
    grey.fill(100.0f);
    ASSERT_TRUE(QuibImageUtils::save(grey, dir.file("g.png"), defaultImageOptions));
    const Bytes png = TestImages::readFile(dir.file("g.png"));
    // A PNG starts with 8 signature bytes, then the length, type, width and height fields of 4
    // bytes each. This puts the bit depth at byte 24 and the colour type at byte 25.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[25] & 2, 0);  // IHDR colour type without the colour bit
}

TEST(QuibImageFiles, SaveScalesByMaxValueAndHonoursBitDepth) {
    TempDir dir;
    QuibImage<float> src(2, 1, 1, 1, -1.0f);
    src.data()[0] = 127.5f;
    src.data()[1] = 255.0f;
    ASSERT_TRUE(QuibImageUtils::save(src, dir.file("h.png"), defaultImageOptions));
    QuibImage<float> back = QuibImageUtils::load(dir.file("h.png"), defaultImageOptions);
    ASSERT_FALSE(back.isEmpty());
    // 127.5 lies between two 8-bit steps and may be stored as either neighbour, hence the
    // tolerance of just over one half.
    EXPECT_NEAR(back.data()[0], 127.5f, 0.51f);
    // The grey file loads with three channels, so index 3 is the first channel of the second
    // pixel.
    EXPECT_FLOAT_EQ(back.data()[3], 255.0f);

    QuibImageOptions options;
    // With a maximum of 1 the source range 0 to 1 is spread over the full range of the file.
    options.maxValue = 1.0f;
    options.bitDepth = 16;
    src.data()[0] = 0.25f;
    src.data()[1] = 1.0f;
    ASSERT_TRUE(QuibImageUtils::save(src, dir.file("d.png"), options));
    const Bytes png = TestImages::readFile(dir.file("d.png"));
    ASSERT_GT(png.size(), 25u);
    EXPECT_EQ(png[24], 16);  // IHDR bit depth
    back = QuibImageUtils::load(dir.file("d.png"), defaultImageOptions);
    ASSERT_FALSE(back.isEmpty());
    // 0.25 of the range is 63.75 on the byte scale. Eight bits could give only 63 or 64, so a
    // tolerance of 0.01 holds only if 16 bits were really stored.
    EXPECT_NEAR(back.data()[0], 63.75f, 0.01f);
}

TEST(QuibImageFiles, FailedSavesReturnFalse) {
    TempDir dir;
    QuibImage<float> image(4, 4, 1, 3, -1.0f);
    image.fill(10.0f);
    LogCapture log;
    // The folder does not exist and the save must not succeed by creating it.
    EXPECT_FALSE(QuibImageUtils::save(image, dir.file("none/a.png"), defaultImageOptions));
    EXPECT_FALSE(QuibImageUtils::save(image, dir.file("a.unknownext"), defaultImageOptions));
    EXPECT_FALSE(QuibImageUtils::save(image, dir.file("a.dng"), defaultImageOptions));  // no writer
    EXPECT_FALSE(QuibImageUtils::save(QuibImage<float>(), dir.file("e.png"), defaultImageOptions));
    // None of the four failures above writes a message; the refusal of a volume below does, at
    // level 1.
    EXPECT_TRUE(log.lines().empty());

    // Three planes cannot go into one picture, so the depth is refused before the extension
    // matters.
    QuibImage<float> planes(4, 4, 3, 1, -1.0f);
    planes.fill(1.0f);
    EXPECT_FALSE(QuibImageUtils::save(planes, dir.file("p.png"), defaultImageOptions));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 1);
    EXPECT_NE(log.lines()[0].message().find("QuibImageUtils, invalid image"), std::string::npos);

    // A failed rewrite leaves the old file whole. The write fails on a file size limit
    // (permissions do not stop root, who runs the CI).
    ASSERT_TRUE(QuibImageUtils::save(image, dir.file("keep.png"), defaultImageOptions));
    const Bytes before = TestImages::readFile(dir.file("keep.png"));
    QuibImage<float> noisy(64, 64, 1, 3, -1.0f);
    // Multiplying by a large prime gives a pattern that compresses badly, which keeps the file of
    // 12288 samples well above the 200-byte limit set below.
    for (uint64_t i = 0; i < noisy.elementCount(); ++i) noisy.data()[i] = float(i * 7919 % 256);
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignoring
    // the signal turns it into an ordinary write error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, which makes the restore below possible.
    small.rlim_cur = 200;  // smaller than the noisy image's file
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here. The limit and the signal handler are put back before
    // anything is checked, because the limit applies to the whole process and would also hit the
    // writes of the test itself.
    const bool rewritten = QuibImageUtils::save(noisy, dir.file("keep.png"), defaultImageOptions);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(rewritten);
    EXPECT_EQ(TestImages::readFile(dir.file("keep.png")), before);
    // Nothing but the kept file (and no temporary) is left by the failed rewrite.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    // The count also covers the earlier refused saves in this folder: they must not have left
    // partial files either.
    EXPECT_EQ(entries, 1);
    // The same save succeeds once the limit is gone, which shows that the limit caused the failure
    // and not the image.
    ASSERT_TRUE(QuibImageUtils::save(noisy, dir.file("keep.png"), defaultImageOptions));
    EXPECT_NE(TestImages::readFile(dir.file("keep.png")), before);
}

TEST(QuibImageFiles, SeveralThreadsLoadAndSaveAtOnce) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> v(24 * 16 * 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 7);
    writeJpeg(dir.file("a.jpg"), 24, 16, v.data(), {});
    writePng(dir.file("a.png"), 24, 16, v.data(), {});
    writeTiff(dir.file("a.tif"), 24, 16, v.data(), {});
    QuibImage<float> src(24, 16, 1, 3, -1.0f);
    for (uint64_t i = 0; i < src.elementCount(); ++i) src.data()[i] = float(v[i]);
    ASSERT_TRUE(QuibImageUtils::save(src, dir.file("a.bmp"), defaultImageOptions));
    const std::vector<std::string> names = {"a.jpg", "a.png", "a.tif", "a.bmp"};
    // Each thread writes only its own element, so the counters need no lock. They are read after
    // all threads have been joined.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Images that share a buffer are copied on one thread at a time: each thread
            // saves its own deep copy.
            const QuibImage<float> mine = src.clone();
            for (int round = 0; round < 3; ++round) {
                // Threads start at different files and move on each round: thread 3 reads a.bmp,
                // a.jpg and a.png. With eight threads and four files, the same file is also read
                // by several threads.
                const std::string& name = names[size_t(t + round) % names.size()];
                QuibImage<float> im = QuibImageUtils::load(dir.file(name), defaultImageOptions);
                if (im.width() != 24 || im.height() != 16) ++failures[size_t(t)];
                // The thread number in the name gives each thread its own output file, so no two
                // saves write to one path.
                const std::string out = dir.file("out" + std::to_string(t) + ".png");
                if (!QuibImageUtils::save(mine, out, defaultImageOptions)) ++failures[size_t(t)];
            }
        });
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}
