// Coordinate bounds of the binary writers' headers: the same values, to the bit, as one pass
// over the points in order, and every value that is not finite found wherever it lies.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "platform/tolvio/util/pointbounds.h"

namespace {

// One pass in point order, the first of equal values kept.
void reference(const std::vector<double>& p, double lo[3], double hi[3]) {
    // Plain loop whose results finitePointBounds has to reproduce. Points are stored as x, y, z
    // triples, so axis k of point i is at 3 * i + k.
    for (size_t i = 0; i < p.size() / 3; ++i)
        for (int k = 0; k < 3; ++k) {
            const double v = p[3 * i + k];
            // The first point sets both bounds, so lo and hi need no start value. The strict
            // comparison keeps the first of equal values: after 0.0 a later -0.0 is not less, so
            // the bound stays 0.0.
            if (i == 0 || v < lo[k]) lo[k] = v;
            if (i == 0 || v > hi[k]) hi[k] = v;
        }
}

bool sameBits(double a, double b) {
    // Compares bytes because == takes 0.0 and -0.0 as equal, and that difference is what the zero
    // cases test.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(PointBounds, MatchAPassInPointOrderToTheBit) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1e3, 1e3);
    struct Case {
        const char* what;
        std::vector<double> points;
    };
    // Mostly signed zeros at different positions, where the order of comparison decides which zero
    // is kept.
    std::vector<Case> cases = {
        {"one point", {1.5, -2, 3}},
        {"zero first, minus zero later on every axis", {0, 0, 0, -0.0, -0.0, -0.0, 0, 0, 0}},
        {"minus zero first, zero later", {-0.0, -0.0, -0.0, 0, 0, 0, -0.0, 0, 0}},
        {"zeros as the minimum in both lanes", {5, 5, 5, 0, 0, 0, -0.0, -0.0, -0.0, 4, 4, 4}},
        {"zeros as the maximum", {-5, -5, -5, -0.0, 0, -0.0, 0, -0.0, 0}},
        {"extremes in the last, odd point", {1, 1, 1, 2, 2, 2, 1e300, -1e300, 7}},
    };
    // Even and odd counts, small and large, so a point left over after pairs is covered as well.
    for (size_t n : {2u, 3u, 1000u, 1001u}) {
        Case c{"random", {}};
        for (size_t i = 0; i < 3 * n; ++i) c.points.push_back(u(rng));
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + std::string(", ") + std::to_string(c.points.size() / 3) + " points");
        double lo[3], hi[3], rlo[3], rhi[3];
        ASSERT_TRUE(TolvIO::finitePointBounds(c.points.data(), c.points.size() / 3, lo, hi));
        reference(c.points, rlo, rhi);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(sameBits(lo[k], rlo[k])) << "axis " << k << ": " << lo[k] << " " << rlo[k];
            EXPECT_TRUE(sameBits(hi[k], rhi[k])) << "axis " << k << ": " << hi[k] << " " << rhi[k];
        }
    }
}

TEST(PointBounds, FindEveryValueThatIsNotFinite) {
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    // Puts each bad value at every coordinate of every point, for odd and even counts. With n = 2
    // that is 6 positions times 3 values, 18 calls.
    for (size_t n : {1u, 2u, 5u, 6u})
        for (size_t at = 0; at < 3 * n; ++at)
            for (double b : bad) {
                // All other values are finite, so a false result can only come from the one
                // replaced below.
                std::vector<double> p(3 * n, 1.0);
                p[at] = b;
                double lo[3], hi[3];
                EXPECT_FALSE(TolvIO::finitePointBounds(p.data(), n, lo, hi))
                    << n << " points, value " << b << " at " << at;
            }
}

}  // namespace
