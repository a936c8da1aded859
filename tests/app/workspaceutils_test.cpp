/*
 * Tests the free functions that work on a workspace: choosing group names, deciding which
 * operations belong to a group, collecting aligned scan pairs, upgrading older projects and
 * loading a converted scan. Each test starts from a document that the fixture has just reset and
 * fills it with groups and scans; the functions that take no document as argument act on that same
 * shared document. The upgrade with converted scans gets a loader that builds clouds in memory, so
 * its paths need no files. The last test instead writes a scan file, converts it and reads the
 * result through a point cloud cache.
 */
#include "app/cache/pointcloudcache.h"
#include "app/conversion/scanconversion.h"
#include "app/workspace/operation.h"
#include "app/workspace/smartboundingbox.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "tests/app/conversionfixtures.h"
#include "tests/app/testapplication.h"
#include "tests/support/logcapture.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;
using namespace WorkspaceUtils;
using TolvOmbrin::Scan;
using TolvOmbrin::ScansGroup;

namespace {

class WorkspaceUtilsTest : public ::testing::Test {
protected:
    // The start-up functions run before the document is reset, so a test body finds both done. The
    // fixture holds a plain pointer and does not own the document.
    void SetUp() override {
        TolvCore::initList().runAll();
        doc = &resetTestDocument();
    }
    std::shared_ptr<ScansGroup> addGroup(const std::string& name, int scans = 0) {
        auto group = std::make_shared<ScansGroup>(name);
        // The group goes in at the end, which makes its index size - 1 for the scans inserted
        // next. Group "G" with two scans gets the paths "/s/G0.e57" and "/s/G1.e57".
        doc->insertGroup(int(doc->groups().size()), group);
        for (int i = 0; i < scans; ++i)
            doc->insertScan(
                int(doc->groups().size()) - 1, i,
                std::make_shared<Scan>(group.get(), "/s/" + name + std::to_string(i) + ".e57", 0));
        return group;
    }
    WorkspaceDocument* doc = nullptr;
};

// Either scan may be null, which stands for a snapshot that has no scan.
std::shared_ptr<AlignmentOperation> alignment(Scan* fixed, Scan* moving) {
    auto op = std::make_shared<AlignmentOperation>();
    op->snapshots[0].scan = fixed;
    op->snapshots[1].scan = moving;
    return op;
}

TEST_F(WorkspaceUtilsTest, UniqueGroupNames) {
    EXPECT_EQ(makeUniqueGroupName("Group"), "Group");
    // "Group (2)" alone does not make "Group" taken. Once "Group" exists too, the first free
    // number is 3, because 2 is already in use.
    addGroup("Group (2)");
    EXPECT_EQ(makeUniqueGroupName("Group"), "Group");
    addGroup("Group");
    EXPECT_EQ(makeUniqueGroupName("Group"), "Group (3)");
    EXPECT_EQ(makeUniqueGroupName("Other"), "Other");
}

TEST_F(WorkspaceUtilsTest, OperationsConcernAGroupOnlyWithAllTheirScansInIt) {
    auto g = addGroup("G", 2);
    auto h = addGroup("H", 1);
    Scan* g0 = g->scans[0].get();
    Scan* g1 = g->scans[1].get();
    Scan* h0 = h->scans[0].get();

    EXPECT_TRUE(operationConcernsGroup(g, alignment(g0, g1).get()));
    EXPECT_FALSE(operationConcernsGroup(g, alignment(g0, nullptr).get()));
    EXPECT_FALSE(operationConcernsGroup(g, alignment(g0, h0).get()));

    // With no scan at all there is none outside the group, so an empty batch counts as concerning
    // it. In the mixed batch the second alignment refers to h0, and that one member is enough for
    // false.
    BatchOperation empty;
    EXPECT_TRUE(operationConcernsGroup(g, &empty));
    BatchOperation mixed;
    mixed.operations = {alignment(g0, g1), alignment(h0, g0)};
    EXPECT_FALSE(operationConcernsGroup(g, &mixed));

    MergeSplitOperation none;
    EXPECT_TRUE(operationConcernsGroup(g, &none));
    MergeSplitOperation split;
    split.scansBefore.first = {g0, g1};
    split.scansAfter.second = {g1};
    EXPECT_TRUE(operationConcernsGroup(g, &split));
    // A null in any of the sets counts as a scan outside the group, although g0 and g1 are both
    // inside.
    split.scansAfter.second.insert(nullptr);
    EXPECT_FALSE(operationConcernsGroup(g, &split));

    Operation unknown(7);
    EXPECT_FALSE(operationConcernsGroup(g, &unknown));
}

TEST_F(WorkspaceUtilsTest, AlignedPairsComeOnceInHistoryOrderAndKeepTheirDirection) {
    auto g = addGroup("G", 3);
    Scan* s0 = g->scans[0].get();
    Scan* s1 = g->scans[1].get();
    Scan* s2 = g->scans[2].get();
    auto other = addGroup("H", 1);
    BatchOperation batch;
    // Pair (0, 1) is already known from the single alignment, so the batch adds only (1, 0), the
    // opposite direction. The scan aligned to itself and the pair with a scan of the other group
    // are left out.
    batch.operations = {alignment(s0, s1), alignment(s2, s2), alignment(s1, s0),
                        alignment(other->scans[0].get(), s0)};
    PairingVector pairs;
    collectAlignedScanPairs(g.get(), pairs, alignment(s0, s1).get());
    collectAlignedScanPairs(g.get(), pairs, &batch);
    MergeSplitOperation split;
    collectAlignedScanPairs(g.get(), pairs, &split);
    EXPECT_EQ(pairs, (PairingVector{{0, 1}, {1, 0}}));
}

TEST_F(WorkspaceUtilsTest, UpgradeWithoutConvertedScansSetsTheNewVersionAtOnce) {
    addGroup("G", 2);
    doc->setVersion("1.00");
    EXPECT_TRUE(upgradeWorkspace());
    EXPECT_EQ(doc->version(), QStringLiteral("1.01"));
    doc->setVersion("1.01");
    EXPECT_TRUE(upgradeWorkspace());  // a current project is left as it is
}

TEST_F(WorkspaceUtilsTest, FailedScanKeepsTheOldVersionButTheOthersGetTheirBoxesOnTheGuiThread) {
    auto g = addGroup("G");
    // The shift moves the points along x, so clouds made with 1.0 and 7.0 get different boxes.
    auto cloudOf = [](double shift) {
        Eigen::MatrixXd p = ConversionFixtures::boxPoints(300);
        p.row(0).array() += shift;
        return TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>(
            new TolvOmbrin::StereoPointCloud(p, TolvOmbrin::StereoPointCloud::ColourMatrix(),
                                             Eigen::MatrixXf(), 1000, {}));
    };
    // The upper-case ".KCL" must be treated like ".kcl": the failure of this file is what keeps
    // the version down.
    for (const char* name : {"/d/a.kcl", "/d/broken.KCL", "/d/c.kcl", "/d/raw.e57"})
        doc->insertScan(0, int(g->scans.size()), std::make_shared<Scan>(g.get(), name, 0));
    doc->setVersion("1.00");
    // c's stored box already equals what the upgrade computes: no signal for it.
    const Eigen::Matrix3Xd cPoints = cloudOf(7.0)->getTransformedPoints();
    doc->setScanSmartBoundingBox(0, 2,
                                 computeSmartBoundingBox(cPoints, g->scans[2]->poseTransform));

    QStringList changed;
    bool offGuiThread = false;
    QObject::connect(
        doc, &WorkspaceDocument::scanSmartBoundingBoxChanged, doc,
        [&](int, int s, Scan::BoundingBox) {
            changed << QString::number(s);
            offGuiThread |= QThread::currentThread() != testApplication().thread();
        },
        Qt::DirectConnection);
    // The loader may be called from several threads at once, so the list of paths is guarded by a
    // mutex.
    std::vector<std::string> loaded;
    std::mutex loadedMutex;
    const CloudLoader loader = [&](const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(loadedMutex);
            loaded.push_back(path);
        }
        if (path == "/d/broken.KCL") throw std::invalid_argument("invalid file");
        return cloudOf(path == "/d/c.kcl" ? 7.0 : 1.0);
    };
    TolvTest::LogCapture log;
    EXPECT_FALSE(upgradeWorkspace(loader));
    EXPECT_EQ(doc->version(), QStringLiteral("1.00"));
    // Only scan 0 reports a change: scan 1 fails to load, scan 2 already has its box and scan 3 is
    // not converted. The slot is connected directly, so it runs in the emitting thread and can
    // tell which one that was.
    EXPECT_EQ(changed, QStringList{"0"});
    EXPECT_FALSE(offGuiThread);
    EXPECT_EQ(loaded.size(), 3u);  // the ".e57" scan is not converted
    std::vector<std::string> lines;
    for (const auto& l : log.lines()) lines.push_back(l.message());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unable to load '/d/broken.KCL'."),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Exception occurred: invalid file."),
              lines.end());
    EXPECT_GT(g->scans[0]->smartBoundingBox.size[0], 0.0);

    // Run again once the file is readable: all succeed, the version rises.
    const CloudLoader fixed = [&](const std::string& path) {
        return cloudOf(path == "/d/c.kcl" ? 7.0 : 1.0);
    };
    EXPECT_TRUE(upgradeWorkspace(fixed));
    EXPECT_EQ(doc->version(), QStringLiteral("1.01"));
}

