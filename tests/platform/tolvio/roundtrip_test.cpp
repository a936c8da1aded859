// Each format written and read back: same points within the format's precision, and the
// colours, normals, intensities and pose the format keeps.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <vector>

#include "tests/platform/tolvio/testhelpers.h"

using namespace TolvIOTest;
namespace fs = std::filesystem;

namespace {

// Writes a cloud with Writer, reads the file back with Reader and compares what the format is
// expected to keep. makeCloud fills this type from a fixed seed, so each run sees the same data,
// and the Case table says for each format which attributes to set and how exact the result must
// be. The later tests cover the limits: coordinates too large for the LAS scale, failed writes,
// empty clouds, points at the origin and LAS files without intensities.
struct Cloud {
    std::vector<double> points;
    std::vector<float> normals;
    std::vector<uint8_t> colors;
    std::vector<float> intensities;
    // Stored column by column, so the shift (10.5, -3.25, 2) is in elements 12 to 14. The rotation
    // only swaps axes and its entries are 0 and 1, which text formats keep exactly.
    double pose[16] = {0, 0, 1, 0, 1,    0,     0, 0,
                       0, 1, 0, 0, 10.5, -3.25, 2, 1};  // a rotation + shift
    size_t size() const { return points.size() / 3; }
};

// Points far from the origin (as in projects with map coordinates), none at exactly 0,0,0.
Cloud makeCloud(size_t n) {
    Cloud c;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-50, 50);
    std::uniform_int_distribution<int> byte(0, 255);
    for (size_t i = 0; i < n; ++i) {
        double p[3] = {630000 + u(rng), 840000 + u(rng), 400 + u(rng)};
        c.points.insert(c.points.end(), p, p + 3);
        // Adding 60 keeps nz at 10 or more, so the length is never zero in the division below.
        double nx = u(rng), ny = u(rng), nz = u(rng) + 60;
        double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        c.normals.insert(c.normals.end(), {float(nx / len), float(ny / len), float(nz / len)});
        for (int k = 0; k < 3; ++k) c.colors.push_back(uint8_t(byte(rng)));
        // Steps of 1/255, so the values stay within 0 to 1.
        c.intensities.push_back(float(byte(rng)) / 255.0f);
    }
    return c;
}

// One row of the round trip. The flags decide what is handed to the writer and also what the
// reader must report, so an attribute that was not set has to be absent after reading.
struct Case {
    const char* name;
    bool binary;
    bool colors;
    bool normals;
    bool intensities;
    bool pose;
    // The step to which coordinates are written, not the allowed error: the check takes half of
    // it. Zero means the values are stored without rounding.
    double pointTolerance;
    // Largest allowed intensity difference, set by the format's own steps, such as 1/4095 for PTS.
    double intensityTolerance;
};

}  // namespace

