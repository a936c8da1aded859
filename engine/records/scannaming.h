#pragma once

#include <Eigen/Core>

#include <string>

namespace TolvOmbrin {
class Scan;
}

// The scan's file name without folders (either separator) and without its last extension,
// as the engine names scans in its log lines and debug files.
std::string scanDisplayName(const TolvOmbrin::Scan& scan);
std::string scanDisplayName(const std::string& filePath);

// R p + t of a 4 x 4 transform (its last row is not used).
Eigen::Vector3d transformPoint(const Eigen::Matrix4d& transform, const Eigen::Vector3d& p);
