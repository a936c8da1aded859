#include "tolvmvs/src/tolvombrin/bubbleview/propagationgrid.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <random>
#include <vector>

namespace {

struct Result {
    std::vector<float> values;
    std::vector<int32_t> nearest;
};

Result fill(const std::vector<float>& seeds, int width, int height) {
    Result result{seeds, std::vector<int32_t>(2 * seeds.size(), -5)};
    PropagationGrid grid;
    fillHolesByPropagation(grid, result.values.data(), result.nearest.data(), width, height, 1.0f);
    return result;
}

}  // namespace

TEST(PropagationGrid, EdgeCases) {
    // No seed: the largest float and the largest int everywhere.
    const Result none = fill(std::vector<float>(6, 0.5f), 3, 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(none.values[i], FLT_MAX);
        EXPECT_EQ(none.nearest[i], 2147483647);
        EXPECT_EQ(none.nearest[6 + i], 2147483647);
    }
    // Every cell a seed (a value equal to the threshold is a seed).
    const Result all = fill(std::vector<float>(6, 1.0f), 3, 2);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(all.values[i], 0.0f);
        EXPECT_EQ(all.nearest[i], i % 3);
        EXPECT_EQ(all.nearest[6 + i], i / 3);
    }
    // One seed in a corner: exact squared distances.
    std::vector<float> corner(9, 0.0f);
    corner[0] = 1.0f;
    const Result fromCorner = fill(corner, 3, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(fromCorner.values[y * 3 + x], float(x * x + y * y));
            EXPECT_EQ(fromCorner.nearest[y * 3 + x], 0);
            EXPECT_EQ(fromCorner.nearest[9 + y * 3 + x], 0);
        }
    // Without a nearest map the seeds stay in the grid's cells.
    {
        PropagationGrid grid;
        std::vector<float> values = corner;
        fillHolesByPropagation(grid, values.data(), nullptr, 3, 3, 1.0f);
        EXPECT_EQ(values, fromCorner.values);
        EXPECT_EQ(grid.cells[8].column, 0);
        EXPECT_EQ(grid.cells[8].row, 0);
        EXPECT_EQ(grid.cells[8].dx, 2);
    }
    // A tie goes to the seed found first, in the forward sweep.
    const Result tie = fill({1.0f, 0.0f, 1.0f}, 3, 1);
    EXPECT_EQ(tie.values[1], 1.0f);
    EXPECT_EQ(tie.nearest[1], 0);
    // A width or height of 0 writes nothing.
    std::vector<float> untouched(4, 0.25f);
    std::vector<int32_t> nearest(8, -5);
    PropagationGrid grid;
    fillHolesByPropagation(grid, untouched.data(), nearest.data(), 0, 4, 1.0f);
    fillHolesByPropagation(grid, untouched.data(), nearest.data(), 4, -1, 1.0f);
    EXPECT_EQ(untouched, std::vector<float>(4, 0.25f));
    EXPECT_EQ(nearest, std::vector<int32_t>(8, -5));
}

TEST(PropagationGrid, DistancesBelongToTheReportedSeedsAndAreNearlyMinimal) {
    const int width = 57, height = 31;
    std::mt19937 random(3);
    std::vector<float> seeds(width * height, 0.0f);
    std::vector<std::pair<int, int>> seedCells;
    for (int i = 0; i < 25; ++i) {
        const int x = int(random() % width), y = int(random() % height);
        seeds[y * width + x] = 2.0f;
        seedCells.push_back({x, y});
    }
    const Result result = fill(seeds, width, height);
    // The grid is reused: a second call on the same grid gives the same answer.
    std::vector<float> again = seeds;
    std::vector<int32_t> nearestAgain(2 * seeds.size());
    PropagationGrid grid;
    fillHolesByPropagation(grid, again.data(), nearestAgain.data(), width, height, 1.0f);
    fillHolesByPropagation(grid, again.data(), nearestAgain.data(), width, height, 100.0f);
    std::vector<float> third = seeds;
    fillHolesByPropagation(grid, third.data(), nearestAgain.data(), width, height, 1.0f);
    EXPECT_EQ(third, result.values);

    const int n = width * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int i = y * width + x;
            const int sx = result.nearest[i], sy = result.nearest[n + i];
            ASSERT_GE(seeds[sy * width + sx], 1.0f);
            EXPECT_EQ(result.values[i], float((sx - x) * (sx - x) + (sy - y) * (sy - y)));
            int best = 1 << 30;
            for (const auto& s : seedCells)
                best =
                    std::min(best, (s.first - x) * (s.first - x) + (s.second - y) * (s.second - y));
            // Raster propagation is not exact Euclidean, but stays close.
            EXPECT_LE(std::sqrt(result.values[i]), std::sqrt(float(best)) + 1.5f);
        }
}
