#include "quibcuda/resize/quibimageboxresizer.h"

#include <vector>

#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/threads/workerthread.h"

// One pass over one input row r: output(r, i, c) = sum of input(i k .. i k + k - 1, r, c),
// divided by k k when averaging. The output is transposed (width = input height), so the
// second pass reads rows as well:
//   pass 1 sums the source rows into the transposed intermediate,
//   pass 2 sums the intermediate rows and averages them into the result.
template <typename T>
class QuibImageBoxResizerPassWorker : public TolvCore::WorkerThread {
public:
    QuibImageBoxResizerPassWorker(const QuibImage<T>& input, const QuibImage<T>& destination,
                                  uint32_t factor, uint32_t row, bool average)
        : mInput(input), mDestination(destination), mFactor(factor), mRow(row), mAverage(average) {}

    void run() override {
        const uint32_t channels = mInput.mChannels;
        const uint32_t outCount = mDestination.mHeight;
        const T area = T(mFactor * mFactor);
        const T* in = mInput.at(0, mRow, 0, 0);
        for (uint32_t i = 0; i < outCount; ++i) {
            T* out = mDestination.at(mRow, i, 0, 0);
            const T* block = in + uint64_t(i) * mFactor * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                T sum = T(0);
                for (uint32_t j = 0; j < mFactor; ++j) sum += block[uint64_t(j) * channels + c];
                out[c] = mAverage ? sum / area : sum;
            }
        }
    }

private:
    QuibImage<T> mInput;        // one plane
    QuibImage<T> mDestination;  // one plane of the transposed output; this job writes column mRow
    uint32_t mFactor;
    uint32_t mRow;
    bool mAverage;
};

namespace {

// Runs one pass over every row of every plane of the input.
void runBoxPass(const QuibImage<float>& input, const QuibImage<float>& output, uint32_t factor,
                bool average) {
    QuibImageJobs::runRows(input.mDepth, input.mHeight, output.elementCount(),
                           [&](uint32_t z, uint32_t r) {
                               return new QuibImageBoxResizerPassWorker<float>(
                                   input.planes(z, 1), output.planes(z, 1), factor, r, average);
                           });
}

}  // namespace

QuibImage<float> QuibImageBoxResizer::resize(const QuibImage<float>& source,
                                             const uint32_t& factor) {
    if (factor == 0 || source.mWidth < factor || source.mHeight < factor || source.isEmpty())
        return QuibImage<float>();
    const uint32_t outWidth = source.mWidth / factor;
    const uint32_t outHeight = source.mHeight / factor;
    QuibImage<float> intermediate(source.mHeight, outWidth, source.mDepth, source.mChannels,
                                  source.mUndefined);
    runBoxPass(source, intermediate, factor, false);
    QuibImage<float> result(outWidth, outHeight, source.mDepth, source.mChannels,
                            source.mUndefined);
    runBoxPass(intermediate, result, factor, true);
    return result;
}
