#include "platform/tolvio/formats/scandata.h"

namespace TolvIO {

namespace {

// Moves the per-point records of the kept points forward over those of the dropped ones.
// `width` values per point; arrays that do not hold one record per point are left alone.
template <typename T>
void compact(BigVector<T>& values, size_t width, size_t count, const std::vector<bool>& keep) {
    if (values.size() != width * count) return;
    size_t to = 0;
    for (size_t i = 0; i < count; ++i) {
        if (!keep[i]) continue;
        if (to != i)
            for (size_t k = 0; k < width; ++k) values[to * width + k] = values[i * width + k];
        ++to;
    }
    values.resize(to * width);
}

}  // namespace

size_t ScanData::dropNonFinitePoints() {
    const size_t count = size();
    const double* p = points.data();
    size_t dropped = 0;
    for (size_t i = 0; i < count; ++i)
        dropped += !(std::isfinite(p[3 * i]) && std::isfinite(p[3 * i + 1]) &&
                     std::isfinite(p[3 * i + 2]));
    if (dropped == 0) return 0;  // the common case: nothing moves
    std::vector<bool> keep(count);
    for (size_t i = 0; i < count; ++i)
        keep[i] = std::isfinite(p[3 * i]) && std::isfinite(p[3 * i + 1]) &&
                  std::isfinite(p[3 * i + 2]);
    // The per-point arrays are measured against the count before the points shrink.
    compact(normals, 3, count, keep);
    compact(colors, 3, count, keep);
    compact(intensities, 1, count, keep);
    compact(rowColumn, 2, count, keep);
    compact(points, 3, count, keep);
    return dropped;
}

}  // namespace TolvIO
