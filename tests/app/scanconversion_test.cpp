/*
 * Runs generated scans, and shared real ones where present, through convertScanFile and checks
 * both the returned record and the files on disk. The first tests take the helpers on their own:
 * intensity colours, vendor turns and unique names. The others use a fixture that runs the class
 * factories and sets a scratch folder; they write a scan there, convert it into a project folder
 * and often load the cloud again to compare pose, colours and normals. Some change process-wide
 * state such as the umask or a resource limit, and restore it before checking the outcome.
 */
#include "app/conversion/scanconversion.h"
#include "platform/tolvio/meshreader.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "quibcuda/quibimage/quibimageutils.h"
#include "tests/app/conversionfixtures.h"
#include "tests/support/logcapture.h"
#include "tests/support/scratchfiles.h"
#include "tests/support/shareddata.h"
#include "tests/support/targetkinds.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using ConversionFixtures::ScanRecipe;
using ConversionFixtures::writeScan;

namespace {

// The expected colour at position t along the colormap, from 0 to 255, with each channel cut down
// to a byte. The map is built on the first call and reused.
std::array<uint8_t, 3> viridisAt(float t) {
    static const QuibImage<float> v = QuibImageUtils::viridisColormap();
    return {uint8_t(v.sampleBilinear(t, 0, 0, 0)), uint8_t(v.sampleBilinear(t, 0, 0, 1)),
            uint8_t(v.sampleBilinear(t, 0, 0, 2))};
}

// A function that returns a value cannot use ASSERT, so a failed load is recorded and an empty
// pointer comes back. Callers must check the pointer before they use the cloud.
TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadCloud(const std::string& path) {
    TolvOmbrin::OmbrinContainer container;
    EXPECT_TRUE(container.loadFile(path)) << path;
    if (container.stereoPointClouds.empty()) return {};
    return container.stereoPointClouds[0];
}

// A missing Data folder counts as empty, so a conversion that never got as far as creating it
// passes the check for leftovers. The names are sorted because directory iteration has no fixed
// order.
std::vector<std::string> dataFiles(const fs::path& project) {
    std::vector<std::string> names;
    if (!fs::exists(project / "Data")) return names;
    for (const auto& e : fs::directory_iterator(project / "Data"))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MapIntensityToColorTest, RangeEndsNaNAndAFlatRange) {
    // A flat range would divide by zero, so it gives the middle of the map, 127.5. The cases below
    // show that values outside the range are clamped, 7 to the top and -3 to the bottom, and that
    // NaN takes the bottom colour.
    EXPECT_EQ(mapIntensityToColor(0.5f, 0.5f, 0.5f), viridisAt(127.5f));
    EXPECT_EQ(mapIntensityToColor(0.0f, 0.0f, 1.0f), viridisAt(0.0f));
    EXPECT_EQ(mapIntensityToColor(1.0f, 0.0f, 1.0f), viridisAt(255.0f));
    EXPECT_EQ(mapIntensityToColor(7.0f, 0.0f, 1.0f), viridisAt(255.0f));
    EXPECT_EQ(mapIntensityToColor(-3.0f, 0.0f, 1.0f), viridisAt(0.0f));
    EXPECT_EQ(mapIntensityToColor(std::nanf(""), 0.0f, 1.0f), viridisAt(0.0f));
}

TEST(VendorOrientationTest, FlsAndFwsTurnAQuarterZfsAHalfInAnyCase) {
    const Eigen::Matrix3d quarter =
        Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    const Eigen::Matrix3d half =
        Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    Eigen::Matrix4d base = Eigen::Matrix4d::Identity();
    // The rotation is about a skew axis, so a turn multiplied on the wrong side gives a different
    // matrix. With an identity base both orders would pass.
    base.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.3, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    base.topRightCorner<3, 1>() << 1, 2, 3;
    const struct {
        const char* path;
        Eigen::Matrix3d turn;
    } cases[] = {{"/s/Site A.fls", quarter},
                 {"/s/a.FWS", quarter},
                 {"/s/a.Zfs", half},
                 {"/s/a.e57", Eigen::Matrix3d::Identity()},
                 {"/s/fls", Eigen::Matrix3d::Identity()}};
    // The cases cover mixed case in the extension, a format without a turn, and a file named fls
    // that has no extension and so must not be turned.
    for (const auto& c : cases) {
        Eigen::Matrix4d pose = base;
        applyVendorOrientation(pose, c.path);
        // The turn stands on the right of the rotation: it happens in the scanner's own frame,
        // before the pose.
        EXPECT_TRUE(
            (pose.topLeftCorner<3, 3>().isApprox(base.topLeftCorner<3, 3>() * c.turn, 1e-15)))
            << c.path;
        // The position must stay exactly the same, hence no tolerance here.
        EXPECT_EQ(pose.col(3), base.col(3)) << c.path;
    }
}

TEST(UniquePathTest, NumbersTakenNamesAndCountsEveryKindOfEntry) {
    const fs::path dir = TolvTest::scratchFolder("uniquepath");
    std::string path = (dir / "Site A_3.kcl").string();
    // The name is free, so it must come back unchanged, without a number.
    makeUniquePath(path);
    EXPECT_EQ(path, (dir / "Site A_3.kcl").string());

    std::ofstream(dir / "Site A_3.kcl") << "x";
    fs::create_directory(dir / "Site A_3 (2).kcl");
    // A check that follows links would report this name as free, since the link's target does not
    // exist. The entry still occupies the name, so it has to be counted.
    fs::create_symlink(dir / "nowhere", dir / "Site A_3 (3).kcl");  // dangling link
    path = (dir / "Site A_3.kcl").string();
    makeUniquePath(path);
    // The plain name is a file, (2) a folder and (3) a link, so the first free number is 4.
    EXPECT_EQ(path, (dir / "Site A_3 (4).kcl").string());
}

TEST(UniquePathTest, ConcurrentCreatorsOfOneNameEachGetTheirOwnFile) {
    const fs::path dir = TolvTest::scratchFolder("uniquefile");
    const std::string base = (dir / "scan_0.kcl").string();
    std::vector<std::string> got(32);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 4; ++k) {
                std::string p = base;
                createUniqueFile(p);
                // Each thread writes its own four slots, thread 7 for instance 28 to 31, so the
                // vector needs no lock as long as it is not resized.
                got[size_t(t * 4 + k)] = p;
            }
        });
    for (auto& t : threads) t.join();
    const std::set<std::string> distinct(got.begin(), got.end());
    EXPECT_EQ(distinct.size(), got.size());
    EXPECT_TRUE(distinct.count(base));
    // The plain name and the numbers 2 to 32 make 32 names, one for each call, so the highest
    // number must be 32.
    EXPECT_TRUE(distinct.count((dir / "scan_0 (32).kcl").string()));
}

