#include "platform/tolvio/formats/laswriter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/tolvio/util/outputfile.h"

namespace TolvIO {
namespace {

template <typename T>
void put(uint8_t* p, size_t offset, T v) {
    std::memcpy(p + offset, &v, sizeof v);
}

// Rounds half away from zero, as std::llround does, without a library call; |v| < 2^31.
inline int32_t roundToInt32(double v) {
    return int32_t(v >= 0 ? v + 0.5 : v - 0.5);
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
    for (size_t i = 0; i < d.count; ++i)
        for (int k = 0; k < 3; ++k) {
            double v = d.points[3 * i + k];
            if (!std::isfinite(v))
                return diag.fail("point " + std::to_string(i) + " is not finite");
            if (i == 0 || v < lo[k]) lo[k] = v;
            if (i == 0 || v > hi[k]) hi[k] = v;
        }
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
    OutputFile out(diag);
    if (!out.open(path)) return false;
    out.write(h, sizeof h);
    // Chunks larger than the output file's buffer go straight to the file.
    const size_t perChunk = (8 << 20) / recordLength;
    std::vector<uint8_t> chunk(perChunk * recordLength, 0);
    const double inv[3] = {1 / scale[0], 1 / scale[1], 1 / scale[2]};
    for (size_t first = 0; first < d.count && out.ok(); first += perChunk) {
        size_t n = std::min(perChunk, d.count - first);
        uint8_t* p = chunk.data();
        for (size_t i = first; i < first + n; ++i, p += recordLength) {
            for (int k = 0; k < 3; ++k)
                put<int32_t>(p, 4 * k, roundToInt32((d.points[3 * i + k] - offset[k]) * inv[k]));
            float in = d.intensities ? d.intensities[i] : 0.0f;
            in = in > 0 ? (in < 1 ? in : 1.0f) : 0.0f;  // NaN gives 0
            put<uint16_t>(p, 12, uint16_t(in * 65535.0f + 0.5f));
            p[14] = 0x09;  // return 1 of 1
            if (rgb)
                for (int k = 0; k < 3; ++k)
                    put<uint16_t>(p, 20 + 2 * k, uint16_t(d.colors[3 * i + k] * 257));
        }
        out.write(chunk.data(), n * recordLength);
    }
    return out.commit();
}

}  // namespace TolvIO
