/*
 * Compares descriptor matching on a simulated CUDA device with the host matcher, first by calling
 * the matching functions directly and then through a matching worker. The fixture configures one
 * simulated GPU before a test and checks afterwards that no device memory is left allocated. The
 * direct tests fill two scans and look at the returned pairs and scores. The worker tests run a
 * prepared pair with a device id, then read the outcome from the pair, the log and the simulator's
 * launch counts, which tell whether the work ran on the device or the host.
 */
#include "engine/matching/gpudescriptormatching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/matching/drevantisviewmatch.h"
#include "engine/matching/drevantisviewmatchworker.h"
#include "engine/matching/preemptivesignatures.h"
#include "platform/cudart/sim/cudasim.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/support/randomvector.h"
#include "tolvdax/features/featurepointframe.h"

using TolvDax::FeaturePointFrame;
using TolvTest::addFrame;
using TolvTest::EngineScanFixture;

namespace {

class GpuDescriptorMatchingTest : public ::testing::Test {
protected:
    // The NVML path names a file that does not exist, so the result does not depend on a driver
    // installed on the machine. The single device has 256 << 20 bytes, or 256 MiB, and its name is
    // what the worker test looks for in the log.
    void SetUp() override {
        NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
        NvmlUtils::reset();
        CudaSim::DeviceConfig d;
        d.name = "Simulated T4";
        d.totalMemory = size_t(256) << 20;
        CudaSim::configure({d});
    }
    // The live allocations are counted before the simulator is reset, so the count speaks for the
    // test that just ran. This also covers the test with a failing kernel: the error path has to
    // release its buffers too.
    void TearDown() override {
        EXPECT_EQ(CudaSim::liveAllocations(), 0u);
        CudaSim::reset();
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath("");
    }
};

// The ok flag keeps a device result that cannot be used apart from a valid result with no matches.
// The score at index i belongs to the match at index i.
struct Matched {
    bool ok;
    std::vector<FrameMatch> matches;
    std::vector<float> scores;
};

// A negative count stands for the scan's whole keypoint list; a smaller count limits the match to
// the leading frames without changing the scan.
Matched onDevice(const EngineScanFixture& a, const EngineScanFixture& b, int countA = -1,
                 int countB = -1) {
    Matched m;
    m.ok = matchDescriptorsCuda(a.scan->keypoints, b.scan->keypoints, m.matches, m.scores,
                                countA < 0 ? int(a.scan->keypoints.size()) : countA,
                                countB < 0 ? int(b.scan->keypoints.size()) : countB);
    return m;
}

}  // namespace

TEST_F(GpuDescriptorMatchingTest, SameMutualMatchesAndScoresAsTheHost) {
    std::mt19937 g(7);
    EngineScanFixture fa("a"), fb("b");
    std::uniform_int_distribution<int> cluster(0, 5);
    // Both frames of a shared pair get the same cluster, since partners in different clusters
    // would not be compared. The 40 further frames on either side have no partner and act as
    // distractors.
    for (int i = 0; i < 120; ++i) {
        const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
        const uint8_t c = uint8_t(cluster(g));
        addFrame(*fa.scan, d, 1000.0f - i, c);
        addFrame(*fb.scan, TolvTest::perturbed(d, 0.3f, g), 1000.0f - i, c);
    }
    for (int i = 0; i < 40; ++i) {
        addFrame(*fa.scan, TolvTest::unitDescriptor(g), 500.0f - i, uint8_t(cluster(g)));
        addFrame(*fb.scan, TolvTest::unitDescriptor(g), 500.0f - i, uint8_t(cluster(g)));
    }
    // Cluster 7 holds one frame on each side: never searched, never matched.
    addFrame(*fa.scan, TolvTest::unitDescriptor(g), 1.0f, 7);
    addFrame(*fb.scan, TolvTest::unitDescriptor(g), 1.0f, 7);

    std::vector<FrameMatch> hostMatches;
    std::vector<float> hostScores;
    matchDescriptorsCpu(fa.scan->keypoints, fb.scan->keypoints, hostMatches, hostScores, 0,
                        2147483647);
    const Matched device = onDevice(fa, fb);
    ASSERT_TRUE(device.ok);
    // The lists are compared element by element, so the device must also give the pairs in the
    // host's order. The score loop below relies on this when it uses one index for both lists.
    ASSERT_EQ(device.matches, hostMatches);
    // Without a lower bound, two empty lists would pass as equal.
    ASSERT_GT(device.matches.size(), 100u);
    for (size_t m = 0; m < hostScores.size(); ++m)
        EXPECT_NEAR(device.scores[m], hostScores[m], 1e-3f * hostScores[m]) << m;
    for (const FrameMatch& m : device.matches) EXPECT_NE(m.first->detectorValue, 7);
}

