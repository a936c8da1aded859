#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "tolvdax/multimatch/tirrik/localmaxima.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"

namespace {

constexpr float kThreshold = 0.0001f;

// A ring of three w x h planes, plane p holding f(p, x, y).
QuibImage<float> ringOf(uint32_t w, uint32_t h, const std::function<float(int, int, int)>& f) {
    QuibImage<float> ring(w, h, 3, 1, -1.0f);
    for (uint32_t p = 0; p < 3; ++p)
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) *ring.at(x, y, p, 0) = f(int(p), int(x), int(y));
    return ring;
}

std::vector<std::pair<int, int>> flagged(const QuibImage<char>& mask) {
    std::vector<std::pair<int, int>> out;
    for (uint32_t y = 0; y < mask.height(); ++y)
        for (uint32_t x = 0; x < mask.width(); ++x)
            if (*mask.at(x, y, 0, 0)) out.emplace_back(int(x), int(y));
    return out;
}

// Plane 1 is the centre level (centre index 1): a single peak of the value at (px, py).
QuibImage<float> singlePeak(uint32_t w, uint32_t h, int px, int py, float value, float rest) {
    return ringOf(w, h,
                  [=](int p, int x, int y) { return p == 1 && x == px && y == py ? value : rest; });
}

TEST(LocalMaximaTest, StrictExtremaAboveFourFifthsOfTheThreshold) {
    struct Case {
        const char* name;
        float value;
        float rest;
        bool found;
    } cases[] = {
        {"maximum", 0.01f, 0.0f, true},
        {"minimum", -0.01f, 0.0f, true},
        {"exactly 0.8 t passes the pre-test", 0.8f * kThreshold, 0.0f, true},
        {"below 0.8 t", 0.79f * kThreshold, 0.0f, false},
        {"plateau", 0.01f, 0.01f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuibImage<float> ring = singlePeak(9, 7, 4, 3, c.value, c.rest);
        const QuibImage<char> mask =
            findLocalMaximaCpu(ring, QuibImage<char>(), 1.0f, 1.0f, kThreshold, 1);
        const auto hits = flagged(mask);
        if (c.found) {
            ASSERT_EQ(hits.size(), 1u);
            EXPECT_EQ(hits[0], std::make_pair(4, 3));
        } else {
            EXPECT_TRUE(hits.empty());
        }
    }
}

TEST(LocalMaximaTest, ANeighbourInAnotherLevelEqualToTheCentreBlocksIt) {
    // Centre index 2: centre plane 2, previous 1, next 0. Centre index 0: centre plane 0,
    // previous 2, next 1. (3, 3) and (4, 2) are neighbours across the two levels.
    auto ring = [](float other) {
        return ringOf(7, 7, [other](int p, int x, int y) {
            if (x == 3 && y == 3 && p == 2) return 0.5f;
            if (x == 4 && y == 2 && p == 0) return other;
            return 0.0f;
        });
    };
    const QuibImage<float> equal = ring(0.5f);
    EXPECT_TRUE(flagged(findLocalMaximaCpu(equal, QuibImage<char>(), 1, 1, kThreshold, 2)).empty());
    EXPECT_TRUE(flagged(findLocalMaximaCpu(equal, QuibImage<char>(), 1, 1, kThreshold, 0)).empty());
    const QuibImage<float> higher = ring(0.6f);
    EXPECT_TRUE(
        flagged(findLocalMaximaCpu(higher, QuibImage<char>(), 1, 1, kThreshold, 2)).empty());
    const auto hits = flagged(findLocalMaximaCpu(higher, QuibImage<char>(), 1, 1, kThreshold, 0));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], std::make_pair(4, 2));
}

