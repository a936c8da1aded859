/*
 * Fixes the order in which a group's scans are visited and divides a point budget among them in
 * proportion to their size.
 */
#include "gui/export/exportscanorder.h"

#include <algorithm>

#include "app/conversion/conversiondriver.h"
#include "gui/export/exportservices.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

ExportScanOrder ExportScanOrder::of(const TolvOmbrin::ScansGroup& group,
                                    const ExportServices& services) {
    ExportScanOrder order;
    std::vector<TolvOmbrin::Scan*> later;
    for (const auto& scan : group.scans) {
        // Null entries are dropped, so an index into scans and counts is not an index into
        // group.scans.
        if (!scan) continue;
        (services.isCached(*scan) ? order.scans : later).push_back(scan.get());
    }
    order.scans.insert(order.scans.end(), later.begin(), later.end());
    for (TolvOmbrin::Scan* scan : order.scans) {
        order.counts.push_back(services.pointCount(*scan));
        order.total += order.counts.back();
    }
    return order;
}

int ExportScanOrder::lastWithPoints() const {
    // The index is tested before it is lowered, so the unsigned loop ends at 0 and an empty list
    // gives -1.
    for (size_t i = counts.size(); i-- > 0;)
        if (counts[i] > 0) return int(i);
    return -1;
}

uint32_t ExportScanOrder::mergeShare(uint32_t n, uint32_t budget) const {
    if (total == 0) return 0;
    // In double the product cannot wrap: budget 50,000,000, n 30,000,000 and total 120,000,000
    // give 12,500,000. With a budget above the total the share exceeds n, and the next line
    // returns n.
    const double share = double(budget) * double(n) / double(total);
    return uint32_t(std::min<double>(share, n));
}

bool groupNeedsConversion(const TolvOmbrin::ScansGroup& group) {
    for (const auto& scan : group.scans)
        if (scan && ConversionDriver::needsConversion(*scan)) return true;
    return false;
}
