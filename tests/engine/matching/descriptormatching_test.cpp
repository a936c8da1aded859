#include "engine/matching/descriptormatching.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/engine/support/enginefixtures.h"

using TolvDax::FeaturePointFrame;
using TolvTest::addFrame;
using TolvTest::EngineScanFixture;

namespace {

// The obvious mutual-nearest-neighbour matcher, cluster by cluster, for comparison.
std::map<int, int> bruteForceMutualBest(const FrameList& a, const FrameList& b) {
    auto bestOf = [](const FeaturePointFrame* f, const FrameList& other) {
        int best = -1;
        float value = 0.0f;
        int clusterSize = 0;
        for (const FeaturePointFrame* g : other)
            clusterSize += g->detectorValue == f->detectorValue;
        for (size_t i = 0; i < other.size(); ++i) {
            if (other[i]->detectorValue != f->detectorValue) continue;
            const float s = FeaturePointFrame::descriptorSimilarity(*f, *other[i]);
            if (s > value) value = s, best = int(i);
        }
        return clusterSize >= 2 ? best : -1;
    };
    std::map<int, int> out;
    for (size_t u = 0; u < a.size(); ++u) {
        const int i = bestOf(a[u], b);
        if (i >= 0 && bestOf(b[size_t(i)], a) == int(u)) out[int(u)] = i;
    }
    return out;
}

}  // namespace

TEST(SelectKeypointRangesTest, CutsTheWeakerTailAtTheLimitAndTheOtherAtItsResponse) {
    struct Case {
        const char* name;
        std::vector<float> a, b;
        int limit;
        std::pair<int, int> expected;
    };
    const std::vector<Case> cases = {
        {"empty A", {}, {3, 2, 1}, 2, {0, 3}},
        {"equal references", {10, 9, 8, 7, 6}, {10, 9, 8, 7, 6, 5, 4}, 3, {2, 2}},
        {"A's tail stronger", {10, 9, 8, 7, 6}, {10, 6, 5, 4, 3}, 4, {3, 1}},
        {"B's tail stronger", {10, 6, 5, 4, 3}, {10, 9, 8, 7, 6}, 4, {1, 3}},
        {"lists shorter than the limit", {5, 4}, {3, 2, 1}, 10, {2, 0}},
        {"a limit of 0 means 50000", {5, 4}, {5, 4}, 0, {2, 2}},
        {"a negative limit means 50000", {5, 4, 3}, {5, 4}, -3, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineScanFixture fa("a"), fb("b");
        std::mt19937 g(1);
        for (float r : c.a) addFrame(*fa.scan, TolvTest::unitDescriptor(g), r);
        for (float r : c.b) addFrame(*fb.scan, TolvTest::unitDescriptor(g), r);
        EXPECT_EQ(selectKeypointRanges(fa.scan->keypoints, fb.scan->keypoints, c.limit),
                  c.expected);
    }
}

TEST(MatchDescriptorsCpuTest, ExhaustiveMatchingFindsExactlyTheMutualBestPairsOfEachCluster) {
    std::mt19937 g(7);
    EngineScanFixture fa("a"), fb("b");
    std::uniform_int_distribution<int> cluster(0, 5);
    // Shared scene points seen in both lists, with noise, plus frames of each list alone;
    // one cluster (7) holds a single frame on each side.
    for (int i = 0; i < 300; ++i) {
        const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
        const uint8_t c = uint8_t(cluster(g));
        addFrame(*fa.scan, d, 1000.0f - i, c);
        addFrame(*fb.scan, TolvTest::perturbed(d, 0.3f, g), 1000.0f - i, c);
    }
    for (int i = 0; i < 100; ++i) {
        addFrame(*fa.scan, TolvTest::unitDescriptor(g), 500.0f - i, uint8_t(cluster(g)));
        addFrame(*fb.scan, TolvTest::unitDescriptor(g), 500.0f - i, uint8_t(cluster(g)));
    }
    addFrame(*fa.scan, TolvTest::unitDescriptor(g), 1.0f, 7);
    addFrame(*fb.scan, TolvTest::unitDescriptor(g), 1.0f, 7);

    std::vector<FrameMatch> matches;
    std::vector<float> scores;
    matchDescriptorsCpu(fa.scan->keypoints, fb.scan->keypoints, matches, scores, 0, 7500);
    const std::map<int, int> expected =
        bruteForceMutualBest(fa.scan->keypoints, fb.scan->keypoints);
    ASSERT_EQ(matches.size(), expected.size());
    ASSERT_EQ(scores.size(), matches.size());
    int previous = -1;
    for (size_t m = 0; m < matches.size(); ++m) {
        const int u = matches[m].first->index;
        EXPECT_GT(u, previous);  // in A's order
        previous = u;
        EXPECT_EQ(expected.at(u), matches[m].second->index);
        EXPECT_NE(matches[m].first->detectorValue, 7);
        EXPECT_GT(scores[m], 0.0f);
    }
    EXPECT_GT(matches.size(), 250u);
}

TEST(MatchDescriptorsCpuTest, ScoreIsTheWeakerDirectionsRatioOfDistances) {
    // In the plane of two axes: a0 = e0, a1 between e0 and e1, b0 = e0, b1 = e1.
    EngineScanFixture fa("a"), fb("b");
    TolvTest::Descriptor e0{}, e1{}, mid{};
    e0[0] = 1.0f;
    e1[1] = 1.0f;
    mid[0] = 0.6f;
    mid[1] = 0.8f;
    addFrame(*fa.scan, e0, 2.0f);
    addFrame(*fa.scan, mid, 1.0f);
    addFrame(*fb.scan, e0, 2.0f);
    addFrame(*fb.scan, e1, 1.0f);
    std::vector<FrameMatch> matches;
    std::vector<float> scores;
    matchDescriptorsCpu(fa.scan->keypoints, fb.scan->keypoints, matches, scores, 0, 7500);
    ASSERT_EQ(matches.size(), 2u);
    // (a0, b0): A's best 1 (denominator eps) with second 0; B's best 1, second 0.6.
    EXPECT_FLOAT_EQ(scores[0], (1.0f - 0.6f) / 1.1920929e-7f);
    // (a1, b1): A's best 0.8, second 0.6; B's best 0.8, second 0 -> min(2, 5).
    EXPECT_NEAR(scores[1], 2.0f, 1e-5f);
}

TEST(MatchDescriptorsCpuTest, SmallListsAndOneSidedPreferencesGiveNoMatch) {
    std::mt19937 g(3);
    const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
    {
        // B with a single frame: nothing at all.
        EngineScanFixture fa("a"), fb("b");
        addFrame(*fa.scan, d, 2.0f);
        addFrame(*fa.scan, d, 1.0f);
        addFrame(*fb.scan, d, 1.0f);
        std::vector<FrameMatch> matches;
        std::vector<float> scores;
        matchDescriptorsCpu(fa.scan->keypoints, fb.scan->keypoints, matches, scores, 0, 7500);
        EXPECT_TRUE(matches.empty());
    }
    {
        // a1's best is b0, whose best is a0: a1 is left without a match. Of two equal
        // similarities the first met stays best.
        EngineScanFixture fa("a"), fb("b");
        TolvTest::Descriptor e0{}, e2{}, near{};
        e0[0] = 1.0f;
        e2[2] = 1.0f;
        near[0] = 0.9f;
        near[1] = std::sqrt(1.0f - 0.81f);
        addFrame(*fa.scan, e0, 3.0f);
        addFrame(*fa.scan, near, 2.0f);
        addFrame(*fa.scan, e0, 1.0f);  // equal to a0: b0 keeps a0
        addFrame(*fb.scan, e0, 2.0f);
        addFrame(*fb.scan, e2, 1.0f);
        std::vector<FrameMatch> matches;
        std::vector<float> scores;
        matchDescriptorsCpu(fa.scan->keypoints, fb.scan->keypoints, matches, scores, 0, 7500);
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0].first, fa.scan->keypoints[0]);
        EXPECT_EQ(matches[0].second, fb.scan->keypoints[0]);
    }
}