TEST_F(WorkspaceUtilsTest, ConvertedScanLoadsThroughTheCacheAndCountsItsPoints) {
    const fs::path dir = TolvTest::scratchFolder("workspaceutils");
    ConversionFixtures::ScanRecipe recipe;
    // The recipe has more points than the decimated limit of 1000, so the two counts below differ:
    // 1000 for the decimated cloud and 1500 for the full one.
    recipe.count = 1500;
    ASSERT_TRUE(ConversionFixtures::writeScan((dir / "s.xyz").string(), recipe));
    ConversionSettings settings;
    settings.decimatedPointCloudMaxVertices = 1000;
    settings.syntheticBubbleViewMinWidth = 100;
    const ConvertedScan converted =
        convertScanFile((dir / "s.xyz").string(), 0, dir.string(), settings);
    testApplication().setPointCloudCache(new PointCloudCache(0));
    Scan scan(nullptr, converted.filePath, 0);
    EXPECT_EQ(scanPointCount(&scan, 1), 1000u);
    EXPECT_EQ(scanPointCount(&scan, 3), 1500u);
    auto cloud = loadScanPointCloud(&scan, 0);
    ASSERT_TRUE(cloud.get());
    EXPECT_EQ(cloud->points.cols(), 1000);
    // Takes the cache out of the shared application again, so that later tests do not run with it.
    testApplication().setPointCloudCache(static_cast<PointCloudCache*>(nullptr));
}

}  // namespace
