#pragma once

#include <Eigen/Core>

#include <array>
#include <string>

namespace TolvOmbrin {

class ScansGroup;

// Record of one scan of a project: its data file, bubble view, number, recorded scanner
// pose, placement in the project frame and smart bounding box. A plain value holder; the
// WorkspaceDocument writes its fields and emits the change signals.
class Scan {
public:
    // Affine 4x4 transform, column-major; the last row is always (0, 0, 0, 1).
    using Transform = Eigen::Matrix4d;

    // Axis-aligned box in the scan's own coordinates, rotated by a quaternion stored
    // (x, y, z, w).
    struct BoundingBox {
        std::array<double, 3> center{{0.0, 0.0, 0.0}};
        std::array<double, 3> size{{0.0, 0.0, 0.0}};
        std::array<double, 4> orientation{{0.0, 0.0, 0.0, 1.0}};

        // Element-wise floating-point comparison: a NaN makes two boxes unequal.
        bool operator==(const BoundingBox& other) const;
        bool operator!=(const BoundingBox& other) const { return !(*this == other); }
    };

    Scan();
    Scan(ScansGroup* owner, const std::string& filePath, int index);

    int getIndex() const { return index; }
    void setIndex(int idx);

    void setPoseTransform(const Transform& t) { poseTransform = t; }
    void setTransform(const Transform& t) { transform = t; }

    ScansGroup* owner = nullptr;  // not owning; the group that holds the scan
    std::string filePath;         // UTF-8
    int index = 0;                // never negative
    std::string bubbleViewFilePath;
    Transform poseTransform;  // translation = scanner position in scan coordinates
    Transform transform;      // placement in the project's common frame
    BoundingBox smartBoundingBox;
};

}  // namespace TolvOmbrin
