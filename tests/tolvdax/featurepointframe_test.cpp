#include "tolvdax/features/featurepointframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../support/logcapture.h"

using TolvDax::FeaturePointFrame;

namespace {

struct alignas(16) Descriptor {
    float v[128];
};

std::unique_ptr<FeaturePointFrame> keypoint(const float* descriptor) {
    return std::unique_ptr<FeaturePointFrame>(
        new FeaturePointFrame(nullptr, 1.5f, 2.5f, 3.0f, 45.0f, descriptor, 0.8f, 2, 11, 4));
}

// Every similarity path the processor offers.
std::vector<float (*)(const float*, const float*)> similarityPaths() {
    std::vector<float (*)(const float*, const float*)> paths = {
        &FeaturePointFrame::descriptorSimilarityScalar};
    if (FeaturePointFrame::hasSse41())
        paths.push_back(&FeaturePointFrame::descriptorSimilarityDotProduct);
    if (FeaturePointFrame::hasSse3())
        paths.push_back(&FeaturePointFrame::descriptorSimilarityMultiplyAdd);
    return paths;
}

}  // namespace

TEST(FeaturePointFrame, ConstructionCopiesAndAligns) {
    Descriptor d;
    for (int i = 0; i < 128; ++i) d.v[i] = float(i);
    const auto k = keypoint(d.v);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(k->descriptor) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(k->signature) % 16, 0u);
    EXPECT_EQ(std::memcmp(k->descriptor, d.v, sizeof d.v), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(k->signature[i], 0);
    EXPECT_EQ(k->index, 4);
    EXPECT_EQ(k->sourceNumber, 11);
    EXPECT_EQ(k->detectorValue, 2);
    EXPECT_TRUE(k->conjugates.empty());
    const auto empty = keypoint(nullptr);
    for (int i = 0; i < 128; ++i) EXPECT_EQ(empty->descriptor[i], 0.0f);
}

TEST(FeaturePointFrame, SignatureBitsAndByteOrder) {
    // Table of 16384 floats; hyperplane i starts at 32 i.
    std::vector<float> table(16384, 0.0f);
    const auto zero = keypoint(nullptr);
    zero->computeSignature(table.data());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zero->signature[i], 0) << i;

    // Hyperplane i alone positive along component i... but hyperplanes overlap, so build the
    // descriptor as one component and find the bits directly: with the table all zero except
    // table[32 i + 5] = 1, hyperplane i sees descriptor component 5 only (and hyperplanes
    // i + 1, ... see it at other components).
    const struct {
        int bit;
        int storedByte;
        uint8_t value;
    } cases[] = {{0, 15, 0x01}, {7, 15, 0x80}, {8, 14, 0x01}, {121, 0, 0x02}, {127, 0, 0x80}};
    for (const auto& c : cases) {
        std::vector<float> planes(16384, 0.0f);
        planes[size_t(32 * c.bit)] = 1.0f;  // hyperplane bit: its first component
        Descriptor d = {};
        d.v[0] = 2.0f;  // only hyperplanes that weigh component 0 can be positive
        const auto k = keypoint(d.v);
        k->computeSignature(planes.data());
        // Hyperplane c.bit weighs component 0 by 1; hyperplane c.bit - 1 weighs component 32,
        // c.bit - 2 component 64, c.bit - 3 component 96, all 0 in the descriptor.
        for (int b = 0; b < 16; ++b)
            EXPECT_EQ(k->signature[b], b == c.storedByte ? c.value : 0) << c.bit << " " << b;
    }

    // A descriptor equal to hyperplane i's direction sets bit i.
    std::mt19937 random(1);
    std::normal_distribution<float> normal;
    for (float& v : table) v = normal(random);
    // The scalar and the SSE paths give the same bits, also for tiny dot products.
    for (int trial = 0; trial < 100; ++trial) {
        Descriptor d;
        for (float& v : d.v) v = normal(random) * (trial % 2 ? 1e-20f : 1.0f);
        const auto k = keypoint(d.v);
        k->computeSignature(table.data(), false);
        uint8_t scalar[16];
        std::memcpy(scalar, k->signature, 16);
        k->computeSignature(table.data());
        EXPECT_EQ(std::memcmp(scalar, k->signature, 16), 0) << trial;
    }
    for (int i : {0, 31, 64, 127}) {
        const auto k = keypoint(&table[size_t(32 * i)]);
        k->computeSignature(table.data());
        EXPECT_TRUE(k->signature[15 - i / 8] & (1u << (i % 8))) << i;
    }
}