// A name that cannot be claimed says why, as the system said it.
TEST(UniquePathTest, AFailedClaimNamesItsCause) {
    const fs::path dir = TolvTest::scratchFolder("uniquefilecause");
    {
        // Every descriptor in use: the claim fails with EMFILE, for root as for anyone.
        rlimit old{};
        ::getrlimit(RLIMIT_NOFILE, &old);
        rlimit none = old;
        // Lowering the soft limit alone keeps the hard limit, so the process can raise it again
        // without being root.
        none.rlim_cur = 0;
        std::string message;
        std::error_code code;
        ::setrlimit(RLIMIT_NOFILE, &none);
        try {
            std::string path = (dir / "scan_0.kcl").string();
            createUniqueFile(path);
        } catch (const fs::filesystem_error& e) {
            // Text and code are copied out so that the checks run after the limit is restored;
            // with no descriptors left, other code in the process could fail as well.
            message = e.what();
            code = e.code();
        }
        ::setrlimit(RLIMIT_NOFILE, &old);
        EXPECT_EQ(code, std::make_error_code(std::errc::too_many_files_open)) << message;
        EXPECT_EQ(message.find("Input/output error"), std::string::npos) << message;
    }
    if (::geteuid() != 0) {  // root writes into a read-only folder anyway
        ::chmod(dir.c_str(), 0500);
        std::error_code code;
        try {
            std::string path = (dir / "scan_0.kcl").string();
            createUniqueFile(path);
        } catch (const fs::filesystem_error& e) {
            code = e.code();
        }
        ::chmod(dir.c_str(), 0700);
        EXPECT_EQ(code, std::make_error_code(std::errc::permission_denied));
    }
    // A claim that failed must not leave an entry behind. The folder has its permissions back by
    // now, so it can be listed.
    EXPECT_TRUE(fs::is_empty(dir));
}

