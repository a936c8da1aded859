#include "tolvmvs/src/tolvombrin/bubbleview/propagationgrid.h"

#include <gtest/gtest.h>

#include "tolvcore/threads/threading.h"

#include <algorithm>
#include <cfloat>
#include <stdexcept>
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

namespace {

// The raster sweeps written the obvious way, one cell after another: the reference the
// shared and compact sweeps must match to the bit.
void serialSweeps(std::vector<float>& values, std::vector<int32_t>& nearest, int width,
                  int height) {
    struct C {
        int64_t dx, dy;
        float d;
        int32_t x, y;
    };
    const int64_t kE = 2147483647;
    std::vector<C> cells(values.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            cells[i] = values[i] >= 1.0f ? C{0, 0, 0.0f, x, y}
                                         : C{kE, kE, FLT_MAX, 2147483647, 2147483647};
        }
    auto offer = [&](C& c, const C& n, int a, int b) {
        if (n.dx == kE) return;
        const int64_t ex = n.dx + a, ey = n.dy + b;
        const float d = float(ex * ex + ey * ey);
        if (c.d > d) c = C{ex, ey, d, n.x, n.y};
    };
    auto at = [&](int x, int y) -> C& { return cells[size_t(y) * width + x]; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (y > 0) {
                if (x > 0) offer(at(x, y), at(x - 1, y - 1), 1, 1);
                offer(at(x, y), at(x, y - 1), 0, 1);
                if (x + 1 < width) offer(at(x, y), at(x + 1, y - 1), 1, 1);
            }
            if (x > 0) offer(at(x, y), at(x - 1, y), 1, 0);
        }
        for (int x = width - 2; x >= 0; --x) offer(at(x, y), at(x + 1, y), 1, 0);
    }
    for (int y = height - 1; y >= 0; --y) {
        for (int x = width - 1; x >= 0; --x) {
            if (y + 1 < height) {
                if (x > 0) offer(at(x, y), at(x - 1, y + 1), 1, 1);
                offer(at(x, y), at(x, y + 1), 0, 1);
                if (x + 1 < width) offer(at(x, y), at(x + 1, y + 1), 1, 1);
            }
            if (x + 1 < width) offer(at(x, y), at(x + 1, y), 1, 0);
        }
        for (int x = 1; x < width; ++x) offer(at(x, y), at(x - 1, y), 1, 0);
    }
    const size_t n = values.size();
    nearest.assign(2 * n, 0);
    for (size_t i = 0; i < n; ++i) {
        values[i] = cells[i].d;
        nearest[i] = cells[i].x;
        nearest[n + i] = cells[i].y;
    }
}

}  // namespace

// Rows wide enough for the team to share each row's offers, seeds sparse (long chains),
// clustered (many ties) and absent, at 1, 3 and 8 threads: the wide and the compact grid
// give the serial sweeps' distances and seeds exactly.
TEST(PropagationGrid, SharedAndCompactSweepsEqualTheSerialSweeps) {
    const int width = 2600, height = 23;
    struct Case {
        const char* name;
        int seeds;
        int cluster;  // seeds within this many cells of the first one; 0 anywhere
    };
    const Case cases[] = {
        {"sparse", 7, 0}, {"dense", 4000, 0}, {"clustered", 300, 40}, {"none", 0, 0}};
    for (const Case& c : cases) {
        std::mt19937 random(11);
        std::vector<float> seeds(size_t(width) * height, 0.0f);
        const int cx = int(random() % width), cy = int(random() % height);
        for (int i = 0; i < c.seeds; ++i) {
            int x = int(random() % width), y = int(random() % height);
            if (c.cluster) {
                x = std::clamp(cx + int(random() % (2 * c.cluster)) - c.cluster, 0, width - 1);
                y = std::clamp(cy + int(random() % 9) - 4, 0, height - 1);
            }
            seeds[size_t(y) * width + x] = 1.5f;
        }
        std::vector<float> expected = seeds;
        std::vector<int32_t> expectedNearest;
        serialSweeps(expected, expectedNearest, width, height);
        const size_t n = seeds.size();
        for (int threads : {1, 3, 8}) {
            TolvCore::setNumberOfThreads(threads);
            const Result wide = fill(seeds, width, height);
            EXPECT_EQ(wide.values, expected) << c.name << " " << threads;
            EXPECT_EQ(wide.nearest, expectedNearest) << c.name << " " << threads;

            CompactPropagationGrid grid;
            std::vector<float> values = seeds;
            fillHolesByPropagation(grid, values.data(), width, height, 1.0f);
            EXPECT_EQ(values, expected) << c.name << " " << threads;
            size_t wrongSeeds = 0;
            for (size_t i = 0; i < n; ++i) {
                const uint32_t seed = grid.seed(i);
                const bool none = expectedNearest[i] == 2147483647;
                wrongSeeds += none ? seed != CompactPropagationGrid::kNoSeed
                                   : seed != uint32_t(expectedNearest[n + i]) * width +
                                                 uint32_t(expectedNearest[i]);
            }
            EXPECT_EQ(wrongSeeds, 0u) << c.name << " " << threads;
        }
    }
    TolvCore::setNumberOfThreads(0);
    // A row longer than a 16-bit offset: the compact grid falls back to 32-bit offsets and
    // still gives the serial sweeps' answer.
    {
        const int longWidth = 70000;
        std::vector<float> seeds(size_t(longWidth) * 2, 0.0f);
        seeds[0] = 1.0f;
        seeds[size_t(longWidth) + 5] = 1.0f;
        std::vector<float> expected = seeds;
        std::vector<int32_t> expectedNearest;
        serialSweeps(expected, expectedNearest, longWidth, 2);
        CompactPropagationGrid grid;
        std::vector<float> values = seeds;
        fillHolesByPropagation(grid, values.data(), longWidth, 2, 1.0f);
        EXPECT_EQ(values, expected);
        EXPECT_EQ(values.back(), float(int64_t(longWidth - 6) * (longWidth - 6)));
        ASSERT_TRUE(grid.wideCells);
        EXPECT_EQ(grid.seed(1), 0u);
        EXPECT_EQ(grid.seed(seeds.size() - 1), uint32_t(longWidth) + 5u);
        // The grid is reused for a small fill, on 16-bit offsets again.
        std::vector<float> small = {1.0f, 0.0f, 0.0f};
        fillHolesByPropagation(grid, small.data(), 3, 1, 1.0f);
        EXPECT_EQ(small, (std::vector<float>{0.0f, 1.0f, 4.0f}));
        EXPECT_FALSE(grid.wideCells);
        EXPECT_EQ(grid.seed(2), 0u);
    }
    // A grid whose cell indices would not fit is refused before anything is allocated.
    CompactPropagationGrid grid;
    float value = 0.0f;
    EXPECT_THROW(fillHolesByPropagation(grid, &value, 65536, 65536, 1.0f), std::length_error);
    EXPECT_EQ(grid.capacity, 0u);
}
