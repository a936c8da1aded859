#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

struct KeypointCollector;

// Refines the flagged extrema of one row (columns 1 .. w - 2) into keypoints and hands the
// accepted ones to the level's collector.
class LocalMaximaRefinerWorker : public TolvCore::WorkerThread {
public:
    LocalMaximaRefinerWorker(const QuibImage<float>& ring, const QuibImage<char>& extremumMask,
                             int32_t centre, int32_t octave, int32_t levelIndex,
                             float detectionThreshold, float edgeThreshold, float levelExponent,
                             KeypointCollector* collector, int32_t row);
    void run() override;

private:
    QuibImage<float> mRing;         // host response ring; read only
    QuibImage<char> mExtremumMask;  // read only
    int32_t mCentre;
    int32_t mOctave;
    int32_t mLevelIndex;
    float mDetectionThreshold;
    float mEdgeThreshold;
    float mLevelExponent;
    KeypointCollector* mCollector;  // not owned; shared by the level's rows
    int32_t mRow;
};
