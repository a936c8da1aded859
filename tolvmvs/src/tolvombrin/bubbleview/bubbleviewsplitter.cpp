/*
 * Resamples a panorama into six square cube faces and builds a camera for each. The constructor
 * clamps the field of view, then gets a look-up table per face, either fresh or from a shared
 * BubbleViewFaceTables, and warps the panorama through it. createCameras later derives focal
 * lengths and rotations from the same clamped angle and face sizes. faceRenderRotation and
 * faceCameraRotation describe the same six directions in different frames, so a change to one
 * needs the matching change in the other.
 */
#include "tolvmvs/src/tolvombrin/bubbleview/bubbleviewsplitter.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

#include "quibcuda/warp/quibimagewarperlut.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The axis must have unit length, as AngleAxis does not normalise it.
Eigen::Quaterniond turn(double degrees, const Eigen::Vector3d& axis) {
    return Eigen::Quaterniond(Eigen::AngleAxisd(degrees * kPi / 180.0, axis));
}

}  // namespace

// Tables are kept only if all six fit the budget, at 8 bytes per pixel and face. With the default
// 256 MiB the largest kept edge is 2364, since 2364 * 2364 * 48 = 268247808 is below 268435456 and
// an edge of 2365 goes over. An index out of range gets an unkept table with the identity
// rotation.
QuibImage<float> BubbleViewFaceTables::table(uint32_t panoramaWidth, uint32_t panoramaHeight,
                                             uint32_t edge, int index, float fieldOfView) {
    const Eigen::Matrix3d rotation = BubbleViewSplitter::faceRenderRotation(index);
    const uint64_t bytes = uint64_t(edge) * edge * 2 * sizeof(float) * mTables.size();
    if (bytes > mKeptBytes || index < 0 || index >= int(mTables.size()))
        return BubbleViewSplitter::createFaceLut(panoramaWidth, panoramaHeight, edge, edge,
                                                 rotation, fieldOfView);
    if (panoramaWidth != mPanoramaWidth || panoramaHeight != mPanoramaHeight || edge != mEdge ||
        fieldOfView != mFieldOfView) {
        // One set of sizes describes all six tables, so a change in any of them drops every table;
        // otherwise faces not yet requested again would return one made for the old size.
        for (QuibImage<float>& kept : mTables) kept.release();
        mPanoramaWidth = panoramaWidth;
        mPanoramaHeight = panoramaHeight;
        mEdge = edge;
        mFieldOfView = fieldOfView;
    }
    QuibImage<float>& kept = mTables[size_t(index)];
    if (kept.isEmpty())
        kept = BubbleViewSplitter::createFaceLut(panoramaWidth, panoramaHeight, edge, edge,
                                                 rotation, fieldOfView);
    return kept;
}

BubbleViewSplitter::BubbleViewSplitter(const QuibImage<float>& panorama, float fieldOfViewDegrees,
                                       BubbleViewFaceTables* tables)
    : mPanorama(panorama), mFieldOfView(fieldOfViewDegrees) {
    TOLV_ASSERT(panorama.elementCount() != 0, "invalid image");
    TOLV_ASSERT(fieldOfViewDegrees >= 90.0f && fieldOfViewDegrees <= 120.0f,
                "invalid field of view");
    if (mFieldOfView > 120.0f)
        mFieldOfView = 120.0f;
    else if (!(mFieldOfView > 90.0f))
        mFieldOfView = 90.0f;  // NaN included
    // Integer division rounds down: a 4096 x 2048 panorama gives faces of 1365 pixels.
    const uint32_t edge = std::max(panorama.width(), panorama.height()) / 3;
    for (int i = 0; i < kFaceCount; ++i) {
        if (!tables) {
            mFaces[size_t(i)] =
                renderFace(mPanorama, edge, edge, faceRenderRotation(i), mFieldOfView);
            continue;
        }
        const QuibImage<float> lut =
            tables->table(mPanorama.width(), mPanorama.height(), edge, i, mFieldOfView);
        // The warp arguments match those in renderFace, so both branches give the same face.
        mFaces[size_t(i)] = warpImageWithLut(mPanorama, lut, edge, edge, true, false);
    }
}

