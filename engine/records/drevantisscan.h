#pragma once

#include <Eigen/Core>

#include <vector>

#include "engine/tirrik/drevantistirrikextractor.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"

namespace TolvDax {
class FeaturePointFrame;
}

namespace TolvOmbrin {

class DrevantisScanData;

// The engine's copy of a project scan: its files, number and transforms, plus the keypoints
// of its bubble view and the 3D point behind each keypoint. Owned by an engine group; the
// project's scan is never touched.
//
// The keypoint list is written by the scan's extractor job alone, then read by the matching
// jobs; the frames' conjugate lists change only under the matching workers' lock.
class DrevantisScan : public Scan {
public:
    // Copies the file paths, the index, the pose and the registration transform.
    DrevantisScan(const Scan& projectScan, ScansGroup* engineGroup);
    virtual ~DrevantisScan();
    DrevantisScan(const DrevantisScan&) = delete;
    DrevantisScan& operator=(const DrevantisScan&) = delete;

    // Fills `points` from the scan's cloud and the bubble view's size. True when every
    // keypoint got its point (or there is none). On a failure the line naming the file is
    // logged and the keypoints are dropped, so that no keypoint without a point takes part
    // in matching. A cloud file that cannot be read raises the stream's exception.
    bool loadData();
    bool loadData(DrevantisScanData& source);

    // Deletes every keypoint frame and empties `keypoints` and `points`.
    void clearKeypoints();

    // The view of this scan that its extractor job works on.
    DrevantisExtractorScan* extractorScan();

    // The scanner's projection of the cloud frame into the bubble view: a -90 degree turn
    // about z after the inverse of the pose, (x, y, z) -> (y, -x, z).
    static Eigen::Matrix4d projectionTransform(const Eigen::Matrix4d& poseTransform);
    // Pixel coordinates (u, v) of a point given in the projection's frame, for a W x H
    // equirectangular image: azimuth -pi at column W - 1, +pi at 0; the zenith at row 0.
    static void projectToPanorama(const Eigen::Vector3d& q, int width, int height, double& u,
                                  double& v);

    // How far keypoint k's 3D point may lie from the surface point the keypoint stands for
    // (cloud units): half the diagonal of a cell of the angular spacing, at the point's range
    // from the scanner.
    double pointUncertainty(Eigen::Index k) const;

    std::vector<TolvDax::FeaturePointFrame*> keypoints;  // owned
    Eigen::Matrix<double, 3, Eigen::Dynamic> points;     // column k: keypoint k's point
    // The angle (radians) within which a keypoint's 3D point may miss the direction of the
    // surface point the keypoint stands for: a keypoint is placed to about a pixel of the
    // image it was found in, and its point is the nearest projected point of the cloud, so
    // this is one step of the coarser of the two grids, the bubble view at the resolution of
    // the keypoints and the cloud's points (one pixel, widened when the cloud has fewer
    // points than the view has pixels). 0 until loadData found the points.
    double angularSpacing = 0.0;

private:
    DrevantisExtractorScan mExtractorScan;
};

}  // namespace TolvOmbrin
