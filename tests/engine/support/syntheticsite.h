#pragma once

// A textured room seen by terrestrial scanners, ray-cast in memory: for each scanner pose a
// cloud in the scanner's own frame (one point per pixel that hits) and a bubble view that
// is the exact inverse of the engine's panorama projection (four channels: gray in 0-2,
// 255 in 3 on hits, 0 on misses).

#include <Eigen/Geometry>

#include <cstdint>
#include <vector>

#include "quibcuda/quibimage/quibimage.h"

namespace TolvTest {

struct SiteBox {
    Eigen::Vector3d low;
    Eigen::Vector3d high;
};

class SyntheticSite {
public:
    // A room of the given inner size (x, y from -size/2 to size/2, z from 0 up), boxes on
    // its floor, every surface with its own pattern drawn from textureSeed.
    SyntheticSite(const Eigen::Vector3d& roomSize, std::vector<SiteBox> boxes,
                  uint32_t textureSeed);

    // A courtyard-sized room with a handful of boxes.
    static SyntheticSite room(uint32_t textureSeed);

    struct Scan {
        Eigen::MatrixXd points;  // 3 x N, scanner frame
        QuibImage<float> bubbleView;
    };
    // The scan of a scanner whose frame maps into the room by pose (scanner to room).
    // keepEvery: one point in that many pixels goes into the cloud (the bubble view keeps
    // every pixel).
    Scan scan(const Eigen::Isometry3d& pose, uint32_t width, uint32_t height,
              int keepEvery = 1) const;

    // Gray value (0 .. 255) of the surface point; surface numbers: 0-5 the room's floor,
    // ceiling and walls, then six per box.
    float texture(int surface, double s, double t) const;

    // Scanner poses spread over the room: 1.5 m above the floor, turned about z, tilted a
    // little; `count` of them from a fixed generator seed.
    std::vector<Eigen::Isometry3d> scannerPoses(int count, uint32_t seed) const;

private:
    // Distance along the ray to the first surface, its number and the two surface
    // coordinates of the hit; false when nothing is hit.
    bool cast(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction, double& distance,
              int& surface, double& s, double& t) const;

    Eigen::Vector3d mLow;
    Eigen::Vector3d mHigh;
    std::vector<SiteBox> mBoxes;
    uint32_t mSeed;
};

}  // namespace TolvTest
