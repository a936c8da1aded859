/*
 * Simulates a laser scanner in a box-shaped room with smaller boxes in it, giving an image and a
 * point cloud that agree with each other. For each pixel, scan turns the image position into a
 * ray, cast finds the nearest surface along it, and texture shades the hit. Shading depends only
 * on the surface number, the place on that surface and the site's seed, so stations at different
 * poses see the same pattern. Scanning leaves the site unchanged.
 */
#include "tests/engine/support/syntheticsite.h"

#include <cmath>
#include <limits>
#include <random>

namespace TolvTest {

namespace {

// The casts to unsigned make negative cells and overflowing products wrap in a defined way. A
// lattice corner must hash alike from each cell that shares it, or the noise would jump at cell
// borders.
uint32_t hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = seed * 0x9E3779B1u ^ uint32_t(x) * 0x85EBCA77u ^ uint32_t(y) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

double lattice(int32_t x, int32_t y, uint32_t seed) {
    // Dropping 8 bits leaves 24, so the largest result is (2^24 - 1) / 2^24, just below 1.
    return double(hash(x, y, seed) >> 8) / double(1u << 24);
}

// Smooth value noise in [0, 1).
double valueNoise(double s, double t, uint32_t seed) {
    // Floor, not truncation, keeps cells even across zero: s = -0.25 lies in cell -1 with fraction
    // 0.75.
    const double fs = std::floor(s), ft = std::floor(t);
    const int32_t is = int32_t(fs), it = int32_t(ft);
    double a = s - fs, b = t - ft;
    // This easing has zero slope at 0 and 1, so neighbouring cells join without a crease.
    a = a * a * (3.0 - 2.0 * a);
    b = b * b * (3.0 - 2.0 * b);
    const double v00 = lattice(is, it, seed), v10 = lattice(is + 1, it, seed);
    const double v01 = lattice(is, it + 1, seed), v11 = lattice(is + 1, it + 1, seed);
    return (v00 * (1 - a) + v10 * a) * (1 - b) + (v01 * (1 - a) + v11 * a) * b;
}

}  // namespace

SyntheticSite::SyntheticSite(const Eigen::Vector3d& roomSize, std::vector<SiteBox> boxes,
                             uint32_t textureSeed)
    : mLow(-roomSize.x() / 2, -roomSize.y() / 2, 0.0),
      mHigh(roomSize.x() / 2, roomSize.y() / 2, roomSize.z()),
      mBoxes(std::move(boxes)),
      mSeed(textureSeed) {}

SyntheticSite SyntheticSite::room(uint32_t textureSeed) {
    std::vector<SiteBox> boxes = {
        {{-4.5, -3.0, 0.0}, {-3.3, -1.6, 1.2}}, {{2.2, 1.5, 0.0}, {3.4, 3.2, 2.0}},
        {{-1.0, 2.4, 0.0}, {0.4, 3.4, 0.8}},    {{3.5, -3.4, 0.0}, {4.6, -2.2, 1.6}},
        {{-5.0, 1.0, 0.0}, {-4.2, 2.6, 2.4}},
    };
    // The room is centred in x and y with its floor at z = 0, so it spans -6 to 6, -4.5 to 4.5 and
    // 0 to 3.4.
    return SyntheticSite({12.0, 9.0, 3.4}, boxes, textureSeed);
}

float SyntheticSite::texture(int surface, double s, double t) const {
    const uint32_t seed = mSeed * 131u + uint32_t(surface) * 7919u;
    double g = 0.5 * valueNoise(s * 1.7, t * 1.7, seed) +
               0.3 * valueNoise(s * 4.1, t * 4.1, seed + 1) +
               0.2 * valueNoise(s * 9.3, t * 9.3, seed + 2);
    // Patches of flat gray with sharp borders: edges to find from every side.
    g = std::floor(g * 7.0) / 7.0;
    // The seven levels run from 25 to 205; a noise value of 0.5 becomes 3/7 and then gray 115.
    return float(25.0 + 210.0 * g);
}

// The origin is expected inside the room. The distance counts in lengths of d, so it is metric
// only for a unit direction. On false, s and t are left unset.
bool SyntheticSite::cast(const Eigen::Vector3d& o, const Eigen::Vector3d& d, double& distance,
                         int& surface, double& s, double& t) const {
    distance = std::numeric_limits<double>::infinity();
    surface = -1;
    // The room, from inside: the nearest wall the ray leaves through.
    for (int axis = 0; axis < 3; ++axis) {
        if (d[axis] == 0.0) continue;
        const double bound = d[axis] > 0 ? mHigh[axis] : mLow[axis];
        const double at = (bound - o[axis]) / d[axis];
        if (at > 0 && at < distance) {
            distance = at;
            // Room walls are numbered 0 to 5, low side before high side on each axis: a ray
            // leaving towards +y gets 3.
            surface = axis * 2 + (d[axis] > 0 ? 1 : 0);
        }
    }
    for (size_t b = 0; b < mBoxes.size(); ++b) {
        double enter = -std::numeric_limits<double>::infinity();
        double leave = std::numeric_limits<double>::infinity();
        int face = -1;
        for (int axis = 0; axis < 3; ++axis) {
            if (d[axis] == 0.0) {
                // Parallel to this pair of faces and outside them means a miss. Later axes can
                // only raise enter and lower leave, so the miss stands; if both are infinite, the
                // distance test below rejects it.
                if (o[axis] < mBoxes[b].low[axis] || o[axis] > mBoxes[b].high[axis])
                    enter = leave + 1;
                continue;
            }
            double t1 = (mBoxes[b].low[axis] - o[axis]) / d[axis];
            double t2 = (mBoxes[b].high[axis] - o[axis]) / d[axis];
            const bool flipped = t1 > t2;
            if (flipped) std::swap(t1, t2);
            if (t1 > enter) {
                enter = t1;
                // A flipped pair means the ray travels towards lower coordinates and so enters by
                // the high face.
                face = axis * 2 + (flipped ? 1 : 0);
            }
            leave = std::min(leave, t2);
        }
        // Requiring enter > 0 ignores boxes behind the origin or around it.
        if (enter <= leave && enter > 0 && enter < distance) {
            distance = enter;
            surface = 6 + int(b) * 6 + face;
        }
    }
    if (surface < 0) return false;
    const Eigen::Vector3d hit = o + distance * d;
    // Surface 15 is box 1, face 3, so axis 1 (y), and the texture coordinates are the hit's z and
    // x.
    const int axis = (surface < 6 ? surface : (surface - 6) % 6) / 2;
    s = hit[(axis + 1) % 3];
    t = hit[(axis + 2) % 3];
    return true;
}

SyntheticSite::Scan SyntheticSite::scan(const Eigen::Isometry3d& pose, uint32_t width,
                                        uint32_t height, int keepEvery) const {
    Scan out;
    out.bubbleView = QuibImage<float>(width, height, 1, 4, -1.0f);
    std::vector<Eigen::Vector3d> kept;
    kept.reserve(size_t(width) * height / size_t(std::max(keepEvery, 1)));
    const Eigen::Matrix3d r = pose.linear();
    const Eigen::Vector3d origin = pose.translation();
    uint64_t pixel = 0;
    for (uint32_t v = 0; v < height; ++v) {
        // Row 0 looks straight up and the last row straight down. Width and height must be at
        // least 2 for these divisions.
        const double theta = M_PI * double(v) / double(height - 1);
        for (uint32_t u = 0; u < width; ++u, ++pixel) {
            // The inverse of the engine's projection: column u is azimuth pi - 2 pi u / (W - 1)
            // in the projection frame, which is the scanner frame turned by -90 degrees
            // about z.
            const double phi = M_PI - 2.0 * M_PI * double(u) / double(width - 1);
            const Eigen::Vector3d q(std::sin(theta) * std::cos(phi),
                                    std::sin(theta) * std::sin(phi), std::cos(theta));
            // At phi = 0, q is (1, 0, 0) and the scanner-frame direction becomes (0, 1, 0).
            const Eigen::Vector3d local(-q.y(), q.x(), q.z());
            const Eigen::Vector3d direction = r * local;
            double distance = 0, s = 0, t = 0;
            int surface = -1;
            float* p = out.bubbleView.at(u, v, 0, 0);
            if (!cast(origin, direction, distance, surface, s, t)) {
                p[0] = p[1] = p[2] = 0.0f;
                p[3] = 0.0f;
                continue;
            }
            const float gray = texture(surface, s, t);
            p[0] = p[1] = p[2] = gray;
            p[3] = 255.0f;
            // The ray is cast in the site frame, but the point is stored in the scanner frame,
            // without the pose. Counting covers all pixels, so keepEvery = 8 considers pixels 0,
            // 8, 16 and so on.
            if (pixel % uint64_t(std::max(keepEvery, 1)) == 0) kept.push_back(local * distance);
        }
    }
    out.points.resize(3, Eigen::Index(kept.size()));
    for (size_t i = 0; i < kept.size(); ++i) out.points.col(Eigen::Index(i)) = kept[i];
    return out;
}

std::vector<Eigen::Isometry3d> SyntheticSite::scannerPoses(int count, uint32_t seed) const {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<Eigen::Isometry3d> poses;
    // Stations along a loop through the room's free middle, each near the previous one.
    for (int i = 0; i < count; ++i) {
        const double a = 2.0 * M_PI * double(i) / double(std::max(count, 1));
        Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
        // The jitter is at most 0.15 in x and y and 0.05 in z, which keeps stations clear of the
        // boxes that room() places.
        pose.translation() = Eigen::Vector3d(1.6 * std::cos(a) + 0.3 * (unit(generator) - 0.5),
                                             1.0 * std::sin(a) + 0.3 * (unit(generator) - 0.5),
                                             1.5 + 0.1 * (unit(generator) - 0.5));
        const double yaw = 2.0 * M_PI * unit(generator);
        const double tilt = 0.03 * (unit(generator) - 0.5);
        // The tilt, at most 0.015 rad either way, applies first about the scanner's own x axis,
        // then the yaw turns it about the vertical.
        pose.linear() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                         Eigen::AngleAxisd(tilt, Eigen::Vector3d::UnitX()))
                            .toRotationMatrix();
        poses.push_back(pose);
    }
    return poses;
}

}  // namespace TolvTest
