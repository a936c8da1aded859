/*
 * Computes the bank of rotated 3x3 derivative kernels and hands out octave stacks in host or
 * device memory, whichever the next step needs. A missing side is created from the other and kept
 * in the octave's entry, so later calls reuse it. The octave entries must outlive the host views,
 * which merely point at their pixels.
 */
#include "tolvdax/multimatch/tirrik/tirrikfilterbank.h"

#include <cfloat>
#include <cmath>

void buildTirrikFilterBank(QuibImage<float>& bank) {
    bank = QuibImage<float>(3, 3, 360, 1, FLT_MAX);
    // The bilinear warp of a linear ramp by a rotation reproduces this plane exactly up to
    // float rounding, so the planes are evaluated directly.
    for (uint32_t theta = 0; theta < 360; ++theta) {
        // Plane 0 holds -1, 0, 1 along each row; plane 90 holds, up to rounding, 1, 0, -1 down
        // each column.
        const float angle = float(theta) * 6.2831855f / 360.0f;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        for (uint32_t v = 0; v < 3; ++v)
            for (uint32_t u = 0; u < 3; ++u)
                *bank.at(u, v, theta, 0) = (float(u) - 1.0f) * c - (float(v) - 1.0f) * s;
    }
}

const QuibImage<float>& tirrikFilterBank() {
    static const QuibImage<float> bank = [] {
        QuibImage<float> b;
        buildTirrikFilterBank(b);
        return b;
    }();
    return bank;
}

std::vector<QuibImage<float>> hostOctaveViews(std::vector<ScaleSpaceOctave>& octaves) {
    std::vector<QuibImage<float>> views;
    views.reserve(octaves.size());
    for (ScaleSpaceOctave& octave : octaves) {
        if (octave.host.isEmpty() && octave.device.mWidth != 0)
            octave.host = QuibImage<float>(octave.device);
        const QuibImage<float>& h = octave.host;
        views.emplace_back(h.mPixels, h.width(), h.height(), h.depth(), h.channels(), false,
                           h.undefined());
    }
    return views;
}

std::vector<QuibDeviceImage<float>> deviceOctaveViews(std::vector<ScaleSpaceOctave>& octaves) {
    std::vector<QuibDeviceImage<float>> views;
    views.reserve(octaves.size());
    for (ScaleSpaceOctave& octave : octaves) {
        if (octave.device.isEmpty() && !octave.host.isEmpty())
            octave.device = QuibDeviceImage<float>(octave.host, true);
        // An octave with neither stack still adds an empty view, so view indices keep matching
        // octave numbers.
        views.push_back(octave.device);
    }
    return views;
}
