/*
 * Runs ImageDecoder on small image files that the tests write themselves, and checks what comes
 * out: working format, samples, orientation, or the stage and message of a failure. Most tests
 * write into a temporary folder, read the bytes back, call open and then decode, and collect the
 * outcome in a Decoded that outlives the decoder. Some alter the bytes first to make headers lie
 * or data break off. The pixel limit is shared by the whole process, so the test that lowers it
 * must put it back. The last two tests exercise PixelBuffer without any file.
 */
#include "platform/imagecodecs/decoders/imagedecoder.h"

#include <cmath>
#include <cstring>
#include <functional>

#include <gtest/gtest.h>

#include "tests/platform/imagecodecs/testimagewriters.h"

using namespace ImageCodecs;
using TestImages::Bytes;

namespace {

// Outcome of one decoder run. When open fails, the format, orientation and pixels keep these
// defaults; the orientation starts at 0, which is no Exif value, so a 1 in a test really came from
// the decoder.
struct Decoded {
    bool opened = false;
    bool decoded = false;
    WorkingFormat format = WorkingFormat::Rgb24;
    int orientation = 0;
    DecodeStage stage = DecodeStage::None;
    std::string error;
    PixelBuffer pixels;
};

// Format, orientation and pixels are asked for only after open succeeded. The bytes are declared
// before the decoder and so outlive it, which matters because open receives just a pointer and a
// size.
Decoded decodeFile(const std::string& path) {
    Decoded d;
    const Bytes bytes = TestImages::readFile(path);
    ImageDecoder decoder;
    d.opened = decoder.open(bytes.data(), bytes.size());
    if (d.opened) {
        d.format = decoder.workingFormat();
        d.orientation = decoder.orientation();
        d.decoded = decoder.decode(d.pixels);
    }
    // Read on both paths, so a failed open reports its stage and reason as well as a failed decode
    // does.
    d.stage = decoder.failedStage();
    d.error = decoder.error();
    return d;
}

// Returns a sample in its stored units, without scaling. Rows are taken as packed and channels as
// interleaved: in an 8 pixel wide RGB buffer, pixel (3, 3) channel 2 is sample (3 * 8 + 3) * 3 + 2
// = 83. There is no bounds check, so callers check the size or the decode result first.
double sampleAt(const PixelBuffer& p, uint32_t x, uint32_t y, uint32_t c) {
    // Counts samples, not bytes, which is why the wider types are cast before indexing.
    const size_t i = (size_t(y) * p.width() + x) * p.channels() + c;
    switch (p.type()) {
        case SampleType::UInt8:
            return p.data()[i];
        case SampleType::UInt16:
            return reinterpret_cast<const uint16_t*>(p.data())[i];
        case SampleType::Float32:
            return reinterpret_cast<const float*>(p.data())[i];
    }
    return 0;
}

// One row of the working-format table: a file written by `write`, the working format
// and channel count expected, and the expected samples of pixel (1, 0).
struct FormatCase {
    // Serves as file name and trace label. It has no extension, and the decoder is handed bytes
    // only, so the format has to be recognised from the content.
    const char* name;
    std::function<void(const std::string&)> write;
    WorkingFormat format;
    SampleType type;
    uint32_t channels;
    // Needs one entry per expected channel, since the test indexes it by channel number.
    std::vector<double> pixel1;
};

// Smaller than the 16 pixel tile used below, so the tiled case holds one tile that the image fills
// only in part.
const int W = 4, H = 3;

// Fills an image with step times the sample index. The first sample of pixel (1, 0) has the index
// `channels`: with 3 channels and step 2, samples 3, 4 and 5 are 6, 8 and 10. The largest case has
// 48 samples, so the wrap at 97 is not reached.
template <typename T>
std::vector<T> ramp(int channels, T step) {
    std::vector<T> v(size_t(W * H * channels));
    for (size_t i = 0; i < v.size(); ++i) v[i] = T(step * T(i % 97));
    return v;
}

// Builds the table; no file is written until the test calls an entry's `write`. The expected
// samples describe the decoded pixel, so they can be more or fewer than the samples stored in the
// file.
std::vector<FormatCase> formatCases() {
    using namespace TestImages;
    std::vector<FormatCase> cases;
    cases.push_back({"png8rgb",
                     [](const std::string& p) {
                         auto v = ramp<uint8_t>(3, 2);
                         writePng(p, W, H, v.data(), {});
                     },
                     WorkingFormat::Rgb24,
                     SampleType::UInt8,
                     3,
                     {6, 8, 10}});
    // 8-bit grey is widened to three equal channels, unlike 16-bit grey below, which keeps its
    // single channel.
    cases.push_back({"png8grey",
                     [](const std::string& p) {
                         auto v = ramp<uint8_t>(1, 3);
                         PngFields s;
                         s.colorType = PNG_COLOR_TYPE_GRAY;
                         writePng(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb24,
                     SampleType::UInt8,
                     3,
                     {3, 3, 3}});
    // Pixel 1 is stored as 4, 5, 6 with alpha 7. The alpha is dropped and the colours are not
    // multiplied by it. Interlacing delivers this pixel in a late pass, so the passes must be
    // merged before the rows are used.
    cases.push_back({"png8rgba",
                     [](const std::string& p) {
                         auto v = ramp<uint8_t>(4, 1);
                         PngFields s;
                         s.colorType = PNG_COLOR_TYPE_RGBA;
                         s.interlaced = true;
                         writePng(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb24,
                     SampleType::UInt8,
                     3,
                     {4, 5, 6}});
    // A detour through 8 bits would show: 2400 is 0x0960, and its high byte 9 scaled back up gives
    // 9 * 257 = 2313.
    cases.push_back({"png16rgb",
                     [](const std::string& p) {
                         auto v = ramp<uint16_t>(3, 600);
                         PngFields s;
                         s.bitDepth = 16;
                         writePng(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb48,
                     SampleType::UInt16,
                     3,
                     {1800, 2400, 3000}});
    cases.push_back({"png16grey",
                     [](const std::string& p) {
                         auto v = ramp<uint16_t>(1, 600);
                         PngFields s;
                         s.bitDepth = 16;
                         s.colorType = PNG_COLOR_TYPE_GRAY;
                         writePng(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Gray16,
                     SampleType::UInt16,
                     1,
                     {600}});
    // Pixel 1 is grey 1200 with alpha 1800. With alpha present, 16-bit grey becomes three equal
    // channels instead of Gray16.
    cases.push_back({"png16greyalpha",
                     [](const std::string& p) {
                         auto v = ramp<uint16_t>(2, 600);
                         PngFields s;
                         s.bitDepth = 16;
                         s.colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
                         writePng(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb48,
                     SampleType::UInt16,
                     3,
                     {1200, 1200, 1200}});
    // The 16 x 16 tile is larger than the 4 x 3 image, so only its top left corner may be copied
    // out.
    cases.push_back({"tiff16rgbTiled",
                     [](const std::string& p) {
                         auto v = ramp<uint16_t>(3, 500);
                         TiffFields s;
                         s.bits = 16;
                         s.tile = 16;
                         writeTiff(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb48,
                     SampleType::UInt16,
                     3,
                     {1500, 2000, 2500}});
    // Negative samples, some at or beyond -1, must pass through without being clamped: 3 * -0.25
    // is -0.75.
    cases.push_back({"tiffFloatRgb",
                     [](const std::string& p) {
                         auto v = ramp<float>(3, -0.25f);
                         TiffFields s;
                         s.bits = 32;
                         s.sampleFormat = SAMPLEFORMAT_IEEEFP;
                         s.compression = COMPRESSION_ADOBE_DEFLATE;
                         writeTiff(p, W, H, v.data(), s);
                     },
                     WorkingFormat::RgbFloat96,
                     SampleType::Float32,
                     3,
                     {-0.75, -1.0, -1.25}});
    // Pixel 1 starts at sample 2, so its grey is 2 * 0.5 = 1.0 and its alpha 1.5 is dropped. Float
    // grey stays one channel even with alpha, unlike the 16-bit PNG case.
    cases.push_back({"tiffFloatGreyAlpha",
                     [](const std::string& p) {
                         auto v = ramp<float>(2, 0.5f);
                         TiffFields s;
                         s.samples = 2;
                         s.extraSamples = 1;
                         s.bits = 32;
                         s.sampleFormat = SAMPLEFORMAT_IEEEFP;
                         s.photometric = PHOTOMETRIC_MINISBLACK;
                         writeTiff(p, W, H, v.data(), s);
                     },
                     WorkingFormat::GrayFloat32,
                     SampleType::Float32,
                     1,
                     {1.0}});
    cases.push_back({"tiffHalfRgb",
                     [](const std::string& p) {
                         // 1.5, -2, 0.25 as IEEE half floats
                         std::vector<uint16_t> v(size_t(W * H * 3), 0);
                         // Samples 3 to 5 are pixel 1. 0x3E00 has exponent 15, which stands for
                         // 2^0, and a fraction of one half, giving 1.5; 0xC000 is the sign bit
                         // with 2^1; 0x3400 is 2^-2.
                         v[3] = 0x3E00;
                         v[4] = 0xC000;
                         v[5] = 0x3400;
                         TiffFields s;
                         s.bits = 16;
                         // The sample format alone separates half floats from 16-bit integers, as
                         // both are 16 bits wide.
                         s.sampleFormat = SAMPLEFORMAT_IEEEFP;
                         writeTiff(p, W, H, v.data(), s);
                     },
                     WorkingFormat::RgbFloat96,
                     SampleType::Float32,
                     3,
                     {1.5, -2.0, 0.25}});
    cases.push_back({"tiff8cmyk",
                     [](const std::string& p) {
                         std::vector<uint8_t> v(size_t(W * H * 4), 0);
                         // Each channel is (255 - ink) * (255 - black) / 255. Red is 0 * 127 / 255
                         // = 0; green and blue have no ink and give 255 * 127 / 255 = 127.
                         v[4] = 255;  // pixel 1: full cyan, half black
                         v[7] = 128;
                         TiffFields s;
                         s.samples = 4;
                         s.photometric = PHOTOMETRIC_SEPARATED;
                         writeTiff(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb24,
                     SampleType::UInt8,
                     3,
                     {0, 127, 127}});
    // Zero means white in this layout, so the stored 10 of pixel 1 comes out as 255 - 10 = 245.
    cases.push_back({"tiff8miniswhite",
                     [](const std::string& p) {
                         auto v = ramp<uint8_t>(1, 10);
                         TiffFields s;
                         s.samples = 1;
                         s.photometric = PHOTOMETRIC_MINISWHITE;
                         writeTiff(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb24,
                     SampleType::UInt8,
                     3,
                     {245, 245, 245}});
    cases.push_back({"tiffPalette4bit",
                     [](const std::string& p) {
                         // 4-bit palette: index 1 is (0x1100, 0x2200, 0x3300) -> 8 bits.
                         TIFF* tif = TIFFOpen(p.c_str(), "w");
                         TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(W));
                         TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(H));
                         TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
                         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(4));
                         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_PALETTE));
                         // A 4-bit index needs 16 entries in each of the three colour tables.
                         // Entries are 16 bits wide, so 0x1100 has to come out as 0x11.
                         std::vector<uint16_t> r(16, 0), g(16, 0), b(16, 0);
                         r[1] = 0x1100;
                         g[1] = 0x2200;
                         b[1] = 0x3300;
                         TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
                         // Two pixels share a byte, the first in the high half: 0x01 holds index 0
                         // and then index 1. Four pixels therefore take two bytes.
                         uint8_t row[2] = {0x01, 0x00};  // pixels 0, 1, 0, 0
                         for (uint32_t y = 0; y < uint32_t(H); ++y)
                             TIFFWriteScanline(tif, row, y, 0);
                         // Closing writes out the directory; before that the file cannot be read
                         // back as a TIFF.
                         TIFFClose(tif);
                     },
                     WorkingFormat::Rgb24,
                     SampleType::UInt8,
                     3,
                     {0x11, 0x22, 0x33}});
    // A flat image has no detail for the lossy coding to lose, so 77 survives within the
    // tolerance.
    cases.push_back({"jpegGrey",
                     [](const std::string& p) {
                         std::vector<uint8_t> v(size_t(W * H), 77);
                         JpegFields s;
                         s.components = 1;
                         writeJpeg(p, W, H, v.data(), s);
                     },
                     WorkingFormat::Rgb24,
                     SampleType::UInt8,
                     3,
                     {77, 77, 77}});
    return cases;
}

}  // namespace

TEST(ImageDecoder, WorkingFormatsAndSamplesFollowTheFileLayout) {
    TestImages::TempDir dir;
    for (const FormatCase& c : formatCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        c.write(path);
        Decoded d = decodeFile(path);
        ASSERT_TRUE(d.opened) << d.error;
        EXPECT_EQ(int(d.format), int(c.format));
        ASSERT_TRUE(d.decoded) << d.error;
        // Size, type and channel count are asserted before any sample is read, because sampleAt
        // trusts them when it computes its index.
        ASSERT_EQ(d.pixels.width(), uint32_t(W));
        ASSERT_EQ(d.pixels.height(), uint32_t(H));
        ASSERT_EQ(int(d.pixels.type()), int(c.type));
        ASSERT_EQ(d.pixels.channels(), c.channels);
        // One unit of slack covers rounding, for example in the JPEG case.
        for (uint32_t k = 0; k < c.channels; ++k)
            EXPECT_NEAR(sampleAt(d.pixels, 1, 0, k), c.pixel1[k], 1.0) << "channel " << k;
    }
}

TEST(ImageDecoder, EmbeddedProfilesAreConvertedToSrgb) {
    using namespace TestImages;
    TempDir dir;
    // Red in a file whose profile swaps red and blue is sRGB blue, in every format.
    std::vector<uint8_t> red8;
    // A flat 8 x 8 image fills one JPEG block, so the JPEG coding cannot mix in neighbouring
    // colours.
    for (int i = 0; i < 8 * 8; ++i) red8.insert(red8.end(), {255, 0, 0});
    std::vector<uint16_t> red16;
    for (int i = 0; i < 8 * 8; ++i) red16.insert(red16.end(), {65535, 0, 0});
    const Bytes swapped = swappedPrimariesProfile();

    JpegFields js;
    js.icc = swapped;
    writeJpeg(dir.file("a.jpg"), 8, 8, red8.data(), js);
    PngFields ps;
    ps.icc = swapped;
    writePng(dir.file("a.png"), 8, 8, red8.data(), ps);
    PngFields ps16 = ps;
    ps16.bitDepth = 16;
    writePng(dir.file("a16.png"), 8, 8, red16.data(), ps16);
    TiffFields ts;
    ts.icc = swapped;
    writeTiff(dir.file("a.tif"), 8, 8, red8.data(), ts);

    for (const char* name : {"a.jpg", "a.png", "a16.png", "a.tif"}) {
        SCOPED_TRACE(name);
        Decoded d = decodeFile(dir.file(name));
        ASSERT_TRUE(d.decoded) << d.error;
        // Scaling by the sample type lets one bound fit both depths: 3 percent is about 7.6 of 255
        // and about 1966 of 65535.
        const double full = d.pixels.type() == SampleType::UInt16 ? 65535 : 255;
        EXPECT_LT(sampleAt(d.pixels, 3, 3, 0), 0.03 * full);
        EXPECT_LT(sampleAt(d.pixels, 3, 3, 1), 0.03 * full);
        EXPECT_GT(sampleAt(d.pixels, 3, 3, 2), 0.97 * full);
    }

    // A linear grey profile: stored 128 is sRGB 188 on all three channels.
    std::vector<uint8_t> grey(64, 128);
    PngFields gs;
    gs.colorType = PNG_COLOR_TYPE_GRAY;
    gs.icc = linearGrayProfile();
    writePng(dir.file("g.png"), 8, 8, grey.data(), gs);
    Decoded g = decodeFile(dir.file("g.png"));
    ASSERT_TRUE(g.decoded) << g.error;
    ASSERT_EQ(g.pixels.channels(), 3u);
    // 128 / 255 is 0.502 in linear light; the sRGB curve gives 1.055 * 0.502^(1 / 2.4) - 0.055 =
    // 0.737, and 0.737 * 255 is about 188.
    for (uint32_t c = 0; c < 3; ++c) EXPECT_NEAR(sampleAt(g.pixels, 2, 2, c), 188, 1.5);

    // A grey profile on colour pixels does not describe them: the decode fails.
    ts.icc = linearGrayProfile();
    // `ts` still describes the same colour image as above; the profile is the single change.
    writeTiff(dir.file("wrong.tif"), 8, 8, red8.data(), ts);
    Decoded wrong = decodeFile(dir.file("wrong.tif"));
    EXPECT_FALSE(wrong.decoded);
    EXPECT_EQ(int(wrong.stage), int(DecodeStage::ColorProfile));
}

// A palette with a transparency chunk comes out of libpng as RGB plus alpha: the alpha is
// dropped and, with a profile, every pixel is converted whole.
TEST(ImageDecoder, PaletteWithTransparencyAndAProfile) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> indices(8 * 8);
    // The index cycles through 0, 1, 2, and as 8 is no multiple of 3, each row starts on another
    // colour: row 1 starts with 8 % 3 = 2. A row or column slip would thus show.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 3);
    PngFields ps;
    ps.colorType = PNG_COLOR_TYPE_PALETTE;
    ps.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    // Index 2 is fully transparent, yet its blue must come out at full strength, which rules out
    // blending with a background.
    ps.transparency = {255, 128, 0};
    writePng(dir.file("plain.png"), 8, 8, indices.data(), ps);
    ps.icc = swappedPrimariesProfile();
    writePng(dir.file("profile.png"), 8, 8, indices.data(), ps);

    for (const bool profile : {false, true}) {
        SCOPED_TRACE(profile);
        Decoded d = decodeFile(dir.file(profile ? "profile.png" : "plain.png"));
        ASSERT_TRUE(d.decoded) << d.error;
        ASSERT_EQ(d.pixels.channels(), 3u);
        ASSERT_EQ(d.pixels.type(), SampleType::UInt8);
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 8; ++x) {
                // Red, green, blue by index; the profile swaps red and blue.
                int channel = int((y * 8 + x) % 3);
                // 2 - channel swaps 0 and 2; green, channel 1, stays where it is.
                if (profile && channel != 1) channel = 2 - channel;
                for (uint32_t c = 0; c < 3; ++c) {
                    const double v = sampleAt(d.pixels, x, y, c);
                    if (int(c) == channel)
                        EXPECT_GT(v, 240) << x << "," << y << " channel " << c;
                    else
                        EXPECT_LT(v, 15) << x << "," << y << " channel " << c;
                }
            }
    }
}

// The counterpart of decodeFile for bytes altered in memory. It leaves the format and orientation
// at their defaults.
Decoded decodeBytes(const Bytes& bytes) {
    Decoded d;
    ImageDecoder decoder;
    d.opened = decoder.open(bytes.data(), bytes.size());
    if (d.opened) d.decoded = decoder.decode(d.pixels);
    d.stage = decoder.failedStage();
    d.error = decoder.error();
    return d;
}

// JPEG and PNG store sizes with the high byte first: 20000 is 0x4E20 and becomes 0x4E, 0x20. The
// caller must make sure that both bytes lie inside the buffer.
void put16BigEndian(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// The shifts are 24, 16, 8 and 0, and the cast keeps the low byte: 100000 becomes 00 01 86 A0.
void put32BigEndian(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// The CRC of a PNG chunk (its type and data), as the format defines it.
uint32_t pngCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the constant
        // is mixed in only for a set bit, without a branch or a table.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A header that declares far more pixels than the file's bytes can hold is refused when
// it is read, before any memory is taken for the pixels.
TEST(ImageDecoder, HeadersDeclaringMorePixelsThanTheFileHoldsAreRefused) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> px(16 * 16 * 3, 77);
    writeJpeg(dir.file("a.jpg"), 16, 16, px.data(), {});
    writePng(dir.file("a.png"), 16, 16, px.data(), {});
    const Bytes jpeg = readFile(dir.file("a.jpg"));
    const Bytes png = readFile(dir.file("a.png"));
    // The untouched files must decode, so that the refusals below can come only from the changed
    // headers.
    ASSERT_TRUE(decodeBytes(jpeg).decoded);
    ASSERT_TRUE(decodeBytes(png).decoded);

    // JPEG: the frame header (SOF0) claims 20000 x 20000.
    Bytes bigJpeg = jpeg;
    // Starts behind the two-byte start marker and looks for 0xFF 0xC0. The bound sof + 9 keeps the
    // size fields, bytes 5 to 8 of the segment, inside the file; if nothing is found, the
    // assertion stops the test before anything is written.
    size_t sof = 2;
    while (sof + 9 < bigJpeg.size() && !(bigJpeg[sof] == 0xFF && bigJpeg[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, bigJpeg.size());
    // Behind the marker come two length bytes and one precision byte, so the height is at offset 5
    // and the width at offset 7.
    put16BigEndian(bigJpeg, sof + 5, 20000);
    put16BigEndian(bigJpeg, sof + 7, 20000);
    // PNG: the IHDR chunk claims 100000 x 100000, with its CRC made right.
    Bytes bigPng = png;
    // The signature takes 8 bytes and the chunk's length and type 4 each, so the width is at 16
    // and the height at 20.
    put32BigEndian(bigPng, 16, 100000);
    put32BigEndian(bigPng, 20, 100000);
    // Must follow both size changes. The sum covers the type and 13 data bytes, 17 bytes from
    // offset 12, and is stored right behind them at 29. With a stale sum the file could be refused
    // for that reason instead of its size.
    put32BigEndian(bigPng, 29, pngCrc(bigPng.data() + 12, 17));

    for (const Bytes* bytes : {&bigJpeg, &bigPng}) {
        const Decoded d = decodeBytes(*bytes);
        EXPECT_FALSE(d.opened);
        EXPECT_EQ(int(d.stage), int(DecodeStage::Header));
        // The exact text tells this refusal apart from the one by the pixel limit, which has its
        // own message.
        EXPECT_EQ(d.error, "The file is too small for the image size it declares.");
    }

    // A palette image that compresses about as well as deflate can is still read: the
    // bound counts the stored rows, not the rows expanded to RGB.
    std::vector<uint8_t> flat(size_t(2000) * 2000, 0);
    PngFields palette;
    palette.colorType = PNG_COLOR_TYPE_PALETTE;
    palette.palette = {10, 20, 30};
    writePng(dir.file("flat.png"), 2000, 2000, flat.data(), palette);
    const Bytes flatPng = readFile(dir.file("flat.png"));
    // Makes sure the file really tests the bound. Rows expanded to RGB would be 12000000 bytes,
    // needing at least 11627 compressed bytes at 1032 to 1; the stored rows, one byte a pixel,
    // need only about a third of that.
    EXPECT_LT(flatPng.size(), size_t(2000) * 2000 * 3 / 1032);
    const Decoded flatDecoded = decodeBytes(flatPng);
    ASSERT_TRUE(flatDecoded.decoded) << flatDecoded.error;
    EXPECT_EQ(sampleAt(flatDecoded.pixels, 1999, 1999, 2), 30);

    // The pixel limit, a setting of the process.
    ImageDecoder::setPixelLimit(255);
    // Both images have 16 * 16 = 256 pixels, one more than the limit allows.
    for (const Bytes* bytes : {&jpeg, &png}) {
        const Decoded d = decodeBytes(*bytes);
        EXPECT_FALSE(d.opened);
        EXPECT_EQ(d.error, "The image has more pixels than the limit of 255.");
    }
    // An image of exactly the limit is accepted.
    ImageDecoder::setPixelLimit(256);
    EXPECT_TRUE(decodeBytes(jpeg).decoded);
    // Zero restores the default. Without this, later tests in the same process would be held to
    // 256 pixels, and the 21 x 19 image of the next one has 399.
    ImageDecoder::setPixelLimit(0);
    EXPECT_EQ(ImageDecoder::pixelLimit(), ImageDecoder::kDefaultPixelLimit);
}

// 16-bit samples stored plane by plane keep their 16 bits, in strips and in tiles, with
// and without alpha.
TEST(ImageDecoder, PlanarTiffKeepsItsSixteenBits) {
    using namespace TestImages;
    TempDir dir;
    for (const int samples : {3, 4})
        for (const uint32_t tile : {0u, 16u}) {
            SCOPED_TRACE(std::to_string(samples) + " samples, tile " + std::to_string(tile));
            // With 16 pixel tiles this takes 2 x 2 tiles, of which the right ones hold 5 used
            // columns and the lower ones 3 used rows.
            const int w = 21, h = 19;  // not multiples of the tile
            std::vector<uint16_t> px(size_t(w) * h * samples);
            // Keeps bits 16 to 31 of the product, so neighbouring samples differ widely in both
            // bytes: sample 0 is 0 and sample 1 is 40503. A lost low byte or a mixed up plane
            // cannot go unnoticed.
            for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 2654435761u >> 16);
            TiffFields ts;
            ts.bits = 16;
            ts.samples = samples;
            // Zero for three samples and one, the alpha, for four.
            ts.extraSamples = samples - 3;
            ts.planarSeparate = true;
            ts.tile = tile;
            ts.compression = COMPRESSION_ADOBE_DEFLATE;
            writeTiff(dir.file("planar.tif"), w, h, px.data(), ts);
            Decoded d = decodeFile(dir.file("planar.tif"));
            ASSERT_TRUE(d.decoded) << d.error;
            EXPECT_EQ(int(d.format), int(WorkingFormat::Rgb48));
            ASSERT_EQ(d.pixels.type(), SampleType::UInt16);
            ASSERT_EQ(d.pixels.channels(), 3u);
            // The comparison is exact. The source index steps by `samples`, so with four samples
            // the alpha is skipped and never compared.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(sampleAt(d.pixels, uint32_t(x), uint32_t(y), uint32_t(c)),
                                  px[(size_t(y) * w + x) * samples + c])
                            << x << "," << y << "," << c;
        }
}

TEST(ImageDecoder, ReportsTheExifOrientationOfEachFormat) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> px(16 * 16 * 3, 90);
    // These four values are the plain rotations, without mirroring.
    for (int o : {1, 3, 6, 8}) {
        SCOPED_TRACE(o);
        ExifFields e;
        e.orientation = o;
        JpegFields js;
        js.exif = exifBlock(e);
        writeJpeg(dir.file("o.jpg"), 16, 16, px.data(), js);
        EXPECT_EQ(decodeFile(dir.file("o.jpg")).orientation, o);

        PngFields ps;
        // The block made for JPEG opens with the six bytes "Exif" and two zeros. The PNG chunk
        // holds the data without that prefix, so it is skipped.
        ps.exif.assign(js.exif.begin() + 6, js.exif.end());
        writePng(dir.file("o.png"), 16, 16, px.data(), ps);
        EXPECT_EQ(decodeFile(dir.file("o.png")).orientation, o);

        TiffFields ts;
        // TIFF carries the orientation in a tag of its own, so no Exif block is needed.
        ts.orientation = o;
        writeTiff(dir.file("o.tif"), 16, 16, px.data(), ts);
        Decoded t = decodeFile(dir.file("o.tif"));
        EXPECT_EQ(t.orientation, o);
        EXPECT_EQ(t.pixels.width(), 16u);  // reported, not applied
    }
    writeJpeg(dir.file("none.jpg"), 16, 16, px.data(), {});
    EXPECT_EQ(decodeFile(dir.file("none.jpg")).orientation, 1);
}

TEST(ImageDecoder, TruncatedOrForeignDataFailsWithTheLibrarysReason) {
    using namespace TestImages;
    TempDir dir;
    std::vector<uint8_t> px(64 * 64 * 3);
    // A varied pattern keeps the compressed files from shrinking to almost nothing, so that
    // cutting one in half really loses pixel data.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 37) ^ (i >> 5));
    writeJpeg(dir.file("full.jpg"), 64, 64, px.data(), {});
    writePng(dir.file("full.png"), 64, 64, px.data(), {});
    TiffFields ts;
    writeTiff(dir.file("full.tif"), 64, 64, px.data(), ts);
    TiffFields tz = ts;
    tz.compression = COMPRESSION_LZW;
    writeTiff(dir.file("fullz.tif"), 64, 64, px.data(), tz);

    for (const char* name : {"full.jpg", "full.png", "full.tif", "fullz.tif"}) {
        const size_t size = readFile(dir.file(name)).size();
        // The cuts lose half the file, just its tail, or nearly everything: 40 bytes of a PNG are
        // the signature, the 25-byte IHDR chunk and 7 bytes more.
        for (size_t keep : {size / 2, size - 20, size_t(40)}) {
            SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
            truncateCopy(dir.file(name), dir.file("cut"), keep);
            Decoded d = decodeFile(dir.file("cut"));
            // Either step may be the one that fails, depending on where the cut falls. In both
            // cases a stage and a message must be set and no partly filled pixels handed out.
            EXPECT_FALSE(d.opened && d.decoded);
            EXPECT_NE(int(d.stage), int(DecodeStage::None));
            EXPECT_FALSE(d.error.empty());
            EXPECT_TRUE(d.pixels.empty());
        }
    }
    // Stray bytes before the end marker are tolerated; damaged entropy data is not.
    Bytes jpeg = readFile(dir.file("full.jpg"));
    Bytes stray = jpeg;
    // The end marker is the last two bytes, so the stray bytes land just in front of it.
    stray.insert(stray.end() - 2, {0x00, 0x11});
    writeFile(dir.file("stray.jpg"), stray);
    Decoded tolerated = decodeFile(dir.file("stray.jpg"));
    EXPECT_TRUE(tolerated.decoded) << tolerated.error;
    Bytes damaged = jpeg;
    // Within coded JPEG data 0xFF counts as data only when a zero follows, so a run of them cannot
    // be read as pixels.
    for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) damaged[i] = 0xFF;
    writeFile(dir.file("damaged.jpg"), damaged);
    EXPECT_FALSE(decodeFile(dir.file("damaged.jpg")).decoded);

    // Five letters match no image signature, so the failure belongs to the header stage.
    writeFile(dir.file("text"), Bytes{'h', 'e', 'l', 'l', 'o'});
    Decoded d = decodeFile(dir.file("text"));
    EXPECT_FALSE(d.opened);
    EXPECT_EQ(int(d.stage), int(DecodeStage::Header));

    // An uncompressed TIFF claiming far more pixels than the file holds is refused
    // before anything is allocated.
    TiffFields big;
    std::vector<uint8_t> small(8 * 8 * 3, 1);
    writeTiff(dir.file("small.tif"), 8, 8, small.data(), big);
    {
        // Reopened in place to change just the size tags. The file then claims 60000 * 60000 * 3
        // bytes, 10.8 billion, while holding 8 * 8 * 3 = 192.
        TIFF* tif = TIFFOpen(dir.file("small.tif").c_str(), "r+");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(60000));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(60000));
        TIFFRewriteDirectory(tif);
        // The file must be closed before decodeFile reads it, so that the changed directory is on
        // disk.
        TIFFClose(tif);
    }
    Decoded lying = decodeFile(dir.file("small.tif"));
    EXPECT_FALSE(lying.opened);
}

TEST(PixelBuffer, QuarterTurnsMoveEveryPixel) {
    PixelBuffer b;
    ASSERT_TRUE(b.allocate(3, 2, 1, SampleType::UInt16));
    auto* p = reinterpret_cast<uint16_t*>(b.data());
    for (int i = 0; i < 6; ++i) p[i] = uint16_t(i);  // rows: 0 1 2 / 3 4 5
    const std::vector<std::vector<uint16_t>> expected = {
        {0, 1, 2, 3, 4, 5}, {3, 0, 4, 1, 5, 2}, {5, 4, 3, 2, 1, 0}, {2, 5, 1, 4, 0, 3}};
    for (int turns = 0; turns < 4; ++turns) {
        SCOPED_TRACE(turns);
        // Each turn count starts again from the unrotated `b`. After one turn the first row is the
        // old left column read upwards, 3 0, and the 3 x 2 image has become 2 x 3.
        PixelBuffer r = b.rotatedClockwise(turns);
        EXPECT_EQ(r.width(), turns % 2 ? 2u : 3u);
        const auto* q = reinterpret_cast<const uint16_t*>(r.data());
        EXPECT_EQ(std::vector<uint16_t>(q, q + 6), expected[size_t(turns)]);
    }
    // 2^31 * 2^31 pixels of 16 bytes are 2^66 bytes, which wraps to 0 in 64 bits. The request must
    // be refused, not computed into a tiny buffer, and the old 3 x 2 contents are given up as
    // well.
    EXPECT_FALSE(b.allocate(0x80000000u, 0x80000000u, 4, SampleType::Float32));
    EXPECT_TRUE(b.empty());
}

TEST(PixelBuffer, DiscardingRowsKeepsEveryOtherRow) {
    // Rows of 3 * 1001 bytes, so row edges fall inside pages.
    PixelBuffer b;
    ASSERT_TRUE(b.allocate(1001, 3000, 3, SampleType::UInt8));
    // Fill values run from 1 to 251 and are never 0, so a kept row that was wrongly cleared to
    // zeros cannot match. Row 999 holds 999 % 251 + 1 = 247.
    for (uint32_t y = 0; y < b.height(); ++y) std::memset(b.row(y), int(y % 251) + 1, b.rowBytes());
    // Row 1000 starts at byte 3003000, inside a 4096-byte page that also holds the end of row 999,
    // so that shared page must keep its contents.
    b.discardRows(1000, 1000);
    b.discardRows(2990, 100);  // runs past the end: cut to the last row
    // Rows 999 and 2000 border the first discarded range and 2989 the second, where an edge error
    // would show first. The discarded rows are not read, as their contents are no longer defined.
    for (uint32_t y : {0u, 999u, 2000u, 2989u}) {
        SCOPED_TRACE(y);
        const unsigned char expected = static_cast<unsigned char>(y % 251 + 1);
        for (size_t i = 0; i < b.rowBytes(); ++i) ASSERT_EQ(b.row(y)[i], expected);
    }
    EXPECT_EQ(b.width(), 1001u);  // still a whole buffer; only the contents are gone
}
