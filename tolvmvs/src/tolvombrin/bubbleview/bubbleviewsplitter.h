#pragma once

// Cuts an equirectangular bubble view into the six faces of a cube around the scan
// position (Front, Right, Back, Left, Top, Bottom) and gives each face a pinhole camera
// that reproduces it in the project's world frame.
//
// A face pixel (row i, column j) of a w x h face looks along the face ray (1, xn, yn)
// with xn growing to the right and yn downward; the face's render rotation M turns it into
// the panorama direction d, which is sampled at column atan2(d_y, d_x) W / 2 pi + W / 2 and
// row asin(d_z) W / 2 pi + H / 2. The face camera's rotation C maps the scan-frame direction
// s = (d_y, d_x, -d_z) onto a positive multiple of (xn, yn, 1), so the camera projects every
// rendered direction back onto its pixel.

#include <Eigen/Core>
#include <array>
#include <string>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvdax/camera/camera.h"

// The look-up tables of the six faces (BubbleViewSplitter::createFaceLut) depend only on
// the panorama's size, the face size and the field of view, and computing them (an atan2
// and an asin per face pixel) costs more than warping the pixels. Bubble views cut one
// after the other with one of these share the tables while their sizes agree; the tables
// are those createFaceLut gives, so the faces are the same bit for bit. Tables of more than
// keptBytes together are made for each cut and not kept. Used by one thread at a time.
class BubbleViewFaceTables {
public:
    static constexpr uint64_t kKeptBytes = uint64_t(256) << 20;

    explicit BubbleViewFaceTables(uint64_t keptBytes = kKeptBytes) : mKeptBytes(keptBytes) {}

    // Face `index`'s table for the sizes and the (already clamped) field of view.
    QuibImage<float> table(uint32_t panoramaWidth, uint32_t panoramaHeight, uint32_t edge,
                           int index, float fieldOfView);

private:
    uint64_t mKeptBytes;
    uint32_t mPanoramaWidth = 0, mPanoramaHeight = 0, mEdge = 0;
    float mFieldOfView = 0.0f;
    std::array<QuibImage<float>, 6> mTables;
};

class BubbleViewSplitter {
public:
    static constexpr int kFaceCount = 6;

    // Shares the panorama's pixels and renders all six faces of max(W, H) / 3 pixels. The
    // field of view is clamped to [90, 120] degrees (NaN gives 90); an empty panorama or a
    // field of view out of range is reported as a failed check and rendering goes on. With
    // tables, the faces' look-up tables are taken from there.
    BubbleViewSplitter(const QuibImage<float>& panorama, float fieldOfViewDegrees,
                       BubbleViewFaceTables* tables = nullptr);

    // Face 0 to 5 in the order of faceName; the panorama's depth, channels and undefined
    // value. Undefined panorama pixels stay undefined.
    const QuibImage<float>& face(int index) const { return mFaces[size_t(index)]; }
    float fieldOfView() const { return mFieldOfView; }

    // Six new calibrated cameras at the scan position of pose (scan to world), named
    // faceName(i) or namePrefix + " - " + faceName(i), each with the other five as
    // neighbours (relative rotation R_k R_j^T), in face order.
    std::array<TolvCore::SmartPointer<TolvDax::Camera>, kFaceCount> createCameras(
        const Eigen::Matrix4d& pose, const std::string& namePrefix) const;

    // "Front", "Right", "Back", "Left", "Top", "Bottom"; any other index is reported as a
    // failed check and gives "".
    static std::string faceName(int index);
    // The rotation that turns a face ray (viewing direction first) into a panorama ray.
    static Eigen::Matrix3d faceRenderRotation(int index);
    // The rotation from scan-frame directions into the face camera's frame.
    static Eigen::Matrix3d faceCameraRotation(int index);

    // Plane 0 the panorama column, plane 1 the panorama row of every face pixel, clamped to
    // [0, W - 2] and [0, H - 2] so that every sample is an interior bilinear one.
    static QuibImage<float> createFaceLut(uint32_t panoramaWidth, uint32_t panoramaHeight,
                                          uint32_t faceWidth, uint32_t faceHeight,
                                          const Eigen::Matrix3d& M, float fieldOfView);
    static QuibImage<float> renderFace(const QuibImage<float>& panorama, uint32_t faceWidth,
                                       uint32_t faceHeight, const Eigen::Matrix3d& M,
                                       float fieldOfView);

private:
    QuibImage<float> mPanorama;
    float mFieldOfView;
    std::array<QuibImage<float>, kFaceCount> mFaces;
};
