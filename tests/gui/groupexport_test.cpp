/*
 * Exports groups of small generated scans, then reads the written files back and compares them
 * with the fixture's points placed in the project frame. Two routes are covered: the native one,
 * which writes camera face images and then one container, and the writer one, which writes a file
 * per scan or one merged file. In both, a target is planned first, which fixes the file names, and
 * exportGroup then does the writing with the options and services it is given. The fixture shares
 * one cache, one services object, one group and one log capture within a test. The tests ahead of
 * those check the naming, share and mask helpers on their own.
 */
#include "app/cache/pointcloudcache.h"
#include "app/conversion/scanconversion.h"
#include "gui/export/exportnames.h"
#include "gui/export/exportoptions.h"
#include "gui/export/exportscanorder.h"
#include "gui/export/exportservices.h"
#include "gui/export/nativegroupexport.h"
#include "gui/export/writergroupexport.h"
#include "platform/tolvio/meshreader.h"
#include "platform/tolvio/meshwriter.h"
#include "tests/gui/exportfixtures.h"
#include "tests/support/fifo.h"
#include "tests/support/logcapture.h"
#include "tests/support/scratchfiles.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ExportFixtures::addScan;
using ExportFixtures::FailingWriter;
using ExportFixtures::rigid;
using ExportFixtures::ScanRecipe;

// Goes through UTF-8 because QString::fromStdString reads its input as UTF-8, so a folder with
// non-ASCII letters survives the conversion.
QString q(const fs::path& p) {
    return QString::fromStdString(p.u8string());
}

// The index of the expected point nearest to p, and its distance.
std::pair<int64_t, double> nearest(const Eigen::MatrixXd& expected, const Eigen::Vector3d& p) {
    // With no expected points the result stays -1 with an infinite distance, so a caller has to
    // check the distance before it uses the index.
    int64_t best = -1;
    double distance = std::numeric_limits<double>::infinity();
    for (int64_t j = 0; j < expected.cols(); ++j) {
        const double d = (expected.col(j) - p).norm();
        // The strict comparison keeps the first of several equally near points, and a NaN distance
        // never wins.
        if (d < distance) {
            distance = d;
            best = j;
        }
    }
    return {best, distance};
}

// Every main point of the exported cloud lies on a placed fixture point and carries its
// normal, placed in the project frame.
void expectPlacedMainPointsAndNormals(const TolvOmbrin::StereoPointCloud& exported,
                                      const ExportFixtures::PlacedPoints& expected) {
    // Each exported point is compared with every expected one, so the cost is the product of both
    // counts; keep the fixtures small. A failing ASSERT here leaves only this helper, and the
    // calling test goes on.
    const Eigen::MatrixXd points = exported.getTransformedPoints();
    const Eigen::MatrixXf normals = exported.getTransformedNormals();
    // Equal column counts are what make normals.col(i) valid for every point index below.
    ASSERT_EQ(normals.cols(), points.cols());
    int wrongNormals = 0;
    for (int64_t i = 0; i < points.cols(); ++i) {
        const auto [j, distance] = nearest(expected.points, points.col(i));
        // Has to come before the use of j: a failed search gives index -1 at infinite distance,
        // and this stops the helper before that column is read.
        ASSERT_LT(distance, 1e-3) << "point " << i;
        // For unit vectors a dot product of 0.999 is an angle of about 2.6 degrees. Misses are
        // counted rather than reported singly, so one message gives the number of wrong normals
        // out of the total.
        if (normals.col(i).dot(expected.normals.col(j)) < 0.999f) ++wrongNormals;
    }
    EXPECT_EQ(wrongNormals, 0) << "of " << points.cols() << " main points";
}

// Base of the tests that export. GoogleTest builds a new object for each test, so the cache, group
// and log entries of one test do not reach the next.
class GroupExportTest : public ::testing::Test {
protected:
    // Connects the services to this fixture's cache; a test that needs a failing writer sets
    // createWriter itself afterwards.
    void SetUp() override {
        folder = TolvTest::scratchFolder("groupexport");
        services.cache = &cache;
        services.producerName = "TVK Lumarin";
        group.name = "North";
    }

    fs::path folder;
    // Declared before services, which keeps a pointer to it: members are destroyed in reverse
    // order, so the cache outlives the object that points to it.
    PointCloudCache cache{0};
    ExportServices services;
    TolvOmbrin::ScansGroup group;
    TolvTest::LogCapture log;
};

