#include <stdexcept>

#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvOmbrin {

bool StereoPointCloud::processForExport(const CameraList&, bool, bool, uint32_t, bool) {
    throw std::logic_error("StereoPointCloud::processForExport: not built yet");
}

void StereoPointCloud::limitPoints(uint32_t) {
    throw std::logic_error("StereoPointCloud::limitPoints: not built yet");
}

void StereoPointCloud::merge(const Eigen::MatrixXf&, const Eigen::MatrixXf&, const ColourMatrix&,
                             const Eigen::MatrixXd&, const std::vector<uint32_t>&,
                             const std::vector<std::vector<uint16_t>>&, const CameraList&,
                             const Eigen::MatrixXf&, const ColourMatrix&,
                             const std::vector<uint32_t>&, bool) {
    throw std::logic_error("StereoPointCloud::merge: not built yet");
}

}  // namespace TolvOmbrin
