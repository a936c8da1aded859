/*
 * Builds the inputs of the alignment tests: clouds from plain matrices, a curved terrain with two
 * walls, a known rigid motion and a small project of three groups. The geometry functions depend
 * on their arguments alone, so the same seed gives the same scene. The project functions write
 * into the document of the Application instance, which must exist before they are called.
 */
#include "tests/gui/alignmentfixtures.h"

#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <random>

namespace TolvTest {

// Positions arrive in double and are stored as float, so comparisons with the input need a float's
// tolerance. The returned pointer takes over the new cloud.
CloudPtr makeCloud(const Eigen::MatrixXd& points, const Eigen::MatrixXf& normals,
                   const Eigen::MatrixXd& dense, const std::vector<uint32_t>& parents) {
    auto* cloud = new TolvOmbrin::StereoPointCloud;
    cloud->transform = Eigen::MatrixXd::Identity(4, 4);
    cloud->points = points.cast<float>();
    cloud->normals = normals;
    cloud->densePoints = dense.cast<float>();
    cloud->denseParents = parents;
    return CloudPtr(cloud);
}

Eigen::MatrixXd wavyScene(int side, Eigen::MatrixXf* normals, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> offset(-0.4, 0.4);
    // Seed 0 draws nothing and gives the regular grid. Otherwise neighbours move by at most 0.4
    // steps each, 0.8 together, so they cannot change places.
    auto jitter = [&]() { return seed ? offset(rng) : 0.0; };
    const int perFace = side * side;
    Eigen::MatrixXd p(3, 3 * perFace);
    Eigen::MatrixXf n(3, 3 * perFace);
    // Needs side >= 2, as both spacings divide by side - 1. A side of 11 gives samples 1 m apart.
    const double step = 10.0 / (side - 1);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            const double x = std::clamp((i + jitter()) * step, 0.0, 10.0);
            const double y = std::clamp((j + jitter()) * step, 0.0, 10.0);
            // The faces are stored one after another: terrain, wall x = 0, wall y = 10. With side
            // 3, i = 1 and j = 2 give k = 5 and the columns 5, 14 and 23.
            const int k = i * side + j;
            // Terrain z = 0.4 sin(0.9 x) cos(0.6 y).
            p.col(k) << x, y, 0.4 * std::sin(0.9 * x) * std::cos(0.6 * y);
            // The upward normal of z = f(x, y) is (-df/dx, -df/dy, 1), with 0.4 * 0.9 = 0.36 and
            // 0.4 * 0.6 = 0.24; the derivative of the cosine turns the second sign positive.
            const Eigen::Vector3d g(-0.36 * std::cos(0.9 * x) * std::cos(0.6 * y),
                                    0.24 * std::sin(0.9 * x) * std::sin(0.6 * y), 1.0);
            n.col(k) = g.normalized().cast<float>();
            // Walls x = 0 and y = 10, 4 m high, with a bump so they do not slide.
            const double h = std::clamp((j + jitter()) * 4.0 / (side - 1), 0.0, 4.0);
            p.col(perFace + k) << 0.2 * std::sin(1.3 * x), x, h;
            n.col(perFace + k) << 1.0f, 0.0f, 0.0f;
            p.col(2 * perFace + k) << x, 10.0 + 0.2 * std::cos(1.1 * x), h;
            n.col(2 * perFace + k) << 0.0f, -1.0f, 0.0f;
        }
    if (normals) *normals = n;
    return p;
}

// Both directions are normalised, so `metres` is the exact length of the shift and `degrees` the
// exact angle.
Eigen::Matrix4d displacement(double metres, double degrees) {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    t.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(degrees * M_PI / 180.0, Eigen::Vector3d(0.2, 0.3, 1.0).normalized())
            .toRotationMatrix();
    t.block<3, 1>(0, 3) = metres * Eigen::Vector3d(1.0, -0.5, 0.3).normalized();
    return t;
}

AlignmentProject makeAlignmentProject() {
    WorkspaceDocument& doc = *Application::instance()->workspaceDocument();
    AlignmentProject project;
    project.fixed = std::make_shared<TolvOmbrin::ScansGroup>("Fixed");
    project.moving = std::make_shared<TolvOmbrin::ScansGroup>("Moving");
    project.other = std::make_shared<TolvOmbrin::ScansGroup>("Other");
    // Runs on across the groups, so the five scans have the distinct indices 0 to 4.
    int index = 0;
    for (auto* g : {&project.fixed, &project.moving, &project.other}) {
        const int count = *g == project.other ? 1 : 2;
        for (int i = 0; i < count; ++i) {
            // The path leads nowhere: these scans serve as placements and names, not as sources of
            // points.
            auto scan = std::make_shared<TolvOmbrin::Scan>(
                nullptr, "/nonexistent/" + (*g)->name + std::to_string(i) + ".kcl", index++);
            scan->transform.setIdentity();
            scan->poseTransform.setIdentity();
            (*g)->addScan(scan);
        }
        doc.insertGroup(doc.groupCount(), *g);
    }
    return project;
}

void addConstraint(TolvOmbrin::Scan* fixedScan, const Eigen::Vector3d& fixedPosition,
                   TolvOmbrin::Scan* movingScan, const Eigen::Vector3d& movingPosition) {
    WorkspaceDocument& doc = *Application::instance()->workspaceDocument();
    auto c = std::make_shared<Constraint>();
    c->points[0].scan = fixedScan;
    c->points[0].position = fixedPosition;
    c->points[1].scan = movingScan;
    c->points[1].position = movingPosition;
    doc.insertConstraint(doc.constraintCount(), c);
}

}  // namespace TolvTest
