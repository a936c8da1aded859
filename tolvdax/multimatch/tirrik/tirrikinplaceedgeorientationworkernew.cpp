/*
 * Finds up to four dominant edge directions for one keypoint and writes them to its row of the
 * orientation image. run() reads the keypoint's table row, then lets each pixel of a disc in one
 * plane of the octave stack vote its direction into a circular 36-bin histogram. The smoothed
 * histogram goes to findPeaks, whose count lands in plane 0 and whose angles land in planes 1 to
 * 4. A rejected keypoint returns early and leaves its row as it was.
 */
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgeorientationworkernew.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace TolvDax {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

// 2^z through the float's bit pattern: an approximation of exp that is part of the result.
float fastPow2Weight(float z) {
    // The clamp keeps the bit pattern positive however low z is. Even z = 0 is approximate: it
    // gives 1.94269 / 2, about 0.971 instead of 1.
    z = std::max(-126.0f, z);
    const int32_t bits = int32_t((z + 126.94269f) * 8388608.0f);
    float g;
    std::memcpy(&g, &bits, sizeof g);
    return g;
}
}  // namespace

TirrikInPlaceEdgeOrientationWorkerNew::TirrikInPlaceEdgeOrientationWorkerNew(
    const std::vector<QuibImage<float>>* octaves, const QuibImage<float>* filterBank,
    const QuibImage<float>* keypointTable, QuibImage<float>* orientationImage, int keypoint)
    : mOctaves(octaves),
      mFilterBank(filterBank),
      mKeypointTable(keypointTable),
      mOrientationImage(orientationImage),
      mKeypoint(keypoint) {
    deleteWhenDone = true;
}

int TirrikInPlaceEdgeOrientationWorkerNew::findPeaks(const float h[36], float angles[4]) {
    float m = 0.0f;
    for (int k = 0; k < 36; ++k) m = std::max(m, h[k]);
    float heights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int count = 0;
    for (int k = 0; k < 36; ++k) {
        const float c = h[k];
        const float left = h[(k + 35) % 36];
        const float right = h[(k + 1) % 36];
        // The strict comparisons drop flat tops of equal bins and an all-zero histogram, which
        // ends with count 0.
        if (!(c > 0.8f * m && c > left && c > right)) continue;
        // Vertex of the parabola through three bins. As c exceeds both neighbours, the denominator
        // is negative and the shift stays within half a bin. Left 6, c 10 and right 8 at k = 9
        // shift by 1/6, giving 9.667 bins or about 96.7 degrees.
        const float theta =
            (-0.5f * (right - left) / (right + left - 2.0f * c) + float(k) + 0.5f) * kTwoPi / 36.0f;
        // Equal heights are passed over, so of two equal peaks the lower bin stays first.
        int slot = 0;
        while (slot < 4 && !(heights[slot] < c)) ++slot;
        if (slot == 4) continue;
        for (int s = 3; s > slot; --s) {
            heights[s] = heights[s - 1];
            angles[s] = angles[s - 1];
        }
        heights[slot] = c;
        angles[slot] = theta;
        count = std::min(count + 1, 4);
    }
    return count;
}

