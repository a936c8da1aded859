#pragma once

// Per-pixel samplers shared by the homography warp, the look-up-table warp and the
// resize. Coordinates are source pixel coordinates (integer = pixel centre).

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace QuibWarpSampling {

// Bilinear sample with borders: interior pixels interpolate (optionally refusing to blend
// an undefined neighbour, tested on channel 0), the last column and row copy the pixel
// under the truncated coordinates, everything else is undefined.
template <uint32_t FixedChannels = 0>
inline void sampleBilinearBorder(const float* plane, uint32_t width, uint32_t height,
                                 uint32_t runtimeChannels, float undefined, bool checkUndefined,
                                 float xs, float ys, float* out) {
    const uint32_t channels = FixedChannels ? FixedChannels : runtimeChannels;
    // Truncation toward zero lands in the image exactly for -1 < v < size; testing that
    // first also turns NaN and huge coordinates away before any integer conversion.
    if (!(xs > -1.0f && xs < float(width)) || !(ys > -1.0f && ys < float(height))) {
        for (uint32_t c = 0; c < channels; ++c) out[c] = undefined;
        return;
    }
    const int64_t ix = int64_t(xs);
    const int64_t iy = int64_t(ys);
    const uint64_t rowStride = uint64_t(width) * channels;
    if (ix >= int64_t(width) || iy >= int64_t(height)) {
        // float(width) rounded up for very wide images
        for (uint32_t c = 0; c < channels; ++c) out[c] = undefined;
        return;
    }
    if (ix < int64_t(width) - 1 && iy < int64_t(height) - 1) {
        const float* p = plane + uint64_t(iy) * rowStride + uint64_t(ix) * channels;
        if (checkUndefined && (p[0] == undefined || p[channels] == undefined ||
                               p[rowStride] == undefined || p[rowStride + channels] == undefined)) {
            for (uint32_t c = 0; c < channels; ++c) out[c] = undefined;
            return;
        }
        const float cx = xs < 0.0f ? 0.0f : xs;
        const float cy = ys < 0.0f ? 0.0f : ys;
        const float fx = cx - float(ix);
        const float fy = cy - float(iy);
        const uint64_t dx1 = fx > 0.0f ? channels : 0;
        const uint64_t dy1 = fy > 0.0f ? rowStride : 0;
        for (uint32_t c = 0; c < channels; ++c) {
            const float p00 = p[c];
            const float p10 = p[dx1 + c];
            const float p01 = p[dy1 + c];
            const float p11 = p[dy1 + dx1 + c];
            out[c] = p00 + (p10 - p00) * fx + (p01 - p00) * fy + (p00 + p11 - p01 - p10) * fx * fy;
        }
        return;
    }
    // Last column or last row: copy without interpolation or undefined check.
    const float* p = plane + uint64_t(iy) * rowStride + uint64_t(ix) * channels;
    for (uint32_t c = 0; c < channels; ++c) out[c] = p[c];
}

// Rounds half away from zero.
inline float roundHalfAway(float v) {
    return v > 0.0f ? std::floor(v + 0.5f) : std::ceil(v - 0.5f);
}

// Nearest-pixel sample: copies the pixel (undefined values included) when the rounded
// coordinates lie inside, else writes the undefined value.
template <uint32_t FixedChannels = 0>
inline void sampleNearest(const float* plane, uint32_t width, uint32_t height,
                          uint32_t runtimeChannels, float undefined, float xs, float ys,
                          float* out) {
    const uint32_t channels = FixedChannels ? FixedChannels : runtimeChannels;
    const float rx = roundHalfAway(xs);
    const float ry = roundHalfAway(ys);
    if (!(rx >= 0.0f && rx <= float(width) - 1.0f) || !(ry >= 0.0f && ry <= float(height) - 1.0f)) {
        for (uint32_t c = 0; c < channels; ++c) out[c] = undefined;
        return;
    }
    const uint64_t ix = uint64_t(rx);
    const uint64_t iy = uint64_t(ry);
    if (ix >= width || iy >= height) {
        for (uint32_t c = 0; c < channels; ++c) out[c] = undefined;
        return;
    }
    const float* p = plane + (iy * width + ix) * channels;
    for (uint32_t c = 0; c < channels; ++c) out[c] = p[c];
}

// Calls body with std::integral_constant<C>, C the channel count when it is 1, 3 or 4 (so the
// per-channel loops unroll), else with C = 0 (the runtime count).
template <typename Body>
inline void dispatchChannels(uint32_t channels, Body&& body) {
    switch (channels) {
        case 1:
            body(std::integral_constant<uint32_t, 1>());
            break;
        case 3:
            body(std::integral_constant<uint32_t, 3>());
            break;
        case 4:
            body(std::integral_constant<uint32_t, 4>());
            break;
        default:
            body(std::integral_constant<uint32_t, 0>());
            break;
    }
}

}  // namespace QuibWarpSampling
