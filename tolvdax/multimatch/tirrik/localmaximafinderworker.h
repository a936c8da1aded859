#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

// Marks the spatial and scale extrema of one row of the centre plane of a response ring:
// a pixel at least 0.8 x threshold strictly above its 26 neighbours (or at most -0.8 x
// threshold strictly below them) whose mask pixel is usable. Columns 1 .. w - 2.
class LocalMaximaFinderWorker : public TolvCore::WorkerThread {
public:
    LocalMaximaFinderWorker(const QuibImage<float>& ring, const QuibImage<char>& maskImage,
                            float maskScaleX, float maskScaleY, float detectionThreshold,
                            int32_t centre, const QuibImage<char>& extremumMask, int32_t row);
    void run() override;

private:
    QuibImage<float> mRing;      // three planes; read only
    QuibImage<char> mMaskImage;  // 1 usable, 0 not; empty: every pixel usable
    float mMaskScaleX;
    float mMaskScaleY;
    float mDetectionThreshold;
    int32_t mCentre;
    QuibImage<char> mExtremumMask;  // this worker writes row mRow only
    int32_t mRow;
};
