/*
 * Turns the flagged pixels of one row into keypoints. Each candidate starts at its pixel position
 * scaled by the octave, is refined against the ring, and goes to the shared collector if accepted.
 * The lock is taken only after refinement, so rows refine in parallel and wait for each other just
 * for the append.
 */
#include "tolvdax/multimatch/tirrik/localmaximarefinerworker.h"

#include <cmath>
#include <memory>

#include "tolvdax/multimatch/tirrik/keypointcollector.h"
#include "tolvdax/multimatch/tirrik/tirrikkeypoint.h"

LocalMaximaRefinerWorker::LocalMaximaRefinerWorker(const QuibImage<float>& ring,
                                                   const QuibImage<char>& extremumMask,
                                                   int32_t centre, int32_t octave,
                                                   int32_t levelIndex, float detectionThreshold,
                                                   float edgeThreshold, float levelExponent,
                                                   KeypointCollector* collector, int32_t row)
    : mRing(ring),
      mExtremumMask(extremumMask),
      mCentre(centre),
      mOctave(octave),
      mLevelIndex(levelIndex),
      mDetectionThreshold(detectionThreshold),
      mEdgeThreshold(edgeThreshold),
      mLevelExponent(levelExponent),
      mCollector(collector),
      mRow(row) {
    deleteWhenDone = true;
}

void LocalMaximaRefinerWorker::run() {
    const int w = int(mRing.width());
    const int h = int(mRing.height());
    const int y = mRow;
    if (y < 1 || y > h - 2) return;
    const char* flags = mExtremumMask.at(0, uint32_t(y), 0, 0);
    // This is 2 to the power mOctave: octave 2 gives 4, so column 10 starts at x = 40, while
    // octave -1 gives 0.5.
    const float s = std::ldexp(1.0f, mOctave);
    for (int x = 1; x <= w - 2; ++x) {
        if (flags[x] != 1) continue;
        // The smart pointer destroys the keypoint both when refinement rejects it and when
        // something throws.
        std::unique_ptr<TirrikKeypoint, void (*)(TirrikKeypoint*)> keypoint(
            new TirrikKeypoint(), &TirrikKeypoint::destroy);
        keypoint->x = float(x) * s;
        keypoint->y = float(y) * s;
        keypoint->level = float(mLevelIndex);
        keypoint->levelIndex = mLevelIndex;
        keypoint->octave = mOctave;
        if (!keypoint->refine(mRing, mLevelIndex, mCentre, mDetectionThreshold, mEdgeThreshold,
                              mLevelExponent))
            continue;
        std::lock_guard<std::mutex> lock(mCollector->mutex);
        mCollector->keypoints.push_back(keypoint.get());
        // Ownership is given up only after the append has succeeded; releasing earlier would leak
        // the keypoint if the vector failed to grow.
        keypoint.release();
    }
}