// A group or scan name becomes a single file or folder name, so separators must not survive and a
// name that leaves nothing usable needs the fallback.
TEST(ExportNames, NamesBecomeOneSafeUniqueComponent) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // Each forbidden character becomes one underscore: in "../../etc" the two slashes turn into
    // "_" while the dots stay, giving ".._.._etc". Names of only dots or blanks give the fallback
    // "Group", a trailing dot is dropped, and non-ASCII letters are kept.
    const Case cases[] = {
        {"North", "North"},
        {"../../etc", ".._.._etc"},
        {"a/b\\c", "a_b_c"},
        {"..", "Group"},
        {".", "Group"},
        {"   ", "Group"},
        {"name.", "name"},
        {"x:y*?", "x_y__"},
        {"tab\there", "tab_here"},
        {"Süd 2026", "Süd 2026"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportNames::safeComponent(QString::fromUtf8(c.name), QStringLiteral("Group")),
                  QString::fromUtf8(c.expected))
            << c.name;

    // Clashes are found without regard to case. "A.1" meets "a.1" and becomes "A.1 (2)"; the
    // second "a.1" then finds (2) taken as well and gets (3); the literal "a.1 (2)" clashes with
    // "A.1 (2)" and gets a suffix of its own.
    EXPECT_EQ(ExportNames::makeUnique({"a.1", "a.2", "A.1", "a.1", "a.1 (2)"}),
              QStringList({"a.1", "a.2", "A.1 (2)", "a.1 (3)", "a.1 (2) (2)"}));
    // Only the last extension goes, so scans named "a.1.2" and "a.1.3" stay distinct.
    EXPECT_EQ(ExportNames::scanBaseName("/data/a.1.2.kcl"), QStringLiteral("a.1.2"));
    EXPECT_TRUE(ExportNames::isInside("/tmp/out", "North/x.las"));
    EXPECT_FALSE(ExportNames::isInside("/tmp/out", "../x.las"));
    // The folder itself does not count as inside.
    EXPECT_FALSE(ExportNames::isInside("/tmp/out", "."));
    // "/tmp/outside" begins with the text "/tmp/out", so a plain prefix comparison would accept
    // it; the check has to respect whole path components.
    EXPECT_FALSE(ExportNames::isInside("/tmp/out", "/tmp/outside/x.las"));
}

// A scan's share of the merge limit is limit * count / total.
TEST(ExportScanOrder, MergeSharesAreProportionalAndGuarded) {
    ExportScanOrder order;
    order.counts = {150000000u, 50000000u, 0u};
    order.total = 200000000u;
    // 150 of 200 million points is three quarters, and three quarters of 50 million is 37.5
    // million. The product of count and limit, 7.5e15, does not fit in 32 bits.
    EXPECT_EQ(order.mergeShare(150000000u, 50000000u), 37500000u);
    EXPECT_EQ(order.mergeShare(50000000u, 50000000u), 12500000u);
    // Unguarded, the share would be three quarters of 4,000,000,000, that is 3,000,000,000, for a
    // scan that holds 150,000,000.
    EXPECT_EQ(order.mergeShare(0u, 50000000u), 0u);
    // A share beyond the scan's own count leaves the scan whole.
    EXPECT_EQ(order.mergeShare(150000000u, 4000000000u), 150000000u);
    // The scan at index 2 is empty, so the last one that has points is at index 1.
    EXPECT_EQ(order.lastWithPoints(), 1);

    // All counts are 0 here: the share has to come out as 0, and -1 says that no scan has points.
    ExportScanOrder empty;
    empty.counts = {0u, 0u};
    EXPECT_EQ(empty.mergeShare(0u, 50000000u), 0u);
    EXPECT_EQ(empty.lastWithPoints(), -1);
}

// A pixel is valid when its fourth channel differs from zero: NaN and 1e-6 set the bit, while 0
// and -0 clear it.
TEST(ExportValidPointMask, BitsFollowTheFourthChannel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float alphas[] = {0.0f, 255.0f, nan, -0.0f, 1e-6f, 0.0f, 7.0f, 0.0f, 3.0f, 0.0f};
    QuibImage<float> face(10, 2, 1, 4, nan);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            // The three colour channels hold 100 everywhere, so a mask taken from them instead of
            // the fourth channel would set every bit and fail.
            for (uint32_t c = 0; c < 3; ++c) *face.at(x, y, 0, c) = 100.0f;
            *face.at(x, y, 0, 3) = y == 0 ? alphas[x] : 0.0f;
        }
    const TolvDax::BitMask mask = buildValidPointMask(face);
    ASSERT_TRUE(mask.hasSize(10, 2));
    // Ten pixels need ten bits, which round up to two bytes per row.
    EXPECT_EQ(mask.bytesPerRow, 2);
    const bool expected[] = {false, true, true, false, true, false, true, false, true, false};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(mask.get(x, 0), expected[x]) << "x " << x;
        EXPECT_FALSE(mask.get(x, 1));
    }
    // Bits are stored row by row, least significant bit first.
    EXPECT_EQ(mask.bits[0], 0x56);
    // Columns 1, 2, 4 and 6 give 2 + 4 + 16 + 64 = 0x56 in the first byte. Column 8 is the lowest
    // bit of the second byte, and the six bits beyond the row's end stay 0.
    EXPECT_EQ(mask.bits[1], 0x01);
}

