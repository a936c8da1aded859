// Format variants our writers do not produce: every LAS version and point format, big-endian
// PLY with normals and 16-bit colours.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "tests/platform/tolvio/testhelpers.h"

using namespace TolvIOTest;

namespace {

// Builds LAS and PLY files byte by byte, reads them back through Reader and compares points,
// intensities, normals and colours with known values. The LAS test walks the valid pairs of minor
// version and point format, with makeLas laying out header and records through put. The PLY test
// joins a text header to a binary body turned big-endian by a lambda. Both put and that lambda
// start from the host's byte order, so the files come out as intended on a little-endian machine.
template <typename T>
void put(std::vector<char>& b, size_t offset, T v) {
    std::memcpy(b.data() + offset, &v, sizeof v);
}

// Two points (1.5, -2.25, 3) and (10, 20, 30) with intensities 1000 and 65535 and 16-bit
// colours (0x1200, 0x3400, 0xFF00), (0, 0x100, 0xFFFF) where the format has them.
std::vector<char> makeLas(int minor, int format, int extraBytes) {
    // Indexed by point format: the smallest record length in bytes, before extra bytes are added.
    const uint16_t minRecord[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    // Byte offset of the colours within a record. Zero marks a format without colours, which is
    // unambiguous because offset 0 holds the x coordinate.
    const uint16_t rgbOffset[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};
    const uint16_t header = minor >= 4 ? 375 : minor == 3 ? 235 : 227;
    const uint16_t record = uint16_t(minRecord[format] + extraBytes);
    // Zero-filled, so each field not set below reads as zero.
    std::vector<char> b(header + 2 * record, 0);
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = char(minor);
    put<uint16_t>(b, 94, header);
    // The offset to the point data equals the header size, because no variable length records lie
    // between them.
    put<uint32_t>(b, 96, header);
    b[104] = char(format);
    put<uint16_t>(b, 105, record);
    put<uint32_t>(b, 107, format >= 6 ? 0 : 2);  // 1.4 formats use the 64-bit count
    // Version 1.4 files carry the 64-bit count for the older formats too, so formats 0 to 5 there
    // have both counts filled.
    if (minor >= 4) put<uint64_t>(b, 247, 2);
    for (int k = 0; k < 3; ++k) {
        // Scale 0.25 and offset 100 on each axis, so a stored integer s means s * 0.25 + 100. Both
        // are exact in binary, which lets the test compare doubles without a tolerance.
        put<double>(b, 131 + 8 * k, 0.25);
        put<double>(b, 155 + 8 * k, 100.0);
    }
    // Stored integers, not coordinates: -394 * 0.25 + 100 = 1.5, -409 gives -2.25 and -388 gives
    // 3.
    const int32_t xyz[2][3] = {{-394, -409, -388}, {-360, -320, -280}};
    const uint16_t intensity[2] = {1000, 65535};
    const uint16_t rgb[2][3] = {{0x1200, 0x3400, 0xFF00}, {0, 0x100, 0xFFFF}};
    for (int i = 0; i < 2; ++i) {
        size_t at = header + size_t(i) * record;
        for (int k = 0; k < 3; ++k) put<int32_t>(b, at + 4 * k, xyz[i][k]);
        put<uint16_t>(b, at + 12, intensity[i]);
        if (rgbOffset[format])
            for (int k = 0; k < 3; ++k) put<uint16_t>(b, at + rgbOffset[format] + 2 * k, rgb[i][k]);
    }
    return b;
}

}  // namespace

TEST(ScanFormatVariants, LasEveryVersionAndPointFormat) {
    const auto folder = tempFolder("lasformats");
    for (int minor = 0; minor <= 4; ++minor)
        for (int format = 0; format <= 10; ++format) {
            // These three lines keep a format out of versions older than the one that introduced
            // it: 1.0 and 1.1 get formats 0 and 1, 1.2 goes up to 3, 1.3 up to 5 and 1.4 up to 10.
            if (format > 1 && minor < 2) continue;
            if (format > 3 && minor < 3) continue;
            if (format > 5 && minor < 4) continue;
            SCOPED_TRACE("1." + std::to_string(minor) + " format " + std::to_string(format));
            const std::string path =
                (folder / ("f" + std::to_string(minor) + "_" + std::to_string(format) + ".las"))
                    .string();
            // Odd formats get five extra bytes, so the second point is found only by using the
            // record length from the header: format 3 has 34 + 5 = 39 bytes.
            auto bytes = makeLas(minor, format, format % 2 ? 5 : 0);  // some with extra bytes
            // The temporary stream is closed at the end of this statement, so the bytes are on
            // disk before the reader opens the file.
            std::ofstream(path, std::ios::binary)
                .write(bytes.data(), std::streamsize(bytes.size()));
            Reader r;
            ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
            auto p = r->getPoints();
            ASSERT_EQ(p.cols, 2);
            const double expected[6] = {1.5, -2.25, 3, 10, 20, 30};
            for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(p.data[i], expected[i]);
            auto in = r->getIntensities();
            ASSERT_EQ(in.count, 2);
            EXPECT_NEAR(in.data[0], 1000.0 / 65535, 1e-6);
            EXPECT_FLOAT_EQ(in.data[1], 1.0f);
            // Must list the same formats as the non-zero entries of rgbOffset in makeLas.
            const bool rgb = format == 2 || format == 3 || format == 5 || format == 7 ||
                             format == 8 || format == 10;
            ASSERT_EQ(r->hasColors(), rgb);
            if (rgb) {
                auto c = r->getColors();
                // Each 16-bit channel is expected as its high byte: 0x3400 becomes 0x34 and 0x0100
                // becomes 1.
                const uint8_t want[6] = {0x12, 0x34, 0xFF, 0, 1, 0xFF};
                for (int i = 0; i < 6; ++i) EXPECT_EQ(c.data[i], want[i]) << i;
            }
        }
}

TEST(ScanFormatVariants, BigEndianPlyWithNormalsAndWideColours) {
    std::string text =
        "ply\r\nformat binary_big_endian 1.0\r\ncomment made by hand\r\n"
        "element camera 1\r\nproperty list uchar int values\r\n"
        "element vertex 2\r\nproperty float x\r\nproperty double y\r\nproperty int z\r\n"
        "property float nx\r\nproperty float ny\r\nproperty float nz\r\n"
        "property ushort red\r\nproperty ushort green\r\nproperty ushort blue\r\n"
        "property list uchar int ignored_in_faces_only\r\nend_header\n";
    // The list property in the vertices is refused; a second file without it is read.
    std::string good = text;
    // Removes the whole line with its CRLF, so that no blank line stays in the header.
    good.erase(good.find("property list uchar int ignored"),
               std::string("property list uchar int ignored_in_faces_only\r\n").size());
    auto be = [](auto v) {
        char b[sizeof v];
        std::memcpy(b, &v, sizeof v);
        std::reverse(b, b + sizeof v);
        return std::string(b, sizeof v);
    };
    // One length byte and two 4-byte integers, nine bytes in all. The reader has to step over them
    // by reading the list length, or the vertices would start at the wrong place.
    std::string camera = std::string(1, char(2)) + be(int32_t(7)) + be(int32_t(8));
    std::string body;
    for (int i = 0; i < 2; ++i) {
        // The three coordinates have different types, 4, 8 and 4 bytes wide, so a reader that
        // assumes one type for x, y and z fails here.
        body += be(float(1.5f + float(i))) + be(double(-2.0 - i)) + be(int32_t(3 + i));
        body += be(0.0f) + be(0.6f) + be(0.8f);
        body += be(uint16_t(0xFFFF)) + be(uint16_t(0x8080)) + be(uint16_t(0));
    }
    const auto folder = tempFolder("plybe");
    const std::string path = (folder / "be.ply").string();
    std::ofstream(path, std::ios::binary) << good << camera << body;
    Reader r;
    ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
    auto p = r->getPoints();
    ASSERT_EQ(p.cols, 2);
    const double expected[6] = {1.5, -2, 3, 2.5, -3, 4};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(p.data[i], expected[i]);
    auto n = r->getNormals();
    ASSERT_EQ(n.cols, 2);
    // Index 4 is the y component of the second normal, so this also checks the stride between
    // vertices.
    EXPECT_FLOAT_EQ(n.data[4], 0.6f);
    auto c = r->getColors();
    ASSERT_EQ(c.cols, 2);
    EXPECT_EQ(c.data[0], 255);
    // 0x8080 keeps its high byte 0x80, which is 128.
    EXPECT_EQ(c.data[1], 128);
    EXPECT_EQ(c.data[2], 0);

    const std::string listPath = (folder / "list.ply").string();
    std::ofstream(listPath, std::ios::binary) << text << camera << body;
    Reader l;
    EXPECT_FALSE(l->open(listPath.c_str(), 0));
    EXPECT_NE(l.log.str().find("list"), std::string::npos);
}
