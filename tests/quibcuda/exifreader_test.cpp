/*
 * Writes small JPEG and TIFF files into a temporary folder, opens them with ExifReader and checks
 * the tag texts and the DJI camera calibration it finds. JPEG answers come from an EXIF block and
 * TIFF answers from the file's own directories, while the calibration is parsed out of the XMP
 * text. A calibration number stays at -1 when nothing usable is found. The last test repeats the
 * reading under a German locale, where decimal parsing and translated names could change.
 */
#include "quibcuda/imagefiles/exifreader.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/platform/imagecodecs/testimagewriters.h"

using namespace TestImages;

namespace {

std::vector<uint8_t> greyPixels(int w, int h) {
    return std::vector<uint8_t>(size_t(w * h * 3), 128);
}

// The newline after the body keeps the closing markup off the last attribute's line, which matters
// because a value is searched for up to the last quote of its line.
std::string djiXmp(const std::string& body) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:Description "
           "xmlns:drone-dji=\"http://www.dji.com/drone-dji/1.0/\"\n" +
           body + "\n/>\n</x:xmpmeta>";
}

// A DJI JPEG with the given XMP body, padded to about `size` bytes.
void writeDji(const std::string& path, const std::string& xmpBody, size_t size,
              const std::string& make = "DJI") {
    ExifFields e;
    e.make = make;
    e.model = "FC6310";
    JpegFields js;
    js.exif = exifBlock(e);
    js.xmp = djiXmp(xmpBody);
    // The other parts are taken as about 3000 bytes, so size 70000 asks for 67000 of padding. The
    // condition guards the unsigned subtraction, which would wrap for smaller sizes.
    js.paddingBytes = size > 3000 ? size - 3000 : 0;
    auto px = greyPixels(16, 16);
    writeJpeg(path, 16, 16, px.data(), js);
}

}  // namespace

TEST(ExifReader, JpegTagsAndOrientationNames) {
    TempDir dir;
    auto px = greyPixels(16, 16);
    writeJpeg(dir.file("plain.jpg"), 16, 16, px.data(), {});
    ExifReader plain(dir.file("plain.jpg"));
    EXPECT_FALSE(plain.hasData());
    EXPECT_TRUE(plain.tags.empty());

    const char* names[] = {"Top-left", "Top-right", "Bottom-right", "Bottom-left",
                           "Left-top", "Right-top", "Right-bottom", "Left-bottom"};
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        ExifFields e;
        e.orientation = o;
        e.make = "Acme";
        e.model = "Cam 1";
        e.focalLength = 24;
        JpegFields js;
        js.exif = exifBlock(e);
        // The same path is overwritten each round, so the reader has to be created after the
        // write.
        writeJpeg(dir.file("e.jpg"), 16, 16, px.data(), js);
        ExifReader r(dir.file("e.jpg"));
        ASSERT_TRUE(r.hasData());
        EXPECT_TRUE(r.hasTag(274));
        EXPECT_EQ(r.getString(274), names[o - 1]);
        EXPECT_EQ(r.getString(271), "Acme");
        EXPECT_EQ(r.getString(272), "Cam 1");
        EXPECT_EQ(r.getString(37386), "24.0 mm");  // libexif's own text
        // Tag 33434 was not written: a missing tag reads as an empty string, not as an error.
        EXPECT_FALSE(r.hasTag(33434));
        EXPECT_EQ(r.getString(33434), "");
        EXPECT_FALSE(r.dewarped);
        EXPECT_EQ(r.focalLengthX, -1.0);
    }
}