TEST(ScanRoundTrip, EachFormatReadsBackWhatItWrote) {
    const Case cases[] = {
        {"cloud.las", false, true, false, true, false, 1e-6, 1e-4},
        {"cloud.ply", false, true, true, true, false, 1e-6, 1e-6},
        {"cloud.ply", true, true, true, true, false, 0, 0},
        {"cloud.e57", false, true, true, true, true, 1e-6, 0},
        {"cloud.e57", false, false, false, false, false, 1e-6, 0},
        {"cloud.ptx", false, true, false, true, true, 1e-6, 1e-6},
        {"cloud.ptx", false, false, false, true, true, 1e-6, 1e-6},
        {"cloud.pts", false, true, false, true, false, 1e-6, 1.0 / 4095},
        {"cloud.xyz", false, false, false, false, false, 1e-6, 0},
        {"cloud.txt", false, true, true, true, false, 1e-6, 1e-6},
        {"cloud.txt", false, false, true, false, false, 1e-6, 0},
    };
    const Cloud c = makeCloud(2500);
    // The origin lies near the points, so offsets stay within 50 m. At a step of 1e-6 that is 5e7,
    // well inside int32, and the scale need not be widened here.
    const double origin[3] = {630000, 840000, 400}, scale[3] = {1e-6, 1e-6, 1e-6};
    const auto folder = tempFolder("roundtrip");
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.name) + (t.binary ? " binary" : ""));
        const std::string path = (folder / t.name).string();
        {
            Writer w;
            w->setBinary(t.binary);
            w->setOrigin({origin, 3, 1});
            w->setProducerName("TVK Lumarin");
            w->setScale({scale, 3, 1});
            if (t.pose) w->setPose(c.pose);
            if (t.intensities) w->setIntensities({c.intensities.data(), int64_t(c.size())});
            w->setPoints({c.points.data(), 3, int64_t(c.size())});
            if (t.normals) w->setNormals({c.normals.data(), 3, int64_t(c.size())});
            if (t.colors) w->setColors({c.colors.data(), 3, int64_t(c.size())});
            ASSERT_TRUE(w->write(path.c_str(), "")) << w.log.str();
        }
        Reader r;
        ASSERT_EQ(r->canRead(path.c_str()), 1);
        ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
        ASSERT_TRUE(r->isValid());
        auto p = r->getPoints();
        ASSERT_EQ(p.cols, int64_t(c.size()));
        double worst = 0;
        for (size_t i = 0; i < 3 * c.size(); ++i)
            worst = std::max(worst, std::fabs(p.data[i] - c.points[i]));
        // Rounding to a step is off by half a step at most. The extra 1e-9 covers double
        // arithmetic, as neighbouring doubles near 840000 are about 1.2e-10 apart.
        EXPECT_LE(worst, t.pointTolerance * 0.5 + 1e-9);

        ASSERT_EQ(r->hasColors(), t.colors);
        if (t.colors) {
            auto col = r->getColors();
            ASSERT_EQ(col.cols, p.cols);
            // Colours must come back exactly in each format that keeps them.
            EXPECT_TRUE(std::equal(c.colors.begin(), c.colors.end(), col.data));
        }
        auto nrm = r->getNormals();
        ASSERT_EQ(nrm.cols > 0, t.normals);
        // Runs zero times when the format has no normals, as the check above has already settled
        // that they may be absent.
        for (int64_t i = 0; i < 3 * nrm.cols; ++i)
            ASSERT_NEAR(nrm.data[i], c.normals[size_t(i)], 1e-6);
        ASSERT_EQ(r->hasIntensities(), t.intensities);
        auto in = r->getIntensities();
        for (int64_t i = 0; i < in.count; ++i)
            ASSERT_NEAR(in.data[i], c.intensities[size_t(i)], t.intensityTolerance + 1e-7);
        ASSERT_EQ(r->hasPose(), t.pose);
        if (t.pose) {
            for (int k = 0; k < 16; ++k) EXPECT_NEAR(r->getPose()[k], c.pose[k], 1e-12) << k;
        }
    }
}

// The scale passed in is a wish: when the coordinates do not fit, the writer has to take a coarser
// step and say so in the log. 5000.123456 / 1e-6 is about 5.0e9, while int32 ends at 2147483647.
TEST(ScanRoundTrip, LasWidensTheScaleInsteadOfWrapping) {
    // 5 km from the origin does not fit int32 at 1e-6.
    std::vector<double> pts = {0, 0, 0, 5000.123456, -4000.5, 1.0, -0.25, 3000, 2};
    const double origin[3] = {0, 0, 0}, scale[3] = {1e-6, 1e-6, 1e-6};
    const auto path = (tempFolder("laswide") / "wide.las").string();
    Writer w;
    w->setOrigin({origin, 3, 1});
    w->setScale({scale, 3, 1});
    w->setPoints({pts.data(), 3, 3});
    ASSERT_TRUE(w->write(path.c_str(), "")) << w.log.str();
    EXPECT_NE(w.log.str().find("widened"), std::string::npos);
    Reader r;
    ASSERT_TRUE(r->open(path.c_str(), 0));
    auto p = r->getPoints();
    ASSERT_EQ(p.cols, 3);
    // The finest step that holds 5000.123456 in int32 is about 2.33e-6, so the original 1e-6
    // precision cannot be asked for. A tolerance of 5e-6 allows steps up to 1e-5.
    for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(p.data[i], pts[i], 5e-6);

    // A coordinate that no scale can hold is refused.
    std::vector<double> bad = {0, 0, std::nan("")};
    Writer wb;
    wb->setPoints({bad.data(), 3, 1});
    // Written to the same path as the good file, so the reader below can show that a refused write
    // does not replace it.
    EXPECT_FALSE(wb->write(path.c_str(), ""));
    EXPECT_NE(wb.log.str().find("wide.las"), std::string::npos);
    Reader again;  // the earlier file is untouched
    ASSERT_TRUE(again->open(path.c_str(), 0));
    EXPECT_EQ(again->getPoints().cols, 3);
}

