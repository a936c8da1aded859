#pragma once

#include <Eigen/Core>

#include <filesystem>
#include <memory>
#include <string>

#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

namespace ExportFixtures {

// What a fixture scan is made of.
struct ScanRecipe {
    std::string fileName;  // of the ".kcl", e.g. "a.1.kcl"
    int mainPoints = 300;
    int densePoints = 100;
    int bubbleChannels = 4;  // 3 or 4; a 4-channel view is transparent on its left quarter
    unsigned seed = 1;
    bool bubbleView = true;  // false: the bubble-view path names no file
};

// A rotation about an oblique axis and a shift, used as cloud frames and placements.
Eigen::Matrix4d rigid(double angle, const Eigen::Vector3d& shift);

// Writes the scan's ".kcl" (one cloud: points within a few units of the origin in a cloud
// frame that is rotated, random unit normals and colours, dense points with parents) and
// its ".qbx" bubble view into the folder, and adds the scan to the group with the
// placement.
TolvOmbrin::Scan* addScan(TolvOmbrin::ScansGroup& group, const std::filesystem::path& folder,
                          const ScanRecipe& recipe, const Eigen::Matrix4d& placement);

// Every point of the scan's native file placed in the project frame (main then dense), with
// the colours and the placed unit normals (a dense point takes its parent's).
struct PlacedPoints {
    Eigen::MatrixXd points;
    Eigen::Matrix<uint8_t, Eigen::Dynamic, Eigen::Dynamic> colours;
    Eigen::MatrixXf normals;
};
PlacedPoints placedPoints(const TolvOmbrin::Scan& scan);

}  // namespace ExportFixtures
