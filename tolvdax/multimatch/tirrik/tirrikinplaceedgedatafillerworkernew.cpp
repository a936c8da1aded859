/*
 * Copies the square of pixels around one keypoint from its octave level into that keypoint's slice
 * of two flat arrays. A negative window offset means there is no slice, and the keypoint is
 * skipped. The descriptor worker indexes the same layout, so window size, centre rounding and row
 * order must stay equal in both.
 */
#include "tolvdax/multimatch/tirrik/tirrikinplaceedgedatafillerworkernew.h"

namespace TolvDax {

TirrikInPlaceEdgeDataFillerWorkerNew::TirrikInPlaceEdgeDataFillerWorkerNew(
    const std::vector<QuibImage<float>>* octaves, const QuibImage<int>* windowOffsets,
    QuibImage<int>* dataIndices, QuibImage<float>* dataBuffer,
    const QuibImage<float>* keypointTable, int keypoint)
    : mOctaves(octaves),
      mWindowOffsets(windowOffsets),
      mDataIndices(dataIndices),
      mDataBuffer(dataBuffer),
      mKeypointTable(keypointTable),
      mKeypoint(keypoint) {
    deleteWhenDone = true;
}

void TirrikInPlaceEdgeDataFillerWorkerNew::run() {
    const int o = *mWindowOffsets->at(uint32_t(mKeypoint), 0, 0, 0);
    if (o < 0) return;
    // Columns 0 and 1 hold the position in pixels of the octave, 3 the radius, 4 the level and 5
    // the octave.
    const float* row = mKeypointTable->at(0, uint32_t(mKeypoint), 0, 0);
    const int r = int(row[3]);
    const QuibImage<float>& stack = (*mOctaves)[size_t(int(row[5]))];
    const float* image = stack.at(0, 0, uint32_t(int(row[4])), 0);
    const int W = int(stack.width());
    const int H = int(stack.height());
    const uint32_t channels = stack.channels();
    const int cx = int(row[0] + 0.5f);
    const int cy = int(row[1] + 0.5f);
    // The extra pixel on each side gives the outermost samples their 3x3 neighbours: r = 9 makes a
    // 21 x 21 window.
    const int L = r + 1;
    int* indices = mDataIndices->at(uint32_t(o), 0, 0, 0);
    float* buffer = mDataBuffer->at(uint32_t(o), 0, 0, 0);
    int e = 0;
    for (int v = cy - L; v <= cy + L; ++v) {
        for (int u = cx - L; u <= cx + L; ++u, ++e) {
            const bool inner = u >= 1 && u <= W - 2 && v >= 1 && v <= H - 2;
            const bool inside = u >= 0 && u <= W - 1 && v >= 0 && v <= H - 1;
            indices[e] = inner ? mKeypoint : -1;
            buffer[e] = inside ? image[(size_t(v) * size_t(W) + size_t(u)) * channels] : -1.0f;
        }
    }
}

}  // namespace TolvDax
