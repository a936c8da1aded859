// The projective geometry of a camera: keeping P, R, t and the centre consistent, projecting
// points with the lens distortion and the masks, moving a camera, and what it asks of the
// undistortion of its image.

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <exception>

#include "tolvcore/math/numerichelpers.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/camera/camera.h"
#include "tolvdax/camera/undistortimage.h"
#include "tolvdax/points/point.h"

namespace TolvDax {

// The radial factor scales the point along its ray from the centre, and the p1 and p2 terms add
// the tangential shift. For (0.5, 0) with k1 = 0.1 and the rest 0, r2 = 0.25 and radial = 1.025,
// so the result is (0.5125, 0).
void distortNormalized(double x, double y, const double coefficients[5], double& xd, double& yd) {
    const double k1 = coefficients[0], k2 = coefficients[1], p1 = coefficients[2],
                 p2 = coefficients[3], k3 = coefficients[4];
    const double r2 = x * x + y * y;
    const double radial = 1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    xd = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
    yd = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
}

// Goes from pixel to normalised point with K^-1, distorts there, and returns to pixels with K.
// With fx = fy = 1000 and cx = cy = 500, the pixel (1000, 500) becomes (0.5, 0); k1 = 0.1 moves
// that to (0.5125, 0), which is pixel (1012.5, 500).
void distortPixel(double& u, double& v, const Eigen::MatrixXd& K, const Eigen::MatrixXd& Kinv,
                  const double coefficients[5]) {
    // All three sums must be taken before u and v are overwritten below, since the result goes
    // into the same variables.
    const double a = Kinv(0, 0) * u + Kinv(0, 1) * v + Kinv(0, 2);
    const double b = Kinv(1, 0) * u + Kinv(1, 1) * v + Kinv(1, 2);
    const double c = Kinv(2, 0) * u + Kinv(2, 1) * v + Kinv(2, 2);
    double xd, yd;
    distortNormalized(a / c, b / c, coefficients, xd, yd);
    // K is taken as upper triangular with last row 0 0 1, so no division follows and entry (1, 0)
    // is not used.
    u = K(0, 0) * xd + K(0, 1) * yd + K(0, 2);
    v = K(1, 1) * yd + K(1, 2);
}

void distortPixelFloat(float& u, float& v, const Eigen::MatrixXd& K, const Eigen::MatrixXd& Kinv,
                       const double coefficients[5]) {
    double du = u, dv = v;
    distortPixel(du, dv, K, Kinv, coefficients);
    u = float(du);
    v = float(dv);
}

// --- Pose and projection matrix ---

Eigen::MatrixXd Camera::getCalibrationMatrix() const {
    if (!calibration) {
        TOLV_ASSERT(false, "Invalid pointer.");
        return Eigen::MatrixXd::Zero(3, 3);
    }
    return calibration->calibrationMatrix;
}

void Camera::updateCenter() {
    // Until both R and t have their full shape the centre stays as it was, so the two setters may
    // be called in either order.
    if (rotation.rows() != 3 || rotation.cols() != 3 || translation.rows() != 3 ||
        translation.cols() != 1)
        return;
    center = -(rotation.inverse() * translation);
}

void Camera::updateProjectionFromPose() {
    // Without a calibration or a complete pose P is left alone, so a projection set earlier
    // survives.
    if (!calibration) return;
    const Eigen::MatrixXd& K = calibration->calibrationMatrix;
    if (K.rows() != 3 || K.cols() != 3 || rotation.rows() != 3 || rotation.cols() != 3 ||
        translation.rows() != 3 || translation.cols() != 1)
        return;
    Eigen::MatrixXd pose(3, 4);
    pose << rotation, translation;
    projectionMatrix = K * pose;
}

void Camera::updateInverseProjectionBlock() {
    if (projectionMatrix.rows() != 3 || projectionMatrix.cols() != 4) return;
    // This block turns a homogeneous pixel (u, v, 1) into the direction of its viewing ray in
    // world coordinates. It depends on P, so each change of P has to be followed by this call.
    inverseProjectionBlock = projectionMatrix.leftCols(3).inverse();
}

void Camera::setCalibration(const TolvCore::SmartPointer<CameraCalibration>& newCalibration) {
    calibration = newCalibration;
    // Removing the calibration leaves P and the inverse block as the previous one made them.
    if (!calibration) return;
    // The pose is kept and P is rebuilt with the new K. The inverse block comes second because it
    // is computed from P.
    updateProjectionFromPose();
    updateInverseProjectionBlock();
}

void Camera::setRotation(const Eigen::MatrixXd& newRotation) {
    if (newRotation.rows() != 3 || newRotation.cols() != 3) {
        TOLV_ASSERT(false, "Invalid input.");
        return;
    }
    rotation = newRotation;
    updateCenter();
    updateProjectionFromPose();
    updateInverseProjectionBlock();
}

void Camera::setTranslation(const Eigen::MatrixXd& newTranslation) {
    if (newTranslation.rows() != 3 || newTranslation.cols() < 1) {
        TOLV_ASSERT(false, "Invalid input.");
        return;
    }
    // Further columns are ignored; t is always stored as 3 x 1.
    translation = newTranslation.col(0);
    updateCenter();
    updateProjectionFromPose();
    updateInverseProjectionBlock();
}

void Camera::setProjectionMatrix(const Eigen::MatrixXd& projection) {
    if (projection.rows() != 3 || projection.cols() != 4 || !calibration ||
        calibration->inverseCalibrationMatrix.rows() != 3 ||
        calibration->inverseCalibrationMatrix.cols() != 3) {
        TOLV_ASSERT(false, "Invalid input.");
        return;
    }
    // P is stored as given and not rebuilt from K and the pose, so its scale is kept.
    projectionMatrix = projection;
    // Since P = K [R | t], multiplying by K^-1 gives [R | t]. A scale in P passes into both parts:
    // 2 P gives 2 R and 2 t, while the centre stays the same because the factor cancels.
    const Eigen::MatrixXd A = calibration->inverseCalibrationMatrix * projection;
    rotation = A.leftCols(3);
    translation = A.col(3);
    updateCenter();
    updateInverseProjectionBlock();
}

void Camera::transform(const Eigen::Matrix4d& T) {
    if (projectionMatrix.rows() != 3 || projectionMatrix.cols() != 4) {
        TOLV_ASSERT(false, "Invalid input.");
        return;
    }
    // A point X in the new world frame projects as P (T X), so T leads from the new coordinates to
    // the old ones.
    Eigen::MatrixXd moved = projectionMatrix * T;
    // Scaling P does not move any pixel, but it sets the unit of w, which becomes the depth along
    // the viewing axis. If T doubles x, y and z, a third row (0, 0, 1, 4) becomes (0, 0, 2, 4),
    // and dividing by 2 gives (0, 0, 1, 2). The divisor is positive, so front and back are not
    // exchanged.
    moved /= moved.block(2, 0, 1, 3).norm();
    // Stored ahead of the call, so P moves even when setProjectionMatrix rejects a camera without
    // calibration; the pose then stays unchanged.
    projectionMatrix = moved;
    setProjectionMatrix(moved);
}

// --- Projection ---

bool Camera::projectVisible(double X, double Y, double Z, double& x, double& y,
                            bool distort) const {
    if (projectionMatrix.rows() != 3 || projectionMatrix.cols() != 4) {
        // With no usable P both coordinates become NaN, so the caller does not go on with old
        // values.
        x = y = std::nan("");
        return false;
    }
    // Column-major 3 x 4: entry (r, c) at r + 3 c.
    const double* P = projectionMatrix.data();
    // At w = 0 the divisions give infinity or NaN, which fail the range tests below, so such a
    // point is not seen.
    const double w = P[2] * X + P[5] * Y + P[8] * Z + P[11];
    x = (P[0] * X + P[3] * Y + P[6] * Z + P[9]) / w;
    y = (P[1] * X + P[4] * Y + P[7] * Z + P[10]) / w;

    // A width of 100 admits 1 <= x < 99. Rounding to the nearest pixel then gives at most 99, the
    // last column, which keeps the mask lookups in range.
    const double right = double(width - 1);
    const double bottom = double(height - 1);
    bool seen = w >= 0.0 && x >= 1.0 && x < right && y >= 1.0 && y < bottom;
    // This mask is in undistorted coordinates and must be asked before x and y are distorted. One
    // whose size differs from the image's counts as not in use.
    if (seen && undistortedMask.hasSize(width, height))
        seen = undistortedMask.get(TolvCore::roundToInt(x), TolvCore::roundToInt(y));

    // Distortion is applied to unseen points too, because the caller receives the pixel either
    // way.
    if (calibration && distort) {
        double coefficients[5];
        calibration->distortionCoefficients(coefficients);
        distortPixel(x, y, calibration->calibrationMatrix, calibration->inverseCalibrationMatrix,
                     coefficients);
        // The lens can push a pixel over the border, so the range is tested again on the distorted
        // position. The point must pass both rounds, the second with the photograph's own mask;
        // without distortion that mask is not consulted.
        seen = seen && w >= 0.0 && x >= 1.0 && x < right && y >= 1.0 && y < bottom &&
               (!mask.hasSize(width, height) ||
                mask.get(TolvCore::roundToInt(x), TolvCore::roundToInt(y)));
    }
    return seen;
}

bool Camera::projectPoint(const Point& point, double& x, double& y, bool distort) const {
    return projectVisible(point.position[0], point.position[1], point.position[2], x, y, distort);
}

// --- Undistortion ---

TolvCore::SmartPointer<CameraUndistortion> Camera::createUndistortImage(
    const UndistortOptions& options, uint32_t targetWidth, uint32_t targetHeight) {
    // Held until the function returns, so undistortions of one camera are built one after another.
    // The mutex is not recursive: a caller that already holds it must not call this.
    std::lock_guard<std::mutex> lock(undistortionMutex);
    TolvCore::SmartPointer<CameraUndistortion> result;
    try {
        const CameraUndistortionFactory factory = cameraUndistortionFactory();
        // An installed factory replaces the image library's undistortion (tests do).
        if (imageExists && calibration)
            result = factory ? factory(*this, targetWidth, targetHeight, options)
                             : new UndistortImage(*this, targetWidth, targetHeight, options);
        if (result && options.wantGrayscale) {
            const QuibImage<float>& gray = result->grayscaleImage();
            if (gray.width() != targetWidth || gray.height() != targetHeight) {
                // refreshFileInfo records a size of 0 for a file it cannot open; in that case the
                // failure is returned without a message.
                if (imageFileSize != 0) TOLV_LOG(1, "Failed to load grayscale image.");
                result = nullptr;
            }
        }
        if (result && options.wantRgb) {
            const QuibImage<float>& color = result->colorImage();
            const bool fullSize = color.width() == targetWidth && color.height() == targetHeight;
            // A preview may have any size except an empty one, so a caller that sets rgbPreview
            // has to read the actual size from the image.
            const bool preview = options.rgbPreview && color.width() != 0 && color.height() != 0;
            if (!fullSize && !preview) {
                if (imageFileSize != 0) TOLV_LOG(1, "Failed to load rgb image.");
                result = nullptr;
            }
        }
        if (result && options.requireLut) {
            const QuibImage<float>& lut = result->lookupTable();
            if (lut.width() != targetWidth || lut.height() != targetHeight) {
                TOLV_LOG(1, "Could not load lut image.");
                result = nullptr;
            }
        }
    } catch (const std::exception&) {
        // An exception ends here as a null result, so callers need only test the pointer.
        TOLV_LOG(1, "Error in computing undistorted image: " << name);
        result = nullptr;
    }
    return result;
}

void Camera::createUndistortedMask(const std::string& cacheFolder) {
    if (!mask.hasSize(width, height)) {
        // Clearing it keeps projectVisible from testing points against a mask made from an earlier
        // photograph mask.
        undistortedMask = BitMask();
        return;
    }
    // Below this limit both coordinate systems are treated as equal and the mask is copied: a
    // largest coefficient of 5e-8 takes this path, 1e-3 needs the table.
    if (!calibration || !(calibration->largestDistortion() >= 1e-7)) {
        undistortedMask = mask;
        return;
    }
    UndistortOptions options;
    options.writeLutCache = true;
    // Without a cache folder a missing table does not fail the undistortion itself; the size test
    // further down catches it.
    options.requireLut = !cacheFolder.empty();
    options.cacheDirectory = cacheFolder;
    const TolvCore::SmartPointer<CameraUndistortion> undistortion =
        createUndistortImage(options, uint32_t(width), uint32_t(height));
    if (!undistortion) {
        TOLV_LOG(1, "Cannot create undistorted mask.");
        // This exit and the next leave the earlier undistorted mask in place.
        return;
    }
    const QuibImage<float>& lut = undistortion->lookupTable();
    // The table must cover the mask's pixels in both planes.
    const bool fits = lut.width() == uint32_t(width) && lut.height() == uint32_t(height) &&
                      lut.depth() >= 2 && lut.channels() == 1;
    if (!fits) {
        TOLV_LOG(1, "Cannot create undistorted mask.");
        return;
    }
    undistortedMask = mask.remapped(lut.data(), size_t(lut.elementCount()));
}

Eigen::MatrixXf Camera::sampleColors(const Eigen::MatrixXf& points, bool bilinear, float scale) {
    // Every early return hands back this matrix, so the caller gets one column per input point
    // even on failure.
    Eigen::MatrixXf colors = Eigen::MatrixXf::Constant(3, points.cols(), -1.0f);
    if (points.rows() != 3) {
        TOLV_ASSERT(false, "Invalid input.");
        return colors;
    }
    // The longer side becomes m = max(h s, w s); the height wins a tie; a scale of 1 or more
    // keeps the size.
    int64_t targetWidth = width, targetHeight = height;
    // Width 4000, height 3000 and scale 0.5 give m = 2000; the second branch then sets the height
    // to 3000 / (4000 / 2000) = 1500 and the width to 2000. A scale so small that m truncates to 0
    // keeps the full size.
    const int64_t m = int64_t(std::max(float(height) * scale, float(width) * scale));
    if (m != 0) {
        if (m < targetHeight && targetHeight >= targetWidth) {
            targetWidth = int64_t(roundHalfAwayFromZero(float(width) / (float(height) / float(m))));
            targetHeight = m;
        }
        if (m < targetWidth && targetHeight < targetWidth) {
            targetHeight =
                int64_t(roundHalfAwayFromZero(float(height) / (float(width) / float(m))));
            targetWidth = m;
        }
    }
    // A very narrow image can round to nothing: width 1, height 1000 and m = 100 give a width of
    // 0.1, rounded to 0.
    if (targetWidth <= 0 || targetHeight <= 0) return colors;

    UndistortOptions options;
    options.wantRgb = true;
    // The image keeps its lens distortion, which is why each projected point is distorted before
    // the lookup below.
    options.skipUndistortion = true;
    const TolvCore::SmartPointer<CameraUndistortion> undistortion =
        createUndistortImage(options, uint32_t(targetWidth), uint32_t(targetHeight));
    if (!undistortion || !calibration) return colors;
    const QuibImage<float>& image = undistortion->colorImage();
    if (image.width() == 0 || image.height() == 0 || image.channels() < 3) return colors;

    double coefficients[5];
    calibration->distortionCoefficients(coefficients);
    const Eigen::MatrixXd& K = calibration->calibrationMatrix;
    const Eigen::MatrixXd& Kinv = calibration->inverseCalibrationMatrix;
    const float imageScale = undistortion->scale();
    const Eigen::MatrixXd& P = projectionMatrix;
    const uint32_t lastColumn = image.width() - 1;
    const uint32_t lastRow = image.height() - 1;
    // Neither the masks nor the sign of w is tested here, so a colour other than -1 does not mean
    // that the camera sees the point.
    for (Eigen::Index i = 0; i < points.cols(); ++i) {
        const double X = points(0, i), Y = points(1, i), Z = points(2, i);
        const double w = P(2, 0) * X + P(2, 1) * Y + P(2, 2) * Z + P(2, 3);
        float x = float((P(0, 0) * X + P(0, 1) * Y + P(0, 2) * Z + P(0, 3)) / w);
        float y = float((P(1, 0) * X + P(1, 1) * Y + P(1, 2) * Z + P(1, 3)) / w);
        distortPixelFloat(x, y, K, Kinv, coefficients);
        // The projection is in pixels of the full-size photograph; dividing by the scale leads to
        // the loaded image. With a scale of 2, x = 1000 becomes 500.
        x /= imageScale;
        y /= imageScale;
        if (bilinear) {
            for (uint32_t c = 0; c < 3; ++c) colors(c, i) = image.sampleBilinear(x, y, 0, c);
        } else {
            // NaN and negative positions take the first column or row.
            const float fx = x > 0.0f ? std::min(x, float(lastColumn)) : 0.0f;
            const float fy = y > 0.0f ? std::min(y, float(lastRow)) : 0.0f;
            // The cast truncates, so 12.9 reads column 12. The second limit is needed because a
            // large index may round up as a float: 16777219 becomes 16777220.
            const uint32_t column = std::min(uint32_t(fx), lastColumn);
            const uint32_t row = std::min(uint32_t(fy), lastRow);
            for (uint32_t c = 0; c < 3; ++c) colors(c, i) = *image.at(column, row, 0, c);
        }
    }
    return colors;
}

// --- Neighbours and masks ---

void Camera::addNeighbor(Camera* camera, const double matrix[9]) {
    Neighbor neighbor;
    neighbor.camera = camera;
    std::copy(matrix, matrix + 9, neighbor.matrix);
    neighbors.push_back(neighbor);
}

void Camera::addNeighbor(Camera* camera, const Eigen::Matrix3d& matrix) {
    // Eigen stores a Matrix3d by columns, so entry (r, c) lands at r + 3 c: (0, 1) becomes value
    // 3.
    addNeighbor(camera, matrix.data());
}

void Camera::copyMasksFrom(const Camera* other) {
    if (!other) return;
    // Each mask is judged by the other camera's own size. One that is not in use there is skipped,
    // and this camera then keeps the mask it has.
    if (other->mask.hasSize(other->width, other->height)) mask = other->mask.resized(width, height);
    if (other->undistortedMask.hasSize(other->width, other->height))
        undistortedMask = other->undistortedMask.resized(width, height);
}

}  // namespace TolvDax