TEST_F(GpuDescriptorMatchingTest, SmallRangesAndMissingFrames) {
    std::mt19937 g(3);
    EngineScanFixture fa("a"), fb("b");
    for (int i = 0; i < 4; ++i) {
        const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
        addFrame(*fa.scan, d, 10.0f - i);
        addFrame(*fb.scan, TolvTest::perturbed(d, 0.1f, g), 10.0f - i);
    }
    const Matched all = onDevice(fa, fb);
    ASSERT_TRUE(all.ok);
    EXPECT_EQ(all.matches.size(), 4u);
    // countB = 1: true, nothing matched, nothing launched. countA = 1: its cluster holds
    // fewer than two queries.
    const Matched oneB = onDevice(fa, fb, 4, 1);
    EXPECT_TRUE(oneB.ok);
    EXPECT_TRUE(oneB.matches.empty());
    const Matched oneA = onDevice(fa, fb, 1, 4);
    EXPECT_TRUE(oneA.ok);
    EXPECT_TRUE(oneA.matches.empty());
    // A frame missing from a range: the device results cannot be used.
    FeaturePointFrame* kept = fb.scan->keypoints[2];
    fb.scan->keypoints[2] = nullptr;
    EXPECT_FALSE(onDevice(fa, fb).ok);
    // The frame is put back so that the scan is destroyed with the list it was built with.
    fb.scan->keypoints[2] = kept;
    // Only 64, 128 and 256 floats a descriptor.
    float distances[2];
    int indices[2];
    const uint8_t clusters[2] = {0, 0};
    std::vector<float> d(2 * 192, 0.1f);
    // One array serves as both distance outputs and another as both index outputs. That is enough
    // here, because the call is expected to refuse the length 192 and the outputs are not read.
    EXPECT_FALSE(matchClustersCuda(192, d.data(), clusters, 2, d.data(), clusters, 2, distances,
                                   distances, indices, indices));
}

// The identical descriptors are at distance zero, so the score has no finite bound to compare
// with; the check for more than 1e6 also accepts infinity but not NaN. The second frame on either
// side is needed because a range with fewer than two frames gives no matches. Those two random
// frames may match as well, so the number of matches is left open.
TEST_F(GpuDescriptorMatchingTest, AnExactDuplicateGetsAnUnboundedScore) {
    std::mt19937 g(5);
    EngineScanFixture fa("a"), fb("b");
    const TolvTest::Descriptor same = TolvTest::unitDescriptor(g);
    addFrame(*fa.scan, same, 3.0f);
    addFrame(*fa.scan, TolvTest::unitDescriptor(g), 2.0f);
    addFrame(*fb.scan, same, 3.0f);
    addFrame(*fb.scan, TolvTest::unitDescriptor(g), 2.0f);
    const Matched m = onDevice(fa, fb);
    ASSERT_TRUE(m.ok);
    ASSERT_FALSE(m.matches.empty());
    EXPECT_EQ(m.matches[0].first, fa.scan->keypoints[0]);
    EXPECT_GT(m.scores[0], 1e6f);
}

namespace {

// A matching worker on CUDA device 0 over a pair whose keypoints all agree.
struct DevicePair {
    EngineScanFixture a{"north", 0};
    EngineScanFixture b{"south", 1};
    TolvTest::MemorySettings settings;
    TolvOmbrin::DrevantisViewMatch match;
    bool aborted = false, paused = false;

    // Column i of the points belongs to keypoint i, so both must be filled in the same order. B's
    // points are A's moved by (1, 2, 0.5), which makes the expected transform from B to A a
    // translation by (-1, -2, -0.5). Signatures are not computed here: a test that passes a
    // nonzero preemptive value has to do that before run().
    DevicePair(int frames, int preemptive) {
        std::mt19937 g(11);
        std::uniform_real_distribution<double> coordinate(-8.0, 8.0);
        a.scan->points.resize(3, frames);
        b.scan->points.resize(3, frames);
        for (int i = 0; i < frames; ++i) {
            const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
            addFrame(*a.scan, d, 100.0f - i);
            addFrame(*b.scan, TolvTest::perturbed(d, 0.05f, g), 100.0f - i);
            const Eigen::Vector3d p = TolvTest::randomVector(coordinate, g);
            a.scan->points.col(i) = p;
            b.scan->points.col(i) = p + Eigen::Vector3d(1.0, 2.0, 0.5);
        }
        settings.set("Drevantis", "MatchingPreemptiveNeighborFeatures", preemptive);
        settings.set("Drevantis", "VerboseOutput", 1);
        match.scanA = a.scan;
        match.scanB = b.scan;
        match.settings = &settings;
    }

