/*
 * Checks numeric helpers against results worked out by hand or recomputed in a simpler way. The
 * outlier split by median and median absolute deviation (MAD) is tested on small vectors, on its
 * handling of the output arguments, and against a version that sorts fully. The remaining tests
 * cover looking up an index by rank, mapping a point through a homography, lens distortion and a
 * camera matrix, and rounding to int at its limits.
 */
#include "tolvcore/math/compareeigen.h"
#include "tolvcore/math/numerichelpers.h"
#include "tolvcore/math/robuststatistics.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>

namespace {

using TolvCore::madInliers;
// Passed as the amount added to the scaled MAD, so the threshold is still positive when the MAD is
// 0.
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Eigen::VectorXd vec(std::initializer_list<double> values) {
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double x : values) v[i++] = x;
    return v;
}

TEST(MadInliers, Cases) {
    // The threshold is 3.5 times the MAD plus kEps. For 1, 2, 3, 4, 100 the median is 3 and the
    // deviations are 2, 1, 0, 1, 97, so the MAD is 1 and 100 falls out. For 5, 5, 5, 6 the MAD is
    // 0, and the deviation 1 of the 6 exceeds kEps.
    const struct {
        Eigen::VectorXd values;
        std::vector<int> inliers;
        std::vector<int> outliers;
        double threshold;
    } cases[] = {
        {vec({1, 2, 3, 4, 100}), {0, 1, 2, 3}, {4}, 3.5 + kEps},
        {vec({5, 5, 5, 5}), {0, 1, 2, 3}, {}, kEps},
        {vec({5, 5, 5, 6}), {0, 1, 2}, {3}, kEps},
        // Median 2 (upper middle), deviations (1, 0), MAD 1.
        {vec({1, 2}), {0, 1}, {}, 3.5 + kEps},
        // NaN is an outlier and does not disturb the median of the rest.
        {vec({1, 2, kNaN, 3, 4}), {0, 1, 3, 4}, {2}, 3.5 + kEps},
        // The median itself NaN: everything is an outlier.
        {vec({kNaN, kNaN, kNaN, 1}), {}, {0, 1, 2, 3}, kNaN},
    };
    for (const auto& c : cases) {
        std::vector<int> outliers;
        double threshold = 0;
        EXPECT_EQ(madInliers(c.values, 3.5, &outliers, kEps, &threshold), c.inliers)
            << c.values.transpose();
        EXPECT_EQ(outliers, c.outliers) << c.values.transpose();
        // NaN is unequal to itself, so an equality check would fail even on the right result.
        if (std::isnan(c.threshold))
            EXPECT_TRUE(std::isnan(threshold));
        else
            EXPECT_DOUBLE_EQ(threshold, c.threshold) << c.values.transpose();
    }
}

TEST(MadInliers, EmptyInputAndExistingOutliers) {
    std::vector<int> outliers{42};
    double threshold = -1;
    EXPECT_TRUE(madInliers(Eigen::VectorXd(), 3.5, &outliers, kEps, &threshold).empty());
    EXPECT_EQ(outliers, std::vector<int>{42});
    EXPECT_EQ(threshold, -1);
    // Outliers are appended: the 42 stays in front of the new index 4.
    madInliers(vec({1, 2, 3, 4, 100}), 3.5, &outliers);
    EXPECT_EQ(outliers, (std::vector<int>{42, 4}));
}

TEST(MadInliers, AgreesWithSortingOnRandomData) {
    std::mt19937 random(5489);
    std::normal_distribution<double> noise(0.0, 1.0);
    for (int n : {1, 2, 3, 10, 101, 1000}) {
        Eigen::VectorXd v(n);
        for (int i = 0; i < n; ++i) v[i] = noise(random) * (i % 17 == 0 ? 50.0 : 1.0);
        std::vector<double> sorted(v.data(), v.data() + n);
        std::sort(sorted.begin(), sorted.end());
        // For even n this is the upper middle value, as in the hand-worked cases.
        const double median = sorted[n / 2];
        std::vector<double> dev(n);
        for (int i = 0; i < n; ++i) dev[i] = std::abs(v[i] - median);
        std::vector<double> sortedDev = dev;
        std::sort(sortedDev.begin(), sortedDev.end());
        const double t = sortedDev[n / 2] * 3.5 + kEps;
        std::vector<int> expected;
        for (int i = 0; i < n; ++i)
            if (dev[i] <= t) expected.push_back(i);
        double threshold = 0;
        EXPECT_EQ(madInliers(v, 3.5, nullptr, kEps, &threshold), expected) << n;
        EXPECT_DOUBLE_EQ(threshold, t);
    }
}

