/*
 * Filters one row of an image with a two-dimensional kernel, repeating the nearest edge pixel
 * where the kernel reaches outside. Each run sums into a private buffer and then writes its own
 * destination row, so workers for different rows share only what they read. The kernel is applied
 * unflipped: tap (m, l) weighs the pixel m - kw / 2 columns and l - kh / 2 rows away.
 */
#include "tolvdax/multimatch/tirrik/convolutionrowworker.h"

#include <algorithm>
#include <vector>

ConvolutionRowWorker::ConvolutionRowWorker(const QuibImage<float>& source,
                                           const QuibImage<float>& kernel,
                                           const QuibImage<float>& destination, uint32_t row)
    : mSource(source), mKernel(kernel), mDestination(destination), mRow(row) {
    deleteWhenDone = true;
}

void ConvolutionRowWorker::run() {
    const int64_t width = mSource.width();
    const int64_t height = mSource.height();
    const int64_t channels = mSource.channels();
    const int64_t kw = mKernel.width();
    const int64_t kh = mKernel.height();
    const int64_t y = mRow;
    const int64_t half = kw / 2;
    float* out = mDestination.at(0, mRow, 0, 0);
    const int64_t rowElements = width * channels;
    // Columns whose taps x - half .. x - half + kw - 1 all lie inside the row.
    const int64_t first = std::min(half, width);
    // With width 10 and kw 5, columns 2 to 7 are interior. With width 3 and kw 7, first and last
    // are both 3, so the left border loop takes the whole row and none is summed twice.
    const int64_t last = std::max(first, width - (kw - 1 - half));  // one past the end

    std::vector<float> sums(size_t(rowElements), 0.0f);
    for (int64_t l = 0; l < kh; ++l) {
        // For kh 3 at row 0, the rows -1, 0, 1 become 0, 0, 1.
        const int64_t sy = std::clamp<int64_t>(y - kh / 2 + l, 0, height - 1);
        const float* src = mSource.at(0, uint32_t(sy), 0, 0);
        for (int64_t m = 0; m < kw; ++m) {
            const float k = *mKernel.at(uint32_t(m), uint32_t(l), 0, 0);
            // Interior: element i of the output reads element i + (m - half) * channels.
            const float* shifted = src + (m - half) * channels;
            float* acc = sums.data();
            // No clamping here: the column range alone keeps these reads inside the row.
            for (int64_t i = first * channels; i < last * channels; ++i) acc[i] += k * shifted[i];
            // Borders: the same tap, clamped.
            for (int64_t x = 0; x < first; ++x) {
                const int64_t sx = std::clamp<int64_t>(x - half + m, 0, width - 1);
                for (int64_t c = 0; c < channels; ++c)
                    acc[x * channels + c] += k * src[sx * channels + c];
            }
            for (int64_t x = last; x < width; ++x) {
                const int64_t sx = std::clamp<int64_t>(x - half + m, 0, width - 1);
                for (int64_t c = 0; c < channels; ++c)
                    acc[x * channels + c] += k * src[sx * channels + c];
            }
        }
    }
    std::copy(sums.begin(), sums.end(), out);
}
