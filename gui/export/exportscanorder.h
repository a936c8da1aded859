#pragma once

#include <cstdint>
#include <vector>

struct ExportServices;

namespace TolvOmbrin {
class Scan;
class ScansGroup;
}  // namespace TolvOmbrin

// The scans of a group in the order an export visits them, with their point counts: the
// scans whose clouds the cache holds in full first, each part in group order.
struct ExportScanOrder {
    std::vector<TolvOmbrin::Scan*> scans;
    std::vector<uint32_t> counts;  // main and dense points of each scan's native file
    uint64_t total = 0;            // sum of the counts

    static ExportScanOrder of(const TolvOmbrin::ScansGroup& group, const ExportServices& services);

    // Index of the last scan with points; -1 when none has any.
    int lastWithPoints() const;
    // The share of `budget` points that a scan of n points keeps in the merged group:
    // budget * n / total, truncated, at most n; 0 when the group has no points.
    uint32_t mergeShare(uint32_t n, uint32_t budget) const;
};

// Whether any scan of the group is not a native cloud yet.
bool groupNeedsConversion(const TolvOmbrin::ScansGroup& group);
