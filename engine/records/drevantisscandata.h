#pragma once

#include <Eigen/Core>

#include <string>

namespace TolvOmbrin {

// Where the engine gets the points of a scan's native cloud from. The engine's own source
// reads ".kcl" files; tests hand in clouds kept in memory.
class DrevantisScanData {
public:
    enum class Result { Loaded, LoadFailed, NoCloud };

    virtual ~DrevantisScanData();

    // All points of the file's first cloud, main and dense, each moved by the cloud's own
    // transform, as a 3 x N matrix. A file that cannot be opened or read raises the stream's
    // failure exception; a file the container reader rejects gives LoadFailed, a container
    // without a cloud NoCloud.
    virtual Result loadPoints(const std::string& filePath, Eigen::MatrixXd& points) = 0;

    // The source every engine uses unless it is given another one.
    static DrevantisScanData& nativeFiles();
};

}  // namespace TolvOmbrin