// Gives each conversion test its scratch folder and a small set of settings. The factories must
// have run before a cloud is loaded, because the container creates its objects through them.
class ScanConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        TolvCore::initList().runAll();  // the class factories, as the program's start runs them
        dir = TolvTest::scratchFolder("scanconversion");
    }
    // Limits the cloud to 500 points, so a scan of 2000 has to be decimated, and lets a synthetic
    // view be as narrow as 200 pixels.
    ConversionSettings small() const {
        ConversionSettings s;
        s.decimatedPointCloudMaxVertices = 500;
        s.syntheticBubbleViewMinWidth = 200;
        return s;
    }
    fs::path dir;
};

TEST_F(ScanConversionTest,
       PosedScanWithBlackColoursIsColouredByIntensityAndGetsScannerFacingNormals) {
    ScanRecipe recipe;
    recipe.pose = true;
    recipe.poseMatrix.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    recipe.poseMatrix.topRightCorner<3, 1>() << 10, 20, 1;
    // Every colour is black while the intensities run from 0 to 1 in 100 steps, so the colours
    // found later can come from nothing but the intensities.
    recipe.colours.assign(3 * recipe.count, 0);
    for (int i = 0; i < recipe.count; ++i) recipe.intensities.push_back(float(i % 100) / 99.0f);
    const std::string scan = (dir / "posed.ptx").string();
    ASSERT_TRUE(writeScan(scan, recipe));

    const ConvertedScan result = convertScanFile(scan, 0, (dir / "project").string(), small());
    // The name is the scan's stem, an underscore and the scan index, and the cloud and its view
    // share it.
    EXPECT_EQ(result.filePath, (dir / "project/Data/posed_0.kcl").string());
    EXPECT_EQ(result.bubbleViewFilePath, (dir / "project/Data/posed_0.qbx").string());
    EXPECT_TRUE(result.poseTransform.isApprox(recipe.poseMatrix, 1e-9));

    auto cloud = loadCloud(result.filePath);
    ASSERT_TRUE(cloud.get());
    EXPECT_EQ(cloud->points.cols(), 500);
    // The points are placed by the pose: the scanner sits among them, where the pose says.
    const Eigen::Matrix3Xd placed = cloud->getTransformedPoints();
    // Compares the middles of the two bounding boxes. The 500 points kept need not include the
    // outermost ones, so the middles may differ a little.
    const Eigen::Vector3d placedCentre =
        0.5 * (placed.rowwise().minCoeff() + placed.rowwise().maxCoeff());
    const Eigen::MatrixXd written = ConversionFixtures::boxPoints(recipe.count);
    const Eigen::Vector3d writtenCentre =
        0.5 * (written.rowwise().minCoeff() + written.rowwise().maxCoeff());
    EXPECT_LT((placedCentre - (recipe.poseMatrix.topLeftCorner<3, 3>() * writtenCentre +
                               recipe.poseMatrix.topRightCorner<3, 1>()))
                  .norm(),
              2.0);  // 500 of the 2000 points; unplaced they would lie ~22 m away
    // Coloured through viridis, not left black or white.
    std::set<std::array<uint8_t, 3>> colours;
    for (Eigen::Index j = 0; j < cloud->colours.cols(); ++j)
        colours.insert({cloud->colours(0, j), cloud->colours(1, j), cloud->colours(2, j)});
    // The 100 intensity steps must spread over the map; a single flat colour would also be neither
    // black nor white and pass the two checks below.
    EXPECT_GT(colours.size(), 20u);
    EXPECT_FALSE(colours.count({0, 0, 0}));
    EXPECT_FALSE(colours.count({255, 255, 255}));

    // Estimated normals face the scanner (the pose's position, taken into the cloud frame).
    const Eigen::Matrix4d inverse = cloud->transform.inverse();
    // The fourth component is 1, so the inverse transform moves the position as well as turning
    // it.
    const Eigen::Vector3d scanner = (inverse * Eigen::Vector4d(10, 20, 1, 1)).head<3>();
    int facing = 0;
    for (Eigen::Index j = 0; j < cloud->points.cols(); ++j) {
        const Eigen::Vector3d d = cloud->points.col(j).cast<double>() - scanner;
        // The vector d runs from the scanner to the point, so a normal facing the scanner has a
        // product of zero or less. For a scanner at the origin, a point (5, 0, 0) and a normal
        // (-1, 0, 0) it is -5.
        if (cloud->normals.col(j).cast<double>().dot(d) <= 0) ++facing;
    }
    EXPECT_EQ(facing, cloud->points.cols());

    // A second run picks new names, each on its own.
    const ConvertedScan again = convertScanFile(scan, 0, (dir / "project").string(), small());
    EXPECT_EQ(again.filePath, (dir / "project/Data/posed_0 (2).kcl").string());
    EXPECT_EQ(again.bubbleViewFilePath, (dir / "project/Data/posed_0 (2).qbx").string());
}

