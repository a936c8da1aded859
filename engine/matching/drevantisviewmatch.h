#pragma once

#include <Eigen/Core>

namespace TolvCore {
class Settings;
}

namespace TolvOmbrin {

class DrevantisScan;

// The result of matching one scan pair. Made by the matching stage, written by the pair's
// worker alone while the pool runs, read by the stage afterwards.
struct DrevantisViewMatch {
    // Identity until RANSAC ran; then the rigid transform carrying scanB's 3D points onto
    // scanA's.
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    DrevantisScan* scanA = nullptr;  // the scan with more keypoints (lower group on a tie)
    DrevantisScan* scanB = nullptr;
    bool rejected = false;   // RANSAC found too few inliers
    bool evaluated = false;  // RANSAC ran
    // Ratio-test matches when there were too few; otherwise the final inliers.
    int matchCount = 0;
    // The inlier distance RANSAC used: "AccuracyThreshold", or the uncertainty of the pair's
    // 3D points when that is larger. 0 until RANSAC ran.
    double inlierThreshold = 0.0;
    TolvCore::Settings* settings = nullptr;  // not owned
};

}  // namespace TolvOmbrin
