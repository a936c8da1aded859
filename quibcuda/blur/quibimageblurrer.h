#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

// Separable Gaussian blur that respects the undefined value: undefined pixels stay
// undefined and never contribute to their neighbours; the kernel is cut at the image
// border and the remaining weights renormalised.
class QuibImageBlurrer {
public:
    // A size x size normalised Gaussian (single precision); size must be odd, sigma > 0.
    static QuibImage<float> createKernel(uint32_t size, float sigma);

    // A new image of the source's size and undefined value; the kernel is square and
    // smaller than the source in both directions.
    static QuibImage<float> blur(const QuibImage<float>& source, const QuibImage<float>& kernel);
};

// One row of one plane of one blur pass (taps along the row when horizontal, along the
// column otherwise). Every destination value of the row is written.
template <typename T>
class QuibImageBlurrerWorker : public TolvCore::WorkerThread {
public:
    QuibImageBlurrerWorker(const QuibImage<T>& source, const QuibImage<T>& destination,
                           const QuibImage<float>& kernel, uint32_t row, bool horizontal)
        : mSource(source),
          mDestination(destination),
          mKernel(kernel),
          mRow(row),
          mHorizontal(horizontal) {}
    void run() override;

private:
    QuibImage<T> mSource;       // one plane
    QuibImage<T> mDestination;  // one plane; this job writes row mRow
    QuibImage<float> mKernel;
    uint32_t mRow;
    bool mHorizontal;
};