TEST_F(ScanConversionTest, ScanWithoutPoseIsPlacedAtItsCentroidAndKeepsItsNormals) {
    ScanRecipe recipe;
    const std::string scan = (dir / "plain.xyz").string();
    ASSERT_TRUE(writeScan(scan, recipe));
    const ConvertedScan result = convertScanFile(scan, 0, (dir / "project").string(), small());
    // The centroid of all written points, not of the decimated ones: the pose has to come from the
    // full scan.
    const Eigen::Vector3d centroid = ConversionFixtures::boxPoints(recipe.count).rowwise().mean();
    EXPECT_TRUE((result.poseTransform.topLeftCorner<3, 3>().isIdentity()));
    EXPECT_TRUE((result.poseTransform.topRightCorner<3, 1>().isApprox(centroid, 1e-4)));
    auto cloud = loadCloud(result.filePath);
    ASSERT_TRUE(cloud.get());
    // Not estimated: what the cloud was built with, and white without colours.
    for (Eigen::Index j = 0; j < cloud->points.cols(); ++j) {
        ASSERT_EQ(cloud->colours.col(j), (Eigen::Matrix<uint8_t, 3, 1>(255, 255, 255))) << j;
    }
    // Every normal equals the first one. Estimated normals would differ between the walls of the
    // box.
    EXPECT_TRUE(cloud->normals.isApprox(cloud->normals.col(0).replicate(1, cloud->normals.cols())));
    // The synthetic view is 2:1.
    std::ifstream qbx(result.bubbleViewFilePath, std::ios::binary);
    char header[15];
    qbx.read(header, 15);
    int32_t width = 0, height = 0;
    // Width and height are 32-bit integers at offsets 7 and 11, which ends the 15 bytes read. They
    // are copied out because those offsets are not aligned for an integer.
    std::memcpy(&width, header + 7, 4);
    std::memcpy(&height, header + 11, 4);
    EXPECT_GE(width, 200);
    EXPECT_EQ(height, width / 2);
}

