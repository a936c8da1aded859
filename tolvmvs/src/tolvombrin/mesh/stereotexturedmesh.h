#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

#include "tolvcore/objectsystems/object.h"

namespace TolvOmbrin {

// A mesh with per-vertex texture coordinates and texture images. Persistent as
// "TolvOmbrin.StereoTexturedMesh"; containers load, keep and save it, nothing else reads it.
class StereoTexturedMesh : public TolvCore::Object {
public:
    using IndexMatrix = Eigen::Matrix<int32_t, Eigen::Dynamic, 1>;

    struct Texture {
        std::vector<uint32_t> pixels;  // width * height words, row after row, as stored
        std::vector<int32_t> values;
        int32_t width = 0;
        int32_t height = 0;
        int32_t id = 1001;  // tile number, 1001 ... 10000
    };

    static const char* staticClassName() { return "TolvOmbrin.StereoTexturedMesh"; }

    StereoTexturedMesh();
    ~StereoTexturedMesh() override;

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    // One texture: u = 1.0 becomes 0.99999; ids out of range or repeated are renumbered.
    void afterLoad(const std::string& directory) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // The texture's size; an index outside the textures reports a warning and gives 0.
    int getTextureWidth(int index) const;
    int getTextureHeight(int index) const;

    Eigen::MatrixXf vertices;  // 3 x V, local frame
    IndexMatrix indices;       // F x 1
    std::vector<int32_t> meshValues;
    Eigen::MatrixXf uvs;        // 2 x V
    Eigen::MatrixXd transform;  // 4 x 4, local frame -> placement
    std::vector<Texture> textures;
    bool hasTextures = false;
    bool meshFlag = true;
};

bool registerStereoTexturedMeshFactory();

}  // namespace TolvOmbrin

namespace {
[[maybe_unused]] const bool stereoTexturedMeshClassRegistrar =
    TolvOmbrin::registerStereoTexturedMeshFactory();
}  // namespace
