#pragma once

#include <Eigen/Core>

// What a scan looks like from its own scanner position, for a view standing there: how near
// its points come, and a point of the scan worth facing first. Pure arithmetic on the stored
// points, so it can be checked without a display.
struct ScannerOutlook {
    // A low percentile of the points' distances from the scanner (a few stray points nearer
    // than it do not count); infinity when the cloud holds no usable point.
    double nearRange = 0.0;
    // A scan point, in world coordinates, inside the well-filled stretch of directions
    // nearest to the preferred one; none when no point lies off the scanner's vertical.
    bool hasTarget = false;
    Eigen::Vector3d target = Eigen::Vector3d::Zero();
};

// points: 3 x n cloud coordinates; cloudToWorld: the cloud's own transform followed by the
// scan's (and its group's) placement; scanner and preferredDirection in world coordinates
// (+Z up). At most maxSamples points, spread evenly over the cloud, are looked at.
ScannerOutlook scannerOutlook(const Eigen::MatrixXf& points, const Eigen::Matrix4d& cloudToWorld,
                              const Eigen::Vector3d& scanner,
                              const Eigen::Vector3d& preferredDirection,
                              size_t maxSamples = 200000);

// The radius of the bubble-view sphere around the scanner: the usual 0.5, but always well
// inside the scan's nearest points, so the panorama never cuts through the scan, and never
// so small that the camera's near clip plane would cut it away.
double bubbleViewSphereRadius(double nearRange);