TEST_F(ScanConversionTest, E57ScanWithoutPoseHasItsScannerAtTheOriginOfItsFrame) {
    // An E57 scan without a pose element stands at the identity: the scanner at the origin,
    // here among the walls of the box, not at the points' centroid.
    ScanRecipe recipe;
    const std::string scan = (dir / "unposed.e57").string();
    ASSERT_TRUE(writeScan(scan, recipe));
    const ConvertedScan result = convertScanFile(scan, 0, (dir / "project").string(), small());
    ASSERT_FALSE(result.filePath.empty());
    EXPECT_TRUE(result.poseTransform.isIdentity()) << result.poseTransform;

    auto cloud = loadCloud(result.filePath);
    ASSERT_TRUE(cloud.get());
    // The points stay where the file has them, and estimated normals face the scanner.
    const Eigen::Matrix3Xd placed = cloud->getTransformedPoints();
    const Eigen::MatrixXd written = ConversionFixtures::boxPoints(recipe.count);
    // The mean of the decimated points can shift slightly from that of all points, hence the wide
    // tolerance.
    EXPECT_LT((placed.rowwise().mean() - written.rowwise().mean()).norm(), 1.0);
    const Eigen::Vector3d scanner =
        (cloud->transform.inverse() * Eigen::Vector4d(0, 0, 0, 1)).head<3>();
    int facing = 0;
    for (Eigen::Index j = 0; j < cloud->points.cols(); ++j) {
        const Eigen::Vector3d d = cloud->points.col(j).cast<double>() - scanner;
        // Strictly negative, so a normal at right angles to the line of sight does not count as
        // facing here, unlike in the posed test.
        if (cloud->normals.col(j).cast<double>().dot(d) < 0) ++facing;
    }
    EXPECT_EQ(facing, cloud->points.cols());
}

TEST_F(ScanConversionTest, UnreadableAndEmptyScansAreInvalidAndWriteNothing) {
    std::ofstream(dir / "garbage.ply") << "this is not a ply file";
    std::ofstream(dir / "empty.xyz") << "";
    // Bad content, no content and no file at all must end in the same exception with the same
    // text. An exception of another type would leave the loop and fail the test.
    for (const char* name : {"garbage.ply", "empty.xyz", "missing.e57"}) {
        try {
            convertScanFile((dir / name).string(), 0, (dir / "project").string(), small());
            ADD_FAILURE() << name << " converted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "invalid file") << name;
        }
    }
    EXPECT_TRUE(dataFiles(dir / "project").empty());
}

