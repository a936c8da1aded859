#include "viewport/maths/pointpicking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

// The kernel's rules written out plainly, one point at a time.
int bruteForcePick(const Eigen::MatrixXf& q, const Eigen::MatrixXf& normals,
                   const Eigen::Vector3f& a, const Eigen::Vector3f& b, float r, float h,
                   float angle) {
    const bool useNormals = normals.cols() == q.cols() && normals.rows() == 3;
    const Eigen::Vector3f d = (b - a).normalized();
    const float cosAngle = float(std::cos(double(angle) * M_PI / 180.0));
    auto faces = [&](int i) { return !useNormals || -(normals.col(i).dot(d)) >= cosAngle; };
    std::vector<int> kept;
    for (int i = 0; i < q.cols(); ++i) {
        const Eigen::Vector3f v = q.col(i) - a;
        const float u = v.dot(d);
        if ((v - u * d).squaredNorm() <= r * r && u >= 0) kept.push_back(i);
    }
    int first = -1;
    float best = std::numeric_limits<float>::max();
    for (int i : kept) {
        const float u = (q.col(i) - a).dot(d);
        if (u * u < best && faces(i)) {
            best = u * u;
            first = i;
        }
    }
    if (first < 0) return -1;
    int result = -1;
    float nearest = 0;
    const bool mark = 0.0f < h * h;
    for (int i : kept) {
        if (((q.col(i) - q.col(first)).squaredNorm() < h * h) != mark || !faces(i)) continue;
        const Eigen::Vector3f v = q.col(i) - a;
        const float d2 = (v - v.dot(d) * d).squaredNorm();
        if (result < 0 || d2 < nearest) {
            nearest = d2;
            result = i;
        }
    }
    return result;
}

Eigen::MatrixXf columns(std::initializer_list<Eigen::Vector3f> points) {
    Eigen::MatrixXf m(3, Eigen::Index(points.size()));
    int i = 0;
    for (const auto& p : points) m.col(i++) = p;
    return m;
}

const Eigen::Vector3f kA(0, 0, 0), kB(1, 0, 0);  // the line is the x axis

}  // namespace

TEST(PointPicking, PicksTheNearestPointOfTheFirstSurface) {
    // A front surface at x = 2 and a back surface at x = 5; the front point nearest to the
    // line wins, not the back point lying on it.
    const Eigen::MatrixXf q = columns({{5, 0, 0}, {2, 0.3f, 0}, {2.05f, 0.1f, 0}, {2, -0.2f, 0}});
    EXPECT_EQ(pickPointNearLine(q, {}, kA, kB, 0.5f, 0.5f, 0), 2);
}

TEST(PointPicking, BoundaryRules) {
    struct Case {
        const char* name;
        Eigen::MatrixXf points;
        float radius, neighbourhood;
        int expected;
    };
    const std::vector<Case> cases = {
        {"exactly at the radius is a candidate", columns({{3, 0.5f, 0}}), 0.5f, 1.0f, 0},
        {"beyond the radius is not", columns({{3, 0.5001f, 0}}), 0.5f, 1.0f, -1},
        {"behind the start is never picked", columns({{-1, 0, 0}}), 0.5f, 1.0f, -1},
        // Both points lie at u = 1; the earlier one marks the first surface. The second, nearer
        // to the line, lies exactly 0.5 from it: outside the patch, so it cannot win.
        {"exactly at the neighbourhood is outside the patch",
         columns({{1, 0.375f, 0}, {1, -0.125f, 0}}), 0.5f, 0.5f, 0},
        {"just inside the neighbourhood it wins", columns({{1, 0.375f, 0}, {1, -0.12f, 0}}), 0.5f,
         0.5f, 1},
        {"neighbourhood 0 keeps every candidate", columns({{1, 0.3f, 0}, {4, 0.01f, 0}}), 0.5f,
         0.0f, 1},
        {"an empty cloud", Eigen::MatrixXf(3, 0), 0.5f, 1.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pickPointNearLine(c.points, {}, kA, kB, c.radius, c.neighbourhood, 0),
                  c.expected);
    }
}

