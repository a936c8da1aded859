#include "engine/records/drevantisscandata.h"

#include <stdexcept>

namespace TolvOmbrin {

namespace {

// Reads the native ".kcl" cloud files.
class NativeScanData : public DrevantisScanData {
public:
    Result loadPoints(const std::string& filePath, Eigen::MatrixXd& points) override {
        (void)points;
        throw std::runtime_error("Cannot read the point cloud " + filePath);
    }
};

}  // namespace

DrevantisScanData::~DrevantisScanData() = default;

DrevantisScanData& DrevantisScanData::nativeFiles() {
    static NativeScanData source;
    return source;
}

}  // namespace TolvOmbrin
