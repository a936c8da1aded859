/*
 * Halves an image by keeping every second pixel of every second row. The resizer allocates the
 * result and makes one job per output row and plane; each job holds one-plane views that share the
 * source and result buffers. Jobs write separate rows, so they need no locking.
 */
#include "quibcuda/resize/quibimagehalfresizer.h"

#include <cstring>
#include <vector>

#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/threads/workerthread.h"

// One output row of one plane.
template <typename T>
class QuibImageHalfResizerWorker : public TolvCore::WorkerThread {
public:
    QuibImageHalfResizerWorker(const QuibImage<T>& source, const QuibImage<T>& destination,
                               uint32_t row)
        : mSource(source), mDestination(destination), mRow(row) {}

    void run() override {
        const uint32_t channels = mSource.mChannels;
        const uint32_t width = mDestination.mWidth;
        // Row 2 * mRow is always inside the source, as the output height is rounded down: 5 source
        // rows give 2 output rows, read from rows 0 and 2.
        const T* in = mSource.at(0, 2 * mRow, 0, 0);
        T* out = mDestination.at(0, mRow, 0, 0);
        if (channels == 1) {
            for (uint32_t x = 0; x < width; ++x) out[x] = in[2 * uint64_t(x)];
            return;
        }
        // Channels are interleaved, so a whole pixel is copied at once.
        for (uint32_t x = 0; x < width; ++x)
            std::memcpy(out + uint64_t(x) * channels, in + 2 * uint64_t(x) * channels,
                        channels * sizeof(T));
    }

private:
    QuibImage<T> mSource;       // one plane
    QuibImage<T> mDestination;  // one plane; this job writes row mRow
    uint32_t mRow;
};

QuibImage<float> QuibImageHalfResizer::resize(const QuibImage<float>& source) {
    if (source.mWidth < 2 || source.mHeight < 2 || source.isEmpty()) return QuibImage<float>();
    QuibImage<float> result(source.mWidth / 2, source.mHeight / 2, source.mDepth, source.mChannels,
                            source.mUndefined);
    // The element count of the result, not of the source, decides between the calling thread and
    // the pool.
    QuibImageJobs::runRows(source.mDepth, result.mHeight, result.elementCount(),
                           [&](uint32_t z, uint32_t y) {
                               return new QuibImageHalfResizerWorker<float>(source.planes(z, 1),
                                                                            result.planes(z, 1), y);
                           });
    return result;
}
