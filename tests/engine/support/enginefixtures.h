#pragma once

// Small hand-made engine data: descriptors, keypoint frames and scans with 3D points.

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/records/drevantisscan.h"
#include "engine/records/drevantisscansgroup.h"
#include "tolvdax/features/featurepointframe.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

namespace TolvTest {

using Descriptor = std::array<float, 128>;

inline Descriptor unitDescriptor(std::mt19937& generator) {
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Descriptor d;
    double sum = 0.0;
    for (float& v : d) {
        v = std::abs(normal(generator));  // Tirrik descriptors are not negative
        sum += double(v) * v;
    }
    for (float& v : d) v = float(v / std::sqrt(sum));
    return d;
}

// The descriptor moved a little towards another random direction, normalised again.
inline Descriptor perturbed(const Descriptor& d, float amount, std::mt19937& generator) {
    const Descriptor noise = unitDescriptor(generator);
    Descriptor out;
    double sum = 0.0;
    for (size_t i = 0; i < d.size(); ++i) {
        out[i] = d[i] + amount * noise[i];
        sum += double(out[i]) * out[i];
    }
    for (float& v : out) v = float(v / std::sqrt(sum));
    return out;
}

// A frame appended to the scan's list, its index its position there.
inline TolvDax::FeaturePointFrame* addFrame(TolvOmbrin::DrevantisScan& scan, const Descriptor& d,
                                            float response, uint8_t cluster = 0, float x = 0.0f,
                                            float y = 0.0f) {
    auto* frame = new TolvDax::FeaturePointFrame(&scan, x, y, 1.0f, 0.0f, d.data(), response,
                                                 cluster, 0, int32_t(scan.keypoints.size()));
    scan.keypoints.push_back(frame);
    return frame;
}

// A project group holding one scan file whose registration is still unknown (identity), as
// a new project holds each station.
inline std::shared_ptr<TolvOmbrin::ScansGroup> oneScanGroup(const std::string& name,
                                                            const std::string& cloudPath,
                                                            const std::string& bubbleViewPath,
                                                            int index) {
    auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
    auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), cloudPath, index);
    scan->bubbleViewFilePath = bubbleViewPath;
    scan->poseTransform.setIdentity();
    scan->transform.setIdentity();
    group->addScan(scan);
    return group;
}

// An engine scan of its own group.
struct EngineScanFixture {
    std::shared_ptr<TolvOmbrin::DrevantisScansGroup> group;
    TolvOmbrin::DrevantisScan* scan = nullptr;

    explicit EngineScanFixture(const std::string& name, int index = 0) {
        group = std::make_shared<TolvOmbrin::DrevantisScansGroup>(name, index);
        TolvOmbrin::Scan project(nullptr, "/data/" + name + ".kcl", index);
        project.bubbleViewFilePath = "/data/" + name + ".qbx";
        project.poseTransform.setIdentity();
        project.transform.setIdentity();
        auto s = std::make_shared<TolvOmbrin::DrevantisScan>(project, group.get());
        scan = s.get();
        group->addScan(s);
    }
};

inline Eigen::Isometry3d someMotion(double angle = 0.7) {
    Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
    t.linear() =
        Eigen::AngleAxisd(angle, Eigen::Vector3d(0.1, 0.2, 1.0).normalized()).toRotationMatrix();
    t.translation() = Eigen::Vector3d(2.0, -1.0, 0.3);
    return t;
}

}  // namespace TolvTest
