// Every real and malformed file of the shared test data: it opens with its known point
// counts, or it is refused with a log line naming it and the reason. Run under ASan/UBSan
// this is also the bad-input table of real files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <vector>

#include "tests/platform/tolvio/testhelpers.h"

using namespace TolvIOTest;
namespace fs = std::filesystem;

namespace {

// The match is case-sensitive and includes the dot, so "a.e57" counts and "a.E57" does not. It
// decides only which files found in the folder must have a row in kFiles; rows of the table are
// tested whatever their extension.
bool scanFile(const fs::path& p) {
    // ".3d" is here although the reader refuses that type, so a new .3d file also needs a row.
    // ".txt" is absent, so text files lying in the folder need none.
    static const std::set<std::string> ext = {".e57", ".ptx", ".pts", ".xyz",
                                              ".ply", ".las", ".3d"};
    return ext.count(p.extension().string()) > 0;
}

// Every scan file of the shared data: the points of each of its scans, or the reason the
// file is refused. Counts agree with independent readers (the LAS, PLY and E57 readers of
// other projects): no-returns and invalid points dropped, LAS records that are there read.
struct Expected {
    // Path relative to the shared data folder, in UTF-8 with forward slashes. It has to equal the
    // relative path found by the folder walk character for character, or that file is reported as
    // not in the table.
    const char* file;
    std::vector<int64_t> points;  // per scan; empty: refused
    // Null for files that open. A refused row must set it, because both table tests pass it to
    // std::string::find, which may not be given a null pointer.
    const char* reason;           // part of the refusal's log line
};

// Two tests walk this table. A row such as A_B.e57 with {2, 4} means that canRead() answers 2,
// open() with index 0 gives 2 points and index 1 gives 4. A file whose scans hold no points is
// written as refused, with an empty list, not as {0}.
const Expected kFiles[] = {
    {"3dtk-dat/scan000.3d", {}, "unknown file type"},
    {"3dtk-dat/scan001.3d", {}, "unknown file type"},
    {"3dtk-dat/scan002.3d", {}, "unknown file type"},
    {"e57-rs-testdata/bunnyFloat.e57", {30571}, nullptr},
    {"e57-rs-testdata/bunnyInt19.e57", {30571}, nullptr},
    {"e57-rs-testdata/bunnyInt21.e57", {30571}, nullptr},
    {"e57-rs-testdata/bunnyInt24.e57", {30571}, nullptr},
    {"e57-rs-testdata/cartesian_invalid_state_single.e57", {1}, nullptr},
    {"e57-rs-testdata/corrupt_crc.e57", {}, "checksum"},
    {"e57-rs-testdata/empty.e57", {}, "no scans"},
    {"e57-rs-testdata/empty_pc.e57", {}, "no points"},
    {"e57-rs-testdata/float_intensity_without_min_max.e57", {1}, nullptr},
    {"e57-rs-testdata/integer_intensity.e57", {2}, nullptr},
    {"e57-rs-testdata/no_ext_namespace.e57", {1}, nullptr},
    {"e57-rs-testdata/original_guids.e57", {1}, nullptr},
    {"e57-rs-testdata/read_error.e57", {2651}, nullptr},
    {"e57-rs-testdata/scaled_integer_intensity.e57", {2}, nullptr},
    {"e57-rs-testdata/tinyCartesianFloatRgb.e57", {2090}, nullptr},
    {"e57-rs-testdata/tiny_pc_and_images.e57", {2}, nullptr},
    {"e57-rs-testdata/tiny_pc_with_extension.e57", {1}, nullptr},
    {"e57-rs-testdata/tiny_spherical.e57", {180}, nullptr},
    {"libe57-reference/pumpARowColumnIndexNoInvalidPoints.e57", {155201}, nullptr},
    {"libe57-reference/pumpAVisualReferenceImage.e57", {155201}, nullptr},
    {"libe57-reference/pye57-testWithNormals.e57", {2}, nullptr},
    {"libe57-reference/pye57-translationWithoutRotation.e57", {4}, nullptr},
    {"libe57-testdata/3rdParty/las2e57/ColourRepresentation.e57", {153}, nullptr},
    {"libe57-testdata/reference/bunnyDouble.e57", {30571}, nullptr},
    {"libe57-testdata/reference/bunnyInt32.e57", {30571}, nullptr},
    {"libe57-testdata/self-extra/InvalidFileLength.e57", {}, "shorter"},
    {"libe57-testdata/self-extra/NoPrototype.e57", {}, "prototype"},
    {"libe57-testdata/self/ColouredCubeDouble.e57", {7680}, nullptr},
    {"libe57-testdata/self/ColouredCubeFloat.e57", {7680}, nullptr},
    {"libe57-testdata/self/InvalidCVHeader.e57", {}, "no points"},
    {"libe57-testdata/self/PinholeImageWithDistortionParameters.e57", {}, "no scans"},
    {"libe57-testdata/self/ZeroPoints.e57", {}, "no points"},
    {"libe57-testdata/self/ZeroPointsInvalid.e57", {}, "no points"},
    {"libe57-testdata/self/bad-crc.e57", {}, "checksum"},
    {"libe57-testdata/self/empty.e57", {}, "no scans"},
    {"libe57-testdata/self/test filename äöü.e57", {}, "no scans"},
    {"libe57-testdata/self/测试点云.e57", {}, "no scans"},
    {"pdal-testdata/e57/A4.e57", {4}, nullptr},
    {"pdal-testdata/e57/A4_moved.e57", {4}, nullptr},
    {"pdal-testdata/e57/A_B.e57", {2, 4}, nullptr},
    {"pdal-testdata/e57/A_B_different_dims.e57", {1, 1}, nullptr},
    {"pdal-testdata/e57/A_merged_B.e57", {6}, nullptr},
    {"pdal-testdata/e57/A_moved_B.e57", {2, 4}, nullptr},
    {"pdal-testdata/e57/B2.e57", {2}, nullptr},
    {"pdal-testdata/gdal/data.xyz", {400}, nullptr},
    {"pdal-testdata/las/1.2-with-color.las", {1065}, nullptr},
    {"pdal-testdata/las/100-points.las", {100}, nullptr},
    {"pdal-testdata/las/4_6_crop.las", {23875}, nullptr},
    {"pdal-testdata/las/autzen_trim.las", {110000}, nullptr},
    {"pdal-testdata/las/bad_vlr_count.las", {10}, nullptr},
    {"pdal-testdata/las/extrabytes.las", {1065}, nullptr},
    {"pdal-testdata/las/garbage_nVariableLength.las", {718}, nullptr},
    {"pdal-testdata/las/gps-time-nan.las", {1}, nullptr},
    {"pdal-testdata/las/no-points.las", {}, "no points"},
    {"pdal-testdata/las/simple.las", {1065}, nullptr},
    {"pdal-testdata/las/spec_3.las", {10}, nullptr},
    {"pdal-testdata/las/test1_4.las", {1000}, nullptr},
    {"pdal-testdata/ply/issue_2421.ply", {1}, nullptr},
    {"pdal-testdata/ply/mesh.ply", {4}, nullptr},
    {"pdal-testdata/ply/mesh_fixed.ply", {4}, nullptr},
    {"pdal-testdata/ply/no_vertex.ply", {}, "vertex"},
    {"pdal-testdata/ply/simple_binary.ply", {3}, nullptr},
    {"pdal-testdata/ply/simple_text.ply", {3}, nullptr},
    {"pdal-testdata/ply/sized_dims.ply", {}, "x, y and z"},
    {"pdal-testdata/ply/text_extradim.ply", {1}, nullptr},
    {"pdal-testdata/ply/unsized_dims.ply", {}, "x, y and z"},
    {"pdal-testdata/pts/autzen.pts", {10}, nullptr},
    {"pdal-testdata/pts/bunny_8.pts", {9}, nullptr},
    {"pdal-testdata/pts/site_56_8.pts", {8}, nullptr},
    {"pdal-testdata/pts/test.pts", {19}, nullptr},
    {"pdal-testdata/ptx/1.2-with-color.ptx", {1065}, nullptr},
    {"pdal-testdata/ptx/complex-transform.ptx", {4}, nullptr},
    {"pdal-testdata/ptx/multiple-and-transform.ptx", {4, 4}, nullptr},
    {"pdal-testdata/ptx/no-color.ptx", {15}, nullptr},
    {"stanford-bunny/bun000.ply", {40256}, nullptr},
    {"stanford-bunny/bun045.ply", {40097}, nullptr},
    {"stanford-bunny/bun090.ply", {30379}, nullptr},
    {"stanford-bunny/bun180.ply", {40251}, nullptr},
    {"stanford-bunny/bun270.ply", {31701}, nullptr},
    {"stanford-bunny/bun315.ply", {35336}, nullptr},
    {"stanford-bunny/chin.ply", {37738}, nullptr},
    {"stanford-bunny/ear_back.ply", {32193}, nullptr},
    {"stanford-bunny/top2.ply", {38298}, nullptr},
    {"stanford-bunny/top3.ply", {36023}, nullptr},
};

}  // namespace

