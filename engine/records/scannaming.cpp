/*
 * Shortens a scan's path to the name shown for it and applies a 4 x 4 transform to a point.
 */
#include "engine/records/scannaming.h"

#include "tolvmvs/src/tolvombrin/scan/scan.h"

std::string scanDisplayName(const TolvOmbrin::Scan& scan) {
    return scanDisplayName(scan.filePath);
}

std::string scanDisplayName(const std::string& filePath) {
    std::string name = filePath;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    // The folders are already gone, so a dot in a folder name does not count: "a.b/scan" gives
    // "scan".
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

Eigen::Vector3d transformPoint(const Eigen::Matrix4d& transform, const Eigen::Vector3d& p) {
    return transform.topLeftCorner<3, 3>() * p + transform.topRightCorner<3, 1>();
}
