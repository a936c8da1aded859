// Our writers' files read by the small format checkers (written from the format documents,
// not from our readers): counts, coordinates, colours and intensities as given, and the
// structure each format requires, for ordinary and degenerate clouds.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/tolvio/formatcheck.h"
#include "tests/platform/tolvio/testhelpers.h"

using namespace TolvIOTest;
namespace fs = std::filesystem;

namespace {

struct Cloud {
    std::vector<double> points;
    std::vector<float> normals;
    std::vector<uint8_t> colors;
    std::vector<float> intensities;
    size_t size() const { return points.size() / 3; }
};

// Map coordinates, with one point at the origin of the frame.
Cloud makeCloud(size_t n) {
    Cloud c;
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-20, 20);
    for (size_t i = 0; i < n; ++i) {
        if (i == 5)
            c.points.insert(c.points.end(), {0, 0, 0});
        else
            c.points.insert(c.points.end(), {630000 + u(rng), 840000 + u(rng), 400 + u(rng)});
        c.normals.insert(c.normals.end(), {0.6f, 0.0f, 0.8f});
        c.colors.insert(c.colors.end(), {uint8_t(i), uint8_t(i * 7), uint8_t(255 - i % 256)});
        c.intensities.push_back(float(i % 101) / 100.0f);
    }
    return c;
}

struct Options {
    bool binary = false, colors = false, normals = false, intensities = false;
};

std::string write(const fs::path& folder, const char* name, const Cloud& c, Options o) {
    const std::string path = (folder / name).string();
    const double scale[3] = {1e-4, 1e-4, 1e-4};
    Writer w;
    w->setBinary(o.binary);
    w->setScale({scale, 3, 1});
    w->setPoints({c.points.empty() ? nullptr : c.points.data(), 3, int64_t(c.size())});
    if (o.colors) w->setColors({c.colors.data(), 3, int64_t(c.size())});
    if (o.normals) w->setNormals({c.normals.data(), 3, int64_t(c.size())});
    if (o.intensities) w->setIntensities({c.intensities.data(), int64_t(c.size())});
    EXPECT_TRUE(w->write(path.c_str(), "")) << w.log.str();
    return path;
}

// The checker's columns against the cloud; colourScale is the format's 8-bit to stored factor.
void expectSame(const FormatCheck::Columns& got, const Cloud& c, Options o, double colourScale,
                const char* red, const char* nx, double tolerance = 0.5e-4) {
    ASSERT_EQ(got.count, c.size());
    const char* axes[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k) {
        std::string name = got.has(axes[k]) ? axes[k] : std::string("cartesian") + char('X' + k);
        ASSERT_TRUE(got.has(name)) << name;
        for (size_t i = 0; i < c.size(); ++i)
            ASSERT_NEAR(got.at(name, i), c.points[3 * i + size_t(k)], tolerance + 1e-9) << i;
    }
    ASSERT_EQ(got.has(red), o.colors);
    if (o.colors) {
        const std::string names[3] = {red, red == std::string("red") ? "green" : "colorGreen",
                                      red == std::string("red") ? "blue" : "colorBlue"};
        for (size_t i = 0; i < c.size(); ++i)
            for (int k = 0; k < 3; ++k)
                ASSERT_EQ(got.at(names[k], i), c.colors[3 * i + size_t(k)] * colourScale) << i;
    }
    if (nx) {
        ASSERT_EQ(got.has(nx), o.normals);
        for (size_t i = 0; o.normals && i < c.size(); ++i) ASSERT_NEAR(got.at(nx, i), 0.6, 1e-6);
    }
}

}  // namespace

TEST(ScanWriterFormats, CheckersReadWhatTheWritersWrote) {
    const Cloud c = makeCloud(3000);
    const auto folder = tempFolder("writerformats");
    Options all;
    all.colors = all.normals = all.intensities = true;
    Options binaryAll = all;
    binaryAll.binary = true;
    for (Options o : {Options(), all}) {
        SCOPED_TRACE(o.colors ? "las with colours" : "las");
        auto got = FormatCheck::readLas(write(folder, "c.las", c, o));
        // The point at the origin, 630 km from the others, widens the scale to 5e-4.
        expectSame(got, c, o, 257, "red", nullptr, 2.5e-4);
        for (size_t i = 0; o.intensities && i < c.size(); ++i)
            ASSERT_NEAR(got.at("intensity", i), c.intensities[i] * 65535.0, 0.51);
    }
    for (Options o : {Options(), all, binaryAll}) {
        SCOPED_TRACE(o.binary ? "binary ply" : o.colors ? "ascii ply with all" : "ascii ply");
        auto got = FormatCheck::readPly(write(folder, "c.ply", c, o));
        expectSame(got, c, o, 1, "red", "nx");
        for (size_t i = 0; o.intensities && i < c.size(); ++i)
            ASSERT_NEAR(got.at("intensity", i), c.intensities[i], 1e-6);
    }
    for (Options o : {Options(), all}) {
        SCOPED_TRACE(o.colors ? "e57 with all" : "e57");
        FormatCheck::E57Result got;
        FormatCheck::readE57(write(folder, "c.e57", c, o), got);
        if (HasFatalFailure()) return;
        expectSame(got, c, o, 1, "colorRed", "normalX");
        for (size_t i = 0; o.intensities && i < c.size(); ++i)
            ASSERT_FLOAT_EQ(float(got.at("intensity", i)), c.intensities[i]);
    }
}