// Checks both directions: first every scan file in the folder has a row, then every row has its
// file and behaves as stated. A file added without a row and a row whose file is gone both fail.
TEST(SharedScanFiles, EveryFileOpensWithItsPointsOrIsRefusedWithItsReason) {
    const fs::path root = TolvTest::sharedDataDir();
    if (!fs::exists(root)) GTEST_SKIP() << "no shared data";
    std::set<std::string> listed;
    for (const Expected& e : kFiles) listed.insert(e.file);
    // A new file of the folder gets its line in the table.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || !scanFile(entry.path())) continue;
        // EXPECT rather than ASSERT, so one run names all the files that lack a row.
        EXPECT_TRUE(listed.count(fs::relative(entry.path(), root).u8string()))
            << entry.path() << " is not in the table";
    }
    for (const Expected& e : kFiles) {
        // u8path keeps names such as 测试点云.e57 intact, and the reader is given the same UTF-8
        // bytes.
        const std::string path = (root / fs::u8path(e.file)).u8string();
        SCOPED_TRACE(e.file);
        if (!fs::exists(fs::u8path(path))) {
            // A missing file is a failure here, not a skip: once the folder exists it must be
            // complete. The loop goes on to the remaining rows.
            ADD_FAILURE() << "missing";
            continue;
        }
        // A new reader for each row starts with an empty log, so the text searched below can only
        // come from this file.
        Reader r;
        if (e.points.empty()) {
            // Refusal takes two forms: open() returns false, or it returns true and isValid() is
            // false, as for the clouds without points in writerformats_test.cpp. The && asks
            // isValid() only after open() has succeeded.
            EXPECT_FALSE(r->open(path.c_str(), 0) && r->isValid());
            // One line that names the file and the reason.
            EXPECT_NE(r.log.str().find(fs::u8path(e.file).filename().u8string()), std::string::npos)
                << r.log.str();
            EXPECT_NE(r.log.str().find(e.reason), std::string::npos) << r.log.str();
            continue;
        }
        // One scan per file, or each scan of an E57 or PTX file that holds several.
        EXPECT_EQ(r->canRead(path.c_str()), int(e.points.size()));
        // The same reader opens each scan in turn, so nothing of the previous scan may survive an
        // open(). With {2, 4}, points left over from index 0 would show up as a wrong count at
        // index 1.
        for (unsigned index = 0; index < e.points.size(); ++index) {
            SCOPED_TRACE("scan " + std::to_string(index));
            // ASSERT leaves the whole test, so a scan that fails to open also ends the check of
            // the rows after it.
            ASSERT_TRUE(r->open(path.c_str(), index)) << r.log.str();
            ASSERT_TRUE(r->isValid());
            // The count is that of the whole file and stays the same whichever scan is open.
            ASSERT_EQ(r->getScanCount(), e.points.size());
            auto pts = r->getPoints();
            ASSERT_EQ(pts.rows, 3);
            EXPECT_EQ(pts.cols, e.points[index]);
            // Colours, normals and intensities are optional, but all or nothing: either none, or
            // exactly one per point. Callers can then index them with the point's own index.
            auto colors = r->getColors();
            EXPECT_TRUE(colors.cols == 0 || colors.cols == pts.cols);
            EXPECT_EQ(r->hasColors(), colors.cols > 0);
            auto normals = r->getNormals();
            EXPECT_TRUE(normals.cols == 0 || normals.cols == pts.cols);
            auto in = r->getIntensities();
            EXPECT_TRUE(in.count == 0 || in.count == pts.cols);
            // Intensities come out scaled to 0..1 whatever range the file stores. A NaN fails
            // these comparisons too.
            for (int64_t i = 0; i < in.count; ++i) {
                ASSERT_GE(in.data[i], 0.0f);
                ASSERT_LE(in.data[i], 1.0f);
            }
        }
    }
}

