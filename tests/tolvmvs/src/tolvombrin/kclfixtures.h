/*
 * Builds repeatable clouds and reads back raw file bytes for the tests of the cloud and its
 * container. A test makes a cloud here, saves it with kclBytes, picks single fields out of the
 * bytes with fieldAt and checks loaded clouds with isConsistent.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>

#include "tolvcore/memory/smartpointer.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace TolvTest {

// A cloud of n main and m dense points with repeatable contents; dense point i has parent
// i % n.
inline TolvOmbrin::StereoPointCloud* makeCloud(const std::string& name, int n, int m,
                                               unsigned seed = 1) {
    // Positions and colours draw from this one engine in turn, so equal sizes and seed give equal
    // clouds, and another order of draws changes them. The caller owns the result.
    std::mt19937 engine(seed);
    std::uniform_real_distribution<float> unit(-500.0f, 500.0f);
    auto* cloud = new TolvOmbrin::StereoPointCloud;
    cloud->name = name;
    cloud->points.resize(3, n);
    cloud->normals.resize(3, n);
    cloud->colours.resize(3, n);
    for (int i = 0; i < n; ++i) {
        for (int r = 0; r < 3; ++r) {
            cloud->points(r, i) = unit(engine);
            cloud->colours(r, i) = uint8_t(engine());
        }
        cloud->normals.col(i) = Eigen::Vector3f(0.0f, 0.0f, 1.0f);
    }
    cloud->densePoints.resize(3, m);
    cloud->denseColours.resize(3, m);
    cloud->denseParents.resize(size_t(m));
    for (int i = 0; i < m; ++i) {
        for (int r = 0; r < 3; ++r) {
            cloud->densePoints(r, i) = unit(engine);
            cloud->denseColours(r, i) = uint8_t(engine());
        }
        cloud->denseParents[size_t(i)] = n > 0 ? uint32_t(i % n) : 0;
    }
    cloud->pointSpacing = 1.5;
    // A placement other than the identity; tests that compare positions across clouds reset it.
    cloud->transform(0, 3) = 100.0;
    return cloud;
}

// The bytes of a native file holding the clouds.
inline std::string kclBytes(TolvOmbrin::OmbrinContainer& container, bool* ok = nullptr) {
    std::stringstream out;
    const bool saved = container.save(out);
    if (ok) *ok = saved;
    return out.str();
}

template <typename T>
T fieldAt(const std::string& bytes, size_t offset) {
    // Fields may sit at odd offsets such as 62, hence the copy. One that runs past the end reads
    // as zero.
    T value{};
    if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Whether a loaded cloud is one its users can index safely.
inline bool isConsistent(const TolvOmbrin::StereoPointCloud& cloud) {
    const int64_t n = cloud.points.cols(), m = cloud.densePoints.cols();
    if (cloud.points.rows() != 3 || cloud.densePoints.rows() != 3) return false;
    if (cloud.denseColours.cols() != m || int64_t(cloud.denseParents.size()) != m) return false;
    // With no main points even parent 0 is out of range, so dense points then fail the check.
    for (uint32_t parent : cloud.denseParents)
        if (int64_t(parent) >= n) return false;
    return cloud.colours.cols() == n;
}

}  // namespace TolvTest
