#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

// One output row of one plane of the host convolution, with the arithmetic of the image
// library's row convolver (taps clamped to the edge, unmirrored kernel, every sum started at
// 0 and taken row of taps by row of taps, left to right) and therefore its exact results.
// Pixels whose taps all fall inside the row are summed a whole kernel row at a time over
// the image row, which the compiler vectorises; border pixels take the clamped taps.
class ConvolutionRowWorker : public TolvCore::WorkerThread {
public:
    ConvolutionRowWorker(const QuibImage<float>& source, const QuibImage<float>& kernel,
                         const QuibImage<float>& destination, uint32_t row);
    void run() override;

private:
    QuibImage<float> mSource;       // one plane; read only
    QuibImage<float> mKernel;       // one channel; read only
    QuibImage<float> mDestination;  // one plane; this job writes row mRow only
    uint32_t mRow;
};
