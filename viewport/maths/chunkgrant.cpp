/*
 * Shares a point budget among scan render objects by moving each entry's lastChunk forward. Chunks
 * go out round by round, so that one large scan cannot use up the budget before the others get a
 * turn.
 */
#include "viewport/maths/chunkgrant.h"

#include <algorithm>

uint32_t wantedPoints(const ChunkGrantEntry& entry) {
    if (entry.lastChunk < 0) return 0;
    // The last chunk may be partly filled: with 250000 points and lastChunk 2, the end is 300000
    // and the result 250000.
    const uint64_t end = uint64_t(entry.lastChunk + 1) * kPointChunkSize;
    return uint32_t(std::min<uint64_t>(entry.totalPointCount, end));
}

uint64_t grantChunks(std::vector<ChunkGrantEntry>& entries, uint32_t limit,
                     const std::function<void()>& betweenPasses) {
    uint64_t sum = 0;
    // The hook is not called in this branch, which needs no passes.
    if (limit == 0) {
        for (ChunkGrantEntry& entry : entries) {
            entry.lastChunk = entry.visible ? entry.chunkCount - 1 : -1;
            sum += wantedPoints(entry);
        }
        return sum;
    }
    for (ChunkGrantEntry& entry : entries) entry.lastChunk = -1;
    // Sums in 64 bits: a limit near the top of the 32-bit range must not wrap around.
    bool granted = true;
    // With limit 250000 and visible scans of 150000 and 300000 points, the first pass grants
    // 100000 each, the second the remaining 50000 of the first scan, and the third nothing, which
    // ends the loop.
    while (granted) {
        granted = false;
        if (betweenPasses) betweenPasses();
        for (ChunkGrantEntry& entry : entries) {
            if (!entry.visible || entry.lastChunk >= entry.chunkCount - 1) continue;
            const uint64_t start = uint64_t(entry.lastChunk + 1) * kPointChunkSize;
            const uint64_t end = std::min<uint64_t>(entry.totalPointCount, start + kPointChunkSize);
            const uint64_t size = end > start ? end - start : 0;
            if (sum + size > limit) continue;
            ++entry.lastChunk;
            sum += size;
            granted = true;
        }
        if (betweenPasses) betweenPasses();
    }
    return sum;
}

std::string notShownMessage(const std::string& filePath, int scanIndex) {
    std::string name = filePath;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    // The folder is cut off first, so a dot in a folder name is not taken for the extension:
    // "a.b/scan.01.e57" gives "scan.01".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name = name.substr(0, dot);
    return name + "_" + std::to_string(scanIndex) + " render object could not be shown...";
}