TEST(FeaturePointFrame, SimilarityPathsAgreeAndAreCapped) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const auto paths = similarityPaths();
    for (int trial = 0; trial < 200; ++trial) {
        Descriptor a, b;
        for (int i = 0; i < 128; ++i) {
            a.v[i] = uniform(random) * 0.1f;
            b.v[i] = uniform(random) * 0.1f;
        }
        const float reference = FeaturePointFrame::descriptorSimilarityScalar(a.v, b.v);
        for (auto path : paths) EXPECT_EQ(path(a.v, b.v), reference);
        const auto ka = keypoint(a.v), kb = keypoint(b.v);
        EXPECT_EQ(FeaturePointFrame::descriptorSimilarity(*ka, *kb), reference);
    }

    // Identical unit descriptors: never above 1; exactly 1 where the rounded sum reaches or
    // passes 1.
    int above = 0;
    for (int trial = 0; trial < 400; ++trial) {
        Descriptor u;
        double norm = 0.0;
        for (float& v : u.v) {
            v = uniform(random);
            norm += double(v) * v;
        }
        for (float& v : u.v) v = float(v / std::sqrt(norm));
        const float sum = FeaturePointFrame::dotProduct(u.v, u.v);
        above += sum > 1.0f;
        for (auto path : paths) {
            EXPECT_EQ(path(u.v, u.v), sum > 1.0f ? 1.0f : sum);
            EXPECT_NEAR(path(u.v, u.v), 1.0f, 1e-6f);
        }
    }
    EXPECT_GT(above, 0);  // the cap was exercised
    Descriptor exact = {};
    exact.v[0] = exact.v[50] = exact.v[100] = exact.v[127] = 0.5f;
    for (auto path : paths) EXPECT_EQ(path(exact.v, exact.v), 1.0f);
    Descriptor big;
    for (float& v : big.v) v = 1.0f;
    for (auto path : paths) EXPECT_EQ(path(big.v, big.v), 1.0f);
    // Far below the cap the value is the dot product.
    Descriptor half = {};
    half.v[3] = 0.5f;
    for (auto path : paths) EXPECT_EQ(path(half.v, half.v), 0.25f);
}

TEST(FeaturePointFrame, ConjugatesStayConsistent) {
    auto a = keypoint(nullptr);
    auto b = keypoint(nullptr);
    auto c = keypoint(nullptr);
    TolvTest::LogCapture log;
    a->addConjugate(a.get());
    EXPECT_TRUE(a->conjugates.empty());
    EXPECT_TRUE(log.has(0, "Warning: adding the same keypoint as conjiugate"));

    a->addConjugate(b.get());
    a->addConjugate(c.get());
    EXPECT_EQ(a->conjugates.front(), c.get());  // newest first
    // The engine adds both directions of a match. b lists a twice; destroying a removes
    // both nodes.
    b->addConjugate(a.get());
    b->addConjugate(c.get());
    c->addConjugate(b.get());
    b->addConjugate(a.get());
    c->addConjugate(a.get());
    a.reset();
    ASSERT_FALSE(b->conjugates.empty());
    EXPECT_EQ(std::distance(b->conjugates.begin(), b->conjugates.end()), 1);
    EXPECT_EQ(b->conjugates.front(), c.get());
    ASSERT_EQ(std::distance(c->conjugates.begin(), c->conjugates.end()), 1);
    EXPECT_EQ(c->conjugates.front(), b.get());
    c.reset();
    EXPECT_TRUE(b->conjugates.empty());
}