// Three writes that must fail: attribute counts that do not match, a folder that does not exist
// and an unknown extension. Afterwards the folder must hold just the file that was there before,
// with its old content.
TEST(ScanRoundTrip, WriteFailuresLeaveExistingFilesAndLogTheReason) {
    const auto folder = tempFolder("writefail");
    std::vector<double> pts = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> colors = {1, 2, 3};  // one colour for two points
    const std::string existing = (folder / "keep.ply").string();
    std::ofstream(existing) << "old";

    Writer mismatch;
    mismatch->setPoints({pts.data(), 3, 2});
    mismatch->setColors({colors.data(), 3, 1});
    EXPECT_FALSE(mismatch->write(existing.c_str(), ""));
    EXPECT_NE(mismatch.log.str().find("colours"), std::string::npos);

    Writer noFolder;
    noFolder->setPoints({pts.data(), 3, 2});
    const std::string missing = (folder / "no" / "such" / "x.e57").string();
    // Missing folders are not created by the writer; the write fails and the log names the file.
    EXPECT_FALSE(noFolder->write(missing.c_str(), ""));
    EXPECT_NE(noFolder.log.str().find("x.e57"), std::string::npos);

    Writer unknown;
    unknown->setPoints({pts.data(), 3, 2});
    EXPECT_FALSE(unknown->write((folder / "x.fls").string().c_str(), ""));

    std::ifstream in(existing);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "old");
    int files = 0;
    for (auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);  // no temporary files left behind
}

// Writing zero points succeeds in every format, and it is the reader that turns the file down.
TEST(ScanRoundTrip, EmptyCloudsWriteFilesThatReadAsInvalid) {
    const auto folder = tempFolder("empty");
    for (const char* name : {"e.las", "e.ply", "e.e57", "e.ptx", "e.pts", "e.xyz", "e.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        Writer w;
        // A null pointer is allowed here because the column count is 0.
        w->setPoints({nullptr, 3, 0});
        ASSERT_TRUE(w->write(path.c_str(), "")) << w.log.str();
        Reader r;
        // Formats may differ in where they refuse: open can fail, or it can succeed with isValid
        // false.
        bool usable = r->open(path.c_str(), 0) && r->isValid();
        EXPECT_FALSE(usable);
    }
}

TEST(ScanRoundTrip, PointsAtTheOriginSurviveFormatsWithNoReturns) {
    // The corners of a unit cube, one at the origin, and a point that rounds to zeros at the
    // written resolution: PTX readers take "0 0 0" for a no-return, so none may be written so.
    std::vector<double> pts;
    // The bits of i are the coordinates: i = 5 gives (1, 0, 1), and i = 0 is the corner at the
    // origin.
    for (int i = 0; i < 8; ++i)
        pts.insert(pts.end(), {double(i & 1), double(i >> 1 & 1), double(i >> 2)});
    pts.insert(pts.end(), {-4e-7, 2e-7, 0});
    const auto folder = tempFolder("origin");
    for (const char* name : {"cube.ptx", "cube.e57", "cube.las", "cube.ply", "cube.xyz"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        Writer w;
        w->setPoints({pts.data(), 3, 9});
        ASSERT_TRUE(w->write(path.c_str(), "")) << w.log.str();
        Reader r;
        ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
        auto p = r->getPoints();
        // All nine points must return, so neither zero point may be dropped as a no-return.
        ASSERT_EQ(p.cols, 9);
        // Leaves room for a zero point that is moved by one step of 1e-6: -4e-7 read back as 1e-6
        // is off by 1.4e-6.
        for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(p.data[i], pts[i], 1.5e-6) << i;
    }
}

TEST(ScanRoundTrip, LasReportsIntensitiesOnlyWhenTheFileHasThem) {
    // LAS records always hold an intensity field: a file whose intensities are all zero has
    // none, one with any non-zero intensity has them.
    std::vector<double> pts = {1, 2, 3, 4, 5, 6};
    std::vector<float> some = {0.0f, 0.5f};
    const auto folder = tempFolder("lasintensity");
    // Both rounds use the same path, so the second write also has to replace the file of the
    // first.
    for (bool with : {false, true}) {
        SCOPED_TRACE(with ? "with" : "without");
        const std::string path = (folder / "i.las").string();
        Writer w;
        w->setPoints({pts.data(), 3, 2});
        if (with) w->setIntensities({some.data(), 2});
        ASSERT_TRUE(w->write(path.c_str(), "")) << w.log.str();
        Reader r;
        ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
        EXPECT_EQ(r->hasIntensities(), with);
        EXPECT_EQ(r->getIntensities().count, with ? 2 : 0);
        if (with) {
            // A zero next to a non-zero intensity is a real value and must be returned, not
            // treated as missing.
            EXPECT_FLOAT_EQ(r->getIntensities().data[0], 0.0f);
            // 0.5 falls between two 16-bit steps, 0.5 * 65535 = 32767.5, so it comes back about
            // 7.6e-6 off, well within 1e-4.
            EXPECT_NEAR(r->getIntensities().data[1], 0.5f, 1e-4);
        }
    }
}