    // The worker gets the addresses of this object's members and lives for one call; its results
    // stay in match. Device -1 selects the host.
    unsigned run(int device = 0) {
        TolvOmbrin::DrevantisViewMatchWorker worker(&match, &settings, nullptr, &aborted, &paused);
        worker.deviceId = device;
        return worker.run();
    }
};

}  // namespace

TEST_F(GpuDescriptorMatchingTest, AWorkerOnADeviceMatchesThereAndAcceptsTheSamePair) {
    DevicePair pair(40, 0);
    TolvTest::LogCapture log;
    EXPECT_EQ(pair.run(), 0u);
    EXPECT_TRUE(log.contains("( Cuda Device: Simulated T4 )")) << log.text();
    // The host would find the same pair, so only the launch count and the log show that the device
    // did the work.
    EXPECT_GT(CudaSim::launchCount("Best2KernelPass2"), 0);
    EXPECT_TRUE(pair.match.evaluated);
    EXPECT_FALSE(pair.match.rejected);
    EXPECT_EQ(pair.match.matchCount, 40);
    EXPECT_NEAR(pair.match.transform(0, 3), -1.0, 1e-6);
}

TEST_F(GpuDescriptorMatchingTest, DeviceAndHostMatchTheSameKeypointsUnderTheLimit) {
    // 40 keypoints a scan against a limit of 30: both paths match the same leading frames.
    DevicePair onDevice(40, 0), onHost(40, 0);
    for (DevicePair* pair : {&onDevice, &onHost})
        pair->settings.set("Drevantis", "MaxKeypointsPerImage", 30);
    EXPECT_EQ(onDevice.run(0), 0u);
    EXPECT_GT(CudaSim::launchCount("Best2KernelPass2"), 0);
    EXPECT_EQ(onHost.run(-1), 0u);
    // The expected count is 29, one below the limit of 30. The device has to arrive at the same
    // number, not merely stay under the limit.
    EXPECT_EQ(onHost.match.matchCount, 29);
    EXPECT_EQ(onDevice.match.matchCount, onHost.match.matchCount);
    EXPECT_TRUE(onDevice.match.transform.isApprox(onHost.match.transform, 1e-12));
}

TEST_F(GpuDescriptorMatchingTest, FewerThanTwoKeypointsIsNoMatchNotADeviceFailure) {
    DevicePair pair(1, 0);
    TolvTest::LogCapture log;
    EXPECT_EQ(pair.run(), 0u);  // 0xF5 would make the pool drop a working GPU
    EXPECT_FALSE(log.contains("Computation on Cuda Device failed.")) << log.text();
    EXPECT_TRUE(log.contains("rejected : Too few Matches ( 0)")) << log.text();
    EXPECT_EQ(pair.match.matchCount, 0);
    EXPECT_FALSE(pair.match.evaluated);
}

// The worker reports the failure through its return value 0xF5 and must leave the pair as it was:
// not evaluated, no matches counted and no keypoint of scan A linked. A retry elsewhere can then
// start from an untouched pair.
TEST_F(GpuDescriptorMatchingTest, ADeviceFailureWritesNothingAndAsksForAnotherDevice) {
    DevicePair pair(40, 0);
    CudaSim::failKernel("Best2KernelPass1", 0, cudaErrorLaunchFailure, false);
    TolvTest::LogCapture log;
    EXPECT_EQ(pair.run(), 0xF5u);
    EXPECT_TRUE(log.contains("Computation on Cuda Device failed.")) << log.text();
    EXPECT_FALSE(pair.match.evaluated);
    EXPECT_EQ(pair.match.matchCount, 0);
    for (const FeaturePointFrame* f : pair.a.scan->keypoints)
        EXPECT_TRUE(f->conjugates.begin() == f->conjugates.end());
}

TEST_F(GpuDescriptorMatchingTest, PreemptiveMatchingStaysOnTheHostOnADevice) {
    DevicePair pair(40, 8);
    computePreemptiveSignatures(pair.a.scan->keypoints);
    computePreemptiveSignatures(pair.b.scan->keypoints);
    TolvTest::LogCapture log;
    EXPECT_EQ(pair.run(), 0u);
    EXPECT_TRUE(log.contains("( CPU / SSE2 )")) << log.text();
    // A count of zero is meaningful only because the launches of earlier tests have been cleared
    // by the fixture.
    EXPECT_EQ(CudaSim::launchCount("Best2KernelPass2"), 0);
    EXPECT_EQ(pair.match.matchCount, 40);
}
