/*
 * Builds normalised one-dimensional Gaussian weights and applies a kernel to an image, row by row.
 * convolve makes a result filled with the undefined value, then walks the planes and has a worker
 * made for each row. A worker reads the shared source and kernel and writes its own row of the
 * result alone, so the rows do not depend on one another.
 */
#include "quibcuda/blur/quibimagesymmetricconvolver.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/utils/log.h"

QuibImage<float> QuibImageSymmetricConvolver::createKernel(uint32_t size, double sigma) {
    TOLV_ASSERT(size != 0, "invalid kernel size");
    TOLV_ASSERT(size % 2 == 1, "kernel size must be an odd integer");
    TOLV_ASSERT(sigma > 0.0, "sigma must be > 0");
    QuibImage<float> kernel(size, 1, 1, 1, -1.0f);
    double sum = 0.0;
    for (uint32_t i = 0; i < size; ++i) {
        // For size 3 the offsets are -1, 0 and 1; with sigma 1 the raw weights 0.607, 1 and 0.607
        // sum to 2.213 and become about 0.274, 0.452 and 0.274.
        const double o = (size % 2) ? double(i) + 0.5 - double(size) / 2.0 : double(i) - size / 2;
        const float value = float(std::exp(o * o / (sigma * sigma * -2.0)));
        kernel.mPixels[i] = value;
        sum += double(value);
    }
    const float total = float(sum);
    for (uint32_t i = 0; i < size; ++i) kernel.mPixels[i] /= total;
    return kernel;
}

template <>
void QuibImageConvolverWorker<float, float>::run() {
    const int64_t width = mSource.mWidth;
    const int64_t height = mSource.mHeight;
    const uint32_t channels = mSource.mChannels;
    const int64_t kw = mKernel.mWidth;
    const int64_t kh = mKernel.mHeight;
    const float u = mSource.mUndefined;
    const int64_t y = mRow;
    float* out = mDestination.at(0, mRow, 0, 0);
    for (int64_t x = 0; x < width; ++x) {
        for (uint32_t c = 0; c < channels; ++c) {
            // Leaves the output untouched, so the pixel keeps the undefined value that convolve
            // filled in beforehand.
            if (mSkipUndefined && *mSource.at(uint32_t(x), uint32_t(y), 0, c) == u) continue;
            float sum = 0.0f;
            for (int64_t l = 0; l < kh; ++l) {
                const int64_t sy = std::clamp<int64_t>(y - kh / 2 + l, 0, height - 1);
                for (int64_t m = 0; m < kw; ++m) {
                    // Taps past an edge read the border pixel again: at x = 0 with kw = 3, m = 0
                    // gives -1, clamped to column 0, so that column is counted twice.
                    const int64_t sx = std::clamp<int64_t>(x - kw / 2 + m, 0, width - 1);
                    const float value = *mSource.at(uint32_t(sx), uint32_t(sy), 0, c);
                    if (mSkipUndefined && value == u) continue;
                    sum += *mKernel.at(uint32_t(m), uint32_t(l), 0, 0) * value;
                }
            }
            out[x * channels + c] = sum;
        }
    }
}

template class QuibImageConvolverWorker<float, float>;

QuibImage<float> QuibImageSymmetricConvolver::convolve(const QuibImage<float>& source,
                                                       const QuibImage<float>& kernel,
                                                       bool skipUndefined) {
    QuibImage<float> result(source.mWidth, source.mHeight, source.mDepth, source.mChannels,
                            source.mUndefined);
    result.fill(source.mUndefined);
    if (source.isEmpty() || kernel.isEmpty()) return result;
    for (uint32_t z = 0; z < source.mDepth; ++z) {
        const QuibImage<float> in = source.planes(z, 1);
        const QuibImage<float> out = result.planes(z, 1);
        QuibImageJobs::runRows(1, source.mHeight, result.elementCount(), [&](uint32_t, uint32_t y) {
            return new QuibImageConvolverWorker<float, float>(in, kernel, out, skipUndefined, y);
        });
    }
    return result;
}
