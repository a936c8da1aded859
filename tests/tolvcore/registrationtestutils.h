#pragma once

// Helpers shared by the tests of the registration mathematics.

#include "tests/support/logcapture.h"
#include "tests/support/shareddata.h"

#include <Eigen/Core>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace TolvTest {

// Uniform random points in [lo, hi]^rows, reproducible from the seed.
template <typename T>
Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> randomPoints(int rows, int cols,
                                                              std::uint32_t seed, double lo = -1.0,
                                                              double hi = 1.0) {
    std::mt19937 engine(seed);
    Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic> m(rows, cols);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            m(i, j) = static_cast<T>(lo + (hi - lo) * (engine() / 4294967296.0));
    return m;
}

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

}  // namespace TolvTest
