// Every real and malformed file of the shared test data: it opens, or it is refused with a
// log line naming it. Run under ASan/UBSan this is the bad-input table.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/platform/tolvio/testhelpers.h"

using namespace TolvIOTest;
namespace fs = std::filesystem;

namespace {

bool readable(const fs::path& p) {
    static const std::set<std::string> ext = {".e57", ".ptx", ".pts", ".xyz",
                                              ".ply", ".las", ".3d"};
    return ext.count(p.extension().string()) > 0;
}

}  // namespace

TEST(SharedScanFiles, EveryFileOpensOrIsRefusedCleanly) {
    const fs::path root = TolvTest::sharedDataDir();
    if (!fs::exists(root)) GTEST_SKIP() << "no shared data";
    int files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !readable(entry.path())) continue;
        const std::string path = entry.path().u8string();
        Reader r;
        bool canRead = r->canRead(path.c_str()) > 0;
        unsigned index = 0;
        do {
            bool opened = r->open(path.c_str(), index);
            bool valid = opened && r->isValid();
            SCOPED_TRACE(path + " scan " + std::to_string(index));
            if (!valid) {
                // Refused: one line in the log that names the file.
                EXPECT_NE(r.log.str().find(entry.path().filename().u8string()), std::string::npos)
                    << r.log.str();
                break;
            }
            EXPECT_TRUE(canRead);
            auto pts = r->getPoints();
            ASSERT_EQ(pts.rows, 3);
            ASSERT_GT(pts.cols, 0);
            auto colors = r->getColors();
            EXPECT_TRUE(colors.cols == 0 || colors.cols == pts.cols);
            EXPECT_EQ(r->hasColors(), colors.cols > 0);
            auto normals = r->getNormals();
            EXPECT_TRUE(normals.cols == 0 || normals.cols == pts.cols);
            auto in = r->getIntensities();
            EXPECT_TRUE(in.count == 0 || in.count == pts.cols);
            for (int64_t i = 0; i < in.count; ++i) {
                ASSERT_GE(in.data[i], 0.0f);
                ASSERT_LE(in.data[i], 1.0f);
            }
            ++index;
        } while (index < r->getScanCount());
        ++files;
    }
    EXPECT_GT(files, 50);
}

TEST(SharedScanFiles, PumpE57IsA1074By345GridWithIntensityAndColour) {
    const std::string path = sharedData("libe57-reference/pumpARowColumnIndexNoInvalidPoints.e57");
    if (!fs::exists(path)) GTEST_SKIP();
    Reader r;
    ASSERT_TRUE(r->open(path.c_str(), 0)) << r.log.str();
    ASSERT_TRUE(r->isValid());
    int64_t rows = 0, cols = 0;
    r->getGridSize(&rows, &cols);
    EXPECT_EQ(rows, 1074);
    EXPECT_EQ(cols, 345);
    auto pts = r->getPoints();
    EXPECT_EQ(pts.cols, 155201);
    auto rc = r->getRowColumnIndices();
    ASSERT_EQ(rc.cols, pts.cols);
    std::set<std::pair<uint32_t, uint32_t>> cells;
    for (int64_t i = 0; i < rc.cols; ++i) {
        ASSERT_LT(rc.data[2 * i], 1074u);
        ASSERT_LT(rc.data[2 * i + 1], 345u);
        cells.insert({rc.data[2 * i], rc.data[2 * i + 1]});
    }
    EXPECT_EQ(cells.size(), size_t(pts.cols));  // one point per grid cell
    EXPECT_TRUE(r->hasColors());
    EXPECT_TRUE(r->hasIntensities());
    // Within the cartesian bounds stated in the file.
    for (int64_t i = 0; i < pts.cols; ++i) {
        ASSERT_GE(pts.data[3 * i], -2.904);
        ASSERT_LE(pts.data[3 * i], 1.722);
        ASSERT_GE(pts.data[3 * i + 2], -1.9);
        ASSERT_LE(pts.data[3 * i + 2], 1.844);
    }
}

TEST(SharedScanFiles, E57EncodingsGiveTheSameBunny) {
    const char* files[] = {"libe57-testdata/reference/bunnyDouble.e57",
                           "libe57-testdata/reference/bunnyInt32.e57",
                           "e57-rs-testdata/bunnyFloat.e57",
                           "e57-rs-testdata/bunnyInt19.e57",
                           "e57-rs-testdata/bunnyInt21.e57",
                           "e57-rs-testdata/bunnyInt24.e57"};
    Reader ref;
    if (!fs::exists(sharedData(files[0]))) GTEST_SKIP();
    ASSERT_TRUE(ref->open(sharedData(files[0]).c_str(), 0));
    auto a = ref->getPoints();
    ASSERT_EQ(a.cols, 30571);
    for (const char* f : files) {
        SCOPED_TRACE(f);
        Reader r;
        ASSERT_TRUE(r->open(sharedData(f).c_str(), 0)) << r.log.str();
        auto b = r->getPoints();
        ASSERT_EQ(b.cols, a.cols);
        double worst = 0;
        for (int64_t i = 0; i < 3 * a.cols; ++i)
            worst = std::max(worst, std::fabs(a.data[i] - b.data[i]));
        EXPECT_LT(worst, 2e-5);  // 19-bit integers over the bunny's extent
    }
}