// Checks the unmerged native export: one cloud per scan in group order, six cameras for each
// cloud, and file names that stay apart for scans of the same name.
TEST_F(GroupExportTest, NativeGroupHoldsEveryScanWithSixFaceCamerasInTheProjectFrame) {
    // "a.1" and "a.2" share the part before the first dot; two scans are both "a.1".
    addScan(group, folder / "data", {"a.1.kcl", 300, 100, 4, 1}, rigid(0.3, {10, 0, 0}));
    // The recipe gives the file name, the main points, the dense points and the bubble view's
    // channel count, followed by a number that differs from scan to scan.
    addScan(group, folder / "data", {"a.2.kcl", 250, 80, 4, 2}, rigid(-0.7, {0, 5, 1}));
    addScan(group, folder / "more", {"a.1.kcl", 200, 0, 3, 3}, rigid(1.1, {-3, 2, 0}));
    const fs::path out = folder / "out";
    fs::create_directories(out);

    const NativeExportTarget target = NativeExportTarget::plan(q(out), "North", ".kdv", &group);
    // Planning alone already creates the folder for the face images. The next check shows that
    // this empty folder does not count as an existing export file.
    EXPECT_TRUE(fs::is_directory(out / "North Bubble Views"));
    EXPECT_FALSE(NativeExportTarget::anyFileExists({target}));
    ASSERT_EQ(target.exportGroup(ExportOptions(), services), 0) << log.text();
    EXPECT_TRUE(NativeExportTarget::anyFileExists({target}));

    int faces = 0;
    for (const auto& entry : fs::directory_iterator(out / "North Bubble Views"))
        faces += entry.path().extension() == ".jpg";
    // Three scans with six faces each.
    EXPECT_EQ(faces, 18);
    // The third scan is also called "a.1", so its faces carry the suffix "(2)" and do not
    // overwrite those of the first.
    for (const char* name : {"a.1_front.jpg", "a.2_down.jpg", "a.1 (2)_left.jpg"})
        EXPECT_TRUE(fs::exists(out / "North Bubble Views" / name)) << name;

    TolvOmbrin::OmbrinContainer loaded;
    ASSERT_TRUE(loaded.loadFile((out / "North.kdv").u8string()));
    ASSERT_EQ(loaded.stereoPointClouds.size(), 3u);
    for (size_t s = 0; s < 3; ++s) {
        const TolvOmbrin::StereoPointCloud& cloud = *loaded.stereoPointClouds[s];
        const TolvOmbrin::Scan& scan = *group.scans[s];
        SCOPED_TRACE(scan.filePath);
        ASSERT_EQ(cloud.cameras.size(), 6u);
        const auto expected = ExportFixtures::placedPoints(scan);
        // Points may move between the main and dense sets on export, so only their sum is
        // compared.
        EXPECT_EQ(cloud.points.cols() + cloud.densePoints.cols(), expected.points.cols());
        expectPlacedMainPointsAndNormals(cloud, expected);
        for (int i = 0; i < 6; ++i) {
            const TolvDax::Camera& camera = *cloud.cameras[size_t(i)];
            // Image indices run on across the clouds instead of restarting: face 3 of the third
            // scan has index 2 * 6 + 3 = 15.
            EXPECT_EQ(camera.imageIndex, int(s * 6) + i);
            // Compares file names only, so the test does not fix how the container stores the
            // folder part.
            EXPECT_EQ(QFileInfo(QString::fromStdString(camera.imagePath)).fileName(),
                      QFileInfo(target.faceFiles.at(&scan)[size_t(i)]).fileName());
            EXPECT_EQ(camera.width, 16);
            // Only a 4-channel bubble view gives masks.
            EXPECT_EQ(camera.mask.hasSize(16, 16), s < 2) << "face " << i;
        }
    }
    EXPECT_EQ(loaded.stereoPointClouds[0]->cameras[0]->name, "a.1_front");
    EXPECT_EQ(loaded.stereoPointClouds[2]->cameras[5]->name, "a.1 (2)_down");
    // The bubble view is transparent on its left quarter: some face has cleared bits.
    int cleared = 0, set = 0;
    // The conditional picks one of the two counters by reference, so each mask bit raises exactly
    // one of them. With a quarter of the view transparent, set bits have to outnumber cleared
    // ones.
    for (const auto& camera : loaded.stereoPointClouds[0]->cameras)
        for (int y = 0; y < camera->mask.height; ++y)
            for (int x = 0; x < camera->mask.width; ++x) (camera->mask.get(x, y) ? set : cleared)++;
    EXPECT_GT(cleared, 0);
    EXPECT_GT(set, cleared);
}

