/*
 * Checks AbsoluteOrientation, which fits the transform that carries the second points of a 6 x N
 * matrix (rows 3 to 5) back onto the first points (rows 0 to 2). pairsFrom builds such a matrix
 * from a known motion, so what compute finds can be compared with the inverse of that motion. The
 * 3 x 3 block of the transform includes the inverse scale, so it is multiplied by scale before
 * expectProperRotation sees it, unless the scale is 1. Further tests feed bad shapes and
 * degenerate points and read the reports through LogCapture.
 */
#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/threads/threading.h"

#include "registrationtestutils.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

namespace {

using TolvCore::AbsoluteOrientation;

// AngleAxisd requires a unit axis; normalizing here lets callers pass plain directions such as {1,
// 2, 3}.
Eigen::Matrix3d rotation(double degrees, const Eigen::Vector3d& axis) {
    return Eigen::AngleAxisd(degrees * M_PI / 180.0, axis.normalized()).toRotationMatrix();
}

// Pairs (x_j, y_j) with y_j = scale * R * x_j + shift, for a given x.
Eigen::MatrixXd pairsFrom(const Eigen::MatrixXd& first, const Eigen::Matrix3d& r, double scale,
                          const Eigen::Vector3d& shift) {
    Eigen::MatrixXd pairs(6, first.cols());
    pairs.topRows(3) = first;
    // The shift is added last and so is not scaled: without rotation, scale 2 and shift (1, 2, 3)
    // take x = (1, 0, 0) to y = (3, 2, 3).
    pairs.bottomRows(3) = (scale * r * first).colwise() + shift;
    return pairs;
}

// The determinant is needed beside the orthogonality check: a mirror matrix also satisfies r * r^T
// = I, but its determinant is -1.
void expectProperRotation(const Eigen::Matrix3d& r) {
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
    EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
}

TEST(AbsoluteOrientation, RecoversKnownMotions) {
    struct Case {
        const char* name;
        Eigen::Matrix3d r;
        double scale;
        bool estimate;
    };
    const Case cases[] = {
        {"rigid", rotation(37.0, {1, 2, 3}), 1.0, false},
        {"similarity x2", rotation(-81.0, {0, 1, 1}), 2.0, true},
        {"similarity x0.3", rotation(5.0, {1, 0, 0}), 0.3, true},
        {"half turn about x", rotation(180.0, {1, 0, 0}), 1.0, false},
        {"half turn about a diagonal", rotation(180.0, {1, 1, -1}), 1.0, true},
        {"identity", Eigen::Matrix3d::Identity(), 1.0, true},
    };
    const Eigen::MatrixXd first = TolvTest::randomPoints<double>(3, 50, 1, -5.0, 5.0);
    const Eigen::Vector3d shift(0.3, -12.0, 4.5);
    for (const auto& c : cases) {
        const Eigen::MatrixXd pairs = pairsFrom(first, c.r, c.scale, shift);
        AbsoluteOrientation ao(c.estimate);
        ao.scale = 7.0;  // must be overwritten, also without scale estimation
        ao.compute(pairs);
        EXPECT_NEAR(ao.scale, c.scale, 1e-12) << c.name;
        // Solving y = s * R * x + t for x gives x = (1/s) * R^T * (y - t), so this block is R^T /
        // s. For "similarity x2" its entries are half those of R^T, and multiplying by the scale 2
        // restores them.
        const Eigen::Matrix3d l = ao.transform.topLeftCorner<3, 3>();
        expectProperRotation(l * ao.scale);
        EXPECT_TRUE((l * ao.scale).isApprox(c.r.transpose(), 1e-12)) << c.name;
        EXPECT_EQ(ao.transform.row(3), Eigen::RowVector4d(0, 0, 0, 1));
        Eigen::VectorXd res;
        ao.residuals(pairs, res);
        ASSERT_EQ(res.size(), 50);
        EXPECT_LT(res.maxCoeff(), 1e-20) << c.name;
        Eigen::MatrixXd moved = pairs.bottomRows(3);
        ao.transformPoints(moved);
        EXPECT_TRUE(moved.isApprox(first, 1e-12)) << c.name;
    }
}

TEST(AbsoluteOrientation, NeverReturnsAReflection) {
    const Eigen::MatrixXd first = TolvTest::randomPoints<double>(3, 30, 2);
    Eigen::Matrix3d mirror = Eigen::Matrix3d::Identity();
    mirror(1, 1) = -1.0;
    for (const bool estimate : {false, true}) {
        AbsoluteOrientation ao(estimate);
        // The exact fit here is a reflection, which compute must not return. The pairs therefore
        // cannot be matched exactly, and only the properness of the rotation is checked.
        ao.compute(pairsFrom(first, mirror * rotation(20.0, {1, 1, 0}), 1.0, {1, 2, 3}));
        expectProperRotation(ao.transform.topLeftCorner<3, 3>() * ao.scale);
    }
    // Three non-collinear pairs suffice; three collinear ones still give a rotation.
    Eigen::MatrixXd three(3, 3), line(3, 3);
    // The values fill row by row while each column is a point: these are (0,0,0), (1,0,0),
    // (0,1,0), and the line holds (0,0,0), (1,1,1), (2,2,2).
    three << 0, 1, 0, 0, 0, 1, 0, 0, 0;
    line << 0, 1, 2, 0, 1, 2, 0, 1, 2;
    AbsoluteOrientation ao(false);
    const Eigen::Matrix3d r = rotation(70.0, {0, 0, 1});
    ao.compute(pairsFrom(three, r, 1.0, {1, 1, 1}));
    const Eigen::Matrix3d l = ao.transform.topLeftCorner<3, 3>();
    EXPECT_TRUE(l.isApprox(r.transpose(), 1e-12));
    ao.compute(pairsFrom(line, r, 1.0, {1, 1, 1}));
    // Turning about the line itself moves none of its points, so the rotation is not unique and
    // cannot be compared with r; the residuals show that it still fits.
    expectProperRotation(ao.transform.topLeftCorner<3, 3>());
    Eigen::VectorXd res;
    ao.residuals(pairsFrom(line, r, 1.0, {1, 1, 1}), res);
    EXPECT_LT(res.maxCoeff(), 1e-20);
}

TEST(AbsoluteOrientation, LargeInputsDoNotDependOnThreadCount) {
    const Eigen::MatrixXd first = TolvTest::randomPoints<double>(3, 300000, 3);
    Eigen::MatrixXd pairs = pairsFrom(first, rotation(3.0, {1, 0, 2}), 1.01, {0.1, 0.2, 0.3});
    // Noise keeps the fit inexact. Floating-point sums depend on their grouping, so the exact
    // comparisons below hold only if the work is split the same way for 1 and 4 threads.
    pairs.bottomRows(3) += TolvTest::randomPoints<double>(3, 300000, 4, -0.01, 0.01);
    const int threads = TolvCore::numberOfThreads();
    AbsoluteOrientation one, four;
    TolvCore::setNumberOfThreads(1);
    one.compute(pairs);
    TolvCore::setNumberOfThreads(4);
    four.compute(pairs);
    TolvCore::setNumberOfThreads(threads);
    EXPECT_EQ(one.transform, four.transform);
    EXPECT_EQ(one.scale, four.scale);
}

TEST(AbsoluteOrientation, InvalidInputsAreReportedAndChangeNothing) {
    struct Case {
        const char* name;
        Eigen::MatrixXd pairs;
    };
    const Case cases[] = {
        {"five rows", Eigen::MatrixXd::Ones(5, 10)},
        {"two pairs", Eigen::MatrixXd::Random(6, 2)},
        {"no pairs", Eigen::MatrixXd(6, 0)},
    };
    for (const auto& c : cases) {
        TolvTest::LogCapture log;
        AbsoluteOrientation ao;
        // Marker values: a refused compute must leave both as they are.
        ao.transform(0, 3) = 5.0;
        ao.scale = 3.0;
        ao.compute(c.pairs);
        EXPECT_TRUE(log.contains("Invalid input.")) << c.name;
        EXPECT_EQ(ao.transform(0, 3), 5.0);
        EXPECT_EQ(ao.scale, 3.0);
    }
    TolvTest::LogCapture log;
    AbsoluteOrientation ao;
    // Two entries match neither input's four pairs, so a resize by a refused call would show.
    Eigen::VectorXd res = Eigen::VectorXd::Constant(2, 9.0);
    ao.residuals(Eigen::MatrixXd::Ones(3, 4), res);
    EXPECT_TRUE(log.contains("Invalid input."));
    EXPECT_EQ(res.size(), 2);

    Eigen::MatrixXd two = Eigen::MatrixXd::Ones(2, 4);
    log.clear();
    ao.transform(0, 3) = 1.0;
    ao.transformPoints(two);
    EXPECT_TRUE(log.contains("Invalid input."));
    EXPECT_EQ(two, Eigen::MatrixXd::Ones(2, 4));
    Eigen::MatrixXd pts = Eigen::MatrixXd::Ones(3, 4);
    log.clear();
    // The points are valid from here on, so only the 3 x 3 transform, where 4 x 4 is expected, can
    // cause the report.
    ao.transform = Eigen::MatrixXd::Identity(3, 3);
    ao.transformPoints(pts);
    EXPECT_TRUE(log.contains("Invalid matrix."));
    EXPECT_EQ(pts, Eigen::MatrixXd::Ones(3, 4));
    log.clear();
    ao.residuals(Eigen::MatrixXd::Ones(6, 4), res);
    EXPECT_TRUE(log.contains("Invalid matrix."));
    EXPECT_EQ(res.size(), 2);
}

TEST(AbsoluteOrientation, CoincidingPointsGiveNoScaleButAFiniteTransform) {
    const Eigen::MatrixXd spread = TolvTest::randomPoints<double>(3, 10, 5);
    const Eigen::MatrixXd point = Eigen::MatrixXd::Constant(3, 10, 2.0);
    // A scale taken from the ratio of the two spreads would divide by zero in one order and be
    // zero in the other; both must fall back to 1.
    for (const bool firstCoincides : {true, false}) {
        Eigen::MatrixXd pairs(6, 10);
        pairs.topRows(3) = firstCoincides ? point : spread;
        pairs.bottomRows(3) = firstCoincides ? spread : point;
        TolvTest::LogCapture log;
        AbsoluteOrientation ao(true);
        ao.compute(pairs);
        EXPECT_TRUE(log.contains("Degenerate point set"));
        EXPECT_EQ(ao.scale, 1.0);
        EXPECT_TRUE(ao.transform.allFinite());
        expectProperRotation(ao.transform.topLeftCorner<3, 3>());
    }
}

}  // namespace
