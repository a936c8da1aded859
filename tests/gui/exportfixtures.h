#pragma once

#include <Eigen/Core>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/tolvio/meshwriter.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

namespace ExportFixtures {

// What a fixture scan is made of.
struct ScanRecipe {
    std::string fileName;  // of the ".kcl", e.g. "a.1.kcl"
    int mainPoints = 300;
    int densePoints = 100;
    int bubbleChannels = 4;  // 3 or 4; a 4-channel view is transparent on its left quarter
    unsigned seed = 1;
    bool bubbleView = true;  // false: the bubble-view path names no file
};

// A rotation about an oblique axis and a shift, used as cloud frames and placements.
Eigen::Matrix4d rigid(double angle, const Eigen::Vector3d& shift);

// Writes the scan's ".kcl" (one cloud: points within a few units of the origin in a cloud
// frame that is rotated, random unit normals and colours, dense points with parents) and
// its ".qbx" bubble view into the folder, and adds the scan to the group with the
// placement.
TolvOmbrin::Scan* addScan(TolvOmbrin::ScansGroup& group, const std::filesystem::path& folder,
                          const ScanRecipe& recipe, const Eigen::Matrix4d& placement);

// Every point of the scan's native file placed in the project frame (main then dense), with
// the colours and the placed unit normals (a dense point takes its parent's).
struct PlacedPoints {
    Eigen::MatrixXd points;
    Eigen::Matrix<uint8_t, Eigen::Dynamic, Eigen::Dynamic> colours;
    Eigen::MatrixXf normals;
};
PlacedPoints placedPoints(const TolvOmbrin::Scan& scan);

// A writer that fails its n-th write; the others are the library's.
class FailingWriter : public TolvIO::IMeshWriter {
public:
    FailingWriter(int* writes, int failAt)
        : mInner(TolvIO::CreateMeshWriter(nullptr)), mWrites(writes), mFailAt(failAt) {}
    void setBinary(bool b) override { mInner->setBinary(b); }
    void setOrigin(TolvIO::MatrixView<const double> v) override { mInner->setOrigin(v); }
    void setProducerName(const char* name) override { mInner->setProducerName(name); }
    void setScale(TolvIO::MatrixView<const double> v) override { mInner->setScale(v); }
    void setPose(const double* pose) override { mInner->setPose(pose); }
    void setIntensities(TolvIO::FloatArray a) override { mInner->setIntensities(a); }
    void setPoints(TolvIO::MatrixView<const double> v) override { mInner->setPoints(v); }
    void setNormals(TolvIO::MatrixView<const float> v) override { mInner->setNormals(v); }
    void setColors(TolvIO::MatrixView<const uint8_t> v) override { mInner->setColors(v); }
    bool write(const char* path, const char* options) override {
        if (++*mWrites == mFailAt) return false;
        return mInner->write(path, options);
    }

private:
    std::unique_ptr<TolvIO::IMeshWriter> mInner;
    int* mWrites;
    int mFailAt;
};

}  // namespace ExportFixtures