// Rows of NaN or infinite coordinates among the points: they are left out and counted in the
// log, and the pose and the box of the converted scan come from the others, finite. A scan
// of such rows only is refused like an empty one and writes nothing.
TEST_F(ScanConversionTest, PointsThatAreNotNumbersAreLeftOutAndNeverReachTheResult) {
    const Eigen::MatrixXd box = ConversionFixtures::boxPoints(1000);
    std::ofstream text(dir / "holes.xyz");
    // With 17 significant digits a double survives the way through text, so rounding does not
    // disturb the 1e-9 comparison of the centroid.
    text.precision(17);
    for (Eigen::Index j = 0; j < box.cols(); ++j) {
        text << box(0, j) << ' ' << box(1, j) << ' ' << box(2, j) << '\n';
        // Rows 0, 100 and so on to 900 are each followed by two bad ones, which makes the 20
        // points the log must report. In the second kind one infinite coordinate is enough to drop
        // the point.
        if (j % 100 == 0) text << "nan nan nan\ninf 1 2\n";
    }
    // Closing flushes the text; the conversion would otherwise read a file cut short.
    text.close();
    TolvTest::LogCapture log;
    const ConvertedScan result =
        convertScanFile((dir / "holes.xyz").string(), 0, (dir / "project").string(), small());
    EXPECT_EQ(log.count(1, "20 points with coordinates that are not numbers were left out"), 1)
        << log.text();
    EXPECT_TRUE(result.poseTransform.allFinite()) << result.poseTransform;
    // The mean is taken over the good points alone. A single NaN let into the sum would make the
    // whole position NaN.
    EXPECT_TRUE((result.poseTransform.topRightCorner<3, 1>().isApprox(box.rowwise().mean(), 1e-9)));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::isfinite(result.smartBoundingBox.center[size_t(i)]));
        EXPECT_TRUE(std::isfinite(result.smartBoundingBox.size[size_t(i)]));
    }
    auto cloud = loadCloud(result.filePath);
    ASSERT_TRUE(cloud.get());
    EXPECT_TRUE(cloud->transform.allFinite());
    EXPECT_TRUE(cloud->getTransformedPoints().allFinite());

    // A folder of its own, because the project above already holds converted files and the check
    // for an empty Data folder would fail there.
    const fs::path none = dir / "none";
    fs::create_directories(none);
    std::ofstream(none / "nothing.xyz") << "nan nan nan\ninf 1 2\n1 nan 3\n";
    try {
        convertScanFile((none / "nothing.xyz").string(), 0, (none / "project").string(), small());
        ADD_FAILURE() << "converted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid file");
    }
    EXPECT_TRUE(dataFiles(none / "project").empty());
}

