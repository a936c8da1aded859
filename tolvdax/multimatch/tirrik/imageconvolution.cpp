/*
 * Convolves images on the host by turning every row of a plane into its own pool job, and builds a
 * two-pass separable convolution on top of that. Planes are handled one after another, with all
 * jobs of a plane waited for before the next one starts. The jobs of a plane share the source and
 * a private copy of the kernel, and each is given its own output row.
 */
#include "tolvdax/multimatch/tirrik/imageconvolution.h"

#include <vector>

#include "tolvcore/threads/threadpool.h"
#include "tolvdax/multimatch/tirrik/convolutionrowworker.h"

void convolveCpu(const QuibImage<float>& sourceIn, const QuibImage<float>& kernelIn,
                 QuibImage<float>& destination) {
    // Shared views keep both alive even when the destination is one of them.
    const QuibImage<float> source(sourceIn);
    const QuibImage<float> kernel(kernelIn);
    if (destination.width() != source.width() || destination.height() != source.height() ||
        destination.depth() != source.depth() || destination.channels() != source.channels()) {
        destination = QuibImage<float>(source.width(), source.height(), source.depth(),
                                       source.channels(), source.undefined());
    }
    destination.mUndefined = source.undefined();
    destination.fill(source.undefined());
    // The fill above is the whole result for an empty kernel: every pixel holds the undefined
    // value.
    if (kernel.isEmpty()) return;
    // The row jobs read the kernel's first channel through a one-channel copy.
    QuibImage<float> taps(kernel.width(), kernel.height(), 1, 1, kernel.undefined());
    for (uint32_t ky = 0; ky < kernel.height(); ++ky)
        for (uint32_t kx = 0; kx < kernel.width(); ++kx)
            *taps.at(kx, ky, 0, 0) = *kernel.at(kx, ky, 0, 0);
    for (uint32_t z = 0; z < source.depth(); ++z) {
        const QuibImage<float> sourcePlane = source.planes(z, 1);
        const QuibImage<float> destinationPlane = destination.planes(z, 1);
        std::vector<TolvCore::WorkerThread*> jobs;
        jobs.reserve(source.height());
        TolvCore::ThreadPool pool(0);
        for (uint32_t y = 0; y < source.height(); ++y) {
            jobs.push_back(new ConvolutionRowWorker(sourcePlane, taps, destinationPlane, y));
        }
        pool.scheduleAll(jobs);
        pool.wait();
    }
}

void convolveSeparableCpu(const QuibImage<float>& source, const QuibImage<float>& kernel,
                          QuibImage<float>& destination, QuibImage<float>& scratch) {
    convolveCpu(source, kernel, scratch);
    // The kernel must have a single row, since the first pass uses all its rows but this column
    // takes row 0 only. A 5 x 1 kernel becomes 1 wide and 5 high.
    QuibImage<float> column(1, kernel.width(), 1, 1, kernel.undefined());
    for (uint32_t i = 0; i < kernel.width(); ++i) *column.at(0, i, 0, 0) = *kernel.at(i, 0, 0, 0);
    convolveCpu(scratch, column, destination);
}
