#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "engine/run/drevantisengine.h"
#include "tests/engine/support/kclwriter.h"
#include "tests/engine/support/syntheticsite.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/support/scratchfiles.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

namespace {

using TolvOmbrin::ScansGroup;

struct Site {
    TolvOmbrin::GroupPtrVector groups;
    std::vector<Eigen::Isometry3d> poses;
};

// One group per scan, each scan's cloud in its scanner frame and its registration unknown
// (identity).
void addScans(Site& site, const TolvTest::SyntheticSite& scene,
              const std::vector<Eigen::Isometry3d>& poses, const std::filesystem::path& folder,
              const std::string& stem, uint32_t width) {
    // Every other pixel's point: the nearest one still lies within a pixel of a keypoint.
    for (size_t i = 0; i < poses.size(); ++i) {
        const TolvTest::SyntheticSite::Scan s = scene.scan(poses[i], width, width / 2, 2);
        const std::string name = stem + std::to_string(i);
        const std::string cloud = (folder / (name + ".kcl")).string();
        const std::string bubble = (folder / (name + ".qbx")).string();
        ASSERT_TRUE(TolvTest::writeKcl(cloud, s.points));
        ASSERT_TRUE(saveQbxImage(s.bubbleView, bubble));
        auto group = std::make_shared<ScansGroup>(name);
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), cloud, int(i));
        scan->bubbleViewFilePath = bubble;
        scan->poseTransform.setIdentity();
        scan->transform.setIdentity();
        group->addScan(scan);
        site.groups.push_back(group);
        site.poses.push_back(poses[i]);
    }
}

// What the Auto-merge wizard does with the merge list.
void applyMerges(TolvOmbrin::GroupPtrVector& groups,
                 const std::vector<DrevantisGroupMerge>& merges) {
    for (const DrevantisGroupMerge& merge : merges) {
        const Eigen::Matrix4d t = Eigen::Map<const Eigen::Matrix4d>(merge.transform.data());
        ScansGroup& moving = *groups[size_t(merge.movingGroupIndex)];
        for (auto& scan : moving.scans) scan->transform = t * scan->transform;
        groups[size_t(merge.fixedGroupIndex)]->takeScans(moving);
    }
}

double angleDegrees(const Eigen::Matrix3d& r) {
    return Eigen::AngleAxisd(r).angle() * 180.0 / M_PI;
}

// Panoramas of 768 x 384 and 3000 keypoints a scan keep the test within CI's time (it
// runs under the address sanitizer on two cores); bench_engine registers ten 2048 x 1024
// scans with the default settings.
constexpr uint32_t kWidth = 768;

void useCiSettings(TolvTest::MemorySettings& settings) {
    settings.set("Drevantis", "MaxKeypointsPerImage", 3000);
}

std::vector<int> allGroups(const Site& site) {
    std::vector<int> all;
    for (size_t i = 0; i < site.groups.size(); ++i) all.push_back(int(i));
    return all;
}

}  // namespace

TEST(DrevantisEndToEndTest, ASyntheticSiteRegistersEveryScanToItsTruePose) {
    TolvTest::registerNativeFileClasses();
    const auto folder = TolvTest::scratchFolder("engine_end_to_end");
    const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(3);
    Site site;
    addScans(site, scene, scene.scannerPoses(4, 11), folder, "station", kWidth);

    TolvTest::MemorySettings settings;
    useCiSettings(settings);
    TolvTest::LogCapture log;
    DrevantisEngine engine(site.groups, allGroups(site), &settings, nullptr);
    ASSERT_TRUE(engine.run()) << log.text();
    ASSERT_EQ(engine.merges.size(), site.groups.size() - 1) << log.text();

    applyMerges(site.groups, engine.merges);
    std::vector<TolvOmbrin::Scan*> scans(site.poses.size());
    for (const auto& group : site.groups)
        for (const auto& scan : group->scans) scans[size_t(scan->index)] = scan.get();
    const Eigen::Matrix4d reference = scans[0]->transform;
    for (size_t i = 1; i < scans.size(); ++i) {
        const Eigen::Matrix4d found = reference.inverse() * scans[i]->transform;
        const Eigen::Matrix4d truth = (site.poses[0].inverse() * site.poses[i]).matrix();
        EXPECT_LT(
            angleDegrees(found.topLeftCorner<3, 3>().transpose() * truth.topLeftCorner<3, 3>()),
            0.1)
            << "scan " << i;
        EXPECT_LT((found.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm(), 0.02)
            << "scan " << i;
    }
}

TEST(DrevantisEndToEndTest, ScansOfUnrelatedScenesAreNotMerged) {
    TolvTest::registerNativeFileClasses();
    const auto folder = TolvTest::scratchFolder("engine_unrelated");
    const TolvTest::SyntheticSite first = TolvTest::SyntheticSite::room(21);
    const TolvTest::SyntheticSite second = TolvTest::SyntheticSite::room(22);
    Site site;
    addScans(site, first, first.scannerPoses(1, 5), folder, "first", kWidth / 2);
    addScans(site, second, second.scannerPoses(1, 6), folder, "second", kWidth / 2);

    TolvTest::MemorySettings settings;
    useCiSettings(settings);
    TolvTest::LogCapture log;
    DrevantisEngine engine(site.groups, allGroups(site), &settings, nullptr);
    EXPECT_TRUE(engine.run()) << log.text();
    EXPECT_TRUE(engine.merges.empty());
    EXPECT_FALSE(log.contains("Inliers between"));
}