TEST(IndexOrder, RankOutsideTheListIsReported) {
    TolvTest::LogCapture log;
    // In ascending order of value the indices are 1, 3, 2, 0. Ranks -1 and 4 lie outside and give
    // 1, the index of the smallest value.
    const Eigen::VectorXd v = vec({4, 1, 3, 2});
    TolvCore::IndexOrder order(&v);
    EXPECT_EQ(order.indexNthElement(-1), 1);
    EXPECT_NE(log.text().find("Index error.\n"), std::string::npos);
    EXPECT_EQ(order.indexNthElement(3), 0);
    EXPECT_EQ(order.indexNthElement(4), 1);
    const Eigen::VectorXd empty;
    TolvCore::IndexOrder none(&empty);
    EXPECT_EQ(none.indexNthElement(0), -1);
}

TEST(NumericHelpers, ApplyHomography) {
    const Eigen::MatrixXd I = Eigen::MatrixXd::Identity(3, 3);
    const double none[5] = {0, 0, 0, 0, 0};
    double x = 3.25, y = -1.5;
    TolvCore::applyHomography(x, y, I, I, none);
    EXPECT_DOUBLE_EQ(x, 3.25);
    EXPECT_DOUBLE_EQ(y, -1.5);

    const double radial[5] = {0.1, 0, 0, 0, 0};
    // At (1, 0) the squared radius is 1, so the radial factor is 1 + 0.1.
    x = 1;
    y = 0;
    TolvCore::applyHomography(x, y, I, I, radial);
    EXPECT_DOUBLE_EQ(x, 1.1);
    EXPECT_DOUBLE_EQ(y, 0);

    // A camera matrix with skew and a homography that scales: checked by hand.
    Eigen::MatrixXd K(3, 3);
    K << 1000, 2, 320, 0, 900, 240, 0, 0, 1;
    Eigen::MatrixXd A = Eigen::MatrixXd::Identity(3, 3);
    // Divides the mapped point by 2, so (0.4, 0.2) becomes the (0.2, 0.1) used as u and v below.
    A(2, 2) = 2;
    // Two radial terms, two tangential ones, then the radial term for r2 cubed, in the order the
    // formulas below use them.
    const double lens[5] = {0.1, 0.01, 0.001, 0.002, 0.0001};
    float fx = 0.4f, fy = 0.2f;
    TolvCore::applyHomographyFloat(fx, fy, K, A, lens);
    const double u = 0.2, v = 0.1, r2 = u * u + v * v;
    const double radialFactor = 1 + 0.1 * r2 + 0.01 * r2 * r2 + 0.0001 * r2 * r2 * r2;
    const double xd = u * radialFactor + 2 * 0.001 * u * v + 0.002 * (r2 + 2 * u * u);
    const double yd = v * radialFactor + 0.001 * (r2 + 2 * v * v) + 2 * 0.002 * u * v;
    EXPECT_FLOAT_EQ(fx, static_cast<float>(1000 * xd + 2 * yd + 320));
    EXPECT_FLOAT_EQ(fy, static_cast<float>(900 * yd + 240));
}

TEST(NumericHelpers, RoundToInt) {
    // Halves go away from zero. NaN and values outside int give INT_MIN, even the positive 1e10.
    const struct {
        double in;
        int out;
    } cases[] = {{0.49, 0},       {0.5, 1},         {-0.5, -1},      {-1.5, -2},
                 {2.5, 3},        {-2.5, -3},       {0.0, 0},        {-0.0, 0},
                 {1e10, INT_MIN}, {-1e10, INT_MIN}, {kNaN, INT_MIN}, {2147483647.0, INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(TolvCore::roundToInt(c.in), c.out) << c.in;
}

}  // namespace
