/*
 * Checks normals obtained by fitting a plane to each point's nearest neighbours, in mode 0 by
 * least squares and in mode 1 by least median of squares. An estimator is built on the points,
 * compute() gets the mode, the neighbour count and optional initial normals, and the result is
 * read from the normals matrix. A plane leaves the sign of its normal open, so several tests
 * compare absolute values. One test instead demands the exact bits of a reference built here from
 * computeKNN and PlaneModel, and the last one runs the robust fit alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/threads/threading.h"
#include "tolvmvs/src/tolvombrin/normals/planemodel.h"
#include "tolvmvs/src/tolvombrin/normals/smoothnormalestimator.h"

namespace {

using TolvOmbrin::PlaneModel;
using TolvOmbrin::SmoothNormalEstimator;

// Points run row by row in the plane z = 0, with steps of 1 along x and 1.3 along y: for side 5, i
// = 7 gives (2, 1.3, 0).
Eigen::MatrixXf planeGrid(int side) {
    Eigen::MatrixXf p(3, side * side);
    for (int i = 0; i < side * side; ++i) p.col(i) << float(i % side), float(i / side) * 1.3f, 0.0f;
    return p;
}

TEST(SmoothNormalEstimator, PlaneGivesVerticalNormalsInBothModes) {
    const Eigen::MatrixXf points = planeGrid(12);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        SmoothNormalEstimator estimator(points);
        // The empty matrix means that there are no initial normals, so every column is computed.
        estimator.compute(mode, 10, Eigen::MatrixXf());
        for (Eigen::Index i = 0; i < points.cols(); ++i) {
            EXPECT_NEAR(std::abs(estimator.normals(2, i)), 1.0f, 1e-6f);
            EXPECT_NEAR(estimator.normals.col(i).head<2>().norm(), 0.0f, 1e-6f);
        }
    }
}

TEST(SmoothNormalEstimator, NeighbourCountIsClampedAndSmallSetsAreLeftAlone) {
    // Four corners of a rectangle: k = 10 becomes 3, so every fit sees a plane; k = 0 or 1
    // becomes 2, a point and its nearest neighbour, and the normal is across that segment.
    Eigen::MatrixXf four(3, 4);
    // Eigen's comma list fills row by row: x is 0 1 0 1 and y is 0 0 2 2. Each corner thus has its
    // nearest neighbour 1 away along x, and the next one 2 away along y.
    four << 0, 1, 0, 1, 0, 0, 2, 2, 0, 0, 0, 0;
    SmoothNormalEstimator clamped(four);
    clamped.compute(0, 10, Eigen::MatrixXf());
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(std::abs(clamped.normals(2, i)), 1.0f, 1e-6f);
    for (int k : {0, 1}) {
        SCOPED_TRACE(k);
        SmoothNormalEstimator estimator(four);
        estimator.compute(0, k, Eigen::MatrixXf());
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(estimator.normals.col(i).norm(), 1.0f, 1e-6f);
            EXPECT_NEAR(estimator.normals(0, i), 0.0f, 1e-6f);  // nearest neighbour along x
        }
    }
    // With two points the normals stay zero, and the ones passed as initial normals are not taken
    // over either.
    const Eigen::MatrixXf two = four.leftCols(2);
    SmoothNormalEstimator estimator(two);
    estimator.compute(0, 5, Eigen::MatrixXf::Ones(3, 2));
    EXPECT_EQ(estimator.normals, Eigen::MatrixXf::Zero(3, 2));
}

TEST(SmoothNormalEstimator, OnlyZeroInitialColumnsAreComputed) {
    const Eigen::MatrixXf points = planeGrid(6);
    Eigen::MatrixXf initial = Eigen::MatrixXf::Zero(3, points.cols());
    // This column has a length of about 0.37, and the test expects it back unchanged, so given
    // normals are not scaled to unit length. A single NaN also makes a column count as given.
    initial.col(3) << 0.1f, 0.2f, 0.3f;
    initial(0, 7) = std::numeric_limits<float>::quiet_NaN();
    SmoothNormalEstimator estimator(points);
    estimator.compute(0, 6, initial);
    EXPECT_EQ(estimator.normals.col(3), initial.col(3));
    EXPECT_TRUE(std::isnan(estimator.normals(0, 7)));
    EXPECT_NEAR(std::abs(estimator.normals(2, 0)), 1.0f, 1e-6f);
    // A second call without initial normals starts from zero.
    estimator.compute(0, 6, Eigen::MatrixXf());
    EXPECT_NEAR(std::abs(estimator.normals(2, 3)), 1.0f, 1e-6f);
}

// Every normal is the one the plain recipe gives: the k nearest points from computeKNN,
// taken from the caller's matrix in the order found, fitted by a new PlaneModel. Bit for bit,
// on any number of threads; a point with a NaN coordinate has no neighbours and keeps a zero
// normal, and no other point takes it as a neighbour.
TEST(SmoothNormalEstimator, NormalsAreThoseOfThePlainRecipeOnAnyThreadCount) {
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> unit(0.0f, 10.0f);
    Eigen::MatrixXf points(3, 6000);
    for (Eigen::Index j = 0; j < points.cols(); ++j) {
        const float x = unit(engine), y = unit(engine);
        points.col(j) << x, y, std::sin(x) * std::cos(0.5f * y) + 0.01f * unit(engine);
    }
    // Copies every 50th point onto its successor, 0 to 1, 50 to 51 and so on, which makes 120
    // pairs at distance zero. Column 17, made NaN next, belongs to no pair.
    for (Eigen::Index j = 0; j + 1 < points.cols(); j += 50) points.col(j + 1) = points.col(j);
    points(1, 17) = std::numeric_limits<float>::quiet_NaN();
    const TolvCore::NFPointCloud<float> tree(points, 10);
    // Kept so that the thread count can be put back once the loops below have changed it.
    const int threads = TolvCore::numberOfThreads();
    for (int mode : {0, 1}) {
        for (int k : {5, 10}) {
            Eigen::MatrixXf expected = Eigen::MatrixXf::Zero(3, points.cols());
            std::vector<float> d(size_t(k), 0.0f);
            std::vector<int64_t> idx(size_t(k), 0);
            for (Eigen::Index j = 0; j < points.cols(); ++j) {
                if (j == 17) continue;
                TolvCore::computeKNN(tree, points.col(j).data(), d, idx, k, 0.0f);
                Eigen::MatrixXd neighbours(3, k);
                for (int i = 0; i < k; ++i) {
                    ASSERT_NE(idx[size_t(i)], 17);
                    // The columns stay in the order of the search because the order of a
                    // floating-point sum can change its last bits. The fit works in double, and
                    // only the finished normal is narrowed to float.
                    neighbours.col(i) = points.col(idx[size_t(i)]).cast<double>();
                }
                PlaneModel plane;
                if (mode == 1)
                    plane.fitLeastMedianOfSquares(neighbours, 2.5);
                else
                    plane.fitLeastSquares(neighbours);
                expected.col(j) = plane.coefficients.head<3>().cast<float>();
            }
            for (int t : {1, 4}) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << ", k " << k << ", " << t << " threads");
                TolvCore::setNumberOfThreads(t);
                SmoothNormalEstimator estimator(points);
                estimator.compute(mode, k, Eigen::MatrixXf());
                EXPECT_EQ(estimator.normals.col(17), Eigen::Vector3f::Zero());
                // Comparing bytes also tells 0 from -0, which == would not. Counting the differing
                // columns gives one failure with a total instead of up to 6000 messages.
                Eigen::Index differing = 0;
                for (Eigen::Index j = 0; j < points.cols(); ++j)
                    differing += std::memcmp(estimator.normals.col(j).data(),
                                             expected.col(j).data(), 3 * sizeof(float)) != 0;
                EXPECT_EQ(differing, 0);
            }
        }
    }
    TolvCore::setNumberOfThreads(threads);
}

TEST(SmoothNormalEstimator, RobustFitGivesZeroWhenItCannotFit) {
    // Three neighbours: the robust fit does not start.
    const Eigen::MatrixXf plane = planeGrid(5);
    // The points lie in a perfect plane, so the zero normals come from the neighbour count alone.
    SmoothNormalEstimator few(plane);
    few.compute(1, 3, Eigen::MatrixXf());
    EXPECT_EQ(few.normals, Eigen::MatrixXf::Zero(3, plane.cols()));
    // Collinear neighbours: every sample is degenerate.
    Eigen::MatrixXf line(3, 20);
    for (int i = 0; i < 20; ++i) line.col(i) << float(i), 2.0f * float(i), -float(i);
    SmoothNormalEstimator collinear(line);
    collinear.compute(1, 10, Eigen::MatrixXf());
    EXPECT_EQ(collinear.normals, Eigen::MatrixXf::Zero(3, 20));
}

TEST(PlaneModel, LeastMedianOfSquaresIgnoresOutliersAndRepeats) {
    std::mt19937 engine(3);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    Eigen::MatrixXd points(3, 40);
    for (int i = 0; i < 40; ++i) points.col(i) << unit(engine), unit(engine), 0.01 * unit(engine);
    // Lifts ten of the 40 points to z between 4 and 6, while the other 30 stay within 0.01 of z =
    // 0. Outliers are fewer than half, so the median residual of a plane near z = 0 is still
    // small.
    for (int i = 0; i < 10; ++i) points(2, i) = 5.0 + unit(engine);  // outliers above
    PlaneModel model;
    const std::vector<int32_t> inliers = model.fitLeastMedianOfSquares(points, 2.5);
    EXPECT_NEAR(std::abs(model.coefficients(2)), 1.0, 1e-3);
    // Inliers are column numbers, so a number below 10 would be one of the lifted points. Of the
    // 30 others up to five may be missing.
    for (int32_t i : inliers) EXPECT_GE(i, 10);
    EXPECT_GE(inliers.size(), 25u);
    // A new model must give the same inliers and coefficients exactly, so a fit on the same points
    // is repeatable.
    PlaneModel again;
    EXPECT_EQ(again.fitLeastMedianOfSquares(points, 2.5), inliers);
    EXPECT_EQ(again.coefficients, model.coefficients);
}

}  // namespace