TEST(ExifReader, TiffTagsComeFromTheFilesOwnDirectories) {
    TempDir dir;
    TiffFields ts;
    ts.orientation = 1;
    ts.make = "Hasselblad";
    ts.model = "X1D";
    ts.xmp = "<x:xmpmeta/>";
    ts.blackLevel = {256.0f, 256.5f, 257.0f};
    ts.exifDirectory = true;
    // The image is 5 wide and 3 high with 3 samples per pixel; tags 256, 257 and 277 must return
    // these numbers.
    std::vector<uint16_t> px(5 * 3 * 3, 1000);
    ts.bits = 16;
    writeTiff(dir.file("t.tif"), 5, 3, px.data(), ts);
    ExifReader r(dir.file("t.tif"));
    ASSERT_TRUE(r.hasData());  // an empty EXIF set, answers come from the tags
    EXPECT_EQ(r.getString(274), "Top-left");
    EXPECT_EQ(r.getString(271), "Hasselblad");
    EXPECT_EQ(r.getString(272), "X1D");
    EXPECT_EQ(r.getString(256), "5");
    EXPECT_EQ(r.getString(257), "3");
    EXPECT_EQ(r.getString(277), "3");
    EXPECT_EQ(r.getString(258), "16");
    // Several values are joined with a comma and a space, and whole floats are printed without
    // decimals.
    EXPECT_EQ(r.getString(50714), "256, 256.5, 257");
    EXPECT_EQ(r.getString(700), "<x:xmpmeta/>");
    // EXIF directory fields, formatted by type, with the reader's units.
    EXPECT_EQ(r.getString(37386), "35 mm");
    EXPECT_EQ(r.getString(37382), "12.5 mm");
    EXPECT_EQ(r.getString(37378), "f/2.8");
    EXPECT_EQ(r.getString(41488), "Inch");
    EXPECT_EQ(r.getString(34855), "100, 200");
    EXPECT_EQ(r.getString(36867), "2024:01:02 03:04:05");
    EXPECT_TRUE(r.hasTag(37386));
    EXPECT_FALSE(r.hasTag(33434));
}

TEST(ExifReader, DjiCalibrationFromTheXmpPacket) {
    TempDir dir;
    const std::string body =
        "drone-dji:DewarpFlag=\"1\"\n"
        "drone-dji:CalibratedFocalLength=\"3666.666504\"\n"
        "drone-dji:CalibratedOpticalCenterX=\"2736.0\"\n"
        "drone-dji:CalibratedOpticalCenterY=\"1824.5\"";
    // The size matters here: the "short file" case below shows that 60000 bytes give no
    // calibration.
    writeDji(dir.file("dji.jpg"), body, 70000);
    ExifReader r(dir.file("dji.jpg"));
    EXPECT_TRUE(r.dewarped);
    EXPECT_DOUBLE_EQ(r.focalLengthX, 3666.666504);
    EXPECT_DOUBLE_EQ(r.focalLengthY, 3666.666504);
    EXPECT_DOUBLE_EQ(r.opticalCenterX, 2736.0);
    EXPECT_DOUBLE_EQ(r.opticalCenterY, 1824.5);
    EXPECT_EQ(r.getString(272), "FC6310 DW");
    EXPECT_EQ(r.getString(271), "DJI");

    // A model-less reader that is dewarped still names " DW".
    ExifReader none(dir.file("dji.jpg"));
    // Emptying the EXIF set removes the model but leaves the dewarped flag, so only the suffix
    // remains.
    none.data = ImageCodecs::ExifBlock::emptySet();
    EXPECT_EQ(none.getString(272), " DW");
}

TEST(ExifReader, DjiCalibrationEdgeCases) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string body;
        size_t size;
        std::string make;
        double focal;
        bool dewarped;
    };
    // All on one line: the value is read from the text up to the line's last quote, and
    // only its leading number counts.
    std::string oneLine = "drone-dji:CalibratedFocalLength=\"3000.5\" drone-dji:Other=\"x\"";
    // A JPEG segment holds at most 65533 bytes of payload, so 60000 blanks still fit into one.
    oneLine += std::string(60000, ' ');  // a long single line does not trouble the search
    // A focal length is ignored in a short file, for another make, and when it is 0 or 150000. In
    // the last case a newline separates the number from its closing quote, so the value's own line
    // ends without one.
    const std::vector<Case> cases = {
        {"short file", "drone-dji:CalibratedFocalLength=\"3000\"", 60000, "DJI", -1, false},
        {"zero", "drone-dji:CalibratedFocalLength=\"0\"", 70000, "DJI", -1, false},
        {"too large", "drone-dji:CalibratedFocalLength=\"150000\"", 70000, "DJI", -1, false},
        {"not DJI", "drone-dji:CalibratedFocalLength=\"3000\"", 70000, "Acme", -1, false},
        {"flag 0", "drone-dji:DewarpFlag=\"0\"", 70000, "DJI", -1, false},
        {"one line", oneLine, 70000, "DJI", 3000.5, false},
        {"no closing quote", "drone-dji:CalibratedFocalLength=\"3000\n\"", 70000, "DJI", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDji(dir.file("d.jpg"), c.body, c.size, c.make);
        ExifReader r(dir.file("d.jpg"));
        EXPECT_EQ(r.focalLengthX, c.focal);
        EXPECT_EQ(r.focalLengthY, c.focal);
        EXPECT_EQ(r.dewarped, c.dewarped);
        EXPECT_EQ(r.opticalCenterX, -1.0);
    }
}