// Uses canRead() alone and never calls open(), so the reason has to be found and logged by the
// early check itself.
TEST(SharedScanFiles, FilesThatCannotBeReadAreRefusedBeforeOpeningWithTheReason) {
    // The file dialogs ask canRead() before a file is listed: a file without points, with a
    // page of its header or XML that fails its checksum, or with a broken header is refused
    // there already, with the reason open() gives. Every refused file of the data is one.
    const fs::path root = TolvTest::sharedDataDir();
    if (!fs::exists(root)) GTEST_SKIP() << "no shared data";
    for (const Expected& e : kFiles) {
        SCOPED_TRACE(e.file);
        const std::string path = (root / fs::u8path(e.file)).u8string();
        Reader r;
        const int answer = r->canRead(path.c_str());
        if (!e.points.empty()) {
            EXPECT_EQ(answer, int(e.points.size())) << r.log.str();
            // A readable file must leave the log empty: even a warning from canRead() fails here.
            EXPECT_EQ(r.log.str(), "");
            continue;
        }
        // Zero and negative answers both mean refused; the test does not tell them apart.
        EXPECT_LE(answer, 0);
        EXPECT_NE(r.log.str().find(fs::u8path(e.file).filename().u8string()), std::string::npos)
            << r.log.str();
        EXPECT_NE(r.log.str().find(e.reason), std::string::npos) << r.log.str();
    }
}

