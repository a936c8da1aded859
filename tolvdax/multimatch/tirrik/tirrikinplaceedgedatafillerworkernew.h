#pragma once

#include <vector>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

namespace TolvDax {

// Copies one keypoint's (2r + 3)^2 window of its level image into the flat window buffers:
// the pixel value (-1 outside the image) and the keypoint index where the pixel has its
// whole 3x3 neighbourhood in the image (-1 elsewhere).
class TirrikInPlaceEdgeDataFillerWorkerNew : public TolvCore::WorkerThread {
public:
    TirrikInPlaceEdgeDataFillerWorkerNew(const std::vector<QuibImage<float>>* octaves,
                                         const QuibImage<int>* windowOffsets,
                                         QuibImage<int>* dataIndices, QuibImage<float>* dataBuffer,
                                         const QuibImage<float>* keypointTable, int keypoint);
    void run() override;

private:
    const std::vector<QuibImage<float>>* mOctaves;  // read only
    const QuibImage<int>* mWindowOffsets;
    QuibImage<int>* mDataIndices;   // this worker writes its window's range only
    QuibImage<float>* mDataBuffer;  // likewise
    const QuibImage<float>* mKeypointTable;
    int mKeypoint;
};

}  // namespace TolvDax
