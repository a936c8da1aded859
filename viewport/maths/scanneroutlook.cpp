#include "viewport/maths/scanneroutlook.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// The share of the nearest points that may lie inside the bubble-view sphere.
constexpr double kNearPercentile = 0.01;
// Directions are counted in cells of 10 x 10 degrees (azimuth x elevation).
constexpr int kAzimuthCells = 36;
constexpr int kElevationCells = 18;
// A cell with at least this share of the fullest cell's count is well filled.
constexpr double kWellFilled = 0.5;
// Directions this close to straight up or down give the camera no sound horizon.
constexpr double kMaxAbsSine = 0.995;

constexpr double kSphereRadius = 0.5;
// The camera's near clip plane is 0.001: the sphere stays well beyond it.
constexpr double kMinSphereRadius = 0.005;

struct Sample {
    Eigen::Vector3d direction;  // unit, from the scanner
    double range;
    Eigen::Index column;
};

int cellOf(const Eigen::Vector3d& unit) {
    const double azimuth = std::atan2(unit.y(), unit.x());  // (-pi, pi]
    const double elevation = std::asin(std::clamp(unit.z(), -1.0, 1.0));
    const int a = std::clamp(int((azimuth + M_PI) / (2.0 * M_PI) * kAzimuthCells), 0,
                             kAzimuthCells - 1);
    const int e = std::clamp(int((elevation + M_PI / 2) / M_PI * kElevationCells), 0,
                             kElevationCells - 1);
    return e * kAzimuthCells + a;
}

}  // namespace

ScannerOutlook scannerOutlook(const Eigen::MatrixXf& points, const Eigen::Matrix4d& cloudToWorld,
                              const Eigen::Vector3d& scanner,
                              const Eigen::Vector3d& preferredDirection, size_t maxSamples) {
    ScannerOutlook outlook;
    outlook.nearRange = std::numeric_limits<double>::infinity();
    const Eigen::Index n = points.rows() == 3 ? points.cols() : 0;
    if (n == 0 || maxSamples == 0) return outlook;
    const Eigen::Index step = std::max<Eigen::Index>(1, n / Eigen::Index(maxSamples));

    std::vector<Sample> samples;
    samples.reserve(size_t(n / step + 1));
    for (Eigen::Index i = 0; i < n; i += step) {
        const Eigen::Vector3d p = points.col(i).cast<double>();
        const Eigen::Vector3d v = cloudToWorld.topLeftCorner<3, 3>() * p +
                                  cloudToWorld.topRightCorner<3, 1>() - scanner;
        const double range = v.norm();
        if (!std::isfinite(range) || range <= 0.0) continue;
        samples.push_back({v / range, range, i});
    }
    if (samples.empty()) return outlook;

    std::vector<double> ranges(samples.size());
    for (size_t k = 0; k < samples.size(); ++k) ranges[k] = samples[k].range;
    const size_t nth = size_t(kNearPercentile * double(ranges.size() - 1));
    std::nth_element(ranges.begin(), ranges.begin() + std::ptrdiff_t(nth), ranges.end());
    outlook.nearRange = ranges[nth];

    // Count the directions of the points from the near range on, so a few stray points by
    // the scanner do not decide where the view looks.
    std::array<int, kAzimuthCells * kElevationCells> counts{};
    std::array<Eigen::Vector3d, kAzimuthCells * kElevationCells> sums;
    sums.fill(Eigen::Vector3d::Zero());
    for (const Sample& s : samples) {
        if (s.range < outlook.nearRange || std::abs(s.direction.z()) > kMaxAbsSine) continue;
        const int cell = cellOf(s.direction);
        ++counts[size_t(cell)];
        sums[size_t(cell)] += s.direction;
    }
    const int fullest = *std::max_element(counts.begin(), counts.end());
    if (fullest == 0) return outlook;

    // Of the well-filled cells, the one whose mean direction is nearest the preferred one.
    Eigen::Vector3d preferred = preferredDirection;
    if (preferred.norm() > 0.0) preferred.normalize();
    int chosen = -1;
    double best = -std::numeric_limits<double>::infinity();
    Eigen::Vector3d chosenDirection = Eigen::Vector3d::Zero();
    for (size_t cell = 0; cell < counts.size(); ++cell) {
        if (double(counts[cell]) < kWellFilled * double(fullest)) continue;
        const Eigen::Vector3d mean = sums[cell].normalized();
        const double score = mean.dot(preferred);
        if (chosen < 0 || score > best) {
            chosen = int(cell);
            best = score;
            chosenDirection = mean;
        }
    }

    // Face a real point of that cell, the one nearest its mean direction.
    const Sample* target = nullptr;
    double closest = -2.0;
    for (const Sample& s : samples) {
        if (s.range < outlook.nearRange || std::abs(s.direction.z()) > kMaxAbsSine) continue;
        if (cellOf(s.direction) != chosen) continue;
        const double c = s.direction.dot(chosenDirection);
        if (c > closest) {
            closest = c;
            target = &s;
        }
    }
    if (!target) return outlook;
    outlook.hasTarget = true;
    outlook.target = scanner + target->direction * target->range;
    return outlook;
}

double bubbleViewSphereRadius(double nearRange) {
    if (!(nearRange > 0.0)) return kMinSphereRadius;
    return std::clamp(0.5 * nearRange, kMinSphereRadius, kSphereRadius);
}
