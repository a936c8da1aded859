#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace ConversionFixtures {

// A scan written by our scan writer: points on the inside of a box around the origin
// (seen by a scanner at the origin), with optional pose, colours and intensities.
struct ScanRecipe {
    int count = 2000;
    bool pose = false;
    Eigen::Matrix4d poseMatrix = Eigen::Matrix4d::Identity();
    std::vector<uint8_t> colours;    // 3 x count, empty for none
    std::vector<float> intensities;  // count, empty for none
};

Eigen::MatrixXd boxPoints(int count);
// Writes the scan in the format of the path's extension; false on failure.
bool writeScan(const std::string& path, const ScanRecipe& recipe);

}  // namespace ConversionFixtures