TEST(SharedScanFiles, CompressedLasIsRefusedWithAdvice) {
    // LAZ files are not read: the reason says so and what to do, for canRead() and open().
    auto folder = tempFolder("laz");
    // The upper-case extension is deliberate input: the advice must be given for ".LAZ" as well as
    // for ".laz".
    const std::string path = (folder / "tile.LAZ").string();
    // The temporary stream is destroyed at the end of the statement, so the text is on disk before
    // the reader looks at it. It starts with the LAS signature, so the first bytes alone do not
    // tell it from plain LAS.
    std::ofstream(path) << "LASF and compressed points";
    // One reader serves both calls, so the log gathers the line of canRead() and then that of
    // open(), which the loop below takes apart.
    Reader r;
    EXPECT_LE(r->canRead(path.c_str()), 0);
    EXPECT_FALSE(r->open(path.c_str(), 0));
    const std::string log = r.log.str();
    EXPECT_EQ(log.find("unknown file type"), std::string::npos) << log;
    EXPECT_EQ(log.find("plug-in"), std::string::npos) << log;
    // Cuts the log at its newlines: if the first line is 80 characters long, end is 80 and the
    // next line starts at 81. Fewer than two complete lines fail the ASSERT, which shows that one
    // of the calls gave no reason.
    for (size_t at = 0, lines = 0; lines < 2; ++lines) {
        const size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos) << log;
        const std::string line = log.substr(at, end - at);
        EXPECT_NE(line.find("tile.LAZ"), std::string::npos) << line;
        EXPECT_NE(line.find("compressed LAS"), std::string::npos) << line;
        EXPECT_NE(line.find("convert"), std::string::npos) << line;
        at = end + 1;
    }
}

// The grid has 1074 * 345 = 370530 cells but the file only 155201 points, so more than half the
// cells are empty. The grid size therefore cannot be derived from the point count.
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
    // Interleaved pairs, one for each point in the order of getPoints(): the row at 2 * i, the
    // column at 2 * i + 1, both counted from 0.
    auto rc = r->getRowColumnIndices();
    ASSERT_EQ(rc.cols, pts.cols);
    std::set<std::pair<uint32_t, uint32_t>> cells;
    for (int64_t i = 0; i < rc.cols; ++i) {
        ASSERT_LT(rc.data[2 * i], 1074u);
        ASSERT_LT(rc.data[2 * i + 1], 345u);
        cells.insert({rc.data[2 * i], rc.data[2 * i + 1]});
    }
    // The set drops duplicates, so two points claiming the same cell would make it smaller than
    // the point count.
    EXPECT_EQ(cells.size(), size_t(pts.cols));  // one point per grid cell
    EXPECT_TRUE(r->hasColors());
    EXPECT_TRUE(r->hasIntensities());
    // Within the cartesian bounds stated in the file.
    for (int64_t i = 0; i < pts.cols; ++i) {
        // Coordinates are interleaved as well: x of point i is at 3 * i, z at 3 * i + 2.
        ASSERT_GE(pts.data[3 * i], -2.904);
        ASSERT_LE(pts.data[3 * i], 1.722);
        ASSERT_GE(pts.data[3 * i + 2], -1.9);
        ASSERT_LE(pts.data[3 * i + 2], 1.844);
    }
}

// Compares by index, so every encoding must deliver the points in the same order as well as at the
// same place. The double file is the reference and is also in the loop, where its difference is 0.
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
        // The largest difference over all 3 * 30571 = 91713 coordinates, so a single displaced
        // point is enough to fail.
        double worst = 0;
        for (int64_t i = 0; i < 3 * a.cols; ++i)
            worst = std::max(worst, std::fabs(a.data[i] - b.data[i]));
        // The coarsest file sets the tolerance: 19 bits give 524288 steps over the extent, against
        // 2097152 for 21 bits.
        EXPECT_LT(worst, 2e-5);  // 19-bit integers over the bunny's extent
    }
}

