// Drawing on float images: the engine's debug pictures mark keypoints and matches with
// these.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "quibcuda/quibimage/quibimage.h"

namespace {

float grayOf(const QuibColour& colour) {
    return 0.298936f * colour.c[0] + 0.11402091f * colour.c[1] + 0.58704305f * colour.c[2];
}

// The sign tests come before the casts, since a negative coordinate would wrap to a huge unsigned
// one. The depth test is needed because drawing writes to plane 0.
bool inside(const QuibImage<float>& image, int x, int y) {
    return x >= 0 && y >= 0 && uint32_t(x) < image.width() && uint32_t(y) < image.height() &&
           image.depth() > 0;
}

// colour * weight + old * (1 - weight), each channel capped at the colour's maximum.
void blend(QuibImage<float>& image, int x, int y, const QuibColour& colour, float weight) {
    if (!inside(image, x, y)) return;
    float* p = image.at(uint32_t(x), uint32_t(y), 0, 0);
    const uint32_t channels = image.channels();
    // With weight 0.25, value 255 over an old 100 gives 63.75 + 75 = 138.75.
    auto mix = [&](float& old, float value) {
        old = std::min(value * weight + old * (1.0f - weight), colour.maximum);
    };
    if (channels == 1) {
        mix(p[0], grayOf(colour));
    } else if (channels == 3 || channels == 4) {
        for (int c = 0; c < 3; ++c) mix(p[c], colour.c[c]);
    }
}

}  // namespace

template <>
void QuibImage<float>::setPixel(int x, int y, const QuibColour& colour) {
    if (!inside(*this, x, y)) return;
    float* p = at(uint32_t(x), uint32_t(y), 0, 0);
    if (mChannels == 1) {
        p[0] = grayOf(colour);
    } else if (mChannels == 3 || mChannels == 4) {
        for (int c = 0; c < 3; ++c) p[c] = colour.c[c];
    }
}

template <>
void QuibImage<float>::drawLine(int x0, int y0, int x1, int y1, const QuibColour& colour) {
    // Stepping along the longer axis leaves no gaps between pixels. Equal extents, and a line of
    // one pixel, take the y branch.
    const bool alongX = std::abs(x1 - x0) > std::abs(y1 - y0);
    // Step from the smaller end, so that both directions give the same pixels.
    if ((alongX && x0 > x1) || (!alongX && y0 > y1)) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    if (alongX) {
        // The divisor is never zero here: alongX needs a strictly larger x extent, and the swap
        // has made it positive.
        const double slope = double(y1 - y0) / double(x1 - x0);
        double m = y0 + slope;
        for (int x = x0 + 1; x < x1; ++x, m += slope) {
            // From (0, 0) to (4, 2) the slope is 0.5, so column 1 has m = 0.5 and shares the
            // colour equally between rows 0 and 1. Floor, unlike a plain cast, keeps f in 0 .. 1
            // for negative m: -0.25 gives row -1 and f = 0.75.
            const double base = std::floor(m);
            const float f = float(m - base);
            blend(*this, x, int(base), colour, 1.0f - f);
            blend(*this, x, int(base) + 1, colour, f);
        }
    } else {
        const double slope = y1 == y0 ? 0.0 : double(x1 - x0) / double(y1 - y0);
        double m = x0 + slope;
        for (int y = y0 + 1; y < y1; ++y, m += slope) {
            const double base = std::floor(m);
            const float f = float(m - base);
            blend(*this, int(base), y, colour, 1.0f - f);
            blend(*this, int(base) + 1, y, colour, f);
        }
    }
    // The loops skip both ends, which are written here at full strength instead of blended.
    setPixel(x0, y0, colour);
    setPixel(x1, y1, colour);
}

template <>
void QuibImage<float>::drawCircle(int x, int y, int radius, const QuibColour& colour) {
    // Multiplied as doubles, because an int product would overflow for a radius above 46340.
    const double r2 = double(radius) * double(radius);
    // Columns: two outline points per column; then rows, which fill the steep parts.
    for (int d = -radius; d <= radius; ++d) {
        // For radius 5 and d = 3 the offset is 4, so rows y - 4 and y + 4 get the full weight. A
        // negative radius never enters the loop and draws nothing.
        const double offset = std::sqrt(std::max(0.0, r2 - double(d) * double(d)));
        for (const double o : {-offset, offset}) {
            const double at = y + o;
            const double base = std::floor(at);
            const float f = float(at - base);
            blend(*this, x + d, int(base), colour, 1.0f - f);
            blend(*this, x + d, int(base) + 1, colour, f);
        }
    }
    // Near the left and right ends the column pass leaps over rows: at radius 5 the offset falls
    // from 3 at d = 4 to 0 at d = 5. Stepping by row closes that gap; pixels reached by both
    // passes are blended twice.
    for (int d = -radius; d <= radius; ++d) {
        const double offset = std::sqrt(std::max(0.0, r2 - double(d) * double(d)));
        for (const double o : {-offset, offset}) {
            const double at = x + o;
            const double base = std::floor(at);
            const float f = float(at - base);
            blend(*this, int(base), y + d, colour, 1.0f - f);
            blend(*this, int(base) + 1, y + d, colour, f);
        }
    }
}