TEST(LocalMaximaTest, BorderPixelsAndMaskedPixelsNeverCount) {
    for (auto at :
         {std::make_pair(0, 3), std::make_pair(8, 3), std::make_pair(4, 0), std::make_pair(4, 6)}) {
        const QuibImage<float> ring = singlePeak(9, 7, at.first, at.second, 1.0f, 0.0f);
        EXPECT_TRUE(
            flagged(findLocalMaximaCpu(ring, QuibImage<char>(), 1, 1, kThreshold, 1)).empty());
    }
    // The mask is twice the ring's size: ring pixel (4, 3) reads mask pixel (8, 6).
    const QuibImage<float> ring = singlePeak(9, 7, 4, 3, 1.0f, 0.0f);
    QuibImage<char> mask(18, 14, 1, 1, 0);
    mask.fill(1);
    *mask.at(8, 6, 0, 0) = 0;
    EXPECT_TRUE(flagged(findLocalMaximaCpu(ring, mask, 2.0f, 2.0f, kThreshold, 1)).empty());
    *mask.at(8, 6, 0, 0) = 1;
    EXPECT_EQ(flagged(findLocalMaximaCpu(ring, mask, 2.0f, 2.0f, kThreshold, 1)).size(), 1u);
}

TEST(LocalMaximaTest, ImagesWithoutInnerRowsGiveAnEmptyMask) {
    for (auto size : {std::make_pair(1u, 1u), std::make_pair(5u, 2u), std::make_pair(2u, 5u)}) {
        const QuibImage<float> ring =
            ringOf(size.first, size.second, [](int, int, int) { return 1.0f; });
        const QuibImage<char> mask =
            findLocalMaximaCpu(ring, QuibImage<char>(), 1, 1, kThreshold, 1);
        EXPECT_EQ(mask.width(), size.first);
        EXPECT_TRUE(flagged(mask).empty());
        EXPECT_TRUE(refineLocalMaxima(ring, mask, 1, 0, 0, kThreshold, 10.0f, 0.25f).empty());
    }
}

// A symmetric bowl peaked at octave pixel (cx, cy) in the centre plane, lower in the two
// neighbouring levels: a well-conditioned extremum without any sub-pixel offset.
QuibImage<float> bowl(uint32_t w, uint32_t h, int cx, int cy, float peak) {
    return ringOf(w, h, [=](int p, int x, int y) {
        const float d2 = float((x - cx) * (x - cx) + (y - cy) * (y - cy));
        const float level = p == 1 ? 1.0f : 0.8f;
        return peak * level - 0.001f * d2;
    });
}

std::vector<TirrikKeypoint*> refineAt(const QuibImage<float>& ring, int x, int y, int octave,
                                      int levelIndex, float threshold = kThreshold) {
    QuibImage<char> mask(ring.width(), ring.height(), 1, 1, 0);
    mask.fill(0);
    *mask.at(uint32_t(x), uint32_t(y), 0, 0) = 1;
    return refineLocalMaxima(ring, mask, 1, octave, levelIndex, threshold, 10.0f, 0.25f);
}

TEST(RefineTest, ACentredExtremumKeepsItsPixelAndLevelScaledByTheOctave) {
    const QuibImage<float> ring = bowl(30, 40, 10, 20, 0.5f);
    std::vector<TirrikKeypoint*> found = refineAt(ring, 10, 20, 2, 1);
    ASSERT_EQ(found.size(), 1u);
    const TirrikKeypoint& k = *found[0];
    EXPECT_FLOAT_EQ(k.x, 40.0f);
    EXPECT_FLOAT_EQ(k.y, 80.0f);
    EXPECT_FLOAT_EQ(k.level, 1.0f);
    EXPECT_EQ(k.levelIndex, 1);
    EXPECT_EQ(k.octave, 2);
    EXPECT_FLOAT_EQ(k.response, 0.5f);
    // Detection level 2 of octave 2: 4 x 1.6 x 2^(3/4).
    EXPECT_NEAR(k.scale, 4.0f * 1.6f * std::pow(2.0f, 0.75f), 1e-5f);
    EXPECT_EQ(k.orientationCount, 0);
    for (float* d : k.descriptors) EXPECT_EQ(d, nullptr);
    TirrikKeypoint::destroy(found[0]);
}

