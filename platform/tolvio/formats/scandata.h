#pragma once
// What a format reader delivers for one scan.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/tolvio/util/bigallocator.h"

namespace TolvIO {

struct ScanData {
    BigVector<double> points;       // 3 x N, column-major
    BigVector<float> normals;       // 3 x N or empty
    BigVector<uint8_t> colors;      // 3 x N or empty
    BigVector<float> intensities;   // N or empty, in [0, 1]
    BigVector<uint32_t> rowColumn;  // 2 x N (row, column) of each point, or empty
    uint32_t gridRows = 0;          // scan grid size when the points carry indices
    uint32_t gridColumns = 0;
    bool hasPose = false;
    // No pose recorded, but the format puts the scanner at the origin of the scan's frame.
    bool scannerAtOrigin = false;
    double pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string imagePath;   // panorama written out of the file, or empty
    unsigned scanCount = 1;  // scans in the file

    size_t size() const { return points.size() / 3; }
    void clear() { *this = ScanData(); }
    // Removes every point with a coordinate that is not a finite number, together with its
    // normal, colour, intensity and grid position, keeping the others in order. Returns how
    // many went.
    size_t dropNonFinitePoints();
};

// Narrowing that is defined for every double: out-of-range values saturate, NaN stays NaN.
inline float toFloat(double v) {
    constexpr double kMax = 3.4028234663852886e38;
    return v > kMax ? float(kMax) : v < -kMax ? float(-kMax) : float(v);
}

// A colour channel: rounded and clamped to 0..255; NaN gives 0.
inline uint8_t toByte(double v) {
    return v > 0 ? (v < 255 ? uint8_t(v + 0.5) : 255) : 0;
}

// Maps intensities of unknown range to [0, 1]: kept when they lie there already, else scaled
// by their own minimum and maximum.
inline void normaliseIntensities(BigVector<float>& v) {
    if (v.empty()) return;
    for (float& x : v)
        if (!std::isfinite(x)) x = 0;
    auto mm = std::minmax_element(v.begin(), v.end());
    float lo = *mm.first, hi = *mm.second;
    if (lo >= 0.0f && hi <= 1.0f) return;
    float span = hi - lo;
    for (float& x : v) x = span > 0 ? (x - lo) / span : 0.0f;
}

// Data handed to a format writer; views into the caller's buffers.
struct WriteData {
    const double* points = nullptr;      // 3 x N
    const float* normals = nullptr;      // 3 x N or null
    const uint8_t* colors = nullptr;     // 3 x N or null
    const float* intensities = nullptr;  // N or null
    size_t count = 0;
    double origin[3] = {0, 0, 0};
    double scale[3] = {1e-6, 1e-6, 1e-6};
    bool binary = false;
    bool hasPose = false;
    // No pose recorded, but the format puts the scanner at the origin of the scan's frame.
    bool scannerAtOrigin = false;
    double pose[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::string producer;
};

}  // namespace TolvIO
