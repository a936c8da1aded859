#include "platform/imagecodecs/magick/magickcodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/imagecodecs/files/binaryfile.h"
#include "tests/platform/imagecodecs/testimagewriters.h"

using namespace ImageCodecs;

TEST(MagickCodec, OnlyRasterImageExtensionsNameAFormat) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {".jpg", "JPEG"},
        {".JPG", "JPEG"},
        {".tif", "TIFF"},
        {".png", "PNG"},
        {".heic", "HEIC"},
        {".HEIF", "HEIC"},
        {".avif", "AVIF"},
        {".avisfs", "AVIF"},
        {".dng", "DNG"},
        {".bmp", "BMP"},
        // script-like or indirect coders are never handed to ImageMagick
        {".msl", ""},
        {".mvg", ""},
        {".svg", ""},
        {".txt", ""},
        {".ps", ""},
        {".pdf", ""},
        {".url", ""},
        {"", ""},
        {".", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(MagickCodec::formatForExtension(c.first), c.second) << c.first;
}

TEST(MagickCodec, WritesAndReadsBackInTheNamedFormat) {
    PixelBuffer grey;
    ASSERT_TRUE(grey.allocate(5, 4, 1, SampleType::Float32));
    auto* g = reinterpret_cast<float*>(grey.data());
    for (int i = 0; i < 20; ++i) g[i] = float(i) * 3000.0f;
    g[0] = -5.0f;          // clamped to 0
    g[1] = 1.0e9f;         // clamped to the quantum range
    g[2] = std::nanf("");  // written as 0

    for (const char* format : {"PNG", "TIFF", "BMP"}) {
        SCOPED_TRACE(format);
        std::vector<unsigned char> encoded;
        ASSERT_TRUE(MagickCodec::write(grey, 16, format, encoded));
        PixelBuffer back;
        ASSERT_TRUE(MagickCodec::read(encoded.data(), encoded.size(), format, back));
        ASSERT_EQ(back.width(), 5u);
        ASSERT_EQ(back.height(), 4u);
        ASSERT_EQ(back.channels(), 3u);
        const auto* b = reinterpret_cast<const float*>(back.data());
        const float tolerance = std::string(format) == "BMP" ? 260.0f : 1.0f;
        EXPECT_NEAR(b[0], 0.0f, tolerance);
        EXPECT_NEAR(b[3 * 1], MagickCodec::quantumRange(), tolerance);
        EXPECT_NEAR(b[3 * 2], 0.0f, tolerance);
        EXPECT_NEAR(b[3 * 7 + 1], 21000.0f, tolerance);
    }
    std::vector<unsigned char> encoded;
    EXPECT_FALSE(MagickCodec::write(grey, 0, "", encoded));
}

TEST(MagickCodec, TheFormatIsNamedNotGuessed) {
    TestImages::TempDir dir;
    std::vector<uint8_t> px(4 * 4 * 3, 200);
    TestImages::writePng(dir.file("a.png"), 4, 4, px.data(), {});
    const auto bytes = TestImages::readFile(dir.file("a.png"));
    PixelBuffer out;
    EXPECT_TRUE(MagickCodec::read(bytes.data(), bytes.size(), "PNG", out));
    // PNG bytes read as JPEG are not sniffed into PNG: the read fails.
    EXPECT_FALSE(MagickCodec::read(bytes.data(), bytes.size(), "JPEG", out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(MagickCodec::read(bytes.data(), bytes.size(), "", out));
}

namespace {

// The chunk types of a PNG stream, in order; empty when the stream is not whole.
std::vector<std::string> pngChunks(const std::vector<unsigned char>& png) {
    std::vector<std::string> types;
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return {};
    for (size_t at = 8; at < png.size();) {
        if (png.size() - at < 12) return {};
        const size_t length = size_t(png[at]) << 24 | size_t(png[at + 1]) << 16 |
                              size_t(png[at + 2]) << 8 | size_t(png[at + 3]);
        if (length > png.size() - at - 12) return {};
        types.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        at += 12 + length;
    }
    return types;
}

}  // namespace

// A PNG's time chunk is made through the C library's shared gmtime() buffer, so images written
// on several threads at once could carry each other's times: it is left out, and so the
// images written at once are whole and have none.
TEST(MagickCodec, PngsAreWrittenWithoutTheSharedTimeStamp) {
    PixelBuffer rgb;
    ASSERT_TRUE(rgb.allocate(6, 3, 3, SampleType::Float32));
    auto* v = reinterpret_cast<float*>(rgb.data());
    for (int i = 0; i < 6 * 3 * 3; ++i) v[i] = float(i) * 1000.0f;
    std::vector<std::vector<unsigned char>> encoded(8);
    std::vector<std::thread> writers;
    for (auto& out : encoded)
        writers.emplace_back([&rgb, &out] { MagickCodec::write(rgb, 8, "PNG", out); });
    for (auto& w : writers) w.join();
    for (const auto& png : encoded) {
        const std::vector<std::string> chunks = pngChunks(png);
        ASSERT_FALSE(chunks.empty());
        EXPECT_EQ(chunks.front(), "IHDR");
        EXPECT_EQ(chunks.back(), "IEND");
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "tIME"), 0);
        PixelBuffer back;
        ASSERT_TRUE(MagickCodec::read(png.data(), png.size(), "PNG", back));
        EXPECT_EQ(back.width(), 6u);
    }
}
