#include "quibcuda/blur/quibimageblurrer.h"

#include <cmath>
#include <vector>

#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/utils/log.h"

namespace {

// Offset of kernel index i from the centre of a kernel of n taps.
float kernelOffset(uint32_t i, uint32_t n) {
    return (n % 2) ? float(i) + 0.5f - float(n) / 2.0f : float(i) - float(n / 2);
}

}  // namespace

QuibImage<float> QuibImageBlurrer::createKernel(uint32_t size, float sigma) {
    TOLV_ASSERT(size != 0, "invalid kernel size");
    TOLV_ASSERT(size % 2 == 1, "kernel size must be an odd integer");
    TOLV_ASSERT(sigma > 0.0f, "sigma must be > 0");
    QuibImage<float> kernel(size, size, 1, 1, -1.0f);
    const float sigma2 = sigma * sigma;
    const float denominator = sigma2 * 6.2831855f;
    float sum = 0.0f;
    for (uint32_t i = 0; i < size; ++i) {
        const float oi = kernelOffset(i, size);
        for (uint32_t j = 0; j < size; ++j) {
            const float oj = kernelOffset(j, size);
            TOLV_ASSERT(denominator != 0.0f, "gauss(), denominator is 0");
            const float value = std::exp((oj * oj + oi * oi) / (sigma2 * -2.0f)) / denominator;
            *kernel.at(j, i, 0, 0) = value;
            sum += value;
        }
    }
    for (uint64_t k = 0; k < kernel.elementCount(); ++k) kernel.mPixels[k] /= sum;
    return kernel;
}

template <>
void QuibImageBlurrerWorker<float>::run() {
    const uint32_t width = mSource.mWidth;
    const uint32_t height = mSource.mHeight;
    const uint32_t channels = mSource.mChannels;
    const uint64_t rowElements = uint64_t(width) * channels;
    const float u = mSource.mUndefined;
    const uint32_t span = mHorizontal ? mKernel.mWidth : mKernel.mHeight;
    const int64_t half = span / 2;
    // Weights from the kernel's middle row (horizontal) or middle column (vertical).
    std::vector<float> weights(span);
    for (uint32_t t = 0; t < span; ++t)
        weights[t] = mHorizontal ? *mKernel.at(t, mKernel.mHeight / 2, 0, 0)
                                 : *mKernel.at(mKernel.mWidth / 2, t, 0, 0);
    const float* in = mSource.at(0, mRow, 0, 0);
    float* out = mDestination.at(0, mRow, 0, 0);

    // Accumulate tap by tap over the whole row: every tap reads a contiguous run of the
    // source and the inner loop vectorises, while each pixel still sums its taps in tap
    // order. Taps outside the plane are dropped; undefined taps add nothing.
    std::vector<float> sums(rowElements, 0.0f);
    std::vector<float> totals(rowElements, 0.0f);
    float* __restrict sumsData = sums.data();
    float* __restrict totalsData = totals.data();
    if (mHorizontal) {
        for (int64_t t = 0; t < int64_t(span); ++t) {
            const int64_t shift = t - half;  // source column = x + shift
            const int64_t first = std::max<int64_t>(0, -shift);
            const int64_t last = std::min<int64_t>(width, int64_t(width) - shift);
            if (first >= last) continue;
            const float w = weights[size_t(t)];
            const float* tap = in + shift * int64_t(channels);
            for (uint64_t i = uint64_t(first) * channels; i < uint64_t(last) * channels; ++i) {
                // Branch-free so the loop vectorises: the product is formed for every tap
                // and only selected for defined ones.
                const float value = tap[i];
                const float product = value * w;
                const bool defined = value != u;
                sumsData[i] += defined ? product : 0.0f;
                totalsData[i] += defined ? w : 0.0f;
            }
        }
    } else {
        const int64_t y = mRow;
        const int64_t first = std::max<int64_t>(0, half - y);
        const int64_t last = std::min<int64_t>(span, int64_t(height) - y + half);
        for (int64_t t = first; t < last; ++t) {
            const float* tapRow = mSource.at(0, uint32_t(y - half + t), 0, 0);
            const float w = weights[size_t(t)];
            for (uint64_t i = 0; i < rowElements; ++i) {
                const float value = tapRow[i];
                const float product = value * w;
                const bool defined = value != u;
                sumsData[i] += defined ? product : 0.0f;
                totalsData[i] += defined ? w : 0.0f;
            }
        }
    }
    for (uint64_t i = 0; i < rowElements; ++i) {
        const float mean = sumsData[i] / totalsData[i];  // selected only when totals > 0
        out[i] = (in[i] != u && totalsData[i] > 0.0f) ? mean : u;
    }
}

template class QuibImageBlurrerWorker<float>;

namespace {

void runBlurPass(const QuibImage<float>& source, const QuibImage<float>& destination,
                 const QuibImage<float>& kernel, bool horizontal) {
    for (uint32_t z = 0; z < source.mDepth; ++z) {
        const QuibImage<float> in = source.planes(z, 1);
        const QuibImage<float> out = destination.planes(z, 1);
        QuibImageJobs::runRows(
            1, source.mHeight, destination.elementCount(), [&](uint32_t, uint32_t y) {
                return new QuibImageBlurrerWorker<float>(in, out, kernel, y, horizontal);
            });
    }
}

}  // namespace

QuibImage<float> QuibImageBlurrer::blur(const QuibImage<float>& source,
                                        const QuibImage<float>& kernel) {
    TOLV_ASSERT(kernel.mWidth == kernel.mHeight, "invalid kernel");
    TOLV_ASSERT(kernel.mWidth < source.mWidth && kernel.mHeight < source.mHeight,
                "invalid source image");
    // Every destination value is written by the passes (undefined ones with the undefined
    // value), so the intermediate and the result need no copy of their input first.
    QuibImage<float> intermediate(source.mWidth, source.mHeight, source.mDepth, source.mChannels,
                                  source.mUndefined);
    if (source.isEmpty()) return intermediate;
    runBlurPass(source, intermediate, kernel, true);
    QuibImage<float> result(source.mWidth, source.mHeight, source.mDepth, source.mChannels,
                            source.mUndefined);
    runBlurPass(intermediate, result, kernel, false);
    return result;
}
