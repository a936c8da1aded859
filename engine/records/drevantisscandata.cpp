#include "engine/records/drevantisscandata.h"

#include <ios>

#include "platform/posix/regularfilestream.h"

#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

namespace TolvOmbrin {

namespace {

// Reads the native ".kcl" cloud files: every point of the first stereo point cloud, main
// and dense, moved by the cloud's own transform.
class NativeScanData : public DrevantisScanData {
public:
    Result loadPoints(const std::string& filePath, Eigen::MatrixXd& points) override {
        // A FIFO or device at the path is refused before a byte is read.
        TolvPlatform::RegularFileStream in(filePath);
        if (!in.good())
            throw std::ios_base::failure("Cannot open the point cloud " + filePath + ": " +
                                         in.error());
        OmbrinContainer container;
        // A damaged or foreign file is refused by the reader, with its reason logged.
        if (!container.load(in, kOmbrinLoadEverything)) return Result::LoadFailed;
        if (container.stereoPointClouds.empty() || !container.stereoPointClouds.front().get())
            return Result::NoCloud;
        points = container.stereoPointClouds.front()->getAllTransformedPoints();
        return Result::Loaded;
    }
};

}  // namespace

DrevantisScanData::~DrevantisScanData() = default;

DrevantisScanData& DrevantisScanData::nativeFiles() {
    static NativeScanData source;
    return source;
}

}  // namespace TolvOmbrin