// Merging joins the scans' points and cameras into one cloud that takes the group's name.
TEST_F(GroupExportTest, NativeMergeGivesOneGroupCloudWithPlacedNormals) {
    addScan(group, folder / "data", {"s1.kcl", 300, 100, 4, 4}, rigid(0.9, {10, 0, 0}));
    addScan(group, folder / "data", {"s2.kcl", 250, 50, 3, 5}, rigid(-1.2, {0, 5, 1}));
    const fs::path out = folder / "out";
    fs::create_directories(out);
    ExportOptions options;
    options.mergeScans = options.decimate = true;
    // The limit counts in millions, so 50 is far above the 700 points here and decimation drops
    // none of them.
    options.decimation = 50;

    const NativeExportTarget target = NativeExportTarget::plan(q(out), "North", ".kdv", &group);
    ASSERT_EQ(target.exportGroup(options, services), 0) << log.text();
    TolvOmbrin::OmbrinContainer loaded;
    ASSERT_TRUE(loaded.loadFile((out / "North.kdv").u8string()));
    ASSERT_EQ(loaded.stereoPointClouds.size(), 1u);
    const TolvOmbrin::StereoPointCloud& cloud = *loaded.stereoPointClouds[0];
    EXPECT_EQ(cloud.name, "North");
    EXPECT_EQ(cloud.cameras.size(), 12u);
    // 300 + 100 points of the first scan and 250 + 50 of the second.
    EXPECT_EQ(cloud.points.cols() + cloud.densePoints.cols(), 700);

    ExportFixtures::PlacedPoints both;
    const auto a = ExportFixtures::placedPoints(*group.scans[0]);
    const auto b = ExportFixtures::placedPoints(*group.scans[1]);
    // Eigen's comma initializer does not resize its target, so the matrix needs its final size
    // before the two blocks are placed side by side.
    both.points.resize(3, a.points.cols() + b.points.cols());
    both.points << a.points, b.points;
    both.normals.resize(3, a.normals.cols() + b.normals.cols());
    both.normals << a.normals, b.normals;
    // The scans are turned by different angles, so a normal placed with the other scan's pose
    // would not match.
    expectPlacedMainPointsAndNormals(cloud, both);
}

// Covers four ways to fail. In each of them the container must not appear, since it is written
// only after all faces succeed.
TEST_F(GroupExportTest, NativeFaultsFailTheGroup) {
    const fs::path out = folder / "out";
    fs::create_directories(out);

    // A face that cannot be written fails the group before the container is written.
    addScan(group, folder / "data", {"s1.kcl", 200, 0, 3, 6}, Eigen::Matrix4d::Identity());
    NativeExportTarget target = NativeExportTarget::plan(q(out), "North", ".kdv", &group);
    // Entry 2 is the third face, so two faces are written before the export meets the obstacle.
    const QString blocked = target.faceFiles.begin()->second[2];
    ASSERT_TRUE(QDir().mkpath(blocked));  // a folder where the face file should go
    // Drops earlier messages, so the text found below comes from this export.
    log.clear();
    EXPECT_EQ(target.exportGroup(ExportOptions(), services), -1);
    EXPECT_TRUE(log.contains("Unable to write '" + blocked.toStdString() + "'.")) << log.text();
    EXPECT_FALSE(fs::exists(out / "North.kdv"));
    EXPECT_TRUE(fs::exists(target.faceFiles.begin()->second[0].toStdString()));

    // A missing bubble view throws "invalid file"; the faces written before it remain.
    TolvOmbrin::ScansGroup second("South");
    addScan(second, folder / "data2", {"t1.kcl", 200, 0, 3, 7}, Eigen::Matrix4d::Identity());
    // The first scan of this group is complete and only the second lacks its view, which shows
    // that the export gets as far as the faces of t1 before it throws.
    ScanRecipe noView{"t2.kcl", 200, 0, 3, 8};
    noView.bubbleView = false;
    addScan(second, folder / "data2", noView, Eigen::Matrix4d::Identity());
    target = NativeExportTarget::plan(q(out), "South", ".kdv", &second);
    // Unlike the unwritable face, which gives -1, this fault leaves exportGroup as an exception,
    // so callers have to handle both.
    try {
        target.exportGroup(ExportOptions(), services);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid file");
    }
    EXPECT_TRUE(fs::exists(out / "South Bubble Views" / "t1_top.jpg"));
    EXPECT_FALSE(fs::exists(out / "South.kdv"));

    // A FIFO in place of the bubble view is refused at once, as a missing one is.
    TolvOmbrin::ScansGroup piped("Piped");
    // Opening a FIFO for reading normally blocks until something opens it for writing. The export
    // therefore runs under finishesPromptly, so that a hang shows up as a failure.
    ScanRecipe pipedView{"p1.kcl", 200, 0, 3, 11};
    pipedView.bubbleView = false;
    addScan(piped, folder / "data3", pipedView, Eigen::Matrix4d::Identity());
    const std::string fifo = (folder / "data3" / "p1.qbx").string();
    ASSERT_TRUE(TolvTest::makeFifo(fifo));
    piped.scans.back()->bubbleViewFilePath = fifo;
    target = NativeExportTarget::plan(q(out), "Piped", ".kdv", &piped);
    std::string message;
    EXPECT_TRUE(TolvTest::finishesPromptly(
        [&] {
            try {
                target.exportGroup(ExportOptions(), services);
            } catch (const std::invalid_argument& e) {
                // Copies the text out, because the exception object ends with this handler; the
                // string stays empty if nothing is thrown.
                message = e.what();
            }
        },
        fifo));
    EXPECT_EQ(message, "invalid file");
    EXPECT_FALSE(fs::exists(out / "Piped.kdv"));

    // A scan that is not a native cloud yet: nothing is written.
    TolvOmbrin::ScansGroup raw("Raw");
    // The scan still points to an .e57 file, which the native route does not accept; the result is
    // -1 and not an exception.
    raw.addScan(std::make_shared<TolvOmbrin::Scan>(&raw, (folder / "scan.e57").u8string(), 0));
    target = NativeExportTarget::plan(q(out), "Raw", ".kdv", &raw);
    EXPECT_EQ(target.exportGroup(ExportOptions(), services), -1);
    EXPECT_FALSE(fs::exists(out / "Raw.kdv"));
}

