#include "viewport/maths/scanneroutlook.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace {

// Points at the given world directions and ranges from the scanner, stored in a cloud
// frame that scales by 1/scale and is shifted, as converted clouds are.
struct Cloud {
    Eigen::MatrixXf points;
    Eigen::Matrix4d toWorld = Eigen::Matrix4d::Identity();
};

Cloud makeCloud(const Eigen::Vector3d& scanner, const std::vector<Eigen::Vector3d>& offsets,
                double scale) {
    Cloud cloud;
    cloud.toWorld.topLeftCorner<3, 3>() *= 1.0 / scale;
    cloud.toWorld.topRightCorner<3, 1>() = scanner + Eigen::Vector3d(3, -2, 1);
    cloud.points.resize(3, Eigen::Index(offsets.size()));
    for (size_t k = 0; k < offsets.size(); ++k)
        cloud.points.col(Eigen::Index(k)) =
            (scale * (offsets[k] - Eigen::Vector3d(3, -2, 1))).cast<float>();
    return cloud;
}

Eigen::Vector3d direction(double azimuthDegrees, double elevationDegrees) {
    const double a = azimuthDegrees * M_PI / 180, e = elevationDegrees * M_PI / 180;
    return {std::cos(e) * std::cos(a), std::cos(e) * std::sin(a), std::sin(e)};
}

// Angular grid of a scanner's sweep: every azimuth step, elevations in [low, high].
std::vector<Eigen::Vector3d> sweep(double low, double high, double azimuthFrom, double azimuthTo,
                                   const std::function<double(const Eigen::Vector3d&)>& range) {
    std::vector<Eigen::Vector3d> offsets;
    for (double a = azimuthFrom; a < azimuthTo; a += 1.0)
        for (double e = low; e <= high; e += 1.0) {
            const Eigen::Vector3d d = direction(a, e);
            offsets.push_back(range(d) * d);
        }
    return offsets;
}

double angleDegrees(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) * 180 / M_PI;
}

TEST(ScannerOutlook, FacesTheScanAndMeasuresItsNearestPoints) {
    const Eigen::Vector3d scanner(1000, 2000, 30);
    // A room: walls 4 to 6 m away, a floor 1.5 m below; points at the scanner's foot are
    // stray and few.
    std::vector<Eigen::Vector3d> room = sweep(-60, 60, -180, 180, [](const Eigen::Vector3d& d) {
        return d.z() < -0.3 ? 1.5 / -d.z() : 4.0 + 2.0 * std::abs(d.x());
    });
    const size_t strays = room.size() / 300;
    for (size_t k = 0; k < strays; ++k) room.push_back(0.02 * direction(double(k), -80));
    // One side of an object up close, towards -X: 0.28 to 0.3 m away.
    const std::vector<Eigen::Vector3d> object =
        sweep(-20, 20, 150, 210, [](const Eigen::Vector3d& d) { return 0.2 - 0.1 * d.x(); });
    // A wall 40 m away towards +X only, seen above the horizon.
    const std::vector<Eigen::Vector3d> wall =
        sweep(5, 30, -40, 40, [](const Eigen::Vector3d& d) { return 40.0 / d.x(); });

    const struct {
        const char* name;
        const std::vector<Eigen::Vector3d>& offsets;
        double scale;
        double nearLow, nearHigh;  // where the near range must lie
        Eigen::Vector3d facing;    // the direction the target must lie in, within 10 degrees
    } cases[] = {
        // The level view along +Y shows the room: it is kept.
        {"room", room, 100.0, 1.4, 4.0, direction(90, 0)},
        // The object's stretch nearest the +Y view.
        {"object", object, 5000.0, 0.28, 0.3, direction(155, 5)},
        // Nothing level: the wall's middle is looked at, up where it is.
        {"wall", wall, 20.0, 40.0, 43.0, direction(40, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cloud cloud = makeCloud(scanner, c.offsets, c.scale);
        const ScannerOutlook outlook =
            scannerOutlook(cloud.points, cloud.toWorld, scanner, Eigen::Vector3d::UnitY());
        EXPECT_GE(outlook.nearRange, c.nearLow);
        EXPECT_LE(outlook.nearRange, c.nearHigh);
        ASSERT_TRUE(outlook.hasTarget);
        // The target is one of the scan's points.
        double nearest = std::numeric_limits<double>::infinity();
        for (const Eigen::Vector3d& o : c.offsets)
            nearest = std::min(nearest, (scanner + o - outlook.target).norm());
        EXPECT_LT(nearest, 1e-4 * (outlook.target - scanner).norm());
        if (std::string(c.name) == "wall") {
            // Any well-filled stretch of the wall will do, but on the wall's side.
            EXPECT_LT(angleDegrees(outlook.target - scanner, direction(0, 17)), 45.0);
        } else {
            EXPECT_LT(angleDegrees(outlook.target - scanner, c.facing), 10.0);
        }
        // The panorama's sphere then lies inside the nearest points.
        EXPECT_LT(bubbleViewSphereRadius(outlook.nearRange), outlook.nearRange);
    }
}

TEST(ScannerOutlook, NothingToFaceWithoutPointsOffTheScannersVertical) {
    const Eigen::Vector3d scanner(0, 0, 0);
    const struct {
        const char* name;
        std::vector<Eigen::Vector3d> offsets;
    } cases[] = {
        {"empty", {}},
        {"on the scanner", {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()}},
        {"straight up", {Eigen::Vector3d(0, 0, 5), Eigen::Vector3d(0, 0, 6)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Cloud cloud = makeCloud(scanner, c.offsets, 1.0);
        const ScannerOutlook outlook =
            scannerOutlook(cloud.points, cloud.toWorld, scanner, Eigen::Vector3d::UnitY());
        EXPECT_FALSE(outlook.hasTarget);
    }
    // Not a cloud of 3-D points.
    EXPECT_FALSE(scannerOutlook(Eigen::MatrixXf::Ones(2, 10), Eigen::Matrix4d::Identity(), scanner,
                                Eigen::Vector3d::UnitY())
                     .hasTarget);
}

TEST(ScannerOutlook, TheSphereStaysInsideTheNearestPointsAndBeyondTheNearClip) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double nearRange, radius;
    } cases[] = {
        {inf, 0.5},  {40.0, 0.5},   {1.0, 0.5},     {0.6, 0.3},
        {0.2, 0.1},  {0.004, 0.005}, {0.0, 0.005}, {std::nan(""), 0.005},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(bubbleViewSphereRadius(c.nearRange), c.radius) << c.nearRange;
}

}  // namespace
