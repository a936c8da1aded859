#pragma once

#include <Eigen/Core>

#include <string>

#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvTest {

// The class factories the native file reader needs, as the program's start-up fills them.
inline void registerNativeFileClasses() {
    TolvCore::initList().runAll();
}

// Writes the points (3 x N, any frame) as the one cloud of a native ".kcl" file, gray,
// with no dense points and with its point spacing, as a conversion writes it; false when
// the save fails.
inline bool writeKcl(const std::string& path, const Eigen::MatrixXd& points) {
    auto* cloud = new TolvOmbrin::StereoPointCloud;
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> held(cloud);
    cloud->name = "scan";
    cloud->setPointsInLocalFrame(points, Eigen::MatrixXd(3, 0));
    const Eigen::Index n = points.cols();
    cloud->colours = TolvOmbrin::StereoPointCloud::ColourMatrix::Constant(3, n, 128);
    cloud->normals = Eigen::MatrixXf::Zero(3, n);
    cloud->normals.row(2).setOnes();
    // A converted scan stores its point spacing; a cloud without one has it recomputed on
    // every load (a k-d tree over all its points), which no converted scan costs its reader.
    cloud->computePointSpacing();
    TolvOmbrin::OmbrinContainer container;
    container.addStereoPointCloud(held);
    return container.saveFile(path);
}

}  // namespace TolvTest
