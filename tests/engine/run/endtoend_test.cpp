#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "engine/run/drevantisengine.h"
#include "platform/cudart/sim/cudasim.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"
#include "tests/engine/support/enginefixtures.h"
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
        site.groups.push_back(TolvTest::oneScanGroup(name, cloud, bubble, int(i)));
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
    // The inliers threshold of the default 20 mm project, of a careful user's 4 mm accuracy
    // (far below the spacing of the engine's 3D points, which must not keep the scans apart),
    // and the ten stations of the benchmarks' site at 10 mm: a tighter accuracy must not split
    // a site that merges at the default.
    const struct {
        int stations;
        const char* threshold;  // "AccuracyThreshold", five times the project's accuracy
    } cases[] = {{4, ""}, {4, "0.02"}, {10, "0.05"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stations << " stations, threshold " << c.threshold);
        const auto stations = folder / std::to_string(c.stations);
        std::filesystem::create_directories(stations);
        Site site;
        addScans(site, scene, scene.scannerPoses(c.stations, 11), stations, "station", kWidth);
        TolvOmbrin::GroupPtrVector groups;
        for (const auto& group : site.groups) {
            const auto& scan = *group->scans.front();
            groups.push_back(TolvTest::oneScanGroup(group->name, scan.filePath,
                                                    scan.bubbleViewFilePath, scan.index));
        }
        TolvTest::MemorySettings settings;
        useCiSettings(settings);
        if (*c.threshold) settings.set("Drevantis", "AccuracyThreshold", c.threshold);
        TolvTest::LogCapture log;
        DrevantisEngine engine(groups, allGroups(site), &settings, nullptr);
        ASSERT_TRUE(engine.run()) << log.text();
        ASSERT_EQ(engine.merges.size(), groups.size() - 1) << log.text();
        // Every pair that reached RANSAC says which threshold it used.
        EXPECT_GE(log.count(": inlier threshold "), log.count("Inliers between")) << log.text();

        applyMerges(groups, engine.merges);
        std::vector<TolvOmbrin::Scan*> scans(site.poses.size());
        for (const auto& group : groups)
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

namespace {

// The merges of one engine run over a fresh copy of the site's scans.
std::vector<DrevantisGroupMerge> mergesOf(const TolvTest::SyntheticSite& scene,
                                          const std::vector<Eigen::Isometry3d>& poses,
                                          const std::filesystem::path& folder,
                                          TolvTest::MemorySettings& settings, std::string& log) {
    std::filesystem::create_directories(folder);
    Site site;
    addScans(site, scene, poses, folder, "station", kWidth);
    TolvTest::LogCapture capture;
    DrevantisEngine engine(site.groups, allGroups(site), &settings, nullptr);
    EXPECT_TRUE(engine.run()) << capture.text();
    log = capture.text();
    return engine.merges;
}

}  // namespace

TEST(DrevantisEndToEndTest, ASimulatedGpuGivesTheMergesOfTheCpuOnlyRun) {
    TolvTest::registerNativeFileClasses();
    NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
    NvmlUtils::reset();
    const auto folder = TolvTest::scratchFolder("engine_gpu_cpu");
    const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(3);
    const std::vector<Eigen::Isometry3d> poses = scene.scannerPoses(3, 11);
    TolvTest::MemorySettings settings;
    useCiSettings(settings);
    // Exhaustive matching: the pre-selection by signatures is a host-only step. Each
    // simulated best-two search runs every thread of the device as a coroutine: 1000
    // keypoints a scan keep the run within a couple of minutes under the sanitizers.
    settings.set("Drevantis", "MatchingPreemptiveNeighborFeatures", 0);
    settings.set("Drevantis", "MaxKeypointsPerImage", 1000);
    settings.set("Cuda", "DeviceList", "0");

    CudaSim::reset();  // no driver: the CPU does everything
    std::string cpuLog;
    const std::vector<DrevantisGroupMerge> cpu =
        mergesOf(scene, poses, folder / "cpu", settings, cpuLog);
    EXPECT_TRUE(cpuLog.find("No CUDA device selected") != std::string::npos) << cpuLog;

    CudaSim::DeviceConfig device;
    device.totalMemory = size_t(2) << 30;
    // The occupancy answer of a real device: the image kernels run in blocks of 32 x 32.
    device.occupancyBlockSize = 1024;
    CudaSim::configure({device});
    std::string gpuLog;
    const std::vector<DrevantisGroupMerge> gpu =
        mergesOf(scene, poses, folder / "gpu", settings, gpuLog);
    // Detection, description and (some of the) matching ran on the device, and nothing
    // fell back to the host.
    EXPECT_GT(CudaSim::launchCount("FindLocalMaximaCudaKernelTexture"), 0);
    EXPECT_GT(CudaSim::launchCount("TirrikDescriptorsCalculatorKernel"), 0);
    EXPECT_GT(CudaSim::launchCount("Best2KernelPass2"), 0);
    EXPECT_EQ(gpuLog.find("CUDA. Will try"), std::string::npos) << gpuLog;
    EXPECT_EQ(gpuLog.find("Computation on Cuda Device failed."), std::string::npos) << gpuLog;
    EXPECT_EQ(gpuLog.find("Error in keypoint extraction"), std::string::npos) << gpuLog;
    CudaSim::reset();
    NvmlUtils::reset();
    NvmlUtilsImpl::setLibraryPath("");

    ASSERT_EQ(cpu.size(), poses.size() - 1);
    ASSERT_EQ(gpu.size(), cpu.size());
    for (size_t m = 0; m < cpu.size(); ++m) {
        EXPECT_EQ(gpu[m].movingGroupIndex, cpu[m].movingGroupIndex) << m;
        EXPECT_EQ(gpu[m].fixedGroupIndex, cpu[m].fixedGroupIndex) << m;
        const Eigen::Matrix4d a = Eigen::Map<const Eigen::Matrix4d>(cpu[m].transform.data());
        const Eigen::Matrix4d b = Eigen::Map<const Eigen::Matrix4d>(gpu[m].transform.data());
        EXPECT_LT(angleDegrees(a.topLeftCorner<3, 3>().transpose() * b.topLeftCorner<3, 3>()), 0.05)
            << m;
        EXPECT_LT((a.topRightCorner<3, 1>() - b.topRightCorner<3, 1>()).norm(), 0.01) << m;
    }
}