TEST(ScanWriterFormats, DegenerateCloudsGiveFilesEveryReaderOpens) {
    // One point, coincident points (every coordinate range 0) and no points, without any
    // attribute: no bits per record in E57, and an E57 whose data section is empty.
    Cloud one, same, none;
    one.points = {1.5, -2.25, 3};
    for (int i = 0; i < 40; ++i) same.points.insert(same.points.end(), {7, 7, 7});
    const auto folder = tempFolder("degenerate");
    struct Case {
        const char* name;
        const Cloud* cloud;
    } cases[] = {{"one.e57", &one},   {"same.e57", &same}, {"none.e57", &none}, {"one.las", &one},
                 {"same.las", &same}, {"none.las", &none}, {"none.ply", &none}, {"one.ptx", &one}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        const std::string path = write(folder, t.name, *t.cloud, Options());
        const std::string ext = fs::path(path).extension().string();
        if (ext == ".e57") {
            FormatCheck::E57Result got;
            FormatCheck::readE57(path, got);
            if (HasFatalFailure()) return;
            expectSame(got, *t.cloud, Options(), 1, "colorRed", nullptr);
        } else if (ext == ".las") {
            expectSame(FormatCheck::readLas(path), *t.cloud, Options(), 257, "red", nullptr);
        } else if (ext == ".ply") {
            expectSame(FormatCheck::readPly(path), *t.cloud, Options(), 1, "red", nullptr);
        }
        Reader r;
        ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
        ASSERT_EQ(r->isValid(), t.cloud->size() > 0);
        auto p = r->getPoints();
        ASSERT_EQ(p.cols, int64_t(t.cloud->size()));
        for (size_t i = 0; i < 3 * t.cloud->size(); ++i)
            EXPECT_NEAR(p.data[i], t.cloud->points[i], 1e-4);
    }
    int files = 0;
    for (auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, int(std::size(cases)));  // no temporary files left behind
}

// Clouds larger than the writers' blocks: the LAS bounds are gathered block by block, a far
// point in a late block widens the scale of the whole file, and a value that is not finite
// in a late block refuses the file with that point's number and leaves no file behind. The
// E57 coordinates are packed two at a time with an odd count left over.
TEST(ScanWriterFormats, CloudsOverManyBlocksKeepBoundsAndFarPoints) {
    const size_t n = 25001, far = 24000;
    Cloud c;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-20, 20);
    for (size_t i = 0; i < n; ++i)
        c.points.insert(c.points.end(), {630000 + u(rng), 840000 + u(rng), 400 + u(rng)});
    c.points[3 * far + 2] = 400 - 300000;  // 3e9 units of 1e-4 below the origin
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = hi[k] = c.points[size_t(k)];
        for (size_t i = 1; i < n; ++i) {
            lo[k] = std::min(lo[k], c.points[3 * i + size_t(k)]);
            hi[k] = std::max(hi[k], c.points[3 * i + size_t(k)]);
        }
    }
    const auto folder = tempFolder("manyblocks");
    const double origin[3] = {630000, 840000, 400}, scale[3] = {1e-4, 1e-4, 1e-4};
    auto writeAs = [&](const char* name, const std::vector<double>& points) {
        Writer w;
        w->setOrigin({origin, 3, 1});
        w->setScale({scale, 3, 1});
        w->setPoints({points.data(), 3, int64_t(n)});
        const bool ok = w->write((folder / name).string().c_str(), "");
        return std::make_pair(ok, w.log.str());
    };

    const auto [lasOk, lasLog] = writeAs("far.las", c.points);
    ASSERT_TRUE(lasOk) << lasLog;
    EXPECT_NE(lasLog.find("scale 0.000100 widened to 0.000200"), std::string::npos) << lasLog;
    const auto las = FormatCheck::readLas((folder / "far.las").string());
    expectSame(las, c, Options(), 257, "red", nullptr, 1e-4);
    const auto bytes = FormatCheck::fileBytes((folder / "far.las").string());
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(FormatCheck::get<double>(bytes, 179 + 16 * size_t(k)), hi[k]) << k;
        EXPECT_EQ(FormatCheck::get<double>(bytes, 187 + 16 * size_t(k)), lo[k]) << k;
    }

    const auto [e57Ok, e57Log] = writeAs("far.e57", c.points);
    ASSERT_TRUE(e57Ok) << e57Log;
    FormatCheck::E57Result e57;
    FormatCheck::readE57((folder / "far.e57").string(), e57);
    if (HasFatalFailure()) return;
    expectSame(e57, c, Options(), 1, "colorRed", nullptr);

    std::vector<double> bad = c.points;
    bad[3 * 22222 + 1] = std::nan("");
    std::ofstream(folder / "bad.las") << "old";
    const auto [badOk, badLog] = writeAs("bad.las", bad);
    EXPECT_FALSE(badOk);
    EXPECT_NE(badLog.find("point 22222 is not finite"), std::string::npos) << badLog;
    std::ifstream in(folder / "bad.las");
    std::string text;
    in >> text;
    EXPECT_EQ(text, "old");
    int files = 0;
    for (auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    EXPECT_EQ(files, 3);  // far.las, far.e57, bad.las: no temporary file left behind
}

