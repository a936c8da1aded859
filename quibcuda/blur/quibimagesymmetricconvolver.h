#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

// One-dimensional Gaussian kernels and the plain (non-renormalising) convolution.
class QuibImageSymmetricConvolver {
public:
    // A size x 1 normalised Gaussian: weights computed in double precision and stored as
    // floats; size must be odd, sigma > 0.
    static QuibImage<float> createKernel(uint32_t size, double sigma);

    // Convolves every plane with the kernel: the destination starts as the undefined value,
    // taps are clamped to the edge and the kernel is not flipped. With skipUndefined,
    // undefined source pixels stay undefined and undefined taps are left out (no
    // renormalisation); without it undefined values are summed like any other.
    static QuibImage<float> convolve(const QuibImage<float>& source, const QuibImage<float>& kernel,
                                     bool skipUndefined);
};

// One row of one plane of the convolution.
template <typename T, typename K>
class QuibImageConvolverWorker : public TolvCore::WorkerThread {
public:
    QuibImageConvolverWorker(const QuibImage<T>& source, const QuibImage<K>& kernel,
                             const QuibImage<T>& destination, bool skipUndefined, uint32_t row)
        : mSource(source),
          mKernel(kernel),
          mDestination(destination),
          mSkipUndefined(skipUndefined),
          mRow(row) {}
    void run() override;

private:
    QuibImage<T> mSource;  // one plane
    QuibImage<K> mKernel;
    QuibImage<T> mDestination;  // one plane; this job writes row mRow
    bool mSkipUndefined;
    uint32_t mRow;
};
