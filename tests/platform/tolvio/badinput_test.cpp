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

// The log of opening the file.
std::string expectRefusedLog(const std::string& path) {
    Reader r;
    r->open(path.c_str(), 0);
    return r.log.str();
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
        b.resize(227);  // the header only
        writeAll((folder / "nopoints.las").string(), b);
        expectRefused((folder / "nopoints.las").string(), "holds none");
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
    // A line without end is still read; a huge line is refused; a file whose first line
    // separates with commas may use semicolons too.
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

namespace {

// Recomputes every page checksum of an E57 file, so edits reach the parser.
void resealE57(std::vector<char>& bytes) {
    for (size_t page = 0; page + 1024 <= bytes.size(); page += 1024) {
        uint32_t c = TolvIO::crc32c(bytes.data() + page, 1020);
        for (int k = 0; k < 4; ++k) bytes[page + 1020 + size_t(k)] = char(c >> (24 - 8 * k));
    }
}

}  // namespace

TEST(ScanBadInput, E57NumbersMustUseTheirWholeText) {
    // Each edit keeps the XML's length, so every offset holds, and the pages are re-sealed:
    // the parser itself must refuse the text.
    const auto folder = tempFolder("e57numbers");
    const std::string path = makeFile(folder, "ok.e57", 5000);
    const auto bytes = readAll(path);
    const std::string text(bytes.begin(), bytes.end());
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        const char* reason;
    } cases[] = {
        {"exponent.e57", "recordCount=\"5000\"", "recordCount=\"9e99\"", "recordCount"},
        {"junk.e57", "recordCount=\"5000\"", "recordCount=\"50x0\"", "recordCount"},
        {"maximum.e57", "maximum=\"255\"", "maximum=\"2e5\"", "maximum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(std::strlen(c.from), std::strlen(c.to));
        std::vector<char> b = bytes;
        std::memcpy(b.data() + at, c.to, std::strlen(c.to));
        resealE57(b);
        const std::string bad = (folder / c.name).string();
        writeAll(bad, b);
        expectRefused(bad, c.reason);
        EXPECT_EQ(std::string(expectRefusedLog(bad)).find("checksum"), std::string::npos);
    }
}

TEST(ScanBadInput, LasHeaderCountsBeyondTheRecordsReadTheRecordsThere) {
    // Writers that count one record more than they wrote, and files cut short: the whole
    // records are read, with a warning that names the file.
    const auto folder = tempFolder("lascount");
    const auto bytes = readAll(makeFile(folder, "ok.las"));
    struct Case {
        const char* name;
        uint32_t headerCount;
        size_t cut;  // bytes removed from the end
        int64_t expected;
    } cases[] = {
        {"one-more.las", 301, 0, 300},
        {"huge.las", 0xFFFFFFF0u, 0, 300},
        {"cut.las", 300, 7, 299},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = bytes;
        poke<uint32_t>(b, 107, c.headerCount);
        b.resize(b.size() - c.cut);
        const std::string path = (folder / c.name).string();
        writeAll(path, b);
        Reader r;
        ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
        ASSERT_TRUE(r->isValid());
        EXPECT_EQ(r->getPoints().cols, c.expected);
        EXPECT_EQ(r->getColors().cols, c.expected);
        EXPECT_NE(r.log.str().find(c.name), std::string::npos) << r.log.str();
        EXPECT_NE(r.log.str().find("declares " + std::to_string(c.headerCount)), std::string::npos)
            << r.log.str();
        EXPECT_DOUBLE_EQ(r->getPoints().data[3 * (c.expected - 1)], double(c.expected - 1));
    }
}

TEST(ScanBadInput, TextColumnLayoutsAreReadOrRefusedNeverGuessed) {
    const auto folder = tempFolder("textcolumns");
    struct Case {
        const char* name;
        const char* text;
        const char* refusal;  // null: the file reads
        bool intensities;
        int red;   // of the first point; -1: no colours
        double x;  // of the first point
    } cases[] = {
        // x y z r g b a (CloudCompare): the constant alpha column decides.
        {"rgba.xyz", "1 2 3 10 20 30 255\n4 5 6 40 50 60 255\n", nullptr, false, 10, 1},
        // x y z i r g b with intensities that are not colours.
        {"irgb.xyz", "1 2 3 0.25 10 20 30\n4 5 6 0.75 40 50 60\n", nullptr, true, 10, 1},
        {"signed.txt", "1 2 3 -1200 10 20 30\n4 5 6 300 40 50 60\n", nullptr, true, 10, 1},
        // PTS is x y z i r g b by its definition.
        {"fixed.pts", "2\n1 2 3 100 10 20 30\n4 5 6 120 40 50 60\n", nullptr, true, 10, 1},
        // A header line names the columns.
        {"named.txt", "//X Y Z R G B A\n1 2 3 100 10 20 30\n4 5 6 120 40 50 60\n", nullptr, false,
         100, 1},
        // Both layouts fit: refused, with the way out in the message.
        {"ambiguous.xyz", "1 2 3 100 10 20 30\n4 5 6 120 40 50 60\n", "header line", false, -1, 0},
        {"neither.xyz", "1 2 3 0.5 0.1 0.2 0.3\n", "neither", false, -1, 0},
        // Decimal commas are refused, whichever separator sits between the numbers.
        {"semicolons.xyz", "1,5;2,25;3,125\n4,5;5,25;6,125\n", "decimal comma", false, -1, 0},
        {"blanks.xyz", "1,5 2,25 3,125\n", "decimal comma", false, -1, 0},
        {"later.xyz", "1.5 2.25 3.125\n4,5 5,25 6,125\n", "decimal comma", false, -1, 0},
        // Commas or semicolons between numbers with decimal points read.
        {"csv.xyz", "1.5,2.25,3.125\n4.5, 5.25, 6.125\n", nullptr, false, -1, 1.5},
        {"semicolon.txt", "1.5;2.25;3.125\n", nullptr, false, -1, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder / c.name).string();
        writeText(path, c.text);
        if (c.refusal) {
            expectRefused(path, c.refusal);
            continue;
        }
        Reader r;
        ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
        ASSERT_TRUE(r->isValid());
        EXPECT_DOUBLE_EQ(r->getPoints().data[0], c.x);
        EXPECT_EQ(r->hasIntensities(), c.intensities);
        EXPECT_EQ(r->hasColors(), c.red >= 0);
        if (c.red >= 0) {
            EXPECT_EQ(r->getColors().data[0], c.red);
        }
        EXPECT_EQ(r->getNormals().cols, 0);
    }
}

TEST(ScanBadInput, ColourPresenceAndScaleAreDecidedForTheWholeFile) {
    const auto folder = tempFolder("wholefile");
    // PTX: a no-return line of four columns before the coloured ones.
    const std::string ptx = (folder / "late.ptx").string();
    writeText(ptx,
              "1\n3\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"
              "0 0 0 0.5\n1 2 3 0.5 10 20 30\n4 5 6 0.5 40 50 60\n");
    Reader p;
    ASSERT_TRUE(p->open(ptx.c_str(), 0)) << p.log.str();
    ASSERT_EQ(p->getPoints().cols, 2);
    ASSERT_TRUE(p->hasColors());
    auto c = p->getColors();
    EXPECT_EQ(std::vector<int>(c.data, c.data + 6), (std::vector<int>{10, 20, 30, 40, 50, 60}));

    // PLY float colours: 0..1 for the whole file, or 0..255 for the whole file.
    const char* header =
        "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
        "property float z\nproperty float red\nproperty float green\nproperty float blue\n"
        "end_header\n";
    struct Case {
        const char* name;
        const char* vertices;
        std::vector<int> colours;
    } cases[] = {
        {"unit.ply", "0 0 0 1.0 0.5 0\n1 1 1 0.2 0.4 0.6\n", {255, 128, 0, 51, 102, 153}},
        {"bytes.ply", "0 0 0 1.0 0.5 200\n1 1 1 10 20 30\n", {1, 1, 200, 10, 20, 30}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const std::string path = (folder / t.name).string();
        writeText(path, std::string(header) + t.vertices);
        Reader r;
        ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
        auto col = r->getColors();
        ASSERT_EQ(col.cols, 2);
        EXPECT_EQ(std::vector<int>(col.data, col.data + 6), t.colours);
    }
}

// A point with a coordinate that is not a number has no place: it is left out with its
// colour (and every other per-point value), the rest keep their order, and the log counts
// the points that went. A scan of such points only has none and is refused like an empty one.
TEST(ScanBadInput, PointsWithoutAFiniteCoordinateAreLeftOut) {
    const auto folder = tempFolder("nonfinite");
    const std::string mixed = (folder / "mixed.xyz").string();
    writeText(mixed,
              "1 2 3 10 20 30\n"
              "nan nan nan 40 50 60\n"
              "4 5 6 70 80 90\n"
              "inf 1 2 100 110 120\n"
              "7 -inf 9 130 140 150\n"
              "10 11 12 160 170 180\n");
    Reader r;
    ASSERT_TRUE(r->open(mixed.c_str(), 0)) << r.log.str();
    ASSERT_TRUE(r->isValid());
    const auto p = r->getPoints();
    ASSERT_EQ(p.cols, 3);
    const double expected[] = {1, 2, 3, 4, 5, 6, 10, 11, 12};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(p.data[i], expected[i]) << i;
    ASSERT_TRUE(r->hasColors());
    const auto c = r->getColors();
    ASSERT_EQ(c.cols, 3);
    EXPECT_EQ(c.data[3], 70);
    EXPECT_EQ(c.data[6], 160);
    EXPECT_NE(r.log.str().find("mixed.xyz' warning: 3 points with coordinates that are not "
                               "numbers were left out"),
              std::string::npos)
        << r.log.str();

    const std::string none = (folder / "none.xyz").string();
    writeText(none, "nan nan nan\ninf 1 2\n");
    Reader n;
    EXPECT_FALSE(n->open(none.c_str(), 0) && n->isValid());
    EXPECT_NE(n.log.str().find("2 points with coordinates that are not numbers were left out"),
              std::string::npos)
        << n.log.str();
    EXPECT_NE(n.log.str().find("has no points"), std::string::npos) << n.log.str();

    // A file of finite points only says nothing of it.
    Reader f;
    const std::string fine = (folder / "fine.xyz").string();
    writeText(fine, "1 2 3\n4 5 6\n");
    ASSERT_TRUE(f->open(fine.c_str(), 0) && f->isValid());
    EXPECT_EQ(f.log.str().find("left out"), std::string::npos) << f.log.str();
}