// The converted files are the user's like any other file made in the project folder: the
// umask decides who may read them.
TEST_F(ScanConversionTest, ConvertedFilesFollowTheUmask) {
    const std::string scan = (dir / "plain.xyz").string();
    ASSERT_TRUE(writeScan(scan, ScanRecipe()));
    // New files ask for 0666 and the mask takes bits away: 022 leaves 0644, 002 leaves 0664 and
    // 077 leaves 0600.
    for (const mode_t mask : {mode_t(022), mode_t(002), mode_t(077)}) {
        SCOPED_TRACE(mask);
        const fs::path project = dir / ("project" + std::to_string(mask));
        const mode_t old = ::umask(mask);
        ConvertedScan result;
        // The umask belongs to the whole process, so an exception must not skip putting it back.
        // After a failure the paths stay empty and the stat check below fails too.
        try {
            result = convertScanFile(scan, 0, project.string(), small());
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        ::umask(old);
        for (const std::string& path : {result.filePath, result.bubbleViewFilePath}) {
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << path;
        }
    }
}

// A user may link the project's Data folder to another disk: conversions write through that
// link, into the folder it names, and the link stays.
TEST_F(ScanConversionTest, ALinkedDataFolderIsWrittenThrough) {
    const std::string scan = (dir / "plain.xyz").string();
    ASSERT_TRUE(writeScan(scan, ScanRecipe()));
    const fs::path project = dir / "project";
    const fs::path disk = dir / "other-disk";
    fs::create_directories(project);
    fs::create_directories(disk);
    fs::create_directory_symlink(disk, project / "Data");
    const ConvertedScan result = convertScanFile(scan, 0, project.string(), small());
    // The result names the path through the project folder, not the folder the link leads to.
    EXPECT_EQ(result.filePath, (project / "Data" / "plain_0.kcl").string());
    EXPECT_TRUE(fs::is_symlink(project / "Data"));
    // Looks in the linked folder directly, which shows that the files landed there and not in a
    // new Data folder.
    for (const char* name : {"plain_0.kcl", "plain_0.qbx"})
        EXPECT_GT(fs::file_size(disk / name), 63u) << name;
    EXPECT_TRUE(loadCloud(result.filePath).get());
}

// A conversion that fails says why and takes back every file it made: placeholders,
// temporaries and a native file already complete.
TEST_F(ScanConversionTest, FailuresNameTheirCauseAndLeaveNothingInData) {
    const std::string scan = (dir / "plain.xyz").string();
    ASSERT_TRUE(writeScan(scan, ScanRecipe()));
    ConversionSettings settings = small();
    settings.syntheticBubbleViewMinWidth = 400;  // a bubble view larger than the cloud file

    // The sizes of a complete conversion tell where a full disk can stop each step.
    const ConvertedScan sample = convertScanFile(scan, 0, (dir / "sample").string(), settings);
    const uintmax_t cloudBytes = fs::file_size(sample.filePath);
    const uintmax_t viewBytes = fs::file_size(sample.bubbleViewFilePath);
    // The second case needs a limit between the two sizes. With a cloud of 10000 bytes and a view
    // of 90000, the limits are 5000, which stops the cloud, and 50000, which lets the cloud finish
    // and stops the view.
    ASSERT_LT(cloudBytes, viewBytes);

    const struct {
        const char* name;
        uintmax_t limit;  // RLIMIT_FSIZE, 0 for none
        bool readOnlyData;
        const char* message;  // a part of the error's text
    } cases[] = {
        {"full disk while the cloud is written", cloudBytes / 2, false,
         "unable to save point cloud (not enough disk space?)"},
        {"full disk while the bubble view is written", (cloudBytes + viewBytes) / 2, false,
         "unable to save bubble view (not enough disk space?)"},
        {"read-only Data folder", 0, true, "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Skipped before the project folder is made, so there is nothing to clean up.
        if (c.readOnlyData && ::geteuid() == 0) continue;  // root writes there anyway
        const fs::path project = dir / "failing";
        // Data is made beforehand so that its permissions can be taken away before the conversion
        // starts.
        fs::create_directories(project / "Data");
        if (c.readOnlyData) ::chmod((project / "Data").c_str(), 0500);
        std::string message;
        {
            // The limit holds for the whole process, so it lives in this inner block and is lifted
            // before the results are checked.
            std::unique_ptr<TolvTest::targetkinds::FileSizeLimit> limit;
            if (c.limit) limit = std::make_unique<TolvTest::targetkinds::FileSizeLimit>(c.limit);
            try {
                convertScanFile(scan, 0, project.string(), settings);
                ADD_FAILURE() << "converted";
            } catch (const std::exception& e) {
                message = e.what();
            }
        }
        ::chmod((project / "Data").c_str(), 0700);
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find("Input/output error"), std::string::npos) << message;
        // In the second case the cloud was already complete when the view failed, so this also
        // shows that a finished file is taken back.
        EXPECT_TRUE(dataFiles(project).empty()) << ::testing::PrintToString(dataFiles(project));
        // The next case uses the same folder and must find it without leftovers or changed
        // permissions.
        fs::remove_all(project);
    }
}

// Every scan of every real file the reader accepts converts.
TEST_F(ScanConversionTest, EveryRealScanTheReaderAcceptsConverts) {
    const fs::path data = TolvTest::sharedDataDir();
    if (!fs::exists(data)) GTEST_SKIP() << "no shared data";
    const std::set<std::string> kinds{".e57", ".ptx", ".pts", ".xyz", ".txt", ".ply", ".las"};
    std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
    int converted = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file()) continue;
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = char(std::tolower(c));
        if (!kinds.count(ext)) continue;
        const std::string path = entry.path().string();
        // Scan 0 is opened to learn the number of scans; files the reader refuses are passed over,
        // not counted as failures.
        if (!reader->open(path.c_str(), 0)) continue;
        const unsigned scans = reader->getScanCount();
        for (unsigned i = 0; i < scans; ++i) {
            // Each scan is opened again by its index, and one the reader does not accept is
            // skipped, so a failed conversion below is a real disagreement with the reader.
            if (!reader->open(path.c_str(), i) || !reader->isValid()) continue;
            try {
                const ConvertedScan r = convertScanFile(path, i, (dir / "all").string(), small());
                EXPECT_TRUE(fs::exists(r.filePath) && fs::exists(r.bubbleViewFilePath)) << path;
                ++converted;
            } catch (const std::exception& e) {
                // Records the failure and goes on, so one run lists every scan that does not
                // convert.
                ADD_FAILURE() << path << " scan " << i << ": " << e.what();
            }
        }
    }
    // Without a minimum the test would pass even if the reader refused every file.
    EXPECT_GT(converted, 20);
}

