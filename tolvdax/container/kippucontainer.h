#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvdax/points/pointcloud.h"

namespace TolvDax {

// An RGB image tied to an object of the container.
struct KippuImageRecord {
    uint32_t width = 0;
    uint32_t height = 0;
    std::unique_ptr<uint8_t[]> pixels;  // width * height * 3 bytes; none for a new record
    TolvCore::SmartPointer<TolvCore::Object> owner;
};

// The container of the structure-and-motion model: objects, sparse point clouds and RGB image
// records, shared through the core smart pointer. Persistent as "TolvDax.KippuContainer", one
// layout for every stream version.
class KippuContainer : public TolvCore::Object {
public:
    static const char* staticClassName() { return "TolvDax.KippuContainer"; }

    KippuContainer() = default;
    ~KippuContainer() override;
    KippuContainer(const KippuContainer&) = delete;
    KippuContainer& operator=(const KippuContainer&) = delete;

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    void resolveLinks(TolvCore::InStream& stream) override;
    bool registerForSave(TolvCore::OutStream& stream) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    std::vector<TolvCore::SmartPointer<TolvCore::Object>> objects;
    std::vector<TolvCore::SmartPointer<PointCloud>> pointClouds;
    std::vector<KippuImageRecord> imageRecords;

private:
    // Stream ids between load and resolveLinks.
    std::vector<int32_t> mObjectIds;
    std::vector<int32_t> mPointCloudIds;
    std::vector<int32_t> mOwnerIds;
};

bool registerKippuContainerFactory();

}  // namespace TolvDax

namespace {
[[maybe_unused]] const bool kippuContainerClassRegistrar = TolvDax::registerKippuContainerFactory();
}  // namespace