// Poses are 4x4 matrices stored column by column: elements 12 to 14 are the translation, and 0 and
// 10 lie on the diagonal.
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
    // Points stay in the scan's own frame and the pose is not applied to them. Adding the
    // translation, 37012.24 + 600000 = 637012.24, gives the x that the second scan stores directly
    // under a pose without translation.
    EXPECT_DOUBLE_EQ(r->getPoints().data[0], 37012.24);
    ASSERT_TRUE(r->open(ptx.c_str(), 1));
    // The pose is fetched again after the second open(), so the test does not rely on the earlier
    // pointer.
    p = r->getPose();
    EXPECT_DOUBLE_EQ(p[12], 0.0);
    EXPECT_DOUBLE_EQ(p[10], 1.0);
    EXPECT_DOUBLE_EQ(r->getPoints().data[0], 637012.24);
    // Indices run from 0 to getScanCount() - 1, so 2 is past the end of this file and must be
    // refused.
    EXPECT_FALSE(r->open(ptx.c_str(), 2));

    // Zero points are no-returns.
    Reader z;
    ASSERT_TRUE(z->open(sharedData("pdal-testdata/ptx/complex-transform.ptx").c_str(), 0));
    auto pts = z->getPoints();
    for (int64_t i = 0; i < pts.cols; ++i)
        EXPECT_FALSE(pts.data[3 * i] == 0 && pts.data[3 * i + 1] == 0 && pts.data[3 * i + 2] == 0);
    // The table expects 4 points of this file, which shows that the no-returns were dropped and
    // not merely moved.
    EXPECT_LT(pts.cols, 12);

    Reader e;
    const std::string e57 = sharedData("pdal-testdata/e57/A_moved_B.e57");
    // Opens the second scan first and then goes back, so scans must be reachable in any order.
    ASSERT_TRUE(e->open(e57.c_str(), 1));
    EXPECT_EQ(e->getScanCount(), 2u);
    EXPECT_EQ(e->getPoints().cols, 4);
    ASSERT_TRUE(e->open(e57.c_str(), 0));
    EXPECT_EQ(e->getPoints().cols, 2);

    Reader t;
    ASSERT_TRUE(
        t->open(sharedData("libe57-reference/pye57-translationWithoutRotation.e57").c_str(), 0));
    // A translation without a rotation still counts as a pose; the diagonal element 1.0 below
    // shows the rotation part left as identity.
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
    // The file stores spherical coordinates and the reader returns cartesian ones, so the length
    // of the vector must give back the range, here 1.
    EXPECT_NEAR(std::hypot(pts.data[0], pts.data[1], pts.data[2]), 1.0, 1e-6);

    Reader n;
    ASSERT_TRUE(n->open(sharedData("libe57-reference/pye57-testWithNormals.e57").c_str(), 0));
    EXPECT_EQ(n->getNormals().cols, n->getPoints().cols);

    Reader img;
    ASSERT_TRUE(img->open(sharedData("e57-rs-testdata/tiny_pc_and_images.e57").c_str(), 0));
    const char* image = img->getImagePath(0);
    // ASSERT, because the next line builds a path from the pointer and must not be reached with
    // null.
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(fs::file_size(image), 1073u);  // the spherical PNG blob
}

// The files exist and hold plain text, so each refusal concerns the type and not a missing file.
// "noext" covers a name without any extension.
TEST(SharedScanFiles, VendorFormatsAreNotReadable) {
    auto folder = tempFolder("vendor");
    Reader r;
    for (const char* name : {"D.FWS", "a.fls", "scan.RDBX", "scan.zfs", "noext", "x.doc"}) {
        std::string p = (folder / name).string();
        std::ofstream(p) << "data";
        EXPECT_LE(r->canRead(p.c_str()), 0) << name;
    }
    // The opposite case: a supported extension on a file that was never created.
    EXPECT_LE(r->canRead((folder / "missing.las").string().c_str()), 0);
    auto ext = r->getFileExtensions();
    // The extensions are listed without a dot, unlike those in scanFile(). The check runs one way:
    // these seven must be offered, and further ones do not fail it.
    std::set<std::string> all(ext.items, ext.items + ext.count);
    for (const char* e : {"e57", "ptx", "pts", "xyz", "txt", "ply", "las"})
        EXPECT_TRUE(all.count(e)) << e;
}