TEST_F(ScanConversionTest, RealFilesPanoramaMultiScanPosesAndUnposedBunny) {
    const fs::path data = TolvTest::sharedDataDir();
    const fs::path pump = data / "libe57-reference/pumpAVisualReferenceImage.e57";
    const fs::path ptx = data / "pdal-testdata/ptx/multiple-and-transform.ptx";
    const fs::path bunny = data / "stanford-bunny/bun000.ply";
    if (!fs::exists(pump) || !fs::exists(ptx) || !fs::exists(bunny))
        GTEST_SKIP() << "no shared data";
    const std::string project = (dir / "real").string();

    std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
    ASSERT_TRUE(reader->open(pump.c_str(), 0));
    const char* image = reader->getImagePath(0);
    ConversionSettings settings;  // the defaults: a synthetic view would be 2000 wide or more
    const ConvertedScan p = convertScanFile(pump.string(), 0, project, settings);
    EXPECT_EQ(p.filePath, project + "/Data/pumpAVisualReferenceImage_0.kcl");
    // A null image means that this reader offers no panorama, and the width check is left out. The
    // path is used before the reader opens another file.
    if (image) {
        const QuibImage<float> panorama = QuibImageUtils::load(image, QuibImageOptions());
        std::ifstream qbx(p.bubbleViewFilePath, std::ios::binary);
        char header[15];
        qbx.read(header, 15);
        int32_t width = 0;
        std::memcpy(&width, header + 7, 4);
        EXPECT_EQ(uint32_t(width), panorama.width())
            << "the scan's own panorama is the bubble view";
    }

    ASSERT_TRUE(reader->open(ptx.c_str(), 0));
    const unsigned scans = reader->getScanCount();
    EXPECT_GE(scans, 2u);
    for (unsigned i = 0; i < scans; ++i) {
        ASSERT_TRUE(reader->open(ptx.c_str(), i));
        // The mapped pose is copied into a matrix of its own, so the comparison does not depend on
        // the reader's memory.
        const Eigen::Matrix4d pose = Eigen::Map<const Eigen::Matrix4d>(reader->getPose());
        const ConvertedScan r = convertScanFile(ptx.string(), i, project, small());
        EXPECT_EQ(r.filePath,
                  project + "/Data/multiple-and-transform_" + std::to_string(i) + ".kcl");
        EXPECT_TRUE(r.poseTransform.isApprox(pose)) << i;
    }

    const ConvertedScan b = convertScanFile(bunny.string(), 0, project, small());
    ASSERT_TRUE(reader->open(bunny.c_str(), 0));
    const Eigen::MatrixXd pts =
        Eigen::Map<const Eigen::MatrixXd>(reader->getPoints().data, 3, reader->getPoints().cols);
    // The file carries no pose, so the position is the mean of all points the reader delivers, as
    // for the generated scan without a pose.
    EXPECT_TRUE((b.poseTransform.topRightCorner<3, 1>().isApprox(pts.rowwise().mean(), 1e-9)));
    const ConvertedScan b2 = convertScanFile(bunny.string(), 0, project, small());
    // The cloud and its view must get the same number, so that a pair can still be recognised by
    // name.
    EXPECT_EQ(b2.filePath, project + "/Data/bun000_0 (2).kcl");
    EXPECT_EQ(b2.bubbleViewFilePath, project + "/Data/bun000_0 (2).qbx");
}

}  // namespace