// A group with nothing to write is not exported: it fails with its reason in the log, so
// the dialog never names a file that was not written.
TEST_F(GroupExportTest, GroupsWithoutPointsAreNotExportedAndScansWithoutPointsAreLeftOut) {
    const fs::path out = folder / "out";
    fs::create_directories(out);
    // Two kinds of nothing to write: a group with no scans, and one whose scans all have zero
    // points.
    TolvOmbrin::ScansGroup empty("Empty");
    TolvOmbrin::ScansGroup hollow("Hollow");
    addScan(hollow, folder / "data", {"z1.kcl", 0, 0, 3, 9}, Eigen::Matrix4d::Identity());
    addScan(hollow, folder / "data", {"z2.kcl", 0, 0, 3, 10}, Eigen::Matrix4d::Identity());
    ExportOptions options;
    options.mergeScans = options.decimate = true;
    options.colors = options.normals = true;

    for (TolvOmbrin::ScansGroup* g : {&empty, &hollow}) {
        SCOPED_TRACE(g->name);
        const QString name = QString::fromStdString(g->name);
        const std::string reason = "The group '" + g->name + "' holds no points";
        log.clear();
        EXPECT_EQ(NativeExportTarget::plan(q(out), name, ".kdv", g).exportGroup(options, services),
                  -1);
        EXPECT_FALSE(fs::exists(out / (g->name + ".kdv")));
        // The reason is logged exactly once per export, here by the native one.
        EXPECT_EQ(log.count(1, reason), 1) << log.text();
        for (const bool merge : {true, false}) {
            // The merge choice goes both to plan and to the options, so the planned file names and
            // the export agree.
            options.mergeScans = merge;
            EXPECT_EQ(WriterExportTarget::plan(q(out), name, merge, ".ply", g)
                          .exportGroup(options, services),
                      -1);
        }
        // Restores the merged setting for the next pass and for the merged export after the loop.
        options.mergeScans = true;
        // fs::is_empty throws if the path does not exist, so this also requires that planning
        // created the folder.
        EXPECT_TRUE(fs::is_empty(out / g->name));
        // One message from the native export and one from each of the two writer exports; the log
        // is not cleared in between.
        EXPECT_EQ(log.count(1, reason), 3) << log.text();
    }

    // A scan without points among others is left out; the others are written.
    addScan(hollow, folder / "data", {"z3.kcl", 120, 30, 3, 11}, Eigen::Matrix4d::Identity());
    const WriterExportTarget merged =
        WriterExportTarget::plan(q(out), "Hollow", true, ".ply", &hollow);
    ASSERT_EQ(merged.exportGroup(options, services), 0);
    std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
    ASSERT_TRUE(reader->open(merged.filePath.toUtf8().constData(), 0));
    // 120 main and 30 dense points of z3 alone.
    EXPECT_EQ(reader->getPoints().cols, 150);
}

// ---- Through the scan writer ---------------------------------------------------------

struct WriterCase {
    // Used both to plan the file names and, without its dot, to build the test's name.
    const char* extension;
    bool colours;  // the format carries colours and the option is on
    bool normals;
    bool binary;
};

// Runs the round trip once per format and option set, with the group, cache and log of the base
// fixture.
class WriterRoundTrip : public GroupExportTest, public ::testing::WithParamInterface<WriterCase> {};

