#pragma once

// The scanner-like scan the conversion and export benchmarks feed the program: points on
// the walls of a 20 x 14 x 6 m room around the origin, with intensities and a pose.

#include <Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/tolvio/meshwriter.h"

namespace TolvBench {

// Point i of a scanner's sweep over the room's walls: column after column of azimuth, each
// from the lowest elevation up, with a little jitter.
inline Eigen::Vector3d roomWallPoint(int64_t i, int64_t rows, int64_t columns,
                                     std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double azimuth = 2.0 * M_PI * (double(i / rows) + unit(random)) / double(columns);
    const double elevation = ((double(i % rows) + unit(random)) / double(rows) - 0.3) * 1.4;
    Eigen::Vector3d d(std::cos(elevation) * std::cos(azimuth),
                      std::cos(elevation) * std::sin(azimuth), std::sin(elevation));
    double t = 1e9;
    const double half[3] = {10.0, 7.0, 3.0};
    for (int k = 0; k < 3; ++k)
        if (std::abs(d[k]) > 1e-9) t = std::min(t, half[k] / std::abs(d[k]));
    return d * t;
}

// The rows of a sweep of `count` points: about twice as many columns as rows.
inline int64_t sweepRows(int64_t count) {
    return std::max<int64_t>(1, int64_t(std::sqrt(double(count) / 2.0)));
}

// Writes a room scan of `count` points as a scanner would hand it over (in the format the
// file's extension names), listed as a scanner lists them so neighbouring points follow
// each other; placed by a pose away from the origin.
inline bool writeRoomScan(const std::string& path, int64_t count) {
    Eigen::MatrixXd points(3, count);
    std::vector<float> intensities(static_cast<size_t>(count));
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int64_t rows = sweepRows(count);
    const int64_t columns = (count + rows - 1) / rows;
    for (int64_t i = 0; i < count; ++i) {
        points.col(i) = roomWallPoint(i, rows, columns, random);
        intensities[size_t(i)] = float(0.2 + 0.6 * unit(random));
    }
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topRightCorner<3, 1>() << 100.0, 200.0, 10.0;
    std::unique_ptr<TolvIO::IMeshWriter> writer(TolvIO::CreateMeshWriter(nullptr));
    writer->setPoints({points.data(), 3, count});
    writer->setIntensities({intensities.data(), count});
    writer->setPose(pose.data());
    return writer->write(path.c_str(), "");
}

}  // namespace TolvBench
