/*
 * Checks the random hyperplane table, the 16-byte signatures made from it and the Hamming distance
 * between them. Helpers build frames that own their data and hand out raw pointers;
 * computePreemptiveSignatures() writes into those frames, and the tests then read the bytes. Tests
 * that need real signatures are skipped on a processor without SSE4.2, while a scoped override of
 * the shared processor check plays the opposite case on other machines.
 */
#include "engine/matching/preemptivesignatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/logcapture.h"
#include "tolvdax/features/featurepointframe.h"

namespace {

bool noSse42() {
    return false;
}

// Forces the answer "no SSE4.2" for the lifetime of the object, and the destructor clears the
// override so that it cannot reach later tests. Guards do not nest: the end of an inner one also
// ends the outer one's override.
struct NoSse42 {
    NoSse42() { PreemptiveSignatures::setSse42Check(&noSse42); }
    ~NoSse42() { PreemptiveSignatures::setSse42Check(nullptr); }
};

std::vector<std::unique_ptr<TolvDax::FeaturePointFrame>> frames(int n, const float* descriptor) {
    std::vector<std::unique_ptr<TolvDax::FeaturePointFrame>> out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(new TolvDax::FeaturePointFrame(nullptr, 1.0f, 2.0f, 3.0f, 0.0f, descriptor,
                                                        1.0f, 0, 0, i));
    return out;
}

// The pointers are borrowed, so the owning vector must outlive their use.
std::vector<TolvDax::FeaturePointFrame*> pointers(
    const std::vector<std::unique_ptr<TolvDax::FeaturePointFrame>>& owned) {
    std::vector<TolvDax::FeaturePointFrame*> out;
    for (const auto& f : owned) out.push_back(f.get());
    return out;
}

TEST(PreemptiveSignaturesTest, TableIsThePolarNormalSequenceOfTheDefaultSeed) {
    // mt19937 seeded 5489, uniforms draw / 2^32, polar pairs x·f and y·f (worked out apart).
    const float expected[6] = {0.253161013f,   -0.293219149f, 0.0845901519f,
                               -0.0570855103f, 0.99232775f,   -1.43821561f};
    const float* table = PreemptiveSignatures::hyperplaneTable();
    ASSERT_NE(table, nullptr);
    // Aligned SSE loads need addresses that are multiples of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table) % 16, 0u);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(table[i], expected[i], 2e-7f * (1.0f + std::fabs(expected[i])));
    EXPECT_EQ(PreemptiveSignatures::hyperplaneTable(), table);  // built once
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < 16384; ++i) {
        sum += table[i];
        squares += double(table[i]) * table[i];
    }
    // For 16384 independent standard normal values the mean has a standard error of 1/128, about
    // 0.008, so 0.03 leaves ample room. The seed is fixed, so the result does not vary between
    // runs.
    EXPECT_NEAR(sum / 16384.0, 0.0, 0.03);
    EXPECT_NEAR(squares / 16384.0, 1.0, 0.05);
}

TEST(PreemptiveSignaturesTest, SignaturesAreRepeatableAndZeroForAZeroDescriptor) {
    if (!PreemptiveSignatures::processorHasSse42()) GTEST_SKIP() << "no SSE4.2";
    float descriptor[128];
    for (int i = 0; i < 128; ++i) descriptor[i] = float((i * 37) % 11) - 5.0f;
    auto a = frames(3, descriptor);
    auto b = frames(2, descriptor);
    ASSERT_TRUE(computePreemptiveSignatures(pointers(a)));
    ASSERT_TRUE(computePreemptiveSignatures(pointers(b)));
    // Comparing different positions in lists of different lengths shows that a signature depends
    // on the descriptor alone.
    EXPECT_EQ(std::memcmp(a[0]->signature, b[1]->signature, 16), 0);
    bool anyBit = false;
    for (int i = 0; i < 16; ++i) anyBit |= a[0]->signature[i] != 0;
    EXPECT_TRUE(anyBit);

    auto zero = frames(2, nullptr);
    ASSERT_TRUE(computePreemptiveSignatures(pointers(zero)));
    // All dot products are zero here, so a bit may be set only for a strictly positive one.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zero[0]->signature[i], 0);
}

TEST(PreemptiveSignaturesTest, BitHLandsInByte15MinusHOver8) {
    if (!PreemptiveSignatures::processorHasSse42()) GTEST_SKIP() << "no SSE4.2";
    const float* table = PreemptiveSignatures::hyperplaneTable();
    for (int h : {0, 7, 8, 77, 127}) {
        SCOPED_TRACE(h);
        // The frame's own rule takes hyperplane h at table[32 h]; a descriptor equal to it
        // lies on its positive side.
        auto f = frames(2, table + 32 * h);
        ASSERT_TRUE(computePreemptiveSignatures(pointers(f)));
        // For h = 77 this is byte 15 - 9 = 6 and bit 5, mask 32. The values 7 and 8 lie on either
        // side of a byte boundary, 0 and 127 at the two ends.
        EXPECT_TRUE(f[0]->signature[15 - h / 8] & (1u << (h % 8)));
    }
}

TEST(PreemptiveSignaturesTest, RefusesShortListsNullEntriesAndMissingSse42) {
    float descriptor[128] = {1.0f};
    auto one = frames(1, descriptor);
    EXPECT_FALSE(computePreemptiveSignatures(pointers(one)));
    EXPECT_FALSE(computePreemptiveSignatures({}));
    auto two = frames(2, descriptor);
    std::vector<TolvDax::FeaturePointFrame*> withNull = pointers(two);
    // The null entry comes last, so the zero signatures checked below show that the valid frames
    // before it were not written either.
    withNull.push_back(nullptr);
    EXPECT_FALSE(computePreemptiveSignatures(withNull));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(two[0]->signature[i], 0);

    NoSse42 noSse;
    TolvTest::LogCapture log;
    EXPECT_FALSE(computePreemptiveSignatures(pointers(two)));
    EXPECT_EQ(log.count("Warning: SSE4.2 not found. Preemptive match will not be used."), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(two[0]->signature[i], 0);
}

TEST(PreemptiveSignaturesTest, HammingDistanceIsTheSameOnEveryPath) {
    uint8_t a[16], b[16];
    uint32_t seed = 7;
    for (int round = 0; round < 50; ++round) {
        int expected = 0;
        for (int i = 0; i < 16; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The bytes come from bits 16 to 23 because the low bits of such a generator repeat
            // after short periods. Unsigned overflow wraps by definition, so the sequence is the
            // same everywhere.
            a[i] = uint8_t(seed >> 16);
            seed = seed * 1103515245u + 12345u;
            b[i] = uint8_t(seed >> 16);
            for (int bit = 0; bit < 8; ++bit) expected += ((a[i] ^ b[i]) >> bit) & 1;
        }
        EXPECT_EQ(PreemptiveSignatures::signatureDistancePortable(a, b), expected);
        EXPECT_EQ(PreemptiveSignatures::signatureDistance(a, b), expected);
        // Declared after the previous check, the guard affects only the last comparison and ends
        // with the round, so the next round starts with the real processor check again.
        NoSse42 noSse;
        EXPECT_EQ(PreemptiveSignatures::signatureDistance(a, b), expected);
    }
}

}  // namespace
