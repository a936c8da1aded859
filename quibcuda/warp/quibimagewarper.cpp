/*
 * Warps float images by walking the target rather than the source: the homography is inverted once
 * in double precision, and each target pixel then computes where it comes from. warp checks the
 * matrix shape and inverts it; warpWithInverse goes plane by plane and hands one job per target
 * row to the samplers. The jobs write separate rows of one shared buffer, so they need no lock.
 * createWarpLut stores the same coordinates in a table, and the last two functions build scaling
 * and shift matrices.
 */
#include "quibcuda/warp/quibimagewarper.h"

#include <Eigen/LU>
#include <vector>

#include "quibcuda/warp/warpsampling.h"
#include "tolvcore/threads/threading.h"
#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/utils/log.h"

// H needs at least three rows and columns, which is not tested here. A singular matrix is not
// refused: its inverse can hold infinities or NaN, and the samplers turn such coordinates into
// undefined pixels.
void invertHomography(const Eigen::MatrixXd& H, float inverse[9]) {
    const Eigen::Matrix3d h = H.topLeftCorner<3, 3>();
    const Eigen::Matrix3d inv = Eigen::PartialPivLU<Eigen::Matrix3d>(h).inverse();
    // Copied element by element because Eigen stores columns first by default, while the workers
    // index rows first.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) inverse[r * 3 + c] = float(inv(r, c));
}

template <>
void QuibImageWarperWorker<float>::run() {
    const float* m = mInverse;
    const uint32_t width = mDestination.mWidth;
    const uint32_t channels = mDestination.mChannels;
    const float v = float(mRow);
    float* out = mDestination.at(0, mRow, 0, 0);
    const float* plane = mSource.mPixels;
    QuibWarpSampling::dispatchChannels(channels, [&](auto fixed) {
        constexpr uint32_t C = decltype(fixed)::value;
        float* o = out;
        for (uint32_t u = 0; u < width; ++u, o += channels) {
            const float fu = float(u);
            // Where w is zero the divisions give infinity or NaN, which both samplers write as
            // undefined. For a shift by 2 in x, u = 5 gives w = 1 and xs = 3.
            const float w = m[6] * fu + m[7] * v + m[8];
            const float xs = (m[0] * fu + m[1] * v + m[2]) / w;
            const float ys = (m[3] * fu + m[4] * v + m[5]) / w;
            if (mInterpolate)
                QuibWarpSampling::sampleBilinearBorder<C>(plane, mSource.mWidth, mSource.mHeight,
                                                          channels, mSource.mUndefined, true, xs,
                                                          ys, o);
            else
                QuibWarpSampling::sampleNearest<C>(plane, mSource.mWidth, mSource.mHeight, channels,
                                                   mSource.mUndefined, xs, ys, o);
        }
    });
}

template class QuibImageWarperWorker<float>;

QuibImage<float> QuibImageWarper::warp(const QuibImage<float>& source, const Eigen::MatrixXd& H,
                                       uint32_t width, uint32_t height) {
    if (H.rows() != 3 || H.cols() != 3) {
        TOLV_ASSERT(false, "invalid matrix dimensions");
        return QuibImage<float>();
    }
    float inverse[9];
    invertHomography(H, inverse);
    return warpWithInverse(source, inverse, width, height, true);
}

QuibImage<float> warpWithInverse(const QuibImage<float>& source, const float inverse[9],
                                 uint32_t width, uint32_t height, bool interpolate) {
    QuibImage<float> result(width, height, source.mDepth, source.mChannels, source.mUndefined);
    // An empty source has no pixel to sample, so a non-empty target is filled here instead of
    // starting jobs.
    if (result.isEmpty() || source.isEmpty()) {
        if (!result.isEmpty()) result.fill(source.mUndefined);
        return result;
    }
    for (uint32_t z = 0; z < source.mDepth; ++z) {
        const QuibImage<float> sourcePlane = source.planes(z, 1);
        const QuibImage<float> resultPlane = result.planes(z, 1);
        QuibImageJobs::runRows(1, height, result.elementCount(), [&](uint32_t, uint32_t v) {
            return new QuibImageWarperWorker<float>(sourcePlane, resultPlane, inverse, v,
                                                    interpolate);
        });
    }
    return result;
}

QuibImage<float> createWarpLut(const Eigen::MatrixXd& H, uint32_t width, uint32_t height) {
    // -1 lies just outside what both samplers accept, so a table left at -1 warps to undefined
    // pixels.
    QuibImage<float> lut(width, height, 2, 1, -1.0f);
    if (H.rows() != 3 || H.cols() != 3) {
        TOLV_ASSERT(false, "invalid matrix dimensions");
        lut.fill(-1.0f);
        return lut;
    }
    float m[9];
    invertHomography(H, m);
    float* xs = lut.mPixels;
    // Widened before multiplying: 70000 x 70000 exceeds 32 bits.
    float* ys = lut.mPixels + uint64_t(width) * height;
    const int64_t rows = height;
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (int64_t row = 0; row < rows; ++row) {
        const float v = float(row);
        const uint64_t base = uint64_t(row) * width;
        for (uint32_t u = 0; u < width; ++u) {
            const float fu = float(u);
            const float w = m[6] * fu + m[7] * v + m[8];
            xs[base + u] = (m[0] * fu + m[1] * v + m[2]) / w;
            ys[base + u] = (m[3] * fu + m[4] * v + m[5]) / w;
        }
    }
    return lut;
}

Eigen::Matrix3d createScalingHomography(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t width,
                                        uint32_t height) {
    // For 4 to 2 columns sx is 0.5, so target pixel 0 comes from (0 + 0.5) / 0.5 - 0.5 = 0.5,
    // midway between source pixels 0 and 1.
    const float sx = float(width) / float(sourceWidth);
    const float sy = float(height) / float(sourceHeight);
    Eigen::Matrix3d toCorner = Eigen::Matrix3d::Identity();
    toCorner(0, 2) = 0.5;
    toCorner(1, 2) = 0.5;
    Eigen::Matrix3d scale = Eigen::Matrix3d::Identity();
    scale(0, 0) = sx;
    scale(1, 1) = sy;
    Eigen::Matrix3d toCentre = Eigen::Matrix3d::Identity();
    toCentre(0, 2) = -0.5;
    toCentre(1, 2) = -0.5;
    return toCentre * scale * toCorner;
}

QuibImage<float> extractPatch(const QuibImage<float>& source, double x, double y, uint32_t size) {
    const double c = std::floor(size * 0.5);
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(3, 3);
    // With size 5 and x = 10.25, c is 2 and the shift -8.25, so target pixel 2 samples 10.25 and
    // pixel 0 samples 8.25.
    H(0, 2) = c - x;
    H(1, 2) = c - y;
    return QuibImageWarper::warp(source, H, size, size);
}
