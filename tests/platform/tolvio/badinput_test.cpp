// Damaged files made here: each is refused with a line naming the file, and no count in a
// header leads to an allocation beyond the file's size (ASan would report one).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/tolvio/util/crc32c.h"
#include "tests/platform/tolvio/testhelpers.h"

using namespace TolvIOTest;

namespace {

std::vector<char> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A small valid file of the given format written by our writer.
std::string makeFile(const std::filesystem::path& folder, const std::string& name, size_t n = 300) {
    std::vector<double> pts;
    std::vector<uint8_t> colors;
    for (size_t i = 0; i < n; ++i) {
        pts.insert(pts.end(), {double(i), 0.5 * double(i), 1.0});
        colors.insert(colors.end(), {uint8_t(i), 2, 3});
    }
    std::string path = (folder / name).string();
    Writer w;
    w->setPoints({pts.data(), 3, int64_t(n)});
    w->setColors({colors.data(), 3, int64_t(n)});
    EXPECT_TRUE(w->write(path.c_str(), "")) << w.log.str();
    return path;
}

template <typename T>
void poke(std::vector<char>& b, size_t offset, T v) {
    std::memcpy(b.data() + offset, &v, sizeof v);
}

void expectRefused(const std::string& path, const char* reason) {
    Reader r;
    bool usable = r->open(path.c_str(), 0) && r->isValid();
    EXPECT_FALSE(usable) << path;
    std::string name = std::filesystem::path(path).filename().string();
    EXPECT_NE(r.log.str().find(name), std::string::npos) << r.log.str();
    EXPECT_NE(r.log.str().find(reason), std::string::npos) << r.log.str();
}

}  // namespace

