#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

// Warps through a look-up table (see createWarpLut): target pixel (u, v) of plane k samples
// the source plane k at the table's coordinates, bilinearly (interpolate) or at the nearest
// pixel. A table of 2 d planes (d >= 2) gives planes 2k and 2k + 1 to source plane k; a
// table of 2 planes serves every source plane. With skipUndefinedCheck the bilinear sample
// blends undefined values like any other.
QuibImage<float> warpImageWithLut(const QuibImage<float>& source, const QuibImage<float>& lut,
                                  uint32_t width, uint32_t height, bool interpolate,
                                  bool skipUndefinedCheck);

// Resizes to width x height mapping pixel centres onto pixel centres: target pixel u samples
// the source at (u + 0.5) sourceWidth / width - 0.5 (likewise in y). A shrink is a point
// sampling; shrink by large factors with the box downscale first. The source's own size
// returns the source itself (sharing its pixels).
QuibImage<float> resizeImage(const QuibImage<float>& source, uint32_t width, uint32_t height,
                             bool interpolate);

// One target row of one plane of the look-up-table warp.
template <typename T>
class QuibImageWarperLUTWorker : public TolvCore::WorkerThread {
public:
    QuibImageWarperLUTWorker(const QuibImage<T>& source, const QuibImage<T>& destination,
                             const QuibImage<float>& lut, uint32_t row, bool interpolate,
                             bool skipUndefinedCheck)
        : mSource(source),
          mDestination(destination),
          mLut(lut),
          mRow(row),
          mInterpolate(interpolate),
          mSkipUndefinedCheck(skipUndefinedCheck) {}
    void run() override;

private:
    QuibImage<T> mSource;       // one plane, shared view
    QuibImage<T> mDestination;  // one plane, shared view; this job writes row mRow only
    QuibImage<float> mLut;      // two planes (x, y), shared view
    uint32_t mRow;
    bool mInterpolate;
    bool mSkipUndefinedCheck;
};
