/*
 * Checks a stereo point cloud against results worked out independently: brute-force searches, a
 * plain rebuild of the dense order, and byte streams written field by field. Most clouds come from
 * seeded random points through the helpers, so a test can build the same input twice and compare
 * runs at different thread counts bit for bit. Input is given in placement coordinates, which the
 * cloud stores as floats in its own frame together with a transform; the tests go back through
 * that transform before comparing. The thread count is a process-wide setting, so the tests that
 * change it set it again afterwards. Record tests write old and damaged layouts by hand and load
 * them, while the colour, normal and visibility tests place simple cameras above or below the
 * points.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <Eigen/Geometry>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>

#include "../../../support/logcapture.h"
#include "../../../tolvdax/streambytes.h"
#include "tolvcore/math/randomshuffle.h"
#include "tolvcore/threads/threading.h"
#include "tolvdax/camera/cameracalibration.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace {

using TolvOmbrin::StereoPointCloud;
using TolvTest::StreamBytes;

// Class name that the hand-built record headers carry, so that the loader creates a cloud from
// them.
const char* const kClass = "TolvOmbrin.StereoPointCloud";

// Fills a box that starts at offset and reaches extent further on each axis, one column after
// another from a fresh engine. Equal arguments give equal points within one build, which the
// thread-count comparisons rely on. Pass another seed for a second set of points, or its relative
// positions within the box repeat those of the first.
Eigen::MatrixXd randomPoints(int n, const Eigen::Vector3d& extent, const Eigen::Vector3d& offset,
                             unsigned seed = 1) {
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Eigen::MatrixXd p(3, n);
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r) p(r, i) = offset(r) + extent(r) * unit(engine);
    return p;
}

// A cloud built from placement-frame points, every point one main point.
std::unique_ptr<StereoPointCloud> cloudOf(const Eigen::MatrixXd& placement) {
    // Colours and normals with zero columns make the constructor fill in its defaults, white and
    // (1, 0, 0). The main point count equals the number of columns, so no dense points are split
    // off.
    return std::make_unique<StereoPointCloud>(placement, StereoPointCloud::ColourMatrix(3, 0),
                                              Eigen::MatrixXf(3, 0), uint32_t(placement.cols()),
                                              StereoPointCloud::CameraList());
}

// Searches the whole captured text for a case-sensitive substring. An expectation that a word is
// absent therefore covers everything logged since the capture was created, and "visibility" does
// not match "Visibility".
bool hasLine(const TolvTest::LogCapture& log, const std::string& part) {
    return log.text().find(part) != std::string::npos;
}

// --- Local frame ---

TEST(StereoPointCloudFrame, FarOffsetKeepsFloatPrecisionInTheLocalFrame) {
    // At 5.0e6 neighbouring floats are 0.5 apart, so storing these coordinates directly as floats
    // would lose centimetres and more. The x extent of about 2000 is the longest side and is the
    // one that maps to -500 to 500.
    const Eigen::MatrixXd input = randomPoints(500, {2000.0, 10.0, 10.0}, {5.0e6, -5.0e6, 5.0e6});
    StereoPointCloud cloud;
    const Eigen::MatrixXd dense =
        randomPoints(50, {3000.0, 10.0, 10.0}, {5.0e6 - 500, -5.0e6, 5.0e6}, 2);
    // The frame comes from the first argument alone and the dense points follow through the same
    // transform. Dense x starts 500 below the main box and ends 500 above it, so it lands near
    // -750 and 750 in local units.
    cloud.setPointsInLocalFrame(input, dense);
    EXPECT_NEAR(cloud.points.row(0).minCoeff(), -500.0f, 1e-3f);
    EXPECT_NEAR(cloud.points.row(0).maxCoeff(), 500.0f, 1e-3f);
    EXPECT_LE(cloud.points.cwiseAbs().maxCoeff(), 500.001f);
    EXPECT_NE(cloud.transform, Eigen::MatrixXd::Identity(4, 4));
    // Float precision at 500 is ~3e-5; one local unit is 2 m here.
    EXPECT_LT((cloud.getTransformedPoints() - input).cwiseAbs().maxCoeff(), 2e-4);
    // The bound is twice that of the main points because float spacing doubles beyond 512, and the
    // dense points reach about 750.
    EXPECT_LT((cloud.getTransformedDensePoints() - dense).cwiseAbs().maxCoeff(), 4e-4);
    // Dense points beyond the main points' box lie beyond +-500.
    EXPECT_GT(cloud.densePoints.row(0).cwiseAbs().maxCoeff(), 500.0f);
}

// Each case has a bounding box with no extent on at least two axes, where a scale taken per axis
// or from a zero size would give infinity or NaN. The frame must stay finite and still lead back
// to the input.
TEST(StereoPointCloudFrame, DegenerateInputStaysFinite) {
    struct Case {
        const char* what;
        Eigen::MatrixXd points;
    };
    Eigen::MatrixXd line = Eigen::MatrixXd::Zero(3, 5);
    // Only x varies, from 4000000 to 4000004; y and z have zero extent.
    for (int i = 0; i < 5; ++i) line.col(i) << 4.0e6 + i, 7.0, -3.0;
    const Case cases[] = {
        {"one point", Eigen::Vector3d(5.0e6, 1.0, 2.0)},
        {"coincident points", Eigen::MatrixXd(Eigen::Vector3d(5.0e6, 1.0, 2.0).replicate(1, 7))},
        {"collinear points", line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StereoPointCloud cloud;
        cloud.setPointsInLocalFrame(c.points, Eigen::MatrixXd(3, 0));
        EXPECT_TRUE(cloud.points.allFinite());
        EXPECT_TRUE(cloud.transform.allFinite());
        EXPECT_LT((cloud.getTransformedPoints() - c.points).cwiseAbs().maxCoeff(), 1e-3);
        // No rotation creeps in.
        const Eigen::Matrix3d block = cloud.transform.topLeftCorner(3, 3);
        // Subtracting the diagonal leaves the off-diagonal entries, which must vanish. The scale
        // on the diagonal is left open, since a degenerate box does not determine one.
        EXPECT_NEAR((block - Eigen::Matrix3d(block.diagonal().asDiagonal())).norm(), 0.0, 1e-9);
        EXPECT_EQ(cloud.densePoints.cols(), 0);
    }
}

TEST(StereoPointCloudFrame, NormalsIntoTheFrameAreRotatedNotScaled) {
    Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d r =
        Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()).matrix();
    // The linear part is a rotation times 3, as in a frame whose local unit is 3 placement units.
    // A plain inverse would shrink the normal to a third of its length.
    t.topLeftCorner<3, 3>() = 3.0 * r;
    Eigen::MatrixXf n(3, 1);
    n << 0.0f, 0.6f, 0.8f;
    // For a rotation the transpose is the inverse, so the expected normal is turned back and keeps
    // its length of 1, with no trace of the factor 3.
    const Eigen::Vector3f expected = r.transpose().cast<float>() * n.col(0);
    TolvOmbrin::rotateNormalsIntoFrame(t, n);
    EXPECT_LT((n.col(0) - expected).norm(), 1e-5f);
}

// --- Getters and changes ---

TEST(StereoPointCloudOperations, TransformedPointsAreThoseOfOneProductOnAnyNumberOfThreads) {
    // More columns than one stretch of the parallel product, with a few over; zeros of both
    // signs and a translation of -0 keep the signs of zero honest.
    const Eigen::Index n = 3 * 65536 + 5;
    std::mt19937 engine(11);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    StereoPointCloud cloud;
    cloud.points.resize(3, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) cloud.points(a, i) = coordinate(engine);
    for (Eigen::Index i = 0; i < n; i += 97) cloud.points.col(i).setZero();
    // Runs after the loop that sets positive zeros, so a column hit by both loops ends up as -0.
    for (Eigen::Index i = 13; i < n; i += 101) cloud.points.col(i).setConstant(-0.0f);
    // The last column is one of the five beyond 3 * 65536, so the leftover stretch is checked for
    // the sign of zero as well.
    cloud.points.rightCols<1>().setConstant(-0.0f);
    // A turn about (1, 1, 1) by a third of a circle and a doubling: every product of a -0
    // point is -0, and so is the sum only if the terms are added in the same way.
    Eigen::Matrix4d t = Eigen::Matrix4d::Zero();
    // The block sends (x, y, z) to (2z, 2x, 2y), and the translation adds 4e5 to the first
    // coordinate: (1, 2, 3) becomes (400006, 2, 4). A -0 point keeps -0 in y and z as long as no
    // +0 enters the sum, because -0 + +0 is +0.
    t(0, 2) = t(1, 0) = t(2, 1) = 2.0;
    t(3, 3) = 1.0;
    t.topRightCorner<3, 1>() << 4.0e5, -0.0, -0.0;
    cloud.transform = t;
    // The reference is built in two steps, product first and translation second, in double. The
    // getter has to add its terms in an order that gives the same bits.
    Eigen::MatrixXd expected = cloud.transform.topLeftCorner(3, 3) * cloud.points.cast<double>();
    expected.colwise() += Eigen::Vector3d(cloud.transform.block(0, 3, 3, 1));
    const int threads = TolvCore::numberOfThreads();
    for (const int count : {1, 4}) {
        TolvCore::setNumberOfThreads(count);
        const Eigen::MatrixXd placed = cloud.getTransformedPoints();
        ASSERT_EQ(placed.cols(), n);
        // Compares bytes because == treats 0 and -0 as equal and would miss a changed sign.
        EXPECT_EQ(std::memcmp(placed.data(), expected.data(), sizeof(double) * size_t(3 * n)), 0)
            << count << " threads";
    }
    // Puts back the count read before the loop, so later tests run with the setting they would
    // have had.
    TolvCore::setNumberOfThreads(threads);
}

TEST(StereoPointCloudOperations, EveryGetterHandsOutUnitNormals) {
    const Eigen::MatrixXd input = randomPoints(40, {2000.0, 100.0, 30.0}, {1e5, 2e5, 10.0});
    Eigen::MatrixXf normals(3, 40);
    // The length is sqrt(0.09 + 0.16 + 1.44) = 1.3, so the given normals have unit length.
    const float length = std::sqrt(0.3f * 0.3f + 0.4f * 0.4f + 1.2f * 1.2f);
    for (int i = 0; i < 40; ++i) normals.col(i) << 0.3f / length, -0.4f / length, 1.2f / length;
    // A zero normal has no direction. The getters must return it as zero and not divide by its
    // length, which would give NaN.
    normals.col(3).setZero();
    // 30 of the 40 points become main points and 10 dense ones. Input column 3 may end up in
    // either group, so the checks below look at each normal's own length and do not expect the
    // zero one at a fixed index.
    StereoPointCloud cloud(input, StereoPointCloud::ColourMatrix(3, 0), normals, 30,
                           StereoPointCloud::CameraList());
    ASSERT_GT(cloud.densePoints.cols(), 0);
    const Eigen::MatrixXf all = cloud.getAllTransformedNormals();
    const Eigen::MatrixXf main = cloud.getTransformedNormals();
    for (Eigen::Index i = 0; i < main.cols(); ++i) {
        float single[3];
        cloud.getTransformedNormal(uint32_t(i), single);
        const float expected = main.col(i).norm() == 0.0f ? 0.0f : 1.0f;
        EXPECT_NEAR(
            std::sqrt(single[0] * single[0] + single[1] * single[1] + single[2] * single[2]),
            expected, 1e-5f);
        EXPECT_NEAR(main.col(i).norm(), expected, 1e-5f);
    }
    for (Eigen::Index i = 0; i < all.cols(); ++i)
        EXPECT_TRUE(std::abs(all.col(i).norm() - 1.0f) < 1e-5f || all.col(i).norm() == 0.0f);

    // A normal set in the placement frame comes back as given (made unit length), for any
    // invertible transform.
    Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
    // Shear and unequal scales make this block neither a rotation nor a multiple of one; its
    // determinant is 2.93, so it can be inverted. Setting and getting a normal must undo each
    // other exactly here, where treating the block as a rotation would tilt the result.
    m.topLeftCorner<3, 3>() << 2.0, 0.3, 0.0, -0.1, 0.5, 0.2, 0.0, 0.4, 3.0;
    cloud.applyTransform(m);
    // The length is 5, so the normal should come back as (0, 0.6, 0.8).
    const float given[3] = {0.0f, 3.0f, 4.0f};
    cloud.setNormal(5, given);
    float back[3];
    cloud.getTransformedNormal(5, back);
    EXPECT_NEAR(back[0], 0.0f, 1e-5f);
    EXPECT_NEAR(back[1], 0.6f, 1e-5f);
    EXPECT_NEAR(back[2], 0.8f, 1e-5f);
}

TEST(StereoPointCloudOperations, OutOfRangeIndicesChangeNothing) {
    auto cloud = cloudOf(randomPoints(10, {1, 1, 1}, {0, 0, 0}));
    // The first index past the end: with 10 points the valid ones are 0 to 9.
    const uint32_t n = uint32_t(cloud->points.cols());
    // The sevens are markers. If they are still there after the call, the getter wrote nothing to
    // the output.
    double point[3] = {7, 7, 7};
    cloud->getTransformedPoint(n, point);
    EXPECT_EQ(point[0], 7.0);
    float normal[3] = {7, 7, 7};
    cloud->getTransformedNormal(n, normal);
    EXPECT_EQ(normal[0], 7.0f);
    const Eigen::MatrixXf before = cloud->normals;
    cloud->setNormal(n, normal);
    EXPECT_EQ(cloud->normals, before);
}

TEST(StereoPointCloudOperations, ApplyTransformScalesTheSpacing) {
    auto cloud = cloudOf(randomPoints(100, {10, 10, 10}, {0, 0, 0}));
    // The spacing is in placement units, so a change of the transform has to carry over to it: a
    // rotation leaves it as it is and a uniform scale multiplies it.
    const double spacing = cloud->pointSpacing;
    ASSERT_GT(spacing, 0.0);
    Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
    rotation.topLeftCorner<3, 3>() = Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitZ()).matrix();
    cloud->applyTransform(rotation);
    EXPECT_NEAR(cloud->pointSpacing, spacing, 1e-12 * spacing);
    // The last diagonal entry stays 1, so the matrix doubles x, y and z. It is applied on top of
    // the rotation, hence the comparison with twice the first spacing.
    cloud->applyTransform(Eigen::Matrix4d(Eigen::Vector4d(2, 2, 2, 1).asDiagonal()));
    EXPECT_NEAR(cloud->pointSpacing, 2.0 * spacing, 1e-12 * spacing);
}

// --- Converter constructor ---

TEST(StereoPointCloudConstruction, SplitsMainAndDensePointsAndFillsMissingData) {
    const Eigen::MatrixXd input = randomPoints(3000, {50, 40, 5}, {3e5, 1e5, 20});
    // Only 100 colours for 3000 points, each with the value 9, which can be told from the default
    // 255.
    StereoPointCloud::ColourMatrix colours = StereoPointCloud::ColourMatrix::Constant(3, 100, 9);
    Eigen::MatrixXf normals(3, 0);
    StereoPointCloud cloud(input, colours, normals, 500, StereoPointCloud::CameraList());
    const Eigen::Index n = cloud.points.cols(), m = cloud.densePoints.cols();
    EXPECT_EQ(n, 500);
    EXPECT_EQ(n + m, 3000);
    EXPECT_EQ(cloud.normals.cols(), n);
    EXPECT_EQ(cloud.colours.cols(), n);
    EXPECT_EQ(cloud.denseColours.cols(), m);
    ASSERT_EQ(cloud.denseParents.size(), size_t(m));
    for (uint32_t parent : cloud.denseParents) EXPECT_LT(parent, uint32_t(n));
    EXPECT_TRUE(cloud.visibility.empty());
    EXPECT_TRUE(cloud.visibilityIndex.empty());
    EXPECT_GT(cloud.pointSpacing, 1e-6);
    // Beyond the 100 given colours everything is white; normals default to (1, 0, 0).
    int white = 0;
    // At most 100 of the 2500 dense points can carry a given colour; the others, at least 2400,
    // must be white.
    for (Eigen::Index i = 0; i < m; ++i) white += cloud.denseColours(0, i) == 255;
    EXPECT_GE(white, m - 100);
    // The frame has no rotation, so the default normal has the same direction in placement
    // coordinates.
    const Eigen::MatrixXf placed = cloud.getTransformedNormals();
    for (Eigen::Index i = 0; i < n; ++i) EXPECT_NEAR(placed(0, i), 1.0f, 1e-5f);
    // Every input point is kept, main or dense, in placement coordinates.
    const Eigen::MatrixXd all = cloud.getAllTransformedPoints();
    // The sum does not depend on the order of the points, which the split changes. One lost or
    // doubled point would shift it by about 400000, far beyond the tolerance of 3.
    double sum = 0.0;
    for (Eigen::Index i = 0; i < all.cols(); ++i) sum += all.col(i).sum();
    EXPECT_NEAR(sum, input.sum(), 1e-3 * 3000);

    // With fewer points than the requested 500, all 20 become main points and no dense ones
    // remain. The 100 colours cover these 20 columns, so the first main point has the value 9
    // wherever it came from.
    StereoPointCloud small(input.leftCols(20), colours, normals, 500,
                           StereoPointCloud::CameraList());
    EXPECT_EQ(small.points.cols(), 20);
    EXPECT_EQ(small.densePoints.cols(), 0);
    EXPECT_TRUE(small.denseParents.empty());
    EXPECT_EQ(small.colours(0, 0), 9);
}

// Colours that name their input point (24 bits of its column).
StereoPointCloud::ColourMatrix namingColours(int k) {
    // Low byte first: column 70000 becomes (112, 17, 1), as 112 + 17 * 256 + 1 * 65536 = 70000.
    // Columns must stay below 2^24 or the names repeat.
    StereoPointCloud::ColourMatrix named(3, k);
    for (int j = 0; j < k; ++j) named.col(j) << uint8_t(j), uint8_t(j >> 8), uint8_t(j >> 16);
    return named;
}

// Inverse of namingColours. The shifts bind tighter than the bitwise or, so each byte is moved to
// its place before they are joined.
int columnOf(const StereoPointCloud::ColourMatrix& c, Eigen::Index i) {
    return int(c(0, i)) | int(c(1, i)) << 8 | int(c(2, i)) << 16;
}

// The naming colours show where every input point went. Enough points that the dense
// points are mapped in many runs.
TEST(StereoPointCloudConstruction, EveryInputPointBecomesOneMainOrDensePointAtAnyThreadCount) {
    // More than 65536 columns, so the third colour byte is needed to tell them apart.
    const int k = 150000;
    const Eigen::MatrixXd input = randomPoints(k, {80, 60, 10}, {4e6, 2e5, 30}, 9);
    const StereoPointCloud::ColourMatrix named = namingColours(k);

    std::unique_ptr<StereoPointCloud> first;
    // The run on one thread comes first and serves as the reference for the run on four.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        TolvCore::setNumberOfThreads(threads);
        auto cloud = std::make_unique<StereoPointCloud>(input, named, Eigen::MatrixXf(3, 0), 4000,
                                                        StereoPointCloud::CameraList());
        // Set again before the first ASSERT, which leaves the test when it fails and would
        // otherwise carry the count into later tests.
        TolvCore::setNumberOfThreads(0);
        ASSERT_EQ(cloud->points.cols(), 4000);
        ASSERT_EQ(cloud->densePoints.cols(), k - 4000);
        const Eigen::MatrixXd main = cloud->getTransformedPoints();
        const Eigen::MatrixXd dense = cloud->getTransformedDensePoints();
        // Counts how often each input column turns up among the main and dense points together.
        std::vector<int> seen(size_t(k), 0);
        for (Eigen::Index i = 0; i < main.cols(); ++i) {
            const int j = columnOf(cloud->colours, i);
            ++seen[size_t(j)];
            // Ties the colour to the position: a point whose colour was moved without it would be
            // compared with a far column of the input.
            ASSERT_LT((main.col(i) - input.col(j)).norm(), 1e-3) << "main point " << i;
        }
        for (Eigen::Index a = 0; a < dense.cols(); ++a) {
            const int j = columnOf(cloud->denseColours, a);
            ++seen[size_t(j)];
            ASSERT_LT((dense.col(a) - input.col(j)).norm(), 1e-3) << "dense point " << a;
        }
        // Counting the entries equal to 1 catches both kinds of error, since a lost column leaves
        // a 0 and a repeated one a 2.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), k);
        if (!first) {
            first = std::move(cloud);
            continue;
        }
        // Exact comparisons without a tolerance: how the work is divided among threads must not
        // change even the last bit.
        EXPECT_EQ(cloud->transform, first->transform);
        EXPECT_EQ(cloud->points, first->points);
        EXPECT_EQ(cloud->colours, first->colours);
        EXPECT_EQ(cloud->densePoints, first->densePoints);
        EXPECT_EQ(cloud->denseColours, first->denseColours);
        EXPECT_EQ(cloud->denseParents, first->denseParents);
        EXPECT_EQ(cloud->pointSpacing, first->pointSpacing);
    }
}

// The constructor writes the dense points straight into the order the reindexing gives:
// the same cloud with its dense points put back into input order and reindexed comes out
// equal. Few main points make the levels overflow into the last one.
TEST(StereoPointCloudConstruction, DenseOrderAndParentsAreTheReindexingsOnes) {
    const int k = 40000;
    const Eigen::MatrixXd input = randomPoints(k, {80, 60, 10}, {4e6, 2e5, 30}, 11);
    const StereoPointCloud::ColourMatrix named = namingColours(k);
    // With 30 main points there are 39970 dense ones, about 1332 per main point and more than the
    // limit of 1000 levels. With 1000 main points the ratio is 39 and gives 390 levels.
    for (int mainPoints : {30, 1000}) {
        SCOPED_TRACE(mainPoints);
        TolvCore::setNumberOfThreads(3);
        const StereoPointCloud cloud(input, named, Eigen::MatrixXf(3, 0), uint32_t(mainPoints),
                                     StereoPointCloud::CameraList());
        const Eigen::Index m = cloud.densePoints.cols();
        ASSERT_EQ(m, k - mainPoints);
        // Pairs of input column and present dense position. Sorting them lists the dense positions
        // by input column, and since each column occurs once the order has no ties.
        std::vector<std::pair<int, Eigen::Index>> byColumn;
        for (Eigen::Index a = 0; a < m; ++a)
            byColumn.emplace_back(columnOf(cloud.denseColours, a), a);
        std::sort(byColumn.begin(), byColumn.end());
        StereoPointCloud again(cloud);
        for (Eigen::Index i = 0; i < m; ++i) {
            // Reads from the untouched cloud and writes to the copy. Permuting within a single
            // matrix would overwrite columns that are still needed.
            again.densePoints.col(i) = cloud.densePoints.col(byColumn[size_t(i)].second);
            again.denseColours.col(i) = cloud.denseColours.col(byColumn[size_t(i)].second);
        }
        // With the old parents gone, the ones compared at the end can only come from the
        // reindexing.
        again.denseParents.clear();
        again.reindex();
        TolvCore::setNumberOfThreads(0);
        EXPECT_EQ(again.densePoints, cloud.densePoints);
        EXPECT_EQ(again.denseColours, cloud.denseColours);
        EXPECT_EQ(again.denseParents, cloud.denseParents);
    }
}

// A NaN among the dense points: they stay in input order without parents, as the
// reindexing leaves such points.
TEST(StereoPointCloudConstruction, NaNInputKeepsTheDensePointsInInputOrder) {
    const int k = 5000;
    Eigen::MatrixXd input = randomPoints(k, {80, 60, 10}, {4e6, 2e5, 30}, 12);
    // A single coordinate of one point is enough to trigger this case.
    input(2, 1234) = std::numeric_limits<double>::quiet_NaN();
    const StereoPointCloud cloud(input, namingColours(k), Eigen::MatrixXf(3, 0), 300,
                                 StereoPointCloud::CameraList());
    ASSERT_EQ(cloud.densePoints.cols(), k - 300);
    EXPECT_TRUE(cloud.denseParents.empty());
    // Strictly rising column names mean that the order of the input was kept and no point appears
    // twice.
    for (Eigen::Index a = 1; a < cloud.densePoints.cols(); ++a)
        ASSERT_LT(columnOf(cloud.denseColours, a - 1), columnOf(cloud.denseColours, a));
}

TEST(StereoPointCloudConstruction, CopySharesCamerasOfAValidVisibility) {
    // One camera and one list that names it, used by all five points, make the visibility valid.
    // The copy is then expected to hold the very same camera object, so the pointers are compared
    // and not the contents.
    auto cloud = cloudOf(randomPoints(5, {1, 1, 1}, {0, 0, 0}));
    cloud->cameras.push_back(new TolvDax::Camera);
    cloud->visibility = {{0}};
    cloud->visibilityIndex.assign(5, 0);
    const StereoPointCloud copy(*cloud);
    EXPECT_EQ(copy.cameras[0].get(), cloud->cameras[0].get());
    EXPECT_EQ(copy.points, cloud->points);
    EXPECT_EQ(copy.transform, cloud->transform);
    EXPECT_EQ(copy.pointSpacing, cloud->pointSpacing);
}

// --- Visibility, spacing, dense order ---

TEST(StereoPointCloudVisibility, ValidityRules) {
    auto cloud = cloudOf(randomPoints(4, {1, 1, 1}, {0, 0, 0}));
    // No cameras and no lists yet, so even the lenient check fails.
    EXPECT_FALSE(cloud->hasValidVisibility(false));
    cloud->cameras.push_back(new TolvDax::Camera);
    cloud->visibility = {{}, {}};
    cloud->visibilityIndex = {0, 1, 0, 1};
    EXPECT_FALSE(cloud->hasValidVisibility(false));  // every list empty
    // One list with an entry is enough; the other list, which points 0 and 2 use, may stay empty.
    cloud->visibility[1] = {0};
    EXPECT_TRUE(cloud->hasValidVisibility(true));
    // Called twice on purpose: the list for the unknown camera must be added once only, so two
    // lists become three and not four.
    cloud->addUnknownVisibility();
    cloud->addUnknownVisibility();
    ASSERT_EQ(cloud->visibility.size(), 3u);
    EXPECT_EQ(cloud->visibility.back(), std::vector<uint16_t>{StereoPointCloud::kUnknownCamera});
    // The argument decides whether the unknown camera counts. With true its entry makes the
    // visibility invalid, with false it is accepted.
    EXPECT_FALSE(cloud->hasValidVisibility(true));
    EXPECT_TRUE(cloud->hasValidVisibility(false));

    // Camera, list and indices agree with each other here; what differs from the valid case is
    // that there are just two points.
    auto two = cloudOf(randomPoints(2, {1, 1, 1}, {0, 0, 0}));
    two->cameras = cloud->cameras;
    two->visibility = {{0}};
    two->visibilityIndex = {0, 0};
    EXPECT_FALSE(two->hasValidVisibility(false));
}

TEST(StereoPointCloudVisibility, SpacingOfAGridAndOfCoincidentPoints) {
    Eigen::MatrixXd grid(3, 100);
    // Integer division and remainder lay out 10 by 10 points half a unit apart: i = 37 gives x =
    // 700003.5 and y = 1.5. Each point's nearest neighbour is 0.5 away, and so is the expected
    // spacing, in placement units despite the scaled local frame.
    for (int i = 0; i < 100; ++i) grid.col(i) << 7e5 + 0.5 * (i % 10), 0.5 * (i / 10), 3.0;
    auto cloud = cloudOf(grid);
    EXPECT_NEAR(cloud->pointSpacing, 0.5, 1e-5);

    // All distances are zero here. The spacing then is the double epsilon, so it stays positive
    // and finite.
    auto same = cloudOf(Eigen::Vector3d(1e6, 2.0, 3.0).replicate(1, 9));
    EXPECT_TRUE(std::isfinite(same->pointSpacing));
    EXPECT_EQ(same->pointSpacing, std::numeric_limits<double>::epsilon());
}

TEST(StereoPointCloudVisibility, DenseParentsOfNewPointsOnly) {
    auto cloud = cloudOf(randomPoints(50, {10, 10, 10}, {0, 0, 0}));
    // Exact copies of main points 0 to 4, at distance zero, so the expected parent of each is its
    // own index.
    cloud->densePoints = cloud->points.leftCols(5);
    cloud->computeDenseParents(false);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(cloud->denseParents[i], i);
    // A deliberately wrong parent, for dense point 0 coincides with main point 0. If 42 survives
    // the second call, existing parents were not searched again.
    cloud->denseParents[0] = 42;
    // The conservative resize keeps the first five columns; the three new ones hold nothing
    // defined until the next line fills them with main points 10 to 12.
    cloud->densePoints.conservativeResize(3, 8);
    cloud->densePoints.rightCols(3) = cloud->points.middleCols(10, 3);
    cloud->computeDenseParents(true);
    EXPECT_EQ(cloud->denseParents[0], 42u);
    for (uint32_t i = 5; i < 8; ++i) EXPECT_EQ(cloud->denseParents[i], i + 5);
}

// N main points and M dense points scattered around them, coloured by their first index.
std::unique_ptr<StereoPointCloud> denseCloud(int n, int m) {
    // Different seeds keep the dense points from repeating the main ones. The dense values go
    // straight into the local frame without the transform, so they fill 0 to 100 of a box that
    // reaches about -500 to 500, and a main point may get no children at all. Tests must count
    // those with children and not assume n.
    auto cloud = cloudOf(randomPoints(n, {100, 100, 100}, {0, 0, 0}, 5));
    const Eigen::MatrixXd dense = randomPoints(m, {100, 100, 100}, {0, 0, 0}, 6);
    cloud->densePoints = dense.cast<float>();
    cloud->denseColours.resize(3, m);
    // The values repeat after 251 points, so a colour alone does not identify a point.
    for (int j = 0; j < m; ++j) cloud->denseColours.col(j).setConstant(uint8_t(j % 251));
    return cloud;
}

TEST(StereoPointCloudReindex, LevelsHoldOneChildPerMainPointAndRepeatExactly) {
    for (int ratio : {0, 25, 120}) {
        SCOPED_TRACE(ratio);
        // Ratio 0 stands for fewer dense than main points, 30 against 40. The others give 1000 and
        // 4800 dense points.
        const int n = 40, m = ratio == 0 ? 30 : ratio * n;
        auto cloud = denseCloud(n, m);
        const Eigen::MatrixXf before = cloud->densePoints;
        // Keyed by position, because reindexing moves the columns and the old index no longer
        // finds the colour.
        std::map<std::array<float, 3>, uint8_t> colourOf;
        for (int j = 0; j < m; ++j)
            colourOf[{before(0, j), before(1, j), before(2, j)}] = cloud->denseColours(0, j);
        TolvCore::setNumberOfThreads(1);
        cloud->reindex();
        const Eigen::MatrixXf one = cloud->densePoints;
        const std::vector<uint32_t> parentsOne = cloud->denseParents;

        // Built again from the same seeds, so both runs start from equal data and any difference
        // comes from the thread count.
        auto again = denseCloud(n, m);
        TolvCore::setNumberOfThreads(4);
        again->reindex();
        TolvCore::setNumberOfThreads(0);
        EXPECT_EQ(again->densePoints, one);
        EXPECT_EQ(again->denseParents, parentsOne);
        EXPECT_EQ(again->denseColours, cloud->denseColours);

        // Same set of points; each parent is the brute-force nearest main point.
        for (int j = 0; j < m; ++j) {
            // Squared distances to all main points, the smallest of which names the expected
            // parent. This is slow but shares no code with the search under test.
            Eigen::Index best;
            (cloud->points.colwise() - one.col(j)).colwise().squaredNorm().minCoeff(&best);
            EXPECT_EQ(parentsOne[size_t(j)], uint32_t(best));
        }
        // Sorts the columns lexicographically, so two matrices with the same points in another
        // order compare equal.
        auto sorted = [](const Eigen::MatrixXf& m) {
            std::vector<std::array<float, 3>> columns;
            for (Eigen::Index i = 0; i < m.cols(); ++i)
                columns.push_back({m(0, i), m(1, i), m(2, i)});
            std::sort(columns.begin(), columns.end());
            return columns;
        };
        EXPECT_EQ(sorted(one), sorted(before));
        // Each colour stays with its position.
        for (int j = 0; j < m; ++j)
            ASSERT_EQ((colourOf[{one(0, j), one(1, j), one(2, j)}]), cloud->denseColours(0, j));

        // From ratio 25 on there are many levels, and the first holds one child of each main point
        // that has any. With ratio 0 a single level takes all dense points, so parents may repeat
        // from the start.
        if (ratio >= 25) {
            std::vector<int> children(n, 0);
            for (uint32_t p : parentsOne) ++children[p];
            int withChildren = 0;
            for (int c : children) withChildren += c > 0;
            std::vector<bool> seen(n, false);
            // The first level is as long as the number of main points with children, and within it
            // no parent may occur twice.
            for (int a = 0; a < withChildren; ++a) {
                EXPECT_FALSE(seen[parentsOne[size_t(a)]]);
                seen[parentsOne[size_t(a)]] = true;
            }
        }
    }
}

// The order the levels give, built the plain way: the dense points visited in the shuffled
// order, one growing list per level, each list shuffled on its own and the lists joined.
// Parents by brute force (random points: no ties).
TEST(StereoPointCloudReindex, OrderIsTheOneOfShuffledListsPerLevel) {
    struct Case {
        const char* what;
        int n, m;
    };
    const Case cases[] = {
        {"fewer dense than main points: one level", 40, 30},
        {"250 levels", 40, 1000},
        {"1000 levels, the last one overflowing", 3, 3600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cloud = denseCloud(c.n, c.m);
        const Eigen::MatrixXf before = cloud->densePoints;
        const StereoPointCloud::ColourMatrix coloursBefore = cloud->denseColours;
        std::vector<uint32_t> nearest(size_t(c.m));
        for (int j = 0; j < c.m; ++j) {
            Eigen::Index best;
            (cloud->points.colwise() - before.col(j)).colwise().squaredNorm().minCoeff(&best);
            nearest[size_t(j)] = uint32_t(best);
        }
        // The inner division drops the fraction before the factor 10: 1000 / 40 = 25 gives 250
        // levels, 3600 / 3 = 1200 would give 12000 and is cut to 1000, and 30 / 40 = 0 is raised
        // to 1.
        const int levels = std::max(1, std::min(1000, 10 * (c.m / c.n)));
        std::vector<uint32_t> order(size_t(c.m));
        for (int j = 0; j < c.m; ++j) order[size_t(j)] = uint32_t(j);
        TolvCore::shuffleWithSeed(order, 0);
        std::vector<std::vector<uint32_t>> lists(static_cast<size_t>(levels));
        std::vector<int> children(size_t(c.n), 0);
        for (uint32_t j : order) {
            // The counter is the level for this main point's next child. The first child goes to
            // level 0, the second to level 1 and so on; once the counter reaches levels - 1 it
            // stops there, and all further children join the last list.
            int& counter = children[nearest[j]];
            lists[size_t(std::min(counter, levels - 1))].push_back(j);
            if (counter < levels - 1) ++counter;
        }
        std::vector<uint32_t> expected;
        for (auto& list : lists) {
            // Each list is shuffled from seed 0 anew, so its order depends on its length and
            // contents and not on the lists before it.
            TolvCore::shuffleWithSeed(list, 0);
            expected.insert(expected.end(), list.begin(), list.end());
        }
        // Guards the case itself: with 3600 points on 3 parents, one parent has at least 1200
        // children, so the last list gets 201 or more from it.
        if (levels == 1000) {
            EXPECT_GT(lists.back().size(), 0u);
        }

        TolvCore::setNumberOfThreads(3);
        cloud->reindex();
        TolvCore::setNumberOfThreads(0);
        ASSERT_EQ(cloud->denseParents.size(), size_t(c.m));
        for (int a = 0; a < c.m; ++a) {
            const uint32_t j = expected[size_t(a)];
            ASSERT_EQ(cloud->densePoints.col(a), before.col(j)) << "position " << a;
            ASSERT_EQ(cloud->denseColours.col(a), coloursBefore.col(j)) << "position " << a;
            ASSERT_EQ(cloud->denseParents[size_t(a)], nearest[j]) << "position " << a;
        }
    }
}

TEST(StereoPointCloudReindex, NaNInputIsLeftAloneWithoutALogLine) {
    auto cloud = denseCloud(20, 200);
    cloud->densePoints(1, 77) = std::numeric_limits<float>::quiet_NaN();
    const Eigen::MatrixXf before = cloud->densePoints;
    TolvTest::LogCapture log;
    cloud->reindex();
    EXPECT_TRUE(cloud->denseParents.empty());
    // Compared as bytes because a NaN is not equal to itself, so == would fail even on untouched
    // data. Each float has 4 bytes.
    EXPECT_EQ(std::memcmp(cloud->densePoints.data(), before.data(), before.size() * 4), 0);
    EXPECT_FALSE(hasLine(log, "Reindexing"));
}

// Each dense point's parent is a nearest main point whatever order the dense points come
// in: the search of each point starts from what the previous point found, which must never
// change the answer. Main points on a grid, some of them twice (ties by index), dense points
// on them and half way between them (ties by distance), swept column by column as a
// scanner lists them, then reversed and shuffled.
TEST(StereoPointCloudReindex, ParentsDoNotDependOnTheOrderOfTheDensePoints) {
    Eigen::MatrixXd grid(3, 12 * 12 + 12);
    // Integer division gives x and the remainder y, so i = 30 lies at (2, 6, 0).
    for (int i = 0; i < 144; ++i) grid.col(i) << i / 12, i % 12, 0.0;
    // The twelve repeated columns are 0, 11, 22 and so on up to 121. Each has two main points at
    // distance zero, of which the search has to settle on one consistently.
    for (int i = 0; i < 12; ++i) grid.col(144 + i) = grid.col(i * 11);
    std::vector<Eigen::Vector3f> sweep;
    // Steps of a quarter reach every grid point and every midpoint. For example x = 2, y = 0 gives
    // (0.5, 0, 0.2), equally far from the main points at (0, 0, 0) and (1, 0, 0). The last steps,
    // up to 11.25, lie just outside the grid.
    for (int x = 0; x < 46; ++x)
        for (int y = 0; y < 46; ++y) sweep.emplace_back(x * 0.25f, y * 0.25f, (x + y) % 3 * 0.1f);
    std::vector<Eigen::Vector3f> reversed(sweep.rbegin(), sweep.rend());
    std::vector<Eigen::Vector3f> shuffled = sweep;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));

    // Lives across all three orders and both thread counts, so one position must get the same
    // parent in all six runs.
    std::map<std::array<float, 3>, uint32_t> parentOf;
    for (const auto* order : {&sweep, &reversed, &shuffled}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(threads);
            auto cloud = cloudOf(grid);
            // The dense points in the cloud's own frame, as the constructor leaves them.
            const Eigen::Matrix4d toFrame = cloud->transform.inverse();
            cloud->densePoints.resize(3, Eigen::Index(order->size()));
            for (size_t j = 0; j < order->size(); ++j)
                cloud->densePoints.col(Eigen::Index(j)) =
                    (toFrame.topLeftCorner<3, 3>() * (*order)[j].cast<double>() +
                     toFrame.topRightCorner<3, 1>())
                        .cast<float>();
            cloud->denseColours =
                StereoPointCloud::ColourMatrix::Zero(3, cloud->densePoints.cols());
            TolvCore::setNumberOfThreads(threads);
            cloud->reindex();
            TolvCore::setNumberOfThreads(0);
            ASSERT_EQ(cloud->denseParents.size(), order->size());
            for (Eigen::Index a = 0; a < cloud->densePoints.cols(); ++a) {
                const Eigen::Vector3f q = cloud->densePoints.col(a);
                const uint32_t parent = cloud->denseParents[size_t(a)];
                // The same float expression is evaluated on both sides, so the distances can be
                // compared exactly. This accepts either point of a tie; the map below then demands
                // that it is the same one each time.
                const float least =
                    (cloud->points.colwise() - q).colwise().squaredNorm().minCoeff();
                ASSERT_EQ((cloud->points.col(parent) - q).squaredNorm(), least);
                // Inserting does not replace an existing entry, so the result holds the parent
                // found first for this position, and the check compares with that one.
                const auto found =
                    parentOf.emplace(std::array<float, 3>{q.x(), q.y(), q.z()}, parent);
                ASSERT_EQ(found.first->second, parent) << "dense point " << a;
            }
        }
    }
}

// --- Records ---

std::unique_ptr<StereoPointCloud> loadOne(const std::string& bytes, bool* ok = nullptr) {
    // Returns the object when the stream loads and holds exactly one, and the caller then owns it.
    // On a failed load, or with another number of objects, whatever was loaded is deleted here and
    // the result is null.
    std::vector<TolvCore::Object*> loaded;
    const bool done = TolvTest::loadStream(bytes, loaded);
    if (ok) *ok = done;
    if (!done || loaded.size() != 1) {
        for (auto* o : loaded) delete o;
        return nullptr;
    }
    return std::unique_ptr<StereoPointCloud>(dynamic_cast<StereoPointCloud*>(loaded[0]));
}

TEST(StereoPointCloudRecord, CurrentVersionRoundTripIsByteExact) {
    Eigen::MatrixXf normals = Eigen::MatrixXf::Random(3, 6);
    StereoPointCloud::ColourMatrix colours(3, 6);
    // The largest value is 17 * 13 = 221, so nothing wraps and all 18 bytes differ.
    for (int i = 0; i < 18; ++i) colours.data()[i] = uint8_t(i * 13);
    StereoPointCloud cloud(randomPoints(6, {3, 4, 5}, {1e6, 0, 0}), colours, normals, 6,
                           StereoPointCloud::CameraList());
    cloud.name = "scan 7";
    cloud.cameras.push_back(new TolvDax::Camera);
    cloud.cameras.push_back(new TolvDax::Camera);
    // Lists with two, one and no entries cover different lengths, the empty one included.
    cloud.visibility = {{0, 1}, {1}, {}};
    cloud.visibilityIndex = {0, 1, 2, 0, 1, 0};

    TolvTest::LogCapture log;
    bool saved = false;
    const std::string first = TolvTest::saveStream({&cloud}, &saved);
    ASSERT_TRUE(saved);
    std::vector<TolvCore::Object*> loaded;
    ASSERT_TRUE(TolvTest::loadStream(first, loaded));
    StereoPointCloud* back = nullptr;
    // The cameras are separate objects of the class hierarchy, so the cloud is looked up by type
    // and not expected at a fixed position.
    for (auto* o : loaded)
        if (auto* c = dynamic_cast<StereoPointCloud*>(o)) back = c;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->points, cloud.points);
    EXPECT_EQ(back->normals, cloud.normals);
    EXPECT_EQ(back->colours, cloud.colours);
    EXPECT_EQ(back->transform, cloud.transform);
    EXPECT_EQ(back->visibility, cloud.visibility);
    EXPECT_EQ(back->visibilityIndex, cloud.visibilityIndex);
    EXPECT_EQ(back->pointSpacing, cloud.pointSpacing);
    EXPECT_EQ(back->name, "scan 7");
    ASSERT_EQ(back->cameras.size(), 2u);
    EXPECT_TRUE(back->cameras[0] && back->cameras[1]);
    // Saving the loaded cloud must give the first stream again, which also covers fields not
    // compared one by one above.
    EXPECT_EQ(TolvTest::saveStream({back}), first);
    EXPECT_FALSE(hasLine(log, "Mismatched"));
    // Done last, because back points to one of these objects.
    for (auto* o : loaded) delete o;

    // The record size formula, with N points, C cameras, L lists of total length T, V indices.
    const uint64_t base = cloud.TolvCore::Object::byteSize("Tolvek_0458");
    EXPECT_EQ(cloud.byteSize("Tolvek_0458"),
              base + 4 + 27 * 6 + 12 + 4 * (2 + 3 + 6) + 2 * 3 + 8 + 128);
}

// A record of an older version: three points at a far offset, colours, normals (0, 0, 1),
// two cameras whose links name no object, and one visibility list per point.
struct LegacyRecord {
    std::string version;
    std::string bytes;
    Eigen::MatrixXd placement;
};

LegacyRecord legacyRecord(const std::string& version) {
    LegacyRecord r{version, {}, Eigen::MatrixXd(3, 3)};
    // Eigen fills this row by row, so the first three numbers are the x coordinates and the first
    // point is (1e6, 2e5, 30).
    r.placement << 1e6, 1e6 + 20, 1e6 + 5, 2e5, 2e5 + 8, 2e5 - 4, 30, 31, 35;
    // Comparing text works as a version order because the names have the same length and
    // zero-padded digits.
    auto at = [&](const char* v) { return version >= std::string(v); };
    StreamBytes s(version);
    s.record(kClass, 1, true, "old");
    s.i32(3);
    // From this version on, each attribute is written for all points in turn; before it, position,
    // colour and normal are interleaved point by point. Both branches write the same values, so
    // one set of expectations serves all versions.
    if (at("Tolvek_0444")) {
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c) s.f64(r.placement(c, i));
        for (int i = 0; i < 9; ++i) s.u8(uint8_t(10 + i));
        for (int i = 0; i < 3; ++i) s.f32(0).f32(0).f32(1);
        s.i32(2).i32(1).f64(0.5).f64(0.25);    // discarded 2 x 1 doubles
        s.i32(1).i32(3).i32(7).i32(8).i32(9);  // discarded 1 x 3 words
    } else {
        for (int i = 0; i < 3; ++i) {
            for (int c = 0; c < 3; ++c) {
                if (at("Tolvek_0406"))
                    s.f64(r.placement(c, i));
                else
                    s.f32(float(r.placement(c, i)));
            }
            s.u8(uint8_t(10 + 3 * i)).u8(uint8_t(11 + 3 * i)).u8(uint8_t(12 + 3 * i));
            s.f32(0).f32(0).f32(1);
            // One extra float per point, found only in versions 0412 up to but not including 0425.
            // A reader that does not skip it would misread all that follows.
            if (at("Tolvek_0412") && !at("Tolvek_0425")) s.f32(99.0f);
        }
    }
    s.i32(2).i32(70).i32(90);  // camera links
    s.i32(3);                  // lists
    const int lists[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    for (int l = 0; l < 3; ++l) {
        s.i32(2);
        for (int e : lists[l]) {
            // Before 0417 a list entry is a 32-bit camera link; afterwards it is a 16-bit index
            // into the cameras. The list {1, 0} is thus written as 90, 70 in the old form. Both
            // entries of the third list become 55 there.
            if (!at("Tolvek_0417")) {
                s.i32(e == 0 ? 70 : (l == 2 ? 55 : 90));  // 55 names no camera
            } else {
                uint16_t index = uint16_t(e);
                s.raw(&index, 2);
                if (at("Tolvek_0425") && !at("Tolvek_0450")) s.u8(0xEE);
            }
        }
    }
    // The explicit indices run backwards, so a reader that ignored them and gave point i list i
    // would be noticed. Older versions have no such table and do mean list i for point i.
    if (at("Tolvek_0450")) s.i32(3).i32(2).i32(1).i32(0);
    // Versions 0417 to 0425 carry dense points: here one, with position, colour and parent. Its
    // stored parent 2 is not the nearest main point, which is point 0.
    if (at("Tolvek_0417") && !at("Tolvek_0426")) {
        s.i32(1).f64(1e6 + 1).f64(2e5 + 1).f64(31).u8(1).u8(2).u8(3);
        uint32_t parent = 2;
        s.raw(&parent, 4);
    }
    if (at("Tolvek_0418")) s.f64(0.75);
    if (at("Tolvek_0437") && !at("Tolvek_0450")) s.u8(0);
    r.bytes = s.bytes;
    return r;
}

// The versions lie on both sides of the layout changes, such as 0405 and 0406 or 0449 and 0450, so
// a condition that is off by one version fails here.
TEST(StereoPointCloudRecord, OlderVersionsLoadIntoTheCloudFrame) {
    for (const char* version :
         {"Tolvek_0405", "Tolvek_0406", "Tolvek_0412", "Tolvek_0416", "Tolvek_0417", "Tolvek_0418",
          "Tolvek_0424", "Tolvek_0425", "Tolvek_0426", "Tolvek_0437", "Tolvek_0443", "Tolvek_0444",
          "Tolvek_0449", "Tolvek_0450", "Tolvek_0451"}) {
        SCOPED_TRACE(version);
        const LegacyRecord record = legacyRecord(version);
        TolvTest::LogCapture log;
        bool ok = false;
        auto cloud = loadOne(record.bytes, &ok);
        ASSERT_TRUE(ok);
        ASSERT_TRUE(cloud);
        EXPECT_FALSE(hasLine(log, "Mismatched"));
        EXPECT_EQ(cloud->name, "old");
        ASSERT_EQ(cloud->points.cols(), 3);
        EXPECT_NE(cloud->transform, Eigen::MatrixXd::Identity(4, 4));
        EXPECT_LE(cloud->points.cwiseAbs().maxCoeff(), 500.001f);
        // The oldest layout stores positions as floats, whose spacing near 1e6 is 0.0625.
        const double tolerance = std::string(version) < "Tolvek_0406" ? 0.1 : 1e-4;
        EXPECT_LT((cloud->getTransformedPoints() - record.placement).cwiseAbs().maxCoeff(),
                  tolerance);
        // The second point's first colour byte, 10 + 3 * 1.
        EXPECT_EQ(cloud->colours(0, 1), 13);
        float normal[3];
        cloud->getTransformedNormal(0, normal);
        EXPECT_NEAR(normal[2], 1.0f, 1e-5f);
        ASSERT_EQ(cloud->cameras.size(), 2u);
        const bool indexed = std::string(version) >= "Tolvek_0450";
        const std::vector<uint32_t> expectedIndex =
            indexed ? std::vector<uint32_t>{2, 1, 0} : std::vector<uint32_t>{0, 1, 2};
        EXPECT_EQ(cloud->visibilityIndex, expectedIndex);
        ASSERT_EQ(cloud->visibility.size(), 3u);
        EXPECT_EQ(cloud->visibility[0], (std::vector<uint16_t>{1, 0}));
        // Before camera indices, a link that names no camera of the cloud becomes 0.
        if (std::string(version) < "Tolvek_0417")
            EXPECT_EQ(cloud->visibility[2], (std::vector<uint16_t>{0, 0}));
        else
            EXPECT_EQ(cloud->visibility[2], (std::vector<uint16_t>{1, 1}));
        // The points are more than 8 units apart, so a computed spacing cannot be mistaken for the
        // stored 0.75.
        if (std::string(version) >= "Tolvek_0418")
            EXPECT_EQ(cloud->pointSpacing, 0.75);
        else
            EXPECT_GT(cloud->pointSpacing, 1.0);  // computed after loading
        const bool dense =
            std::string(version) >= "Tolvek_0417" && std::string(version) < "Tolvek_0426";
        EXPECT_EQ(cloud->densePoints.cols(), dense ? 1 : 0);
        if (dense) {
            EXPECT_LT((cloud->getTransformedDensePoints() - Eigen::Vector3d(1e6 + 1, 2e5 + 1, 31))
                          .cwiseAbs()
                          .maxCoeff(),
                      1e-4);
            // The stored parent must be kept; a new search would give 0.
            EXPECT_EQ(cloud->denseParents, std::vector<uint32_t>{2});
        }
    }
}

TEST(StereoPointCloudRecord, DamagedCountsFailTheLoad) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    // The header is followed by a point count and nothing else, so the loader has to reject the
    // count itself or notice that the data ends.
    cases.push_back({"huge point count",
                     StreamBytes("Tolvek_0458").record(kClass, 1, true).i32(0x7FFFFFFF).bytes});
    cases.push_back(
        {"negative point count", StreamBytes("Tolvek_0458").record(kClass, 1, true).i32(-3).bytes});
    // No points and no cameras, so the list count is the first value that is out of line.
    cases.push_back(
        {"huge list count",
         StreamBytes("Tolvek_0458").record(kClass, 1, true).i32(0).i32(0).i32(0x40000000).bytes});
    {
        // Version 0446 has the two discarded matrices right after the point data, which is empty
        // here, so -2 and 5 are read as the size of the first.
        StreamBytes s("Tolvek_0446");
        s.record(kClass, 1, true).i32(0).i32(-2).i32(5);
        cases.push_back({"negative discarded matrix", s.bytes});
    }
    {
        StreamBytes s("Tolvek_0446");
        // The product of 1e10 entries does not fit into 32 bits. A size computed in 32-bit
        // arithmetic would wrap to a smaller number and might look plausible.
        s.record(kClass, 1, true).i32(0).i32(100000).i32(100000);
        cases.push_back({"discarded matrix beyond the data", s.bytes});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as true, so the false expected below must have been set by the load.
        bool ok = true;
        EXPECT_FALSE(loadOne(c.bytes, &ok));
        EXPECT_FALSE(ok);
    }
}

TEST(StereoPointCloudRecord, VisibilityNamingMissingPointsOrCamerasIsCleared) {
    // Writes a complete current record with three points, one camera and one list with a single
    // entry. The first two points use the given list index and the third uses list 0, so each
    // argument can be made wrong on its own.
    auto make = [](uint32_t index, uint16_t camera) {
        StreamBytes s("Tolvek_0458");
        s.record(kClass, 1, true).i32(3);
        for (int i = 0; i < 3; ++i) s.f32(float(i)).f32(0).f32(0);
        for (int i = 0; i < 9; ++i) s.u8(0);
        for (int i = 0; i < 3; ++i) s.f32(0).f32(0).f32(1);
        s.i32(1).i32(0);  // one camera, no link
        s.i32(1).i32(1).raw(&camera, 2);
        s.i32(3).raw(&index, 4).raw(&index, 4).i32(0);
        s.f64(1.0);
        // In a 4 by 4 matrix stored in sequence, the entries 0, 5, 10 and 15 are the diagonal, so
        // this is the identity.
        for (int i = 0; i < 16; ++i) s.f64(i % 5 == 0 ? 1.0 : 0.0);
        return s.bytes;
    };
    {
        TolvTest::LogCapture log;
        auto fine = loadOne(make(0, 0));
        ASSERT_TRUE(fine);
        EXPECT_EQ(fine->visibilityIndex.size(), 3u);
        // The marker for an unknown camera is far from a valid index for one camera, yet the
        // loader must accept it.
        auto unknown = loadOne(make(0, StereoPointCloud::kUnknownCamera));
        ASSERT_TRUE(unknown);
        EXPECT_EQ(unknown->visibility.size(), 1u);
        EXPECT_FALSE(hasLine(log, "visibility"));
    }
    // The first record uses list 1 where only list 0 exists, the second names camera 1 where only
    // camera 0 exists. Both still load: the visibility is dropped with a log line and the points
    // stay.
    for (const auto& bad : {make(1, 0), make(0, 1)}) {
        TolvTest::LogCapture log;
        auto cloud = loadOne(bad);
        ASSERT_TRUE(cloud);
        EXPECT_TRUE(cloud->visibility.empty());
        EXPECT_TRUE(cloud->visibilityIndex.empty());
        EXPECT_TRUE(hasLine(log, "visibility"));
        EXPECT_EQ(cloud->points.cols(), 3);
    }
}

// --- Colour and normal recomputation ---

// Takes the colours from a fixed value, or throws at a chosen camera.
class SampledCloud : public StereoPointCloud {
public:
    using StereoPointCloud::StereoPointCloud;
    // Index into cameras at which sampling throws; a negative value means no throw.
    int throwAt = -1;
    float value = 120.0f;

protected:
    // Replaces the reading of images, so the recomputation can run without any. The camera is
    // recognised by its address, and the result has one column per point passed in.
    Eigen::MatrixXf sampleCameraColours(TolvDax::Camera& camera,
                                        const Eigen::MatrixXf& cloudPoints) override {
        if (throwAt >= 0 && cameras[size_t(throwAt)].get() == &camera)
            throw std::runtime_error("image unreadable");
        return Eigen::MatrixXf::Constant(3, cloudPoints.cols(), value);
    }
};

// The camera sits at (0, 0, height) and looks down: a point at height z has the depth height - z.
// From height 10, x = 2 at z = 0 projects to 100 * 2 / 10 + 50 = 70, within the image of 100 by
// 100. A negative height below all points puts them behind the camera.
TolvCore::SmartPointer<TolvDax::Camera> lookingDown(double height) {
    TolvCore::SmartPointer<TolvDax::CameraCalibration> calibration(new TolvDax::CameraCalibration);
    calibration->setFocalLength(100, 100);
    calibration->setPrincipalPoint(50, 50);
    TolvCore::SmartPointer<TolvDax::Camera> camera(new TolvDax::Camera);
    camera->width = 100;
    camera->height = 100;
    camera->setCalibration(calibration);
    camera->setRotation(Eigen::Matrix3d(Eigen::Vector3d(1, -1, -1).asDiagonal()));
    camera->setTranslation(Eigen::Vector3d(0, 0, height));
    return camera;
}

TEST(StereoPointCloudColours, RecomputationRestoresCamerasAndThreadsOnEveryExit) {
    SampledCloud cloud(randomPoints(30, {4, 4, 0.1}, {-2, -2, 0}),
                       StereoPointCloud::ColourMatrix(3, 0), Eigen::MatrixXf(3, 0), 30,
                       StereoPointCloud::CameraList());
    cloud.cameras = {lookingDown(10), lookingDown(20)};
    cloud.visibility = {{0}, {0, 1}, {}};
    // The first 20 points alternate between the lists {0} and {0, 1}; the last ten keep the empty
    // list 2, and their colours are not checked.
    cloud.visibilityIndex.assign(30, 2);
    for (int i = 0; i < 20; ++i) cloud.visibilityIndex[size_t(i)] = uint32_t(i % 2);
    // These are copies, not references, so they keep the values from before the recomputation for
    // the comparisons below.
    const Eigen::MatrixXd p0 = cloud.cameras[0]->projectionMatrix;
    const Eigen::MatrixXd p1 = cloud.cameras[1]->projectionMatrix;
    // A distinctive count, so that a recomputation which resets the threads to some fixed number,
    // and not to the previous one, would be noticed.
    TolvCore::setNumberOfThreads(3);

    // Throwing at the second camera lets the work begin normally first, so the exception has
    // something to restore.
    cloud.throwAt = 1;
    EXPECT_THROW(cloud.recomputeColors(), std::runtime_error);
    EXPECT_EQ(TolvCore::numberOfThreads(), 3);
    EXPECT_TRUE(cloud.cameras[0]->projectionMatrix.isApprox(p0, 1e-12));
    EXPECT_TRUE(cloud.cameras[1]->projectionMatrix.isApprox(p1, 1e-12));

    cloud.throwAt = -1;
    cloud.recomputeColors();
    EXPECT_EQ(TolvCore::numberOfThreads(), 3);
    EXPECT_TRUE(cloud.cameras[0]->projectionMatrix.isApprox(p0, 1e-12));
    TolvCore::setNumberOfThreads(0);
    EXPECT_EQ(cloud.colours(0, 0), 120);
    // Every point with a list of its own gets the sampled colour from each camera.
    EXPECT_EQ(cloud.colours.leftCols(20).minCoeff(), 120);
    EXPECT_EQ(cloud.colours.leftCols(20).maxCoeff(), 120);

    // Only three points, with a camera and a list that names it. Sampling would have turned every
    // colour to 120, so a maximum of 255 shows that at least the default was not replaced
    // throughout.
    SampledCloud tiny(randomPoints(3, {1, 1, 1}, {0, 0, 0}), StereoPointCloud::ColourMatrix(3, 0),
                      Eigen::MatrixXf(3, 0), 3, StereoPointCloud::CameraList());
    tiny.cameras = {lookingDown(10)};
    tiny.visibility = {{0}};
    tiny.visibilityIndex.assign(3, 0);
    tiny.recomputeColors();
    EXPECT_EQ(tiny.colours.maxCoeff(), 255);  // untouched white
}

TEST(StereoPointCloudNormals, ComputedNormalsFaceTheCameras) {
    Eigen::MatrixXd plane(3, 100);
    // A flat 10 by 10 grid at z = 0, whose normal can only be +z or -z. The points alone do not
    // say which; the camera decides.
    for (int i = 0; i < 100; ++i) plane.col(i) << (i % 10) * 0.3, (i / 10) * 0.3, 0.0;
    auto cloud = cloudOf(plane);
    const Eigen::MatrixXf before = cloud->normals;
    TolvTest::LogCapture log;
    // Without cameras there is nothing to orient the normals by, so the call must log that and
    // leave the defaults as they are.
    cloud->computeNormals();
    EXPECT_EQ(cloud->normals, before);
    EXPECT_TRUE(hasLine(log, "without a valid visibility"));

    cloud->cameras = {lookingDown(10)};  // centre at z = 10 in the placement frame
    cloud->visibility = {{0}};
    cloud->visibilityIndex.assign(100, 0);
    cloud->computeNormals();
    // The default normals point along x, so a z of 1 shows both that they were computed and that
    // they face the camera above.
    const Eigen::MatrixXf placed = cloud->getTransformedNormals();
    for (int i = 0; i < 100; ++i) EXPECT_NEAR(placed(2, i), 1.0f, 1e-4f);
}

}  // namespace

namespace {

TEST(StereoPointCloudVisibility, HiddenPointRemovalSeesTheNearSideOnly) {
    // A sphere; in the cloud frame its radius is 500.
    std::mt19937 engine(9);
    std::normal_distribution<double> normal;
    Eigen::MatrixXd sphere(3, 400);
    for (int i = 0; i < 400; ++i) {
        // Three independent normal draws give a direction spread evenly over the sphere once the
        // length is divided out. The compiler may evaluate the draws in any order, so checks
        // should not rely on particular points.
        const Eigen::Vector3d d(normal(engine), normal(engine), normal(engine));
        sphere.col(i) = d.normalized();
    }
    auto cloud = cloudOf(sphere);
    // Both cameras look down -z: one from above, one from below every point (all behind it).
    cloud->cameras = {lookingDown(3000), lookingDown(-3000)};
    // The name is what the log line for this camera is expected to contain.
    cloud->cameras[0]->name = "above";
    TolvTest::LogCapture log;
    cloud->computeVisibility();
    EXPECT_TRUE(hasLine(log, "Computing visibility for camera above"));
    EXPECT_TRUE(hasLine(log, "Visibility computation done."));
    // One list per point, in point order, so the index table is the identity.
    ASSERT_EQ(cloud->visibility.size(), 400u);
    int seen = 0;
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(cloud->visibilityIndex[size_t(i)], uint32_t(i));
        for (uint16_t c : cloud->visibility[size_t(i)]) {
            EXPECT_EQ(c, 0);                       // nothing is in front of the camera below
            EXPECT_GT(cloud->points(2, i), 0.0f);  // the far side stays hidden
            ++seen;
        }
    }
    // The checks in the loop pass trivially when all lists are empty, so a minimum number of
    // visible points is required. About half of the 400 face the camera.
    EXPECT_GT(seen, 50);
    EXPECT_TRUE(cloud->hasValidVisibility(true));
}

}  // namespace
