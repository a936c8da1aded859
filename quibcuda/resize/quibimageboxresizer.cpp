#include "quibcuda/resize/quibimageboxresizer.h"

#include <vector>

#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/threads/workerthread.h"

// Pass 1, one source row r: intermediate(r, i, c) = sum of source(i k .. i k + k - 1, r, c).
// The intermediate is transposed (width = source height), so pass 2 reads rows as well.
template <typename T>
class QuibImageBoxResizerRowsWorker : public TolvCore::WorkerThread {
public:
    QuibImageBoxResizerRowsWorker(const QuibImage<T>& source, const QuibImage<T>& destination,
                                  uint32_t factor, uint32_t row)
        : mSource(source), mDestination(destination), mFactor(factor), mRow(row) {}

    void run() override {
        const uint32_t channels = mSource.mChannels;
        const uint32_t outCount = mDestination.mHeight;
        const T* in = mSource.at(0, mRow, 0, 0);
        for (uint32_t i = 0; i < outCount; ++i) {
            T* out = mDestination.at(mRow, i, 0, 0);
            const T* block = in + uint64_t(i) * mFactor * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                T sum = T(0);
                for (uint32_t j = 0; j < mFactor; ++j) sum += block[uint64_t(j) * channels + c];
                out[c] = sum;
            }
        }
    }

private:
    QuibImage<T> mSource;       // one plane
    QuibImage<T> mDestination;  // one plane of the transposed intermediate; column mRow
    uint32_t mFactor;
    uint32_t mRow;
};

// Pass 2, one intermediate row r: output(r, i, c) = block sum / (k k).
template <typename T>
class QuibImageBoxResizerColsWorker : public TolvCore::WorkerThread {
public:
    QuibImageBoxResizerColsWorker(const QuibImage<T>& intermediate, const QuibImage<T>& destination,
                                  uint32_t factor, uint32_t row)
        : mIntermediate(intermediate), mDestination(destination), mFactor(factor), mRow(row) {}

    void run() override {
        const uint32_t channels = mIntermediate.mChannels;
        const uint32_t outCount = mDestination.mHeight;
        const T area = T(mFactor * mFactor);
        const T* in = mIntermediate.at(0, mRow, 0, 0);
        for (uint32_t i = 0; i < outCount; ++i) {
            T* out = mDestination.at(mRow, i, 0, 0);
            const T* block = in + uint64_t(i) * mFactor * channels;
            for (uint32_t c = 0; c < channels; ++c) {
                T sum = T(0);
                for (uint32_t j = 0; j < mFactor; ++j) sum += block[uint64_t(j) * channels + c];
                out[c] = sum / area;
            }
        }
    }

private:
    QuibImage<T> mIntermediate;  // one plane
    QuibImage<T> mDestination;   // one plane; this job writes column mRow
    uint32_t mFactor;
    uint32_t mRow;
};

QuibImage<float> QuibImageBoxResizer::resize(const QuibImage<float>& source,
                                             const uint32_t& factor) {
    if (factor == 0 || source.mWidth < factor || source.mHeight < factor || source.isEmpty())
        return QuibImage<float>();
    const uint32_t outWidth = source.mWidth / factor;
    const uint32_t outHeight = source.mHeight / factor;
    QuibImage<float> intermediate(source.mHeight, outWidth, source.mDepth, source.mChannels,
                                  source.mUndefined);
    {
        std::vector<TolvCore::WorkerThread*> jobs;
        jobs.reserve(uint64_t(source.mHeight) * source.mDepth);
        for (uint32_t z = 0; z < source.mDepth; ++z) {
            const QuibImage<float> in = source.planes(z, 1);
            const QuibImage<float> out = intermediate.planes(z, 1);
            for (uint32_t r = 0; r < source.mHeight; ++r) {
                auto* job = new QuibImageBoxResizerRowsWorker<float>(in, out, factor, r);
                job->deleteWhenDone = true;
                jobs.push_back(job);
            }
        }
        QuibImageJobs::run(jobs, intermediate.elementCount());
    }
    QuibImage<float> result(outWidth, outHeight, source.mDepth, source.mChannels,
                            source.mUndefined);
    {
        std::vector<TolvCore::WorkerThread*> jobs;
        jobs.reserve(uint64_t(outWidth) * source.mDepth);
        for (uint32_t z = 0; z < source.mDepth; ++z) {
            const QuibImage<float> in = intermediate.planes(z, 1);
            const QuibImage<float> out = result.planes(z, 1);
            for (uint32_t r = 0; r < outWidth; ++r) {
                auto* job = new QuibImageBoxResizerColsWorker<float>(in, out, factor, r);
                job->deleteWhenDone = true;
                jobs.push_back(job);
            }
        }
        QuibImageJobs::run(jobs, result.elementCount());
    }
    return result;
}
