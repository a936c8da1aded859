#pragma once

#include <map>
#include <string>

#include "engine/records/drevantisscandata.h"

namespace TolvTest {

// Clouds kept in memory by file path, handed to the engine in place of the ".kcl" reader.
class MemoryScanData : public TolvOmbrin::DrevantisScanData {
public:
    Result loadPoints(const std::string& filePath, Eigen::MatrixXd& points) override {
        const auto found = clouds.find(filePath);
        if (found == clouds.end()) return Result::NoCloud;
        points = found->second;
        return Result::Loaded;
    }
    std::map<std::string, Eigen::MatrixXd> clouds;
};

}  // namespace TolvTest
