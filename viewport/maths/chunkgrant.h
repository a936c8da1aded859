#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Points of a scan render object are drawn in chunks of this many points.
constexpr uint32_t kPointChunkSize = 100000;

// One scan render object as the point budget sees it. lastChunk is the index of the last
// chunk the object may fill; -1 means none.
struct ChunkGrantEntry {
    bool visible = false;
    uint32_t totalPointCount = 0;  // stored plus dense points of the scan's file
    int chunkCount = 0;            // chunks the object draws at most
    int lastChunk = -1;
};

// Points the entry needs in the point-cloud cache: min(total, (lastChunk + 1) * chunk size).
uint32_t wantedPoints(const ChunkGrantEntry& entry);

// Grants chunks within the limit: with limit 0 every visible entry gets all its chunks;
// otherwise the visible entries receive one chunk each per pass, in list order, as long as
// the sum stays within the limit, until a pass grants nothing. An entry whose next chunk
// does not fit is passed over for that pass only. Hidden entries get nothing. The hook
// runs before and after every pass (the caller lets its event loop breathe there).
// Returns the number of points granted.
uint64_t grantChunks(std::vector<ChunkGrantEntry>& entries, uint32_t limit,
                     const std::function<void()>& betweenPasses = {});

// The log text for a visible scan that got no chunk: the file name without its folder and
// last extension, "_", the scan's index, " render object could not be shown...".
std::string notShownMessage(const std::string& filePath, int scanIndex);