TEST(MatchDescriptorsCpuTest, PreemptiveSearchIsExhaustiveUpToTheNeighbourCount) {
    // A's frame 0 is identical to one B frame whose signature is as far from it as can be;
    // the other B frames are weak look-alikes with equal signatures. Exhaustive search finds
    // the true partner; pre-selection of 8 candidates among 9 leaves it out.
    for (const int bucket : {8, 9}) {
        SCOPED_TRACE(bucket);
        std::mt19937 g(5);
        EngineScanFixture fa("a"), fb("b");
        const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
        // Equal responses: both lists take part whole.
        FeaturePointFrame* a0 = addFrame(*fa.scan, d, 1.0f);
        FeaturePointFrame* a1 = addFrame(*fa.scan, TolvTest::unitDescriptor(g), 1.0f);
        FeaturePointFrame* partner = addFrame(*fb.scan, d, 1.0f);
        for (int i = 1; i < bucket; ++i) addFrame(*fb.scan, TolvTest::perturbed(d, 2.0f, g), 1.0f);
        std::memset(a0->signature, 0x00, 16);
        std::memset(a1->signature, 0x00, 16);
        for (FeaturePointFrame* f : fb.scan->keypoints) std::memset(f->signature, 0x00, 16);
        std::memset(partner->signature, 0xFF, 16);

        std::vector<FrameMatch> matches;
        std::vector<float> scores;
        matchDescriptorsCpu(fa.scan->keypoints, fb.scan->keypoints, matches, scores, 8, 7500);
        bool found = false;
        for (const FrameMatch& m : matches) found |= m.first == a0 && m.second == partner;
        EXPECT_EQ(found, bucket == 8);
    }
}