// Reads each scan file back and compares it point by point with the fixture, so the export has to
// keep the order of the points as well as their positions.
TEST_P(WriterRoundTrip, ScanFilesReadBackInTheProjectFrame) {
    const WriterCase& c = GetParam();
    addScan(group, folder / "data", {"a.1.kcl", 400, 150, 3, 12}, rigid(0.8, {12, -3, 4}));
    // Same file name as the first scan but from another folder, so its export file has to become
    // "a.1 (2)".
    addScan(group, folder / "more", {"a.1.kcl", 300, 0, 3, 13}, rigid(-2.0, {-7, 1, 0.5}));
    const fs::path out = folder / "out";
    fs::create_directories(out);
    ExportOptions options;
    options.colors = c.colours;
    options.normals = c.normals;
    options.binary = c.binary;

    const WriterExportTarget target =
        WriterExportTarget::plan(q(out), "North", false, c.extension, &group);
    ASSERT_EQ(target.exportGroup(options, services), 0) << log.text();
    EXPECT_EQ(target.scanFiles.at(group.scans[1].get()),
              q(out / "North" / (std::string("a.1 (2)") + c.extension)));

    for (const auto& scan : group.scans) {
        SCOPED_TRACE(scan->filePath);
        const auto expected = ExportFixtures::placedPoints(*scan);
        std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
        ASSERT_TRUE(reader->open(target.scanFiles.at(scan.get()).toUtf8().constData(), 0));
        const auto points = reader->getPoints();
        ASSERT_EQ(points.cols, expected.points.cols());
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        // If the file stores a pose, its points are relative to that pose and are multiplied by
        // it. Without one the identity stays, and the stored points must already be in the project
        // frame.
        if (reader->hasPose()) pose = Eigen::Map<const Eigen::Matrix4d>(reader->getPose());
        double worst = 0.0;
        for (int64_t j = 0; j < points.cols; ++j) {
            const Eigen::Vector3d p =
                (pose * Eigen::Vector4d(points.data[3 * j], points.data[3 * j + 1],
                                        points.data[3 * j + 2], 1.0))
                    .head<3>();
            // Keeps the largest error of a single coordinate over the whole scan, so one
            // comparison after the loop covers every point.
            worst = std::max(worst, (p - expected.points.col(j)).cwiseAbs().maxCoeff());
        }
        EXPECT_LE(worst, 1e-6);

        EXPECT_EQ(reader->hasColors(), c.colours);
        // The EXPECT above does not stop the test, so the colours are read only if the reader has
        // them.
        if (c.colours && reader->hasColors()) {
            const auto colours = reader->getColors();
            ASSERT_EQ(colours.cols, points.cols);
            // Counts differing channels, not points; colours have to match exactly.
            int differing = 0;
            for (int64_t j = 0; j < colours.cols; ++j)
                for (int r = 0; r < 3; ++r)
                    differing += colours.data[3 * j + r] != expected.colours(r, j);
            EXPECT_EQ(differing, 0);
        }
        const auto normals = reader->getNormals();
        EXPECT_EQ(normals.cols > 0, c.normals);
        // The equal counts keep the index 3 * j + r within the points of both arrays.
        if (c.normals && normals.cols == points.cols) {
            float worstNormal = 0.0f;
            for (int64_t j = 0; j < normals.cols; ++j)
                for (int r = 0; r < 3; ++r)
                    worstNormal = std::max(
                        worstNormal, std::abs(normals.data[3 * j + r] - expected.normals(r, j)));
            EXPECT_LE(worstNormal, 1e-5f);
        }
    }
}

// Normals are switched on only for PLY and TXT, and the binary option only for PLY.
INSTANTIATE_TEST_SUITE_P(
    Formats, WriterRoundTrip,
    ::testing::Values(
        WriterCase{".las", true, false, false}, WriterCase{".las", false, false, false},
        WriterCase{".ply", true, true, true}, WriterCase{".ply", true, true, false},
        WriterCase{".ply", false, false, true}, WriterCase{".e57", true, false, false},
        WriterCase{".ptx", true, false, false}, WriterCase{".pts", true, false, false},
        WriterCase{".xyz", false, false, false}, WriterCase{".txt", true, true, false},
        WriterCase{".txt", false, false, false}),
    [](const ::testing::TestParamInfo<WriterCase>& info) {
        // Skips the leading dot, because GoogleTest accepts only letters, digits and underscores
        // in these names. The suffixes keep them unique: the three PLY cases become
        // ply_colours_normals_binary, ply_colours_normals and ply_binary.
        return std::string(info.param.extension + 1) + (info.param.colours ? "_colours" : "") +
               (info.param.normals ? "_normals" : "") + (info.param.binary ? "_binary" : "");
    });