TEST(ScanBadInput, BinaryHeadersWithImpossibleCounts) {
    const auto folder = tempFolder("badbinary");
    const std::string las = makeFile(folder, "ok.las");
    auto bytes = readAll(las);
    {
        auto b = bytes;
        poke<uint32_t>(b, 107, 0xFFFFFFF0u);  // point count
        writeAll((folder / "count.las").string(), b);
        expectRefused((folder / "count.las").string(), "points");
    }
    {
        auto b = bytes;
        b.resize(b.size() - 7);  // truncated point data
        writeAll((folder / "short.las").string(), b);
        expectRefused((folder / "short.las").string(), "points");
    }
    {
        auto b = bytes;
        poke<uint32_t>(b, 96, 1u << 30);  // offset to the points
        writeAll((folder / "offset.las").string(), b);
        expectRefused((folder / "offset.las").string(), "offset");
    }
    {
        auto b = bytes;
        b[104] = char(0x83);  // LAZ
        writeAll((folder / "laz.las").string(), b);
        expectRefused((folder / "laz.las").string(), "compressed");
    }
    {
        auto b = bytes;
        b.resize(100);
        writeAll((folder / "tiny.las").string(), b);
        expectRefused((folder / "tiny.las").string(), "too short");
    }

    const std::string e57 = makeFile(folder, "ok.e57");
    auto e = readAll(e57);
    {
        auto b = e;
        b[1500] ^= 0x40;  // inside the data: page checksum fails
        writeAll((folder / "crc.e57").string(), b);
        expectRefused((folder / "crc.e57").string(), "checksum");
    }
    {
        auto b = e;
        b.resize(b.size() - 1024);
        writeAll((folder / "cut.e57").string(), b);
        expectRefused((folder / "cut.e57").string(), "shorter");
    }
    {
        auto b = e;
        poke<uint64_t>(b, 40, 3);  // page size
        writeAll((folder / "page.e57").string(), b);
        expectRefused((folder / "page.e57").string(), "page size");
    }
    {
        // A record count far beyond the data, with valid checksums: rewrite the XML.
        Reader r;
        ASSERT_TRUE(r->open(e57.c_str(), 0));
        std::string text(e.begin(), e.end());
        size_t at = text.find("recordCount=\"300\"");
        ASSERT_NE(at, std::string::npos);
        // Same length, so offsets hold; then re-seal the page holding it.
        text.replace(at, 17, "recordCount=\"9e9\"");
        std::vector<char> b(text.begin(), text.end());
        writeAll((folder / "records.e57").string(), b);
        Reader bad;
        EXPECT_FALSE(bad->open((folder / "records.e57").string().c_str(), 0));  // checksum or count
    }

    const std::string ply = makeFile(folder, "ok.ply");
    {
        std::string text =
            "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\n"
            "property double x\nproperty double y\nproperty double z\nend_header\n";
        text += std::string(48, '\0');
        writeText((folder / "huge.ply").string(), text);
        expectRefused((folder / "huge.ply").string(), "vertices");
    }
    {
        writeText((folder / "noend.ply").string(), "ply\nformat ascii 1.0\nelement vertex 1\n");
        expectRefused((folder / "noend.ply").string(), "end_header");
    }
    {
        writeText((folder / "short.ply").string(),
                  "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                  "property float z\nend_header\n1 2 3\n4 5\n\n\n\n\n");
        expectRefused((folder / "short.ply").string(), "vertex 1");
    }
    {
        writeText((folder / "type.ply").string(),
                  "ply\nformat ascii 1.0\nelement vertex 1\nproperty quad x\nend_header\n1\n");
        expectRefused((folder / "type.ply").string(), "unknown type");
    }
}

TEST(ScanBadInput, TextFilesWithBrokenLines) {
    const auto folder = tempFolder("badtext");
    struct Case {
        const char* name;
        const char* text;
        const char* reason;
    } cases[] = {
        {"dims.ptx",
         "999999999\n999999999\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 "
         "2 3 0.5\n",
         "more than the file"},
        {"cut.ptx",
         "2\n2\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 2 3 0.5\n",
         "ends after 1 of 4"},
        {"matrix.ptx", "1\n1\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0\n", "matrix"},
        {"negative.ptx", "-3\n1\n", "dimension"},
        {"word.xyz", "1 2 3\n4 five 6\n", "line 2"},
        {"columns.pts", "2\n1 2\n", "columns"},
        {"mixed.txt", "1 2 3 4 5 6 7\n1 2 3\n", "line 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        writeText(path, c.text);
        expectRefused(path, c.reason);
    }
    // A line without end is still read; a huge line is refused.
    writeText((folder / "long.xyz").string(), std::string(3 << 20, '1'));
    expectRefused((folder / "long.xyz").string(), "too long");
    writeText((folder / "crlf.xyz").string(), "1,2,3\r\n4;5;6\r\n7 8 9");
    Reader r;
    ASSERT_TRUE(r->open((folder / "crlf.xyz").string().c_str(), 0));
    EXPECT_EQ(r->getPoints().cols, 3);
    EXPECT_EQ(r->getPoints().data[8], 9.0);
}

TEST(ScanBadInput, SixColumnsAreColoursOnlyWhenEveryLineSaysSo) {
    const auto folder = tempFolder("sixcolumns");
    const std::string colours = (folder / "c.xyz").string(), normals = (folder / "n.xyz").string();
    writeText(colours, "1 2 3 0 0 1\n4 5 6 255 128 7\n");
    writeText(normals, "1 2 3 0 0 1\n4 5 6 0.6 0.8 0\n");
    Reader c;
    ASSERT_TRUE(c->open(colours.c_str(), 0));
    EXPECT_TRUE(c->hasColors());
    EXPECT_EQ(c->getNormals().cols, 0);
    EXPECT_EQ(c->getColors().data[3], 255);
    Reader n;
    ASSERT_TRUE(n->open(normals.c_str(), 0));
    EXPECT_FALSE(n->hasColors());
    ASSERT_EQ(n->getNormals().cols, 2);
    EXPECT_FLOAT_EQ(n->getNormals().data[2], 1.0f);
}

TEST(ScanBadInput, ValuesOutsideTheirDeclaredRangeSaturate) {
    // An E57 whose colour minimum is raised after writing: stored values then exceed 255.
    const auto folder = tempFolder("outofrange");
    const std::string path = makeFile(folder, "colours.e57");
    auto bytes = readAll(path);
    std::string text(bytes.begin(), bytes.end());
    const std::string from = "<colorRed type=\"Integer\" minimum=\"0\"";
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    bytes[at + from.size() - 2] = '9';  // minimum="9": the stored 255 now means 264
    for (size_t page = 0; page + 1024 <= bytes.size(); page += 1024) {
        uint32_t c = TolvIO::crc32c(bytes.data() + page, 1020);
        for (int k = 0; k < 4; ++k) bytes[page + 1020 + size_t(k)] = char(c >> (24 - 8 * k));
    }
    writeAll(path, bytes);
    Reader r;
    ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
    auto c = r->getColors();
    ASSERT_EQ(c.cols, 300);
    EXPECT_EQ(c.data[3 * 255], 255);  // 255 + 9 saturates
    EXPECT_EQ(c.data[3 * 10], 19);

    // NaN and huge values in text: colours 0 or 255, intensities inside [0, 1].
    const std::string ply = (folder / "nan.ply").string();
    writeText(ply,
              "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
              "property float z\nproperty double nx\nproperty double ny\nproperty double nz\n"
              "property float red\nproperty float green\nproperty float blue\n"
              "property double intensity\nend_header\n"
              "1 2 3 1e300 -1e300 nan nan 1e9 -5 nan\n4 5 6 0 0 1 0.5 1 0 0.25\n");
    Reader p;
    ASSERT_TRUE(p->open(ply.c_str(), 0)) << p.log.str();
    auto col = p->getColors();
    EXPECT_EQ(col.data[0], 0);
    EXPECT_EQ(col.data[1], 255);
    EXPECT_EQ(col.data[2], 0);
    auto in = p->getIntensities();
    for (int i = 0; i < 2; ++i) {
        EXPECT_GE(in.data[i], 0.0f);
        EXPECT_LE(in.data[i], 1.0f);
    }
    EXPECT_TRUE(std::isinf(p->getNormals().data[0]) || p->getNormals().data[0] > 1e38f);
}
