// Blocks converted on several threads reach the writer in order, exactly once, and a stop or
// a failure on either side ends the run cleanly.

#include "platform/tolvio/util/orderedblocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using TolvIO::convertBlocksInOrder;

namespace {

struct Range {
    size_t first, n;
};

// Runs a conversion whose blocks hold their record numbers; returns the ranges taken.
std::vector<Range> run(size_t count, size_t perBlock, int threads, size_t stopAfter = SIZE_MAX,
                       size_t throwAt = SIZE_MAX, bool throwInTake = false) {
    std::vector<Range> taken;
    convertBlocksInOrder<std::vector<size_t>>(
        count, perBlock, threads,
        [&](size_t first, size_t n, std::vector<size_t>& block) {
            if (!throwInTake && first / perBlock == throwAt) throw std::runtime_error("convert");
            block.assign(n, 0);
            for (size_t i = 0; i < n; ++i) block[i] = first + i;
        },
        [&](size_t first, size_t n, const std::vector<size_t>& block) {
            if (throwInTake && first / perBlock == throwAt) throw std::runtime_error("take");
            EXPECT_EQ(block.size(), n);
            for (size_t i = 0; i < n; ++i) EXPECT_EQ(block[i], first + i) << first;
            taken.push_back({first, n});
            return taken.size() < stopAfter;
        });
    return taken;
}

}  // namespace

TEST(OrderedBlocks, EveryRecordIsTakenOnceInOrder) {
    struct Case {
        size_t count, perBlock;
        int threads;
    };
    const Case cases[] = {{0, 4, 4},   {1, 4, 4},   {10, 3, 1},   {12, 3, 2},
                          {1000, 7, 3}, {1000, 7, 8}, {5, 10, 4}, {64, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << "/" << c.perBlock << "/" << c.threads);
        const std::vector<Range> taken = run(c.count, c.perBlock, c.threads);
        size_t next = 0;
        for (const Range& r : taken) {
            EXPECT_EQ(r.first, next);
            EXPECT_EQ(r.n, std::min(c.perBlock, c.count - r.first));
            next += r.n;
        }
        EXPECT_EQ(next, c.count);
    }
}

TEST(OrderedBlocks, TakeStopsTheRunAndFailuresReachTheCaller) {
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        // A stop after the sixth block: nothing later is taken.
        EXPECT_EQ(run(1000, 7, threads, 6).size(), 6u);
        // A conversion failing at block 9 (of 143): raised after the blocks before it at most.
        std::vector<Range> before;
        EXPECT_THROW(before = run(1000, 7, threads, SIZE_MAX, 9), std::runtime_error);
        // A writer failing at block 20.
        EXPECT_THROW(run(1000, 7, threads, SIZE_MAX, 20, true), std::runtime_error);
    }
}