TEST_F(GroupExportTest, ScansWithoutNormalsAreWrittenWithoutNormalFields) {
    // A scan file without normals or pose converts to a cloud whose normals say nothing
    // (every one the same): PLY and TXT leave the normal fields out rather than write
    // (1, 0, 0) for every point. A scan with normals of its own keeps them; in a merged
    // file with both, the points without a normal get (0, 0, 0).
    const fs::path raw = folder / "raw";
    fs::create_directories(raw);
    {
        // The inner block closes the stream, and so flushes it, before the conversion opens the
        // file.
        std::ofstream xyz(raw / "plain.xyz");
        // Lays out 20 columns by 10 rows, so all 200 points are distinct; the height repeats every
        // seven points.
        for (int i = 0; i < 200; ++i)
            xyz << (i % 20) * 0.25 << ' ' << (i / 20) * 0.5 << ' ' << (i % 7) * 0.1 << '\n';
    }
    ConversionSettings settings;
    settings.syntheticBubbleViewMinWidth = 64;
    const ConvertedScan converted = convertScanFile((raw / "plain.xyz").u8string(), 0,
                                                    (folder / "project").u8string(), settings);
    TolvOmbrin::ScansGroup plain("Plain");
    plain.addScan(std::make_shared<TolvOmbrin::Scan>(&plain, converted.filePath, 0));
    TolvOmbrin::ScansGroup mixed("Mixed");
    mixed.addScan(std::make_shared<TolvOmbrin::Scan>(&mixed, converted.filePath, 0));
    // Added after the plain scan, so in the merged file the points without normals come first.
    addScan(mixed, folder / "data", {"own.kcl", 100, 20, 3, 50}, rigid(0.4, {1, 0, 0}));
    const fs::path out = folder / "out";
    fs::create_directories(out);

    struct Case {
        TolvOmbrin::ScansGroup* group;
        bool merge;
        const char* extension;
        bool binary;
        bool normals;  // written
    } cases[] = {{&plain, false, ".ply", false, false}, {&plain, false, ".ply", true, false},
                 {&plain, false, ".txt", false, false}, {&plain, true, ".ply", true, false},
                 {&plain, true, ".txt", false, false},  {&mixed, true, ".ply", false, true},
                 {&mixed, true, ".txt", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group->name + (c.merge ? " merged " : " ") + c.extension +
                     (c.binary ? " binary" : ""));
        ExportOptions options;
        options.colors = options.normals = true;
        options.binary = c.binary;
        // The merged cases switch decimation on as well, with its limit left at the default.
        options.mergeScans = options.decimate = c.merge;
        const WriterExportTarget target = WriterExportTarget::plan(
            q(out), QString::fromStdString(c.group->name), c.merge, c.extension, c.group);
        ASSERT_EQ(target.exportGroup(options, services), 0) << log.text();
        const QString file =
            c.merge ? target.filePath : target.scanFiles.at(c.group->scans[0].get());
        std::ifstream in(file.toStdString(), std::ios::binary);
        std::string head(400, '\0');
        in.read(&head[0], std::streamsize(head.size()));
        // A file shorter than 400 bytes fills only part of the buffer; this cuts off the unused
        // zero bytes.
        head.resize(size_t(in.gcount()));
        // Keeps the PLY header or the first TXT line only, so that point data cannot match the
        // field names. The std::string makes the comparison go by content and not by pointer.
        head = head.substr(0, head.find(c.extension == std::string(".ply") ? "end_header" : "\n"));
        const bool named =
            head.find(c.extension == std::string(".ply") ? "property float nx" : "Nx Ny Nz") !=
            std::string::npos;
        EXPECT_EQ(named, c.normals) << head;
        std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
        ASSERT_TRUE(reader->open(file.toUtf8().constData(), 0));
        const auto points = reader->getPoints();
        // 200 plain points, plus 100 + 20 from the scan that has its own normals.
        EXPECT_EQ(points.cols, c.merge && c.group == &mixed ? 320 : 200);
        const auto normals = reader->getNormals();
        EXPECT_EQ(normals.cols > 0, c.normals);
        // The first 200 points belong to the plain scan, so each of their normals has to be
        // exactly zero. The condition on c.normals skips the loop for files without normals.
        for (int64_t j = 0; c.normals && j < 200 && j < normals.cols; ++j)
            ASSERT_EQ(Eigen::Vector3f(normals.data[3 * j], normals.data[3 * j + 1],
                                      normals.data[3 * j + 2]),
                      Eigen::Vector3f::Zero())
                << j;
    }
}

