#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tolvcore/objectsystems/object.h"
#include "tolvdax/points/point.h"

namespace TolvDax {

// The sparse cloud of tie points with their typical spacing (the median distance between
// points that at least three cameras see). Owns its points; persistent as
// "TolvDax.PointCloud".
class PointCloud : public TolvCore::Object {
public:
    static const char* staticClassName() { return "TolvDax.PointCloud"; }
    // The spacing when too few well-observed points are there to measure one.
    static constexpr double kDefaultSpacing = 0.1;

    PointCloud() = default;
    ~PointCloud() override;
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    void resolveLinks(TolvCore::InStream& stream) override;
    // Computes the spacing when none was stored.
    void afterLoad(const std::string& directory) override;
    bool registerForSave(TolvCore::OutStream& stream) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // pointSpacing := the upper median of the distances from each point seen by three or more
    // cameras to its nearest such point; 0.1 with fewer than two of them.
    void computePointSpacing();

    std::vector<Point*> points;   // owned; a slot may be null
    double auxiliaryValue = 0.0;  // stored only
    double pointSpacing = 0.0;

private:
    std::vector<int32_t> mPointIds;  // stream ids between load and resolveLinks
};

bool registerPointCloudFactory();

}  // namespace TolvDax

namespace {
[[maybe_unused]] const bool pointCloudClassRegistrar = TolvDax::registerPointCloudFactory();
}  // namespace
