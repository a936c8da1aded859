#include "platform/tolvio/formats/laswriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    const double o2 = offset[2], s2 = inv[2];
#if defined(__SSE2__)
    // x and y side by side in one register; the same operations as roundToInt32, lane by lane.
    const __m128d o01 = _mm_set_pd(offset[1], offset[0]), s01 = _mm_set_pd(inv[1], inv[0]);
    const __m128d half = _mm_set1_pd(0.5), sign = _mm_set1_pd(-0.0);
#else
    const double o0 = offset[0], o1 = offset[1], s0 = inv[0], s1 = inv[1];
#endif
    for (size_t i = 0; i < n; ++i, out += length) {
#if defined(__SSE2__)
        const __m128d xy = _mm_mul_pd(_mm_sub_pd(_mm_loadu_pd(pts + 3 * i), o01), s01);
        const __m128d r = _mm_add_pd(xy, _mm_or_pd(half, _mm_and_pd(xy, sign)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_cvttpd_epi32(r));
#else
        const int32_t xy[2] = {roundToInt32((pts[3 * i] - o0) * s0),
                               roundToInt32((pts[3 * i + 1] - o1) * s1)};
        std::memcpy(out, xy, 8);
#endif
        const int32_t z = roundToInt32((pts[3 * i + 2] - o2) * s2);
        std::memcpy(out + 8, &z, 4);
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

using ConvertFunction = void (*)(const WriteData&, size_t, size_t, const double*, const double*,
                                 size_t, uint8_t*);

ConvertFunction convertFor(const WriteData& d) {
    if (d.intensities) return d.colors ? convert<true, true> : convert<true, false>;
    return d.colors ? convert<false, true> : convert<false, false>;
}

// m times ten to the power p, as the double nearest that decimal: 10^|p| is exact up to
// 10^22, and one multiplication or division of exact values rounds once.
double decimal(double m, int p) {
    double power = 1.0;
    for (int i = 0; i < std::abs(p); ++i) power *= 10.0;
    return p >= 0 ? m * power : m / power;
}

// Smallest of 1, 2, 5 times a power of ten that is at least `s`, exactly as that decimal
// (1e-05, not the 9.999999999999999e-06 of 10 * 1e-06).
double roundUpScale(double s) {
    const int p = int(std::floor(std::log10(s)));
    for (int step = 0; step < 2; ++step)
        for (double m : {1.0, 2.0, 5.0}) {
            const double candidate = decimal(m, p + step);
            if (candidate >= s * (1 - 1e-12)) return candidate;
        }
    return decimal(1.0, p + 2);
}

size_t recordLengthOf(const WriteData& d) {
    return d.colors ? 26 : 20;
}

// The 227 bytes of a LAS 1.2 header.
void fillHeader(uint8_t h[227], const WriteData& d, const double scale[3], const double offset[3],
                const double lo[3], const double hi[3]) {
    std::memset(h, 0, 227);
    std::memcpy(h, "LASF", 4);
    h[24] = 1;
    h[25] = 2;
    std::strncpy(reinterpret_cast<char*>(h + 26), "TolvIO", 32);
    std::strncpy(reinterpret_cast<char*>(h + 58),
                 d.producer.empty() ? "TolvIO" : d.producer.c_str(), 31);
    put<uint16_t>(h, 94, 227);
    put<uint32_t>(h, 96, 227);
    put<uint32_t>(h, 100, 0);
    h[104] = d.colors ? 2 : 0;
    put<uint16_t>(h, 105, recordLengthOf(d));
    put<uint32_t>(h, 107, uint32_t(d.count));
    put<uint32_t>(h, 111, uint32_t(d.count));  // all first returns
    for (int k = 0; k < 3; ++k) {
        put<double>(h, 131 + 8 * k, scale[k]);
        put<double>(h, 155 + 8 * k, offset[k]);
        put<double>(h, 179 + 16 * k, hi[k]);
        put<double>(h, 187 + 16 * k, lo[k]);
    }
}

bool failOnFirstNonFinite(const WriteData& d, size_t first, Diagnostics& diag) {
    size_t i = 3 * first;
    while (i < 3 * d.count && std::isfinite(d.points[i])) ++i;
    return diag.fail("point " + std::to_string(i / 3) + " is not finite");
}

}  // namespace

bool LasWriter::write(const std::string& path, const WriteData& d, Diagnostics& diag) {
    if (d.count > std::numeric_limits<uint32_t>::max())
        return diag.fail("too many points for a LAS 1.2 file");
    double scale[3], offset[3];
    for (int k = 0; k < 3; ++k) {
        offset[k] = std::isfinite(d.origin[k]) ? d.origin[k] : 0;
        scale[k] = d.scale[k] > 0 && std::isfinite(d.scale[k]) ? d.scale[k] : 1e-3;
    }
    const double limit = 2147483000.0;  // a little inside the int32 range, for rounding
    auto reach = [&](const double lo[3], const double hi[3], int k) {
        return std::max(std::fabs(hi[k] - offset[k]), std::fabs(lo[k] - offset[k]));
    };
    const size_t recordLength = recordLengthOf(d);
    const size_t perChunk = kCacheBlock / recordLength;
    const ConvertFunction convert = convertFor(d);
    std::vector<uint8_t> chunk(perChunk * recordLength, 0);
    double inv[3] = {1 / scale[0], 1 / scale[1], 1 / scale[2]};
    uint8_t h[227] = {};

    // Records are converted in blocks that stay in the processor's cache and go from there
    // straight to the file (larger than the output file's buffer). The header, written last,
    // holds the bounds, found block by block just before the block is converted, so the
    // points are read from memory once.
    OutputFile out(diag, kCacheBlock / 2);
    if (!out.open(path)) return false;
    out.write(h, sizeof h);
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    bool widen = false;
    for (size_t first = 0; first < d.count && out.ok(); first += perChunk) {
        const size_t n = std::min(perChunk, d.count - first);
        double blockLo[3], blockHi[3];
        if (!finitePointBounds(d.points + 3 * first, n, blockLo, blockHi))
            return failOnFirstNonFinite(d, first, diag);
        for (int k = 0; k < 3; ++k) {
            // Blocks in point order keep the first of equal values, as one pass would.
            lo[k] = first == 0 || blockLo[k] < lo[k] ? blockLo[k] : lo[k];
            hi[k] = first == 0 || blockHi[k] > hi[k] ? blockHi[k] : hi[k];
            widen = widen || reach(blockLo, blockHi, k) / scale[k] > limit;
        }
        if (widen) break;
        convert(d, first, n, offset, inv, recordLength, chunk.data());
        out.write(chunk.data(), n * recordLength);
    }
    if (widen) {
        // A coordinate lies too far from the origin for the scale: the whole cloud's bounds
        // decide the scale, and the file is written again from its start.
        if (!finitePointBounds(d.points, d.count, lo, hi)) return failOnFirstNonFinite(d, 0, diag);
        for (int k = 0; k < 3; ++k) {
            if (reach(lo, hi, k) / scale[k] > limit) {
                double wider = roundUpScale(reach(lo, hi, k) / limit);
                diag.warn("coordinates reach " + std::to_string(reach(lo, hi, k)) +
                          " from the origin; scale " + std::to_string(scale[k]) + " widened to " +
                          std::to_string(wider));
                scale[k] = wider;
            }
            inv[k] = 1 / scale[k];
        }
        if (!out.open(path)) return false;
        out.write(h, sizeof h);
        for (size_t first = 0; first < d.count && out.ok(); first += perChunk) {
            const size_t n = std::min(perChunk, d.count - first);
            convert(d, first, n, offset, inv, recordLength, chunk.data());
            out.write(chunk.data(), n * recordLength);
        }
    }
    fillHeader(h, d, scale, offset, lo, hi);
    out.writeAt(0, h, sizeof h);
    return out.commit();
}

}  // namespace TolvIO
