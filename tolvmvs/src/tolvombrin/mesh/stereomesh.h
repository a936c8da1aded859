#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvdax/camera/camera.h"

namespace TolvOmbrin {

// A coloured mesh in a frame of its own, with the stereo point cloud's camera visibility
// scheme. Persistent as "TolvOmbrin.StereoMesh"; reads every record version from
// "Tolvek_0400" on (and older layouts), always writes the newest. Containers keep and
// write meshes; nothing else builds or reads one.
class StereoMesh : public TolvCore::Object {
public:
    using ColourMatrix = Eigen::Matrix<uint8_t, Eigen::Dynamic, Eigen::Dynamic>;
    using IndexMatrix = Eigen::Matrix<int32_t, Eigen::Dynamic, 1>;

    static const char* staticClassName() { return "TolvOmbrin.StereoMesh"; }

    StereoMesh();
    ~StereoMesh() override;

    std::string className() const override { return staticClassName(); }
    void load(TolvCore::InStream& stream) override;
    void resolveLinks(TolvCore::InStream& stream) override;
    // Completes the visibility and computes the spacing.
    void afterLoad(const std::string& directory) override;
    bool registerForSave(TolvCore::OutStream& stream) override;
    void save(TolvCore::OutStream& stream) override;
    uint64_t byteSize(const std::string& version) const override;

    // Stores placement-frame vertices in the mesh frame (centred, largest extent 1000) and
    // sets transform; nothing happens for an empty matrix.
    void setVerticesInLocalFrame(const Eigen::MatrixXd& placement);
    // Median distance to the nearest other vertex over the first 100000 vertices.
    void computePointSpacing();

    Eigen::MatrixXd transform;  // 4 x 4, mesh frame -> placement frame
    Eigen::MatrixXf vertices;   // 3 x V
    ColourMatrix colours;       // 3 x V
    IndexMatrix indices;        // I x 1
    std::vector<uint32_t> visibilityIndex;
    std::vector<std::vector<uint16_t>> visibility;
    std::vector<TolvCore::SmartPointer<TolvDax::Camera>> cameras;
    double pointSpacing = 0.0;  // not stored

private:
    std::vector<int32_t> mCameraIds;  // stream ids between load and resolveLinks
};

bool registerStereoMeshFactory();

}  // namespace TolvOmbrin

namespace {
[[maybe_unused]] const bool stereoMeshClassRegistrar = TolvOmbrin::registerStereoMeshFactory();
}  // namespace