std::string BubbleViewSplitter::faceName(int index) {
    static const char* const names[kFaceCount] = {"Front", "Right", "Back",
                                                  "Left",  "Top",   "Bottom"};
    if (index < 0 || index >= kFaceCount) {
        TOLV_ASSERT(false, "invalid index");
        return std::string();
    }
    return names[index];
}

// Index 1 turns the central ray (1, 0, 0) into (0, 1, 0), whose atan2 is a quarter turn, so the
// face is centred on column 3W / 4. Index 4 turns it into (0, 0, -1), the upper end of the
// panorama. Other indices share the identity with face 0.
Eigen::Matrix3d BubbleViewSplitter::faceRenderRotation(int index) {
    const Eigen::Vector3d y = Eigen::Vector3d::UnitY(), z = Eigen::Vector3d::UnitZ();
    switch (index) {
        case 1:
            return turn(90, z).toRotationMatrix();
        case 2:
            return turn(180, z).toRotationMatrix();
        case 3:
            return turn(270, z).toRotationMatrix();
        case 4:
            return turn(90, y).toRotationMatrix();
        case 5:
            return turn(270, y).toRotationMatrix();
        default:
            return Eigen::Matrix3d::Identity();
    }
}

// Example for index 1: the render rotation gives d = (-xn, 1, yn), so s = (1, -xn, -yn). Turning s
// by 270 degrees about y gives (yn, -xn, 1), and then by 90 degrees about z gives (xn, yn, 1), the
// camera ray of that pixel.
Eigen::Matrix3d BubbleViewSplitter::faceCameraRotation(int index) {
    const Eigen::Vector3d x = Eigen::Vector3d::UnitX(), y = Eigen::Vector3d::UnitY(),
                          z = Eigen::Vector3d::UnitZ();
    switch (index) {
        case 0:
            return turn(90, x).toRotationMatrix();
        case 1:
            return (turn(90, z) * turn(270, y)).toRotationMatrix();
        case 2:
            return (turn(180, z) * turn(270, x)).toRotationMatrix();
        case 3:
            return (turn(270, z) * turn(90, y)).toRotationMatrix();
        case 4:
            return turn(0, x).toRotationMatrix();
        case 5:
            return turn(180, x).toRotationMatrix();
        default:
            return Eigen::Matrix3d::Identity();
    }
}

QuibImage<float> BubbleViewSplitter::createFaceLut(uint32_t panoramaWidth, uint32_t panoramaHeight,
                                                   uint32_t faceWidth, uint32_t faceHeight,
                                                   const Eigen::Matrix3d& M, float fieldOfView) {
    QuibImage<float> lut(faceWidth, faceHeight, 2, 1, -1.0f);
    // Leaving here for an empty table also keeps a zero face height out of the divisions below.
    if (lut.isEmpty()) return lut;
    const float t = std::tan(fieldOfView * 0.5f * 3.1415927f / 180.0f);
    const float aspect = float(faceWidth) / float(faceHeight);
    // The same angular step serves rows and columns, so pixels are square in angle. The poles fall
    // on the top and bottom edges when W = 2H, because a quarter turn is then W / 4 = H / 2 rows.
    const float radiansPerPixel = 6.2831855f / float(panoramaWidth);
    const float halfWidth = float(panoramaWidth) * 0.5f;
    const float halfHeight = float(panoramaHeight) * 0.5f;
    const float lastColumn = float(panoramaWidth) - 2.0f;
    const float lastRow = float(panoramaHeight) - 2.0f;
    int64_t rows = faceHeight;
    // The region marks its fork and join for the race detector.
    TOLV_TSAN_RELEASE(&rows);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&rows);
