/*
 * Warps an image through stored source coordinates, or resizes it without storing any.
 * warpImageWithLut checks the table against the target and the source, picks the two coordinate
 * planes for each source plane and runs one job per target row; each job reads its row of x and y
 * and calls a sampler. resizeImage uses no table: it inverts a scaling homography and leaves the
 * rows to warpWithInverse.
 */
#include "quibcuda/warp/quibimagewarperlut.h"

#include <vector>

#include "quibcuda/warp/quibimagewarper.h"
#include "quibcuda/warp/warpsampling.h"
#include "quibcuda/quibimage/quibimagejobs.h"
#include "tolvcore/utils/log.h"

template <>
void QuibImageWarperLUTWorker<float>::run() {
    const uint32_t width = mDestination.mWidth;
    const uint32_t channels = mDestination.mChannels;
    const float* xs = mLut.at(0, mRow, 0, 0);
    const float* ys = mLut.at(0, mRow, 1, 0);
    float* out = mDestination.at(0, mRow, 0, 0);
    const float* plane = mSource.mPixels;
    const bool check = !mSkipUndefinedCheck;
    QuibWarpSampling::dispatchChannels(channels, [&](auto fixed) {
        constexpr uint32_t C = decltype(fixed)::value;
        float* o = out;
        // The mode is chosen outside the pixel loop. The undefined check concerns the bilinear
        // branch only, since a nearest sample copies one pixel and blends nothing.
        if (mInterpolate) {
            for (uint32_t u = 0; u < width; ++u, o += channels)
                QuibWarpSampling::sampleBilinearBorder<C>(plane, mSource.mWidth, mSource.mHeight,
                                                          channels, mSource.mUndefined, check,
                                                          xs[u], ys[u], o);
        } else {
            for (uint32_t u = 0; u < width; ++u, o += channels)
                QuibWarpSampling::sampleNearest<C>(plane, mSource.mWidth, mSource.mHeight, channels,
                                                   mSource.mUndefined, xs[u], ys[u], o);
        }
    });
}

template class QuibImageWarperLUTWorker<float>;

QuibImage<float> warpImageWithLut(const QuibImage<float>& source, const QuibImage<float>& lut,
                                  uint32_t width, uint32_t height, bool interpolate,
                                  bool skipUndefinedCheck) {
    // A table of three or more planes must hold a pair for each source plane: a source of depth 3
    // needs 6. The factor 2ull keeps the product in 64 bits.
    if (lut.mWidth != width || lut.mHeight != height || lut.mChannels != 1 || lut.mDepth < 2 ||
        (lut.mDepth >= 3 && uint64_t(lut.mDepth) < 2ull * source.mDepth)) {
        TOLV_ASSERT(false, "invalid dimensions");
        return QuibImage<float>();
    }
    QuibImage<float> result(width, height, source.mDepth, source.mChannels, source.mUndefined);
    if (result.isEmpty() || source.isEmpty()) {
        if (!result.isEmpty()) result.fill(source.mUndefined);
        return result;
    }
    for (uint32_t z = 0; z < source.mDepth; ++z) {
        const QuibImage<float> lutPlanes = lut.mDepth < 3 ? lut.planes(0, 2) : lut.planes(2 * z, 2);
        const QuibImage<float> sourcePlane = source.planes(z, 1);
        const QuibImage<float> resultPlane = result.planes(z, 1);
        QuibImageJobs::runRows(1, height, result.elementCount(), [&](uint32_t, uint32_t v) {
            return new QuibImageWarperLUTWorker<float>(sourcePlane, resultPlane, lutPlanes, v,
                                                       interpolate, skipUndefinedCheck);
        });
    }
    return result;
}

QuibImage<float> resizeImage(const QuibImage<float>& source, uint32_t width, uint32_t height,
                             bool interpolate) {
    // No copy is made here, so changing the result in place, as shiftScaleImageValues does,
    // changes the source too.
    if (width == source.mWidth && height == source.mHeight) return source;
    // The warp rows compute the coordinates of the scaling table on the fly with the same
    // single-precision arithmetic as createWarpLut, so the result equals the look-up-table
    // warp without holding a table of the target's size.
    float inverse[9];
    // Enlarging 2 columns to 4 puts target pixel 0 at -0.25 and pixel 3 at 1.25. The bilinear
    // sampler clamps the first to column 0 and copies the last column for the second, so the rim
    // stays defined.
    invertHomography(createScalingHomography(source.mWidth, source.mHeight, width, height),
                     inverse);
    return warpWithInverse(source, inverse, width, height, interpolate);
}
