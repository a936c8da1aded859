#pragma once

#include "tolvmvs/src/tolvombrin/scan/scan.h"

#include <Eigen/Core>

#include <string>

// The result of one scan's conversion: the two files written and what the project keeps of
// the scan.
struct ConvertedScan {
    std::string filePath;            // the native point cloud file (UTF-8)
    std::string bubbleViewFilePath;  // the bubble-view image (UTF-8)
    // Scanner pose in the scan's coordinates; its last column holds the scanner position.
    Eigen::Matrix4d poseTransform = Eigen::Matrix4d::Identity();
    TolvOmbrin::Scan::BoundingBox smartBoundingBox;
};
