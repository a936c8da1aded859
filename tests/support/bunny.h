#pragma once

// The Stanford bunny range scans of the shared test data: ASCII PLY files with CRLF line
// ends, placed by bun.conf.

#include "tests/support/shareddata.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>
#include <cstddef>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace TolvTest {

// Reads the vertices of an ASCII PLY range scan (x y z first on each vertex line), every
// `stride`-th one from the first; accepts CRLF line ends. Returns a 3 x 0 matrix when the
// file is missing or not understood.
inline Eigen::MatrixXd readAsciiPlyVertices(const std::string& path, int stride = 1) {
    std::ifstream in(path, std::ios::binary);
    Eigen::MatrixXd none(3, 0);
    if (!in) return none;
    std::string line;
    long long count = -1;
    bool ascii = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (first == "format")
            ascii = second == "ascii";
        else if (first == "element" && second == "vertex")
            words >> count;
        else if (first == "end_header")
            break;
    }
    if (!ascii || count <= 0 || count > 100000000 || stride < 1) return none;
    std::vector<double> values;
    values.reserve(static_cast<std::size_t>((count + stride - 1) / stride) * 3);
    long long v = 0;
    for (; v < count && std::getline(in, line); ++v) {
        if (v % stride != 0) continue;
        std::istringstream words(line);
        double x, y, z;
        if (!(words >> x >> y >> z)) return none;
        values.insert(values.end(), {x, y, z});
    }
    if (v != count) return none;
    return Eigen::Map<Eigen::MatrixXd>(values.data(), 3,
                                       static_cast<Eigen::Index>(values.size() / 3));
}

struct BunnyScans {
    std::vector<std::string> names;
    std::vector<Eigen::MatrixXd> points;  // scanner frame, 3 x N
    std::vector<Eigen::MatrixXd> truth;   // 4 x 4 scan-to-world poses
};

// Reads bun.conf ("bmesh <file> tx ty tz qx qy qz qw") and every `stride`-th point of each
// scan. The scans line up with world = R(q)^T * p + t, R(q) the usual rotation matrix of
// the quaternion. False when the data is missing or not all ten scans read.
inline bool readBunnyScans(int stride, BunnyScans& set) {
    const std::string dir = sharedDataDir() + "/stanford-bunny/";
    std::ifstream conf(dir + "bun.conf", std::ios::binary);
    std::string line;
    while (std::getline(conf, line)) {
        std::istringstream words(line);
        std::string key, name;
        double t[3], q[4];
        if (!(words >> key) || key != "bmesh") continue;
        if (!(words >> name >> t[0] >> t[1] >> t[2] >> q[0] >> q[1] >> q[2] >> q[3])) return false;
        Eigen::MatrixXd pose = Eigen::MatrixXd::Identity(4, 4);
        pose.topLeftCorner<3, 3>() =
            Eigen::Quaterniond(q[3], q[0], q[1], q[2]).normalized().toRotationMatrix().transpose();
        pose.block<3, 1>(0, 3) << t[0], t[1], t[2];
        set.names.push_back(name);
        set.truth.push_back(pose);
        set.points.push_back(readAsciiPlyVertices(dir + name, stride));
        if (set.points.back().cols() == 0) return false;
    }
    return set.names.size() == 10;
}

// Start poses for a registration of the scans: the first on its reference, every other one
// turned 2 degrees about a random axis and moved 2 mm in a random direction (fixed seed).
inline std::vector<Eigen::Matrix4d> perturbedBunnyPoses(const BunnyScans& set) {
    std::vector<Eigen::Matrix4d> start;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (std::size_t v = 0; v < set.truth.size(); ++v) {
        Eigen::Matrix4d pose = set.truth[v];
        // Three draws each, z first, in statements of their own: the order of evaluation
        // of a call's arguments is unspecified, and compilers differ.
        double z = u(rng), y = u(rng), x = u(rng);
        const Eigen::Vector3d axis = Eigen::Vector3d(x, y, z).normalized();
        z = u(rng), y = u(rng), x = u(rng);
        const Eigen::Vector3d dir = Eigen::Vector3d(x, y, z).normalized();
        if (v > 0) {
            pose.topLeftCorner<3, 3>() =
                Eigen::AngleAxisd(2 * M_PI / 180, axis).toRotationMatrix() *
                set.truth[v].topLeftCorner<3, 3>();
            pose.block<3, 1>(0, 3) += 0.002 * dir;
        }
        start.push_back(pose);
    }
    return start;
}

}  // namespace TolvTest
