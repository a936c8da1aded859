/*
 * Turns the decimation setting, given in millions, into a point count.
 */
#include "gui/export/exportoptions.h"

#include <algorithm>

uint32_t ExportOptions::decimationPoints() const {
    // Widened to 64 bits first: 5000 gives 5,000,000,000, which the next line caps at
    // 4,294,967,295. A negative setting gives 0.
    const uint64_t points = uint64_t(std::max(decimation, 0)) * 1000000u;
    return uint32_t(std::min<uint64_t>(points, UINT32_MAX));
}