TEST(PointPicking, NormalsFacingAwayAreSkipped) {
    const Eigen::MatrixXf q = columns({{2, 0, 0}, {4, 0, 0}});
    Eigen::MatrixXf n = columns({{1, 0, 0}, {-1, 0, 0}});  // the first faces away from the viewer
    EXPECT_EQ(pickPointNearLine(q, n, kA, kB, 0.1f, 0.1f, 60), 1);
    // 180 degrees accepts every unit normal; normals of the wrong shape are ignored.
    EXPECT_EQ(pickPointNearLine(q, n, kA, kB, 0.1f, 0.1f, 180), 0);
    EXPECT_EQ(pickPointNearLine(q, Eigen::MatrixXf(3, 1), kA, kB, 0.1f, 0.1f, 60), 0);
}

TEST(PointPicking, MatchesTheBruteForceRulesOnRandomCloudsAtAnyThreadCount) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    for (int trial = 0; trial < 30; ++trial) {
        const int n = 2000 + trial * 97;
        Eigen::MatrixXf q(3, n), normals(3, n);
        for (int i = 0; i < n; ++i) {
            q.col(i) = Eigen::Vector3f(coordinate(random), coordinate(random), coordinate(random));
            normals.col(i) =
                Eigen::Vector3f(coordinate(random), coordinate(random), coordinate(random))
                    .normalized();
        }
        const Eigen::Vector3f a(coordinate(random), coordinate(random), -3.0f);
        const Eigen::Vector3f b(coordinate(random) * 0.1f, coordinate(random) * 0.1f, 1.0f);
        const Eigen::MatrixXf none;
        const Eigen::MatrixXf& useNormals = trial % 2 ? normals : none;
        const int expected = bruteForcePick(q, useNormals, a, b, 0.2f, 0.3f, 75);
        for (int threads : {1, 2, 3, 8}) {
            EXPECT_EQ(pickPointNearLine(q, useNormals, a, b, 0.2f, 0.3f, 75, threads), expected)
                << "trial " << trial << ", " << threads << " threads";
        }
    }
}

TEST(PointPicking, LinearInterpolate) {
    EXPECT_DOUBLE_EQ(linearInterpolate(0.5, 0, 1, 10, 20), 15.0);
    EXPECT_DOUBLE_EQ(linearInterpolate(3, 2, 2, 10, 20),
                     15.0);  // a zero-width interval gives the mean
    EXPECT_DOUBLE_EQ(linearInterpolate(0, -M_PI, M_PI, 99, 0), 49.5);
}

// A cone as a few pixels of a view cover: its radius grows with the distance along the line,
// so a point 3 cm off the line at 4 m is taken, and the first surface in the cone wins over
// a point behind it that lies closer to the line.
TEST(PickPointInCone, TheRadiusGrowsWithDepthAndTheFrontSurfaceWins) {
    const struct {
        const char* what;
        Eigen::MatrixXf points;
        float radius, slope;
        int expected;
    } cases[] = {
        {"3 cm off at 4 m, 1.4 cm a pixel, 5 pixels", columns({{4, 0.03f, 0}}), 0.0f, 0.014f, 0},
        {"the same point for a 2 cm line", columns({{4, 0.03f, 0}}), 0.02f, 0.0f, -1},
        {"3 cm off at 1 m is outside the cone", columns({{1, 0.03f, 0}}), 0.0f, 0.014f, -1},
        {"an edge in front beats the ground behind on the line",
         columns({{4, 0.03f, 0}, {9, 0, 0}}), 0.0f, 0.014f, 0},
        {"in the front patch the point nearest the line at its depth",
         columns({{4, 0.03f, 0}, {4.01f, 0.01f, 0}, {9, 0, 0}}), 0.0f, 0.014f, 1},
        {"behind the start nothing", columns({{-1, 0, 0}}), 0.0f, 0.014f, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pickPointInCone(c.points, {}, kA, kB, c.radius, c.slope, 0.05f, 180), c.expected)
            << c.what;
    }
    // A slope of 0 is the line.
    const Eigen::MatrixXf q = columns({{2, 0.01f, 0}, {3, 0.005f, 0}, {5, 0.02f, 0}});
    EXPECT_EQ(pickPointInCone(q, {}, kA, kB, 0.015f, 0.0f, 0.5f, 0),
              pickPointNearLine(q, {}, kA, kB, 0.015f, 0.5f, 0));
}