TEST(ExifReader, MissingAndForeignFilesGiveNothing) {
    TempDir dir;
    ExifReader missing(dir.file("missing.jpg"));
    EXPECT_FALSE(missing.hasData());
    // A little-endian TIFF header whose directory offset, 0x7FFFFFFF, points far past the 8 bytes.
    // The reader still holds an EXIF set but no tags, unlike for the missing file.
    writeFile(dir.file("junk.tif"), Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    ExifReader junk(dir.file("junk.tif"));
    EXPECT_TRUE(junk.hasData());
    EXPECT_TRUE(junk.tags.empty());
}

namespace {

// Switches the process to a German locale built into the test's own folder (localedef
// from the "locales" package); restores the C locale when it goes.
class GermanLocale {
public:
    GermanLocale() {
        const std::filesystem::path folder =
            std::filesystem::path(TOLV_TEST_BINARY_DIR) / "exifreader_test" / "locales";
        const std::filesystem::path locale = folder / "de_DE.UTF-8";
        // This folder marks a finished build, so later runs reuse it and skip localedef.
        if (!std::filesystem::exists(locale / "LC_MESSAGES")) {
            std::filesystem::create_directories(folder);
            const std::string command = "localedef -i de_DE -f UTF-8 '" + locale.string() + "' >'" +
                                        (folder / "localedef.log").string() + "' 2>&1";
            // localedef may warn and still build the locale: its files decide.
            const int status = std::system(command.c_str());
            (void)status;
            if (!std::filesystem::exists(locale / "LC_MESSAGES")) return;
        }
        ::setenv("LOCPATH", folder.c_str(), 1);
        ::unsetenv("LANGUAGE");
        // glibc looks at LOCPATH when setlocale runs, so the variable must be set first. LANGUAGE
        // would take priority over the locale's message language, so it has to be gone.
        active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Runs also when the test skips or an assertion returns early, so later tests do not inherit
    // the locale.
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    bool active = false;
};

}  // namespace

// Under a German locale (which a Qt program takes from its environment) the XMP numbers
// still read with their decimals and the orientation still has its English name.
TEST(ExifReader, GermanLocaleChangesNeitherNumbersNorOrientationNames) {
    TempDir dir;
    auto px = greyPixels(16, 16);
    ExifFields e;
    e.orientation = 6;
    e.make = "DJI";
    e.model = "FC6310";
    JpegFields js;
    js.exif = exifBlock(e);
    // The blank and the plus sign before 1824.5 must be accepted as well.
    js.xmp = djiXmp(
        "drone-dji:CalibratedFocalLength=\"3666.666504\"\n"
        "drone-dji:CalibratedOpticalCenterX=\"2736.25\"\n"
        "drone-dji:CalibratedOpticalCenterY=\" +1824.5\"");
    js.paddingBytes = 67000;
    writeJpeg(dir.file("dji.jpg"), 16, 16, px.data(), js);

    // Created after the file is written, so only the reading runs under the German locale.
    GermanLocale german;
    if (!german.active) GTEST_SKIP() << "no German locale can be built here";
    // A German strtod stops at the point and returns 1. Without this check the test could pass
    // under the C locale and prove nothing.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0);  // the locale is really in force
    ExifReader r(dir.file("dji.jpg"));
    EXPECT_DOUBLE_EQ(r.focalLengthX, 3666.666504);
    EXPECT_DOUBLE_EQ(r.opticalCenterX, 2736.25);
    EXPECT_DOUBLE_EQ(r.opticalCenterY, 1824.5);
    EXPECT_EQ(r.getString(274), "Right-top");
}