#pragma omp for
        for (int64_t i = 0; i < rows; ++i) {
            float* columns = lut.at(0, uint32_t(i), 0, 0);
            float* sourceRows = lut.at(0, uint32_t(i), 1, 0);
            // Rays pass through pixel centres: with four rows, yn runs from -0.75 t in row 0 to
            // 0.75 t in row 3. At 90 degrees t is 1.
            const float yn = -((1.0f - (float(i) + 0.5f) * 2.0f / float(faceHeight)) * t);
            for (uint32_t j = 0; j < faceWidth; ++j) {
                const float xn = ((float(j) + 0.5f) * 2.0f / float(faceWidth) - 1.0f) * aspect * t;
                Eigen::Vector3d d = M * Eigen::Vector3d(1.0, double(xn), double(yn));
                const double norm2 = d.squaredNorm();
                // asin below needs the z part of a unit vector.
                if (norm2 > 0.0) d /= std::sqrt(norm2);
                float xs = float(std::atan2(d.y(), d.x())) / radiansPerPixel + halfWidth;
                float ys = float(std::asin(d.z())) / radiansPerPixel + halfHeight;
                // Directions next to the seam behind the scanner are held at the last usable
                // column instead of wrapping round to column 0.
                xs = std::min(std::max(xs, 0.0f), lastColumn);
                ys = std::min(std::max(ys, 0.0f), lastRow);
                columns[j] = xs;
                sourceRows[j] = ys;
            }
        }
        TOLV_TSAN_RELEASE(&rows);
    }
    TOLV_TSAN_ACQUIRE(&rows);
    return lut;
}

QuibImage<float> BubbleViewSplitter::renderFace(const QuibImage<float>& panorama,
                                                uint32_t faceWidth, uint32_t faceHeight,
                                                const Eigen::Matrix3d& M, float fieldOfView) {
    const QuibImage<float> lut =
        createFaceLut(panorama.width(), panorama.height(), faceWidth, faceHeight, M, fieldOfView);
    return warpImageWithLut(panorama, lut, faceWidth, faceHeight, true, false);
}

std::array<TolvCore::SmartPointer<TolvDax::Camera>, BubbleViewSplitter::kFaceCount>
BubbleViewSplitter::createCameras(const Eigen::Matrix4d& pose,
                                  const std::string& namePrefix) const {
    const Eigen::Matrix3d R0 = pose.topLeftCorner<3, 3>();
    const Eigen::Vector3d t0 = pose.block<3, 1>(0, 3);
    const double f = std::tan(double(mFieldOfView) * 0.5 * kPi / 180.0);
    std::array<TolvCore::SmartPointer<TolvDax::Camera>, kFaceCount> cameras;
    std::array<Eigen::Matrix3d, kFaceCount> rotations;
    for (int i = 0; i < kFaceCount; ++i) {
        // The transpose undoes the pose's rotation, which requires its 3 x 3 block to be
        // orthonormal. World directions go to the scan frame first and then to the face camera.
        const Eigen::Matrix3d R = faceCameraRotation(i) * R0.transpose();
        rotations[size_t(i)] = R;
        const double w = mFaces[size_t(i)].width(), h = mFaces[size_t(i)].height();
        TolvCore::SmartPointer<TolvDax::CameraCalibration> calibration(
            new TolvDax::CameraCalibration);
        calibration->setDistortion(0.0, 0.0, 0.0, 0.0, 0.0);
        calibration->setPrincipalPoint(w * 0.5, h * 0.5);
        // This inverts the scaling in createFaceLut: half the face width spans tan(fov / 2), so
        // the focal length is w / 2 at 90 degrees and about 0.289 w at 120.
        calibration->setFocalLength(w * 0.5 / f, h * 0.5 / f);
        TolvCore::SmartPointer<TolvDax::Camera> camera(new TolvDax::Camera);
        camera->name = namePrefix.empty() ? faceName(i) : namePrefix + " - " + faceName(i);
        camera->setCalibration(calibration);
        camera->setRotation(Eigen::MatrixXd(R));
        // With this translation a world point X maps to R (X - t0), which places all six camera
        // centres at t0.
        camera->setTranslation(Eigen::MatrixXd(-R * t0));
        cameras[size_t(i)] = camera;
    }
    // Neighbours are linked in a second pass because each link needs the other camera and its
    // rotation to exist. The product takes directions from camera j's frame to camera k's.
    for (int j = 0; j < kFaceCount; ++j)
        for (int k = 0; k < kFaceCount; ++k)
            if (j != k)
                cameras[size_t(j)]->addNeighbor(
                    cameras[size_t(k)].get(),
                    Eigen::Matrix3d(rotations[size_t(k)] * rotations[size_t(j)].transpose()));
    return cameras;
}