// A widened LAS scale is a short decimal, stored as the double that decimal names (the one
// a reader parsing "1e-05" gets), not a product that misses it in the last bit.
TEST(ScanWriterFormats, WidenedLasScaleIsTheExactDecimal) {
    const auto folder = tempFolder("lasscale");
    struct Case {
        double reach;     // farthest coordinate from the origin
        double expected;  // widened scale
    } cases[] = {{3000.0, 2e-6}, {6000.0, 5e-6},  {15000.0, 1e-5}, {30000.0, 2e-5},
                 {3e5, 2e-4},    {1.5e6, 1e-3},   {3e6, 2e-3},     {1.5e9, 1.0},
                 {3e10, 20.0},   {1.5e11, 100.0}, {6e4, 5e-5},     {2.1e5, 1e-4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reach);
        Cloud cloud;
        cloud.points = {0, 0, 0, c.reach, -c.reach / 2, c.reach / 3};
        const std::string path = (folder / "wide.las").string();
        const double origin[3] = {0, 0, 0}, scale[3] = {1e-6, 1e-6, 1e-6};
        Writer w;
        w->setOrigin({origin, 3, 1});
        w->setScale({scale, 3, 1});
        w->setPoints({cloud.points.data(), 3, 2});
        ASSERT_TRUE(w->write(path.c_str(), "")) << w.log.str();
        const auto bytes = FormatCheck::fileBytes(path);
        EXPECT_EQ(FormatCheck::get<double>(bytes, 131), c.expected) << w.log.str();
        // The written coordinates stay within the widened scale.
        const auto las = FormatCheck::readLas(path);
        ASSERT_EQ(las.count, 2u);
        EXPECT_NEAR(las.at("x", 1), c.reach, c.expected);
    }
}

// Writers convert long clouds on several threads; the file must not depend on how many.
// Sizes span several waves of blocks at two and three threads, with a tail block.
TEST(ScanWriterFormats, FilesAreTheSameWhateverTheThreadCount) {
    const Cloud c = makeCloud(160003);
    const auto folder = tempFolder("threadcounts");
    Options all;
    all.colors = all.normals = all.intensities = true;
    Options binaryAll = all;
    binaryAll.binary = true;
    struct Case {
        const char* name;
        Options options;
    };
    const Case cases[] = {{"c.ptx", all},       {"c.pts", all}, {"c.xyz", all},
                          {"c.txt", all},       {"c.ply", all}, {"c.las", all},
                          {"c.las", Options()}, {"c.e57", all}, {"c.e57", Options()},
                          {"c.ply", binaryAll}};
    const int saved = omp_get_max_threads();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<uint8_t> files[3];
        const int threads[3] = {1, 2, 3};
        for (int t = 0; t < 3; ++t) {
            omp_set_num_threads(threads[t]);
            files[t] = FormatCheck::fileBytes(write(folder, k.name, c, k.options));
        }
        omp_set_num_threads(saved);
        size_t from = 0, to = files[0].size();
        if (std::string(k.name).find(".e57") != std::string::npos) {
            // Only the XML pages differ (GUIDs): compare the data pages before them.
            from = 1024;
            to = size_t(FormatCheck::get<uint64_t>(files[0], 24)) / 1024 * 1024;
            ASSERT_GT(to, 160003u);
        }
        for (int t = 1; t < 3; ++t) {
            ASSERT_EQ(files[t].size(), files[0].size()) << threads[t] << " threads";
            EXPECT_TRUE(std::equal(files[0].begin() + long(from), files[0].begin() + long(to),
                                   files[t].begin() + long(from)))
                << threads[t] << " threads";
        }
    }
}
