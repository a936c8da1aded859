#pragma once

#include "tolvcore/memory/smartpointer.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace TolvTest {

using CloudPtr = TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>;

// A cloud whose frame is the placement frame (identity transform): the main points with
// their normals (none: no normals stored), and dense points with their parents.
CloudPtr makeCloud(const Eigen::MatrixXd& points,
                   const Eigen::MatrixXf& normals = Eigen::MatrixXf(),
                   const Eigen::MatrixXd& dense = Eigen::MatrixXd(3, 0),
                   const std::vector<uint32_t>& parents = {});

// A wavy 10 m x 10 m terrain with a wall on two sides: side x side points per face and their
// unit normals. Its shape pins down all six degrees of freedom. A seed other than 0 moves
// every sample by up to 0.4 grid steps along the surface, as a real scan's irregular
// spacing does.
Eigen::MatrixXd wavyScene(int side, Eigen::MatrixXf* normals, unsigned seed = 0);

// Rotation by `degrees` about a tilted axis, then a shift of `metres` along another.
Eigen::Matrix4d displacement(double metres, double degrees);

// The project of the alignment tests, in the Application's document: groups "Fixed" (two
// scans), "Moving" (two scans) and "Other" (one scan), all at the identity.
struct AlignmentProject {
    std::shared_ptr<TolvOmbrin::ScansGroup> fixed, moving, other;
    TolvOmbrin::Scan* scan(const std::shared_ptr<TolvOmbrin::ScansGroup>& g, int i) const {
        return g->scans[size_t(i)].get();
    }
};
AlignmentProject makeAlignmentProject();

// Adds a constraint with both points placed (NaN coordinates leave a point unplaced).
void addConstraint(TolvOmbrin::Scan* fixedScan, const Eigen::Vector3d& fixedPosition,
                   TolvOmbrin::Scan* movingScan, const Eigen::Vector3d& movingPosition);

}  // namespace TolvTest
