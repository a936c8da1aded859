#include "tolvdax/markerdetector/quibimagecornerrefiner.h"

#include <cmath>

#include "quibcuda/warp/quibimagewarper.h"
#include "tolvcore/utils/log.h"

bool QuibImageCornerRefiner::refine(const QuibImage<float>& source, double x, double y,
                                    double& outX, double& outY, int32_t blockSize, double epsilon,
                                    int32_t maxIterations) {
    const QuibImage<float> image = source;
    const bool hasPixels = !image.isEmpty();
    const bool insideX = x >= 0.0 && x < double(image.mWidth);
    const bool insideY = y >= 0.0 && y < double(image.mHeight);
    const bool validBlock = blockSize > 0 && blockSize % 2 == 1;
    TOLV_ASSERT(hasPixels, "image cannot be empty");
    TOLV_ASSERT(insideX, "invalid position");
    TOLV_ASSERT(insideY, "invalid position");
    TOLV_ASSERT(validBlock, "blockSize must be a strictly positive odd value");
    TOLV_ASSERT(epsilon >= 0.0, "epsilon must be a positive value");
    TOLV_ASSERT(maxIterations > 0, "maxIterations must be a strictly positive value");
    // A block of 1 has a half-window of 0 and no usable weights; no iterations, no result.
    if (!hasPixels || !insideX || !insideY || !validBlock || blockSize < 3 || !(epsilon >= 0.0) ||
        maxIterations <= 0)
        return false;

    const uint32_t m = uint32_t(blockSize) + 2;
    const int32_t o = int32_t(m / 2);
    const double halfWindow = double(o - 1);

    // Gaussian-like weights over the inner window; the outer ring stays 0 (unused).
    QuibImage<double> weight(m, m, 1, 1, -1.0);
    weight.fill(0.0);
    for (uint32_t i = 1; i + 1 < m; ++i)
        for (uint32_t j = 1; j + 1 < m; ++j) {
            const double di = (double(i) - o) / halfWindow;
            const double dj = (double(j) - o) / halfWindow;
            *weight.at(i, j, 0, 0) = std::exp(-di * di) * std::exp(-dj * dj);
        }

    outX = x;
    outY = y;
    for (int32_t iteration = 0;;) {
        const QuibImage<float> patch = extractPatch(image, outX, outY, m);
        // The structure matrix and right-hand side of this window position. They are
        // rebuilt for every position: sums carried over from earlier positions would pull
        // the solution back towards them and keep it oscillating around the corner.
        double a11 = 0.0, a12 = 0.0, a22 = 0.0, b1 = 0.0, b2 = 0.0;
        for (uint32_t r = 1; r + 1 < m; ++r)
            for (uint32_t k = 1; k + 1 < m; ++k) {
                const float gx = *patch.at(k + 1, r, 0, 0) - *patch.at(k - 1, r, 0, 0);
                const float gy = *patch.at(k, r + 1, 0, 0) - *patch.at(k, r - 1, 0, 0);
                const double w = *weight.at(k, r, 0, 0);
                const double gxx = w * double(gx * gx);
                const double gxy = w * double(gx * gy);
                const double gyy = w * double(gy * gy);
                const double px = double(int32_t(k) - o);
                const double py = double(int32_t(r) - o);
                a11 += gxx;
                a12 += gxy;
                a22 += gyy;
                b1 += gxx * px + gxy * py;
                b2 += gxy * px + gyy * py;
            }
        // Undefined pixels of a float image are NaN: a window that reaches them gives NaN
        // sums, which every test below must treat as a failure, never as "go on".
        const double det = a11 * a22 - a12 * a12;
        if (!(std::abs(det) > 2.220446049250313e-16)) return false;
        const double x0 = outX;
        const double y0 = outY;
        outX = x0 + (a22 * b1 - a12 * b2) / det;
        outY = y0 + (a11 * b2 - a12 * b1) / det;
        if (!(outX >= 0.0 && outX <= double(image.mWidth) && outY >= 0.0 &&
              outY <= double(image.mHeight)))
            return false;
        const double dx = outX - x0;
        const double dy = outY - y0;
        if (dx * dx + dy * dy <= epsilon * epsilon) break;
        if (++iteration >= maxIterations) break;
    }
    return std::abs(outX - x) <= o && std::abs(outY - y) <= o;
}
