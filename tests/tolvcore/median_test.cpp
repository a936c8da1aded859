#include "tolvcore/math/median.h"

#include <gtest/gtest.h>

namespace {

struct MedianCase {
    std::vector<double> values;
    double expected;
};

TEST(Median, OrderStatistics) {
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

}  // namespace