// The number given to FailingWriter is the write that fails.
TEST_F(GroupExportTest, WriterFailingOnTheSecondScanStopsTheGroup) {
    for (int s = 0; s < 3; ++s)
        addScan(group, folder / "data",
                {"s" + std::to_string(s) + ".kcl", 100, 0, 3, unsigned(20 + s)},
                Eigen::Matrix4d::Identity());
    const fs::path out = folder / "out";
    fs::create_directories(out);
    int writes = 0;
    // Every call makes a new writer, so the count of writes lives here and is shared by reference.
    services.createWriter = [&writes]() { return new FailingWriter(&writes, 2); };

    const WriterExportTarget target =
        WriterExportTarget::plan(q(out), "North", false, ".las", &group);
    EXPECT_EQ(target.exportGroup(ExportOptions(), services), -1);
    // Stays at 2 because the third scan is not attempted after the failure.
    EXPECT_EQ(writes, 2);
    // A file finished before the failure stays on disk, while the failed scan leaves none behind.
    EXPECT_TRUE(fs::exists(out / "North" / "s0.las"));
    EXPECT_FALSE(fs::exists(out / "North" / "s1.las"));
    EXPECT_FALSE(fs::exists(out / "North" / "s2.las"));
    EXPECT_TRUE(log.has(1, "Unable to export '" + group.scans[1]->filePath + "'.")) << log.text();

    // The group file of a merged export: the warning names the group.
    writes = 0;
    ExportOptions merge;
    merge.mergeScans = merge.decimate = true;
    const WriterExportTarget merged =
        WriterExportTarget::plan(q(out), "North", true, ".las", &group);
    // Replaces the factory before the merged export; its single file fails on the first write.
    services.createWriter = [&writes]() { return new FailingWriter(&writes, 1); };
    EXPECT_EQ(merged.exportGroup(merge, services), -1);
    EXPECT_TRUE(log.has(1, "Unable to export 'North'."));
    EXPECT_FALSE(fs::exists(out / "North" / "North.las"));
}

// The limit has to hold exactly, both for one scan's file and for a merged file.
TEST_F(GroupExportTest, DecimationKeepsExactlyTheLimit) {
    // 3 000 000 points, 1 000 000 of them main points: "Decimate" at 1 keeps exactly 10^6.
    addScan(group, folder / "data", {"big.kcl", 1000000, 2000000, 3, 30},
            Eigen::Matrix4d::Identity());
    const fs::path out = folder / "out";
    fs::create_directories(out);
    struct Case {
        bool merge;
        const char* name;
    };
    // Both cases use the same scan and cache. If the first export trimmed the cached cloud, the
    // second would start from too few points.
    for (const Case c : {Case{false, "big.ply"}, Case{true, "North.ply"}}) {
        ExportOptions options;
        options.decimate = true;
        options.mergeScans = c.merge;
        options.decimation = 1;
        options.binary = true;
        const WriterExportTarget target =
            WriterExportTarget::plan(q(out), "North", c.merge, ".ply", &group);
        ASSERT_EQ(target.exportGroup(options, services), 0) << log.text();
        std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
        ASSERT_TRUE(reader->open((out / "North" / c.name).u8string().c_str(), 0));
        EXPECT_EQ(reader->getPoints().cols, 1000000) << c.name;
    }
    // The cached cloud itself stays whole.
    EXPECT_EQ(services.loadCloud(*group.scans[0])->densePoints.cols(), 2000000);
}

// Checks the merged file's order: the scans follow each other as in the group, each with its
// points in the fixture's order.
TEST_F(GroupExportTest, MergedWriterFileHoldsEveryScanPlaced) {
    addScan(group, folder / "data", {"m1.kcl", 300, 100, 3, 40}, rigid(0.5, {1, 2, 3}));
    addScan(group, folder / "data", {"m2.kcl", 200, 60, 3, 41}, rigid(2.5, {-4, 0, 1}));
    const fs::path out = folder / "out";
    fs::create_directories(out);
    ExportOptions options;
    options.mergeScans = options.decimate = true;
    options.colors = options.normals = options.binary = true;
    const WriterExportTarget target =
        WriterExportTarget::plan(q(out), "North", true, ".ply", &group);
    EXPECT_EQ(target.filePath, q(out / "North" / "North.ply"));
    // A merged plan has one file path and no entries per scan.
    EXPECT_TRUE(target.scanFiles.empty());
    ASSERT_EQ(target.exportGroup(options, services), 0);

    std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
    ASSERT_TRUE(reader->open(target.filePath.toUtf8().constData(), 0));
    const auto points = reader->getPoints();
    const auto normals = reader->getNormals();
    // 400 points of m1 and 260 of m2.
    ASSERT_EQ(points.cols, 660);
    ASSERT_EQ(normals.cols, 660);
    // Runs on over both scans while j restarts, so the points of m2 begin at 400.
    int64_t at = 0;
    for (const auto& scan : group.scans) {
        const auto expected = ExportFixtures::placedPoints(*scan);
        for (int64_t j = 0; j < expected.points.cols(); ++j, ++at) {
            // No pose is applied here: one file holds scans with different poses, so its points
            // have to be in the project frame already.
            const Eigen::Vector3d p(points.data[3 * at], points.data[3 * at + 1],
                                    points.data[3 * at + 2]);
            ASSERT_LE((p - expected.points.col(j)).norm(), 1e-6) << at;
            const Eigen::Vector3f n(normals.data[3 * at], normals.data[3 * at + 1],
                                    normals.data[3 * at + 2]);
            // For unit vectors this allows about a quarter of a degree.
            ASSERT_GT(n.dot(expected.normals.col(j)), 0.99999f) << at;
        }
    }
}

}  // namespace