TEST(SharedScanFiles, MultiScanFilesGiveEachScanItsOwnPose) {
    const std::string ptx = sharedData("pdal-testdata/ptx/multiple-and-transform.ptx");
    if (!fs::exists(ptx)) GTEST_SKIP();
    Reader r;
    ASSERT_TRUE(r->open(ptx.c_str(), 0));
    EXPECT_EQ(r->getScanCount(), 2u);
    ASSERT_TRUE(r->hasPose());
    const double* p = r->getPose();
    EXPECT_DOUBLE_EQ(p[12], 600000.0);
    EXPECT_DOUBLE_EQ(p[13], 800000.0);
    EXPECT_DOUBLE_EQ(p[14], 400.0);
    EXPECT_DOUBLE_EQ(p[10], 2.0);
    EXPECT_DOUBLE_EQ(r->getPoints().data[0], 37012.24);
    ASSERT_TRUE(r->open(ptx.c_str(), 1));
    p = r->getPose();
    EXPECT_DOUBLE_EQ(p[12], 0.0);
    EXPECT_DOUBLE_EQ(p[10], 1.0);
    EXPECT_DOUBLE_EQ(r->getPoints().data[0], 637012.24);
    EXPECT_FALSE(r->open(ptx.c_str(), 2));

    // Zero points are no-returns.
    Reader z;
    ASSERT_TRUE(z->open(sharedData("pdal-testdata/ptx/complex-transform.ptx").c_str(), 0));
    auto pts = z->getPoints();
    for (int64_t i = 0; i < pts.cols; ++i)
        EXPECT_FALSE(pts.data[3 * i] == 0 && pts.data[3 * i + 1] == 0 && pts.data[3 * i + 2] == 0);
    EXPECT_LT(pts.cols, 12);

    Reader e;
    const std::string e57 = sharedData("pdal-testdata/e57/A_moved_B.e57");
    ASSERT_TRUE(e->open(e57.c_str(), 1));
    EXPECT_EQ(e->getScanCount(), 2u);
    EXPECT_EQ(e->getPoints().cols, 4);
    ASSERT_TRUE(e->open(e57.c_str(), 0));
    EXPECT_EQ(e->getPoints().cols, 2);

    Reader t;
    ASSERT_TRUE(
        t->open(sharedData("libe57-reference/pye57-translationWithoutRotation.e57").c_str(), 0));
    ASSERT_TRUE(t->hasPose());
    EXPECT_DOUBLE_EQ(t->getPose()[12], 4.0);
    EXPECT_DOUBLE_EQ(t->getPose()[13], 5.0);
    EXPECT_DOUBLE_EQ(t->getPose()[14], 6.0);
    EXPECT_DOUBLE_EQ(t->getPose()[0], 1.0);
}

TEST(SharedScanFiles, E57ExtrasSphericalNormalsAndPanorama) {
    const std::string sph = sharedData("e57-rs-testdata/tiny_spherical.e57");
    if (!fs::exists(sph)) GTEST_SKIP();
    Reader r;
    ASSERT_TRUE(r->open(sph.c_str(), 0));
    auto pts = r->getPoints();
    ASSERT_GT(pts.cols, 0);
    EXPECT_NEAR(std::hypot(pts.data[0], pts.data[1], pts.data[2]), 1.0, 1e-6);

    Reader n;
    ASSERT_TRUE(n->open(sharedData("libe57-reference/pye57-testWithNormals.e57").c_str(), 0));
    EXPECT_EQ(n->getNormals().cols, n->getPoints().cols);

    Reader img;
    ASSERT_TRUE(img->open(sharedData("e57-rs-testdata/tiny_pc_and_images.e57").c_str(), 0));
    const char* image = img->getImagePath(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(fs::file_size(image), 1073u);  // the spherical PNG blob
}

TEST(SharedScanFiles, DamagedFilesAreRefusedWithTheReason) {
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"libe57-testdata/self/bad-crc.e57", "checksum"},
        {"e57-rs-testdata/corrupt_crc.e57", "checksum"},
        {"libe57-testdata/self-extra/InvalidFileLength.e57", "shorter"},
        {"libe57-testdata/self-extra/NoPrototype.e57", "prototype"},
        {"libe57-testdata/self/ZeroPoints.e57", "no points"},
        {"pdal-testdata/las/garbage_nVariableLength.las", "points"},
        {"pdal-testdata/las/no-points.las", "no points"},
        {"pdal-testdata/ply/no_vertex.ply", "vertex"},
    };
    if (!fs::exists(sharedData(cases[0].file))) GTEST_SKIP();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Reader r;
        bool usable = r->open(sharedData(c.file).c_str(), 0) && r->isValid();
        EXPECT_FALSE(usable);
        EXPECT_NE(r.log.str().find(c.reason), std::string::npos) << r.log.str();
    }
}

TEST(SharedScanFiles, VendorFormatsAreNotReadable) {
    auto folder = tempFolder("vendor");
    Reader r;
    for (const char* name : {"D.FWS", "a.fls", "scan.RDBX", "scan.zfs", "noext", "x.doc"}) {
        std::string p = (folder / name).string();
        std::ofstream(p) << "data";
        EXPECT_LE(r->canRead(p.c_str()), 0) << name;
    }
    EXPECT_LE(r->canRead((folder / "missing.las").string().c_str()), 0);
    auto ext = r->getFileExtensions();
    std::set<std::string> all(ext.items, ext.items + ext.count);
    for (const char* e : {"e57", "ptx", "pts", "xyz", "txt", "ply", "las"})
        EXPECT_TRUE(all.count(e)) << e;
}
