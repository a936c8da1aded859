/*
 * Picks the scan point that a viewing line hits. Points close to the line are collected in
 * parallel, the one nearest to the start a marks the first visible surface, and among the
 * candidates around it the one closest to the line wins. Normals, when given, rule out surfaces
 * turned away from the viewer. Blocks are joined in thread order and comparisons are strict, so
 * ties go to the lowest index however the threads run. A separate helper does linear
 * interpolation.
 */
#include "viewport/maths/pointpicking.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace {

struct Candidate {
    int64_t index;
    float u;   // position along the line from a
    float d2;  // squared distance to the line
};

}  // namespace

// A slope of 0 keeps the radius constant, which turns the cone into a cylinder.
int pickPointNearLine(const Eigen::MatrixXf& points, const Eigen::MatrixXf& normals,
                      const Eigen::Vector3f& a, const Eigen::Vector3f& b, float radius,
                      float neighbourhood, float maxAngleDegrees, int threads) {
    return pickPointInCone(points, normals, a, b, radius, 0.0f, neighbourhood, maxAngleDegrees,
                           threads);
}

int pickPointInCone(const Eigen::MatrixXf& points, const Eigen::MatrixXf& normals,
                    const Eigen::Vector3f& a, const Eigen::Vector3f& b, float radius, float slope,
                    float neighbourhood, float maxAngleDegrees, int threads) {
    const int64_t n = points.cols();
    if (points.rows() != 3 || n == 0) return -1;
    // A normal matrix of any other shape switches the angle test off; it does not make the pick
    // fail.
    const bool useNormals = normals.rows() == points.rows() && normals.cols() == n;
    const Eigen::Vector3f line = b - a;
    const float length = line.norm();
    // Written as a negation so that a length that is not a number is refused along with zero.
    if (!(length > 0.0f)) return -1;
    const Eigen::Vector3f d = line / length;
    const float r2 = radius * radius;
    float h2 = neighbourhood * neighbourhood;
    const float cosAngle = float(std::cos(double(maxAngleDegrees) * M_PI / 180.0));
    const float* q = points.data();
    const int teamSize = threads > 0 ? threads : omp_get_max_threads();

    // Near the line and beyond a. Every thread keeps the candidates of one contiguous block,
    // so joining the blocks in thread order keeps the candidates in ascending index order.
    std::vector<std::vector<Candidate>> blocks(size_t(std::max(teamSize, 1)));
    // A failed allocation must not leave the parallel region: it is noted and rethrown.
    std::vector<char> outOfMemory(blocks.size(), 0);
#pragma omp parallel num_threads(teamSize)
    {
        const int t = omp_get_thread_num();
        const int count = omp_get_num_threads();
        // The blocks cover the range without gap or overlap: 10 points on 4 threads split at 0, 2,
        // 5, 7 and 10.
        const int64_t begin = n * t / count;
        const int64_t end = n * (t + 1) / count;
        std::vector<Candidate>& mine = blocks[size_t(t)];
        try {
            for (int64_t i = begin; i < end; ++i) {
                const float x = q[3 * i] - a.x(), y = q[3 * i + 1] - a.y(),
                            z = q[3 * i + 2] - a.z();
                // Since d has unit length, u is the distance along the line, and removing that
                // part leaves the perpendicular offset.
                const float u = x * d.x() + y * d.y() + z * d.z();
                const float fx = x - u * d.x(), fy = y - u * d.y(), fz = z - u * d.z();
                const float d2 = fx * fx + fy * fy + fz * fz;
                // Only points behind a are dropped. The line has no end at b, which merely sets
                // the direction.
                if (u < 0.0f) continue;
                if (slope == 0.0f) {
                    if (d2 <= r2) mine.push_back({i, u, d2});
                } else {
                    // The radius grows with depth: radius 0.01 and slope 0.001 give 0.02 at u =
                    // 10.
                    const float r = radius + slope * u;
                    if (d2 <= r * r) mine.push_back({i, u, d2});
                }
            }
        } catch (...) {
            outOfMemory[size_t(t)] = 1;
        }
    }
    for (char failed : outOfMemory)
        if (failed) throw std::bad_alloc();
    std::vector<Candidate> candidates;
    size_t total = 0;
    for (const auto& block : blocks) total += block.size();
    if (total == 0) return -1;
    candidates.reserve(total);
    for (const auto& block : blocks)
        candidates.insert(candidates.end(), block.begin(), block.end());

    auto facesViewer = [&](int64_t i) {
        if (!useNormals) return true;
        const float* nn = normals.data() + 3 * i;
        // The normal must point against the viewing direction to within the angle: at 60 degrees
        // the negated dot product has to reach 0.5. This presumes unit normals.
        return -(nn[0] * d.x() + nn[1] * d.y() + nn[2] * d.z()) >= cosAngle;
    };

    // First surface: the smallest u. Ties go to the earliest candidate, whatever the timing.
    const int64_t m = int64_t(candidates.size());
    std::vector<int64_t> best(blocks.size(), -1);
#pragma omp parallel num_threads(teamSize)
    {
        const int t = omp_get_thread_num();
        const int count = omp_get_num_threads();
        int64_t mine = -1;
        float smallest = std::numeric_limits<float>::max();
        // With fewer candidates than threads some ranges are empty, and those threads report -1.
        for (int64_t k = m * t / count; k < m * (t + 1) / count; ++k) {
            const float u2 = candidates[size_t(k)].u * candidates[size_t(k)].u;
            // The cheap depth comparison comes first, so the normal is looked up only for a
            // candidate that would win.
            if (u2 < smallest && facesViewer(candidates[size_t(k)].index)) {
                smallest = u2;
                mine = k;
            }
        }
        best[size_t(t)] = mine;
    }
    int64_t first = -1;
    for (int64_t k : best) {
        if (k < 0) continue;
        const float u2 = candidates[size_t(k)].u * candidates[size_t(k)].u;
        if (first < 0 || u2 < candidates[size_t(first)].u * candidates[size_t(first)].u) first = k;
    }
    // Candidates exist here, but none of them faces the viewer.
    if (first < 0) return -1;

    // Surface patch around the first surface point, then the point nearest to the line.
    const float* c = q + 3 * candidates[size_t(first)].index;
    if (slope != 0.0f) {
        // The patch widens with depth as the cone does: neighbourhood 0.05, slope 0.001 and u = 10
        // give 0.05 + 0.03 = 0.08.
        const float h = neighbourhood + 3.0f * slope * candidates[size_t(first)].u;
        h2 = h * h;
    }
    // In a cone the distance to the line counts relative to the radius at its depth.
    auto closeness = [&](const Candidate& candidate) {
        if (slope == 0.0f) return candidate.d2;
        const float r = radius + slope * candidate.u;
        // An offset of 0.01 where the radius is 0.02 scores 0.25 and beats an offset of 0.006
        // where it is 0.01, which scores 0.36.
        return r > 0.0f ? candidate.d2 / (r * r) : candidate.d2;
    };
    auto inNeighbourhood = [&](int64_t i) {
        const float x = q[3 * i] - c[0], y = q[3 * i + 1] - c[1], z = q[3 * i + 2] - c[2];
        return x * x + y * y + z * z < h2;
    };
    // The first point is at distance 0 from itself, so the mark is true for any h2 above zero.
    // With a neighbourhood of 0 the mark is false for every candidate, all of them match, and the
    // patch sets no limit.
    const bool firstMark = inNeighbourhood(candidates[size_t(first)].index);
    int64_t result = -1;
    float nearest = std::numeric_limits<float>::infinity();
    for (const Candidate& candidate : candidates) {
        if (inNeighbourhood(candidate.index) != firstMark) continue;
        if (!facesViewer(candidate.index)) continue;
        const float value = closeness(candidate);
        if (result < 0 || value < nearest) {
            nearest = value;
            result = candidate.index;
        }
    }
    return int(result);
}

double linearInterpolate(double x, double xa, double xb, double ya, double yb) {
    // An empty input range has no slope, so the middle of the output range stands in and a
    // division by zero is avoided.
    if (xb == xa) return (ya + yb) / 2.0;
    // Nothing is clamped, so an x outside xa to xb extrapolates. Mapping 0 to 10 onto 100 to 200,
    // x = 2.5 gives 125 and x = 12 gives 220.
    return ya + (yb - ya) / (xb - xa) * (x - xa);
}
