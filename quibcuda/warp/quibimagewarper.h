#pragma once

#include <Eigen/Core>
#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

// Warps through a 3x3 homography H that maps source to target coordinates; each target
// pixel samples the source at H^-1 (u, v, 1), bilinearly, never blending an undefined
// pixel into defined ones. Samples outside the source are undefined.
class QuibImageWarper {
public:
    static QuibImage<float> warp(const QuibImage<float>& source, const Eigen::MatrixXd& H,
                                 uint32_t width, uint32_t height);
};

// One target row of one plane of the homography warp, bilinear or (for the resize)
// nearest. The inverse (nine floats, row-major) belongs to the call and outlives the job.
template <typename T>
class QuibImageWarperWorker : public TolvCore::WorkerThread {
public:
    QuibImageWarperWorker(const QuibImage<T>& source, const QuibImage<T>& destination,
                          const float* inverse, uint32_t row, bool interpolate = true)
        : mSource(source),
          mDestination(destination),
          mInverse(inverse),
          mRow(row),
          mInterpolate(interpolate) {}
    void run() override;

private:
    QuibImage<T> mSource;       // one plane, shared view
    QuibImage<T> mDestination;  // one plane, shared view; this job writes row mRow only
    const float* mInverse;
    uint32_t mRow;
    bool mInterpolate;
};

// The inverse of a 3x3 double homography (partial-pivoting LU), rounded to floats, row-major.
void invertHomography(const Eigen::MatrixXd& H, float inverse[9]);

// The warp of every plane through a ready inverse (from invertHomography) into a
// width x height image, bilinear or nearest.
QuibImage<float> warpWithInverse(const QuibImage<float>& source, const float inverse[9],
                                 uint32_t width, uint32_t height, bool interpolate);

// A warp look-up table for a width x height target: plane 0 the source x, plane 1 the
// source y of every target pixel (H^-1 (u, v, 1) dehomogenised); undefined value -1.
QuibImage<float> createWarpLut(const Eigen::MatrixXd& H, uint32_t width, uint32_t height);

// T(-0.5, -0.5) S(sx, sy) T(0.5, 0.5): maps source pixel centres onto target pixel centres
// of a width x height image (x -> sx (x + 0.5) - 0.5).
Eigen::Matrix3d createScalingHomography(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t width,
                                        uint32_t height);

// A size x size patch whose pixel (c, c), c = floor(size / 2), samples the source at
// (x, y) bilinearly; pixels near undefined or outside areas are undefined.
QuibImage<float> extractPatch(const QuibImage<float>& source, double x, double y, uint32_t size);
