/*
 * Checks how a point budget is shared among scans in chunks of 100000 points. scan() prepares the
 * entries, grantChunks() writes the index of the last granted chunk into them and returns the
 * points granted, and wantedPoints() turns that index back into a point count. An index of -1
 * means no chunk at all, while 0 already means one.
 */
#include "viewport/maths/chunkgrant.h"

#include <gtest/gtest.h>

namespace {

ChunkGrantEntry scan(uint32_t points, bool visible = true) {
    ChunkGrantEntry entry;
    entry.visible = visible;
    entry.totalPointCount = points;
    // Rounds up, so 250000 points make three chunks, the last with 50000, and 0 points make none.
    // The 64-bit sum keeps large counts from wrapping.
    entry.chunkCount = int((uint64_t(points) + kPointChunkSize - 1) / kPointChunkSize);
    return entry;
}

// lastChunks runs parallel to scans, one expected index per entry.
struct GrantCase {
    const char* name;
    uint32_t limit;
    std::vector<ChunkGrantEntry> scans;
    std::vector<int> lastChunks;
    uint64_t granted;
};

}  // namespace

TEST(ChunkGrant, HandsOutChunksInTurnsWithinTheLimit) {
    // In the first case each scan gets 100000; the 50000 left cannot hold another full chunk, so
    // 200000 is granted. In the second, 100000 + 30000 in the first turn leaves room for one more
    // full chunk: 230000.
    const std::vector<GrantCase> cases = {
        {"two 300k scans share 250k", 250000, {scan(300000), scan(300000)}, {0, 0}, 200000},
        {"a small scan completes, the big one takes the rest",
         250000,
         {scan(300000), scan(30000)},
         {1, 0},
         230000},
        {"no limit: every chunk of visible scans",
         0,
         {scan(250000), scan(300000, false)},
         {2, -1},
         250000},
        {"hidden scans get nothing", 250000, {scan(300000, false), scan(300000)}, {-1, 1}, 200000},
        {"limit below one chunk", 50000, {scan(300000)}, {-1}, 0},
        {"a scan without points", 250000, {scan(0)}, {-1}, 0},
        {"a later smaller chunk still fits", 150000, {scan(200000), scan(40000)}, {0, 0}, 140000},
        {"limit near the top of 32 bits does not wrap", 0xFFFFFFF0u, {scan(250000)}, {2}, 250000},
    };
    // Taken by value because grantChunks() writes into the entries and the table is const.
    for (GrantCase c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t granted = grantChunks(c.scans, c.limit);
        EXPECT_EQ(granted, c.granted);
        for (size_t k = 0; k < c.scans.size(); ++k)
            EXPECT_EQ(c.scans[k].lastChunk, c.lastChunks[k]) << k;
    }
}

TEST(ChunkGrant, WantedPointsStopAtTheScanEnd) {
    ChunkGrantEntry entry = scan(250000);
    EXPECT_EQ(wantedPoints(entry), 0u);
    entry.lastChunk = 1;
    EXPECT_EQ(wantedPoints(entry), 200000u);
    // Three full chunks would be 300000, so the count is cut to the scan's 250000.
    entry.lastChunk = 2;
    EXPECT_EQ(wantedPoints(entry), 250000u);
}

TEST(ChunkGrant, CallsTheHookAroundEveryPass) {
    std::vector<ChunkGrantEntry> scans = {scan(300000), scan(300000)};
    int calls = 0;
    grantChunks(scans, 250000, [&calls] { ++calls; });
    EXPECT_EQ(calls, 4);  // a granting pass and the empty pass that ends the loop
}

TEST(ChunkGrant, NotShownMessageDropsFolderAndLastExtension) {
    EXPECT_EQ(notShownMessage("/data/project/Data/Scan_007.kcl", 3),
              "Scan_007_3 render object could not be shown...");
    EXPECT_EQ(notShownMessage("C:\\x\\a.b.kcl", 0), "a.b_0 render object could not be shown...");
    EXPECT_EQ(notShownMessage("noextension", 12),
              "noextension_12 render object could not be shown...");
}
