/*
 * Accumulates the raw 128-float edge descriptor of one keypoint and orientation from its gathered
 * window. Each sample inside the circle yields four oriented edge responses, and each response is
 * split between two neighbouring rings and two neighbouring sectors of one of eight edge bins.
 * Results are added to what the descriptor image already holds, so it must be zeroed beforehand;
 * normalisation is left to the cluster worker.
 */
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgedescriptorworkernew.h"

#include <cmath>

namespace TolvDax {

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
}  // namespace

TirrikInPlaceEdgeDescriptorWorkerNew::TirrikInPlaceEdgeDescriptorWorkerNew(
    const QuibImage<int>* windowOffsets, const QuibImage<int>* dataIndices,
    const QuibImage<float>* dataBuffer, const QuibImage<float>* orientedKernels,
    const QuibImage<float>* keypointTable, const QuibImage<float>* orientationImage,
    QuibImage<float>* descriptorImage, int keypoint, int orientation)
    : mWindowOffsets(windowOffsets),
      mDataIndices(dataIndices),
      mDataBuffer(dataBuffer),
      mOrientedKernels(orientedKernels),
      mKeypointTable(keypointTable),
      mOrientationImage(orientationImage),
      mDescriptorImage(descriptorImage),
      mKeypoint(keypoint),
      mOrientation(orientation) {
    deleteWhenDone = true;
}

void TirrikInPlaceEdgeDescriptorWorkerNew::run() {
    const int o = *mWindowOffsets->at(uint32_t(mKeypoint), 0, 0, 0);
    if (o < 0) return;
    const float* row = mKeypointTable->at(0, uint32_t(mKeypoint), 0, 0);
    const float x = row[0];
    const float y = row[1];
    const int r = int(row[3]);
    // Orientation 0 is read from plane 1; plane 0 is not used here.
    const float theta =
        *mOrientationImage->at(0, uint32_t(mKeypoint), uint32_t(mOrientation + 1), 0);
    const float ct = std::cos(theta);
    const float st = std::sin(theta);
    // Each keypoint has 4 orientations of 4 kernels with 9 taps, 144 floats in all. Keypoint 2,
    // orientation 1 starts at 288 + 36 = 324.
    const float* K = mOrientedKernels->at(uint32_t(144 * mKeypoint + 36 * mOrientation), 0, 0, 0);
    const float w = float(r) / 4.5f;
    const int cx = int(x + 0.5f);
    const int cy = int(y + 0.5f);
    const int N = 2 * r + 3;
    const int* indices = mDataIndices->data();
    const float* buffer = mDataBuffer->data();
    float* D = mDescriptorImage->at(0, uint32_t(mKeypoint), uint32_t(mOrientation), 0);

    for (int a = -r; a <= r; ++a) {
        for (int b = -r; b <= r; ++b) {
            // Points at the top-left of the sample's 3x3 patch, whose centre is e + N + 1. With r
            // = 9 and N = 21, the middle sample has e = o + 198 and its centre at o + 220.
            const int e = o + (a + r) * N + (b + r);
            // Skipping centres without a full neighbourhood keeps the -1 filler of outside pixels
            // out of the sums.
            if (indices[e + N + 1] < 0) continue;
            const float dx = float(cx + b) - x;
            const float dy = float(cy + a) - y;
            const float rho = std::sqrt(dx * dx + dy * dy) / w;
            // The last ring is centred at 3.5, so its weight has dropped to zero at 4.5.
            if (rho > 4.5f) continue;
            // The offset is rotated by theta and its angle mapped to 0 .. 4, one unit per sector;
            // a rotated angle of 0 gives 2.
            const float alpha = (std::atan2(dy * ct + dx * st, dx * ct - dy * st) + kPi) / kHalfPi;
            const int S0 = int(std::floor(alpha));
            const float fa = alpha - float(S0);
            // Rings are centred at half units: rho = 1.8 gives R0 = 1 and fr = 0.3, so ring 1
            // takes 0.7 of the response and ring 2 takes 0.3.
            const int R0 = int(std::floor(rho - 0.5f));
            const float fr = rho - (float(R0) + 0.5f);
            const float n[9] = {buffer[e],         buffer[e + 1],         buffer[e + 2],
                                buffer[e + N],     buffer[e + N + 1],     buffer[e + N + 2],
                                buffer[e + 2 * N], buffer[e + 2 * N + 1], buffer[e + 2 * N + 2]};
            // An angle of exactly pi gives S0 = 4, which wraps to sector 0.
            const int s0 = ((S0 % 4) + 4) % 4;
            const int s1 = (s0 + 1) % 4;
            for (int q = 0; q < 4; ++q) {
                float g = 0.0f;
                for (int t = 0; t < 9; ++t) g += K[9 * q + t] * n[t];
                // The sign picks between a direction and its opposite, so four kernels fill eight
                // bins.
                const int beta = g > 0.0f ? q : q + 4;
                const int rings[2] = {R0, R0 + 1};
                const float weights[2] = {1.0f - fr, fr};
                for (int k = 0; k < 2; ++k) {
                    const int R = rings[k];
                    // Shares outside the four rings are dropped: rho = 0.2 gives R0 = -1, and only
                    // ring 0 receives its 0.7.
                    if (R < 0 || R > 3) continue;
                    D[16 * beta + 4 * R + s0] += std::fabs((1.0f - fa) * weights[k] * g);
                    D[16 * beta + 4 * R + s1] += std::fabs(fa * weights[k] * g);
                }
            }
        }
    }
}

}  // namespace TolvDax
