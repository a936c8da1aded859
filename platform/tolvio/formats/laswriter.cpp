#include "platform/tolvio/formats/laswriter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/tolvio/util/outputfile.h"
#include "platform/tolvio/util/pointbounds.h"

namespace TolvIO {
namespace {

constexpr size_t kCacheBlock = size_t(256) << 10;

template <typename T>
void put(uint8_t* p, size_t offset, T v) {
    std::memcpy(p + offset, &v, sizeof v);
}

// Rounds half away from zero, as std::llround does, without a library call or a branch on
// the sign (coordinates around an origin have random signs); |v| < 2^31.
inline int32_t roundToInt32(double v) {
    return int32_t(v + std::copysign(0.5, v));
}

// Converts points [first, first + n) to records of `length` bytes at `out`, whose bytes past
// the coordinates, intensity and colour (return flags aside) are already zero. One loop per
// field set, so the loop holds no test of optional fields.
template <bool kIntensities, bool kColors>
void convert(const WriteData& d, size_t first, size_t n, const double offset[3],
             const double inv[3], size_t length, uint8_t* out) {
    const double* __restrict pts = d.points + 3 * first;
    const float* __restrict in = kIntensities ? d.intensities + first : nullptr;
    const uint8_t* __restrict rgb = kColors ? d.colors + 3 * first : nullptr;
    const double o0 = offset[0], o1 = offset[1], o2 = offset[2];
    const double s0 = inv[0], s1 = inv[1], s2 = inv[2];
    for (size_t i = 0; i < n; ++i, out += length) {
        const int32_t xyz[3] = {roundToInt32((pts[3 * i] - o0) * s0),
                                roundToInt32((pts[3 * i + 1] - o1) * s1),
                                roundToInt32((pts[3 * i + 2] - o2) * s2)};
        std::memcpy(out, xyz, 12);
        float v = kIntensities ? in[i] : 0.0f;
        v = v > 0 ? (v < 1 ? v : 1.0f) : 0.0f;  // NaN gives 0
        const uint16_t intensity = uint16_t(v * 65535.0f + 0.5f);
        std::memcpy(out + 12, &intensity, 2);
        out[14] = 0x09;  // return 1 of 1
        if constexpr (kColors) {
            const uint16_t c[3] = {uint16_t(rgb[3 * i] * 257), uint16_t(rgb[3 * i + 1] * 257),
                                   uint16_t(rgb[3 * i + 2] * 257)};
            std::memcpy(out + 20, c, 6);
        }
    }
}

// Smallest of 1, 2, 5 times a power of ten that is at least `s`.
double roundUpScale(double s) {
    double e = std::pow(10.0, std::floor(std::log10(s)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * e >= s * (1 - 1e-12)) return m * e;
    return 10 * e;
}

}  // namespace

bool LasWriter::write(const std::string& path, const WriteData& d, Diagnostics& diag) {
    if (d.count > std::numeric_limits<uint32_t>::max())
        return diag.fail("too many points for a LAS 1.2 file");
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    if (!finitePointBounds(d.points, d.count, lo, hi))
        for (size_t i = 0; i < 3 * d.count; ++i)
            if (!std::isfinite(d.points[i]))
                return diag.fail("point " + std::to_string(i / 3) + " is not finite");
    double scale[3], offset[3];
    const double limit = 2147483000.0;  // a little inside the int32 range, for rounding
    for (int k = 0; k < 3; ++k) {
        offset[k] = std::isfinite(d.origin[k]) ? d.origin[k] : 0;
        scale[k] = d.scale[k] > 0 && std::isfinite(d.scale[k]) ? d.scale[k] : 1e-3;
        double reach =
            d.count ? std::max(std::fabs(hi[k] - offset[k]), std::fabs(lo[k] - offset[k])) : 0;
        if (reach / scale[k] > limit) {
            double wider = roundUpScale(reach / limit);
            diag.warn("coordinates reach " + std::to_string(reach) + " from the origin; scale " +
                      std::to_string(scale[k]) + " widened to " + std::to_string(wider));
            scale[k] = wider;
        }
    }
    const bool rgb = d.colors != nullptr;
    const uint8_t format = rgb ? 2 : 0;
    const uint16_t recordLength = rgb ? 26 : 20;
    uint8_t h[227] = {};
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    std::strncpy(reinterpret_cast<char*>(h + 26), "TolvIO", 32);
    std::strncpy(reinterpret_cast<char*>(h + 58),
                 d.producer.empty() ? "TolvIO" : d.producer.c_str(), 31);
    put<uint16_t>(h, 94, 227);
    put<uint32_t>(h, 96, 227);
    put<uint32_t>(h, 100, 0);
    h[104] = format;
    put<uint16_t>(h, 105, recordLength);
    put<uint32_t>(h, 107, uint32_t(d.count));
    put<uint32_t>(h, 111, uint32_t(d.count));  // all first returns
    for (int k = 0; k < 3; ++k) {
        put<double>(h, 131 + 8 * k, scale[k]);
        put<double>(h, 155 + 8 * k, offset[k]);
        put<double>(h, 179 + 16 * k, hi[k]);
        put<double>(h, 187 + 16 * k, lo[k]);
    }
    // Records are converted in blocks that stay in the processor's cache and go from there
    // straight to the file (larger than the output file's buffer).
    OutputFile out(diag, kCacheBlock / 2);
    if (!out.open(path)) return false;
    out.write(h, sizeof h);
    const size_t perChunk = kCacheBlock / recordLength;
    std::vector<uint8_t> chunk(perChunk * recordLength, 0);
    const double inv[3] = {1 / scale[0], 1 / scale[1], 1 / scale[2]};
    for (size_t first = 0; first < d.count && out.ok(); first += perChunk) {
        size_t n = std::min(perChunk, d.count - first);
        uint8_t* p = chunk.data();
        if (d.intensities)
            rgb ? convert<true, true>(d, first, n, offset, inv, recordLength, p)
                : convert<true, false>(d, first, n, offset, inv, recordLength, p);
        else
            rgb ? convert<false, true>(d, first, n, offset, inv, recordLength, p)
                : convert<false, false>(d, first, n, offset, inv, recordLength, p);
        out.write(chunk.data(), n * recordLength);
    }
    return out.commit();
}

}  // namespace TolvIO
