/*
 * Checks the median on small hand-made cases, on input that must stay unchanged, and on NaN and
 * Eigen input.
 */
#include "tolvcore/math/median.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct MedianCase {
    std::vector<double> values;
    double expected;
};

TEST(Median, OrderStatistics) {
    // Odd counts give the middle value and even counts the mean of the middle two: 1, 2, 3, 4
    // gives (2 + 3) / 2 = 2.5. Empty input gives 0.
    const MedianCase cases[] = {
        {{}, 0.0},
        {{7.0}, 7.0},
        {{3.0, 1.0, 2.0}, 2.0},
        {{4.0, 1.0, 3.0, 2.0}, 2.5},
        {{-1.0, -1.0, 5.0, 5.0}, 2.0},
        {{1e300, -1e300, 0.0}, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(TolvCore::median(c.values), c.expected);
}

TEST(Median, LeavesInputUntouched) {
    const std::vector<double> values{5.0, 1.0, 4.0, 2.0};
    const auto copy = values;
    TolvCore::median(values);
    EXPECT_EQ(values, copy);
}

TEST(Median, NaNRanksAboveNumbersAndEigenVectorsAgree) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_DOUBLE_EQ(TolvCore::median(std::vector<double>{1.0, nan, 3.0}), 3.0);
    EXPECT_DOUBLE_EQ(TolvCore::median(std::vector<double>{nan, 2.0, 1.0, 4.0, 3.0}), 3.0);
    // Many NaN values among many numbers: no undefined selection, a NaN median.
    std::vector<double> mostlyNaN(1000, nan);
    // Only 100 of the 1000 entries become numbers, so sorted places 499 and 500 are both NaN.
    for (int i = 0; i < 100; ++i) mostlyNaN[i * 10] = i;
    EXPECT_TRUE(std::isnan(TolvCore::median(mostlyNaN)));

    Eigen::VectorXd v(4);
    v << 4.0, 1.0, 3.0, 2.0;
    EXPECT_DOUBLE_EQ(TolvCore::median(v), 2.5);
    EXPECT_DOUBLE_EQ(TolvCore::median(Eigen::VectorXd()), 0.0);
}

}  // namespace