void TirrikInPlaceEdgeOrientationWorkerNew::run() {
    const float* row = mKeypointTable->at(0, uint32_t(mKeypoint), 0, 0);
    const float x = row[0];
    const float y = row[1];
    const float s = row[2];
    const int plane = int(row[4]);
    const int octave = int(row[5]);
    if (octave < 0 || size_t(octave) >= mOctaves->size()) return;
    const QuibImage<float>& stack = (*mOctaves)[size_t(octave)];
    if (plane < 0 || uint32_t(plane) >= stack.depth()) return;
    const int W = int(stack.width());
    const int H = int(stack.height());
    const int cx = int(std::round(x));
    const int cy = int(std::round(y));
    // The 3x3 probes read one pixel beyond each position, so the centre must lie inside a
    // one-pixel border.
    if (!(0 < cx && cx < W - 1 && 1 <= cy && cy < H - 1)) return;

    const float sigma = 1.5f * s;
    const int Rs = int(std::max(1.0f, 3.0f * sigma));
    const int v0 = std::max(1, cy - Rs), v1 = std::min(H - 2, cy + Rs);
    const int u0 = std::max(1, cx - Rs), u1 = std::min(W - 2, cx + Rs);

    float cosA[4], sinA[4];
    const float* probes[4];
    for (int k = 0; k < 4; ++k) {
        const float alpha = float(k) * 0.7853982f;
        cosA[k] = std::cos(alpha);
        sinA[k] = std::sin(alpha);
        // Gives 0, 45, 90 and 135: the bank plane number is the probe's angle in degrees.
        const int p = int(360.0f * alpha / kTwoPi + 0.5f);
        probes[k] = mFilterBank->at(0, 0, uint32_t(p), 0);
    }

    const float* image = stack.at(0, 0, uint32_t(plane), 0);
    const uint32_t channels = stack.channels();
    auto I = [&](int v, int u) { return image[(size_t(v) * size_t(W) + size_t(u)) * channels]; };

    float hist[36] = {};
    const float limit = float(Rs * Rs) + 0.6f;
    const float twoSigmaSquared = -2.0f * sigma * sigma;
    for (int v = v0; v <= v1; ++v) {
        for (int u = u0; u <= u1; ++u) {
            const float dx = float(u) - x;
            const float dy = float(v) - y;
            const float d2 = dx * dx + dy * dy;
            if (!(d2 < limit)) continue;
            float rho[4];
            float M = 0.0f;
            for (int k = 0; k < 4; ++k) {
                float sum = 0.0f;
                for (int a = 0; a < 3; ++a)
                    for (int b = 0; b < 3; ++b)
                        sum += probes[k][3 * a + b] * I(v - 1 + a, u - 1 + b);
                rho[k] = sum;
                M += std::fabs(sum);
            }
            // A flat patch has no direction, and M is a divisor below.
            if (M < 1e-8f) continue;
            float X = 0.0f, Y = 0.0f;
            for (int k = 0; k < 4; ++k) {
                const float magnitude = std::fabs(rho[k]);
                const float sign = rho[k] < 0.0f ? -1.0f : 1.0f;
                X += sign * (magnitude * cosA[k]);
                Y += sign * (magnitude * sinA[k]);
            }
            const float t = (std::atan2(Y / M, X / M) + kPi) * 36.0f / kTwoPi;
            const float g = fastPow2Weight(d2 / twoSigmaSquared * 1.442695f);
            // Splits the vote between the two nearest bin centres. t = 0.2 gives b = -1 and f =
            // 0.7, so bin 35 gets 0.3 and bin 0 gets 0.7; adding 36 keeps the index from going
            // negative.
            const int b = int(std::floor(t - 0.5f));
            const float f = t - float(b) - 0.5f;
            hist[(b + 36) % 36] += (1.0f - f) * g * M;
            hist[(b + 1) % 36] += f * g * M;
        }
    }
    // Each pass averages from a copy, so no bin sees a neighbour already smoothed in that pass.
    for (int pass = 0; pass < 6; ++pass) {
        float old[36];
        std::memcpy(old, hist, sizeof hist);
        for (int k = 0; k < 36; ++k)
            hist[k] = (old[(k + 35) % 36] + old[k] + old[(k + 1) % 36]) / 3.0f;
    }
    float angles[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const int count = findPeaks(hist, angles);
    QuibImage<float>& out = *mOrientationImage;
    for (int k = 0; k < 4; ++k) *out.at(0, uint32_t(mKeypoint), uint32_t(k + 1), 0) = angles[k];
    *out.at(0, uint32_t(mKeypoint), 0, 0) = float(count);
}

}  // namespace TolvDax