TEST(RefineTest, SubPixelOffsetAndLevelOffsetAreInterpolated) {
    // A quadratic peaked at (10.3, 12.0) and level offset +0.25 (towards the next plane).
    const QuibImage<float> ring = ringOf(24, 24, [](int p, int x, int y) {
        const float s = p == 1 ? 0.0f : (p == 2 ? 1.0f : -1.0f);
        const float dx = float(x) - 10.3f, dy = float(y) - 12.0f, ds = s - 0.25f;
        return 1.0f - 0.01f * dx * dx - 0.01f * dy * dy - 0.1f * ds * ds;
    });
    std::vector<TirrikKeypoint*> found = refineAt(ring, 10, 12, 0, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0]->x, 10.3f, 1e-3f);
    EXPECT_NEAR(found[0]->y, 12.0f, 1e-3f);
    EXPECT_NEAR(found[0]->level, 0.25f, 1e-3f);
    TirrikKeypoint::destroy(found[0]);
}

TEST(RefineTest, RejectsWeakEdgeLikeSaddleAndDriftingCandidates) {
    struct Case {
        const char* name;
        std::function<float(int, int, int)> f;
        float threshold;
    } cases[] = {
        // Interpolated response exactly the threshold: rejected (strict test).
        {"response equal to the threshold",
         [](int p, int x, int y) {
             return p == 1 ? 0.5f - 0.01f * float((x - 8) * (x - 8) + (y - 8) * (y - 8))
                           : 0.4f - 0.01f * float((x - 8) * (x - 8) + (y - 8) * (y - 8));
         },
         0.5f},
        // Ridge along y: curvature ratio far above 12.1.
        {"edge",
         [](int p, int x, int y) {
             return (p == 1 ? 1.0f : 0.8f) - 0.05f * float((x - 8) * (x - 8)) -
                    0.0001f * float((y - 8) * (y - 8));
         },
         kThreshold},
        // Saddle: negative determinant.
        {"saddle",
         [](int p, int x, int y) {
             return (p == 1 ? 1.0f : 0.8f) - 0.05f * float((x - 8) * (x - 8)) +
                    0.05f * float((y - 8) * (y - 8));
         },
         kThreshold},
        // Peak 1.6 pixels from the candidate pixel, inside the image: beyond the drift
        // limit of 1.5.
        {"drift",
         [](int p, int x, int y) {
             const float dx = float(x) - 9.6f, dy = float(y - 8);
             return (p == 1 ? 1.0f : 0.8f) - 0.01f * dx * dx - 0.01f * dy * dy;
         },
         kThreshold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QuibImage<float> ring = ringOf(17, 17, c.f);
        EXPECT_TRUE(refineAt(ring, 8, 8, 0, 0, c.threshold).empty());
    }
}

TEST(RefineTest, SingularHessianKeepsThePixel) {
    // A flat plateau: every difference is zero, the solution is d = 0, and the edge test
    // (zero determinant) then rejects it; with curvature only in x and y it is kept.
    const QuibImage<float> flat =
        ringOf(9, 9, [](int p, int, int) { return p == 1 ? 1.0f : 1.0f; });
    EXPECT_TRUE(refineAt(flat, 4, 4, 0, 0).empty());
    const QuibImage<float> noScale = ringOf(9, 9, [](int, int x, int y) {
        return 1.0f - 0.01f * float((x - 4) * (x - 4) + (y - 4) * (y - 4));
    });
    // Dss = 0 and Dxs = Dys = 0: the third pivot is 0, so d = (0, 0, 0).
    std::vector<TirrikKeypoint*> found = refineAt(noScale, 4, 4, 0, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FLOAT_EQ(found[0]->x, 4.0f);
    EXPECT_FLOAT_EQ(found[0]->y, 4.0f);
    EXPECT_FLOAT_EQ(found[0]->level, 0.0f);
    TirrikKeypoint::destroy(found[0]);
}

}  // namespace
