// Cube faces of a bubble view: sizes, the field-of-view clamp, the two rotation tables,
// what each face shows and what each face camera sees.

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <limits>

#include "../../../support/logcapture.h"
#include "tolvmvs/src/tolvombrin/bubbleview/bubbleviewsplitter.h"

namespace {

// The undefined marker is set to -1, so an image filled with any other value has no undefined
// pixels.
QuibImage<float> filled(uint32_t width, uint32_t height, uint32_t channels, float value) {
    QuibImage<float> image(width, height, 1, channels, -1.0f);
    image.fill(value);
    return image;
}

// Eigen stores matrices column by column, so the values are placed one by one to let the tables
// below read like written matrices. The list must hold nine values, since the iterator is not
// checked against its end.
Eigen::Matrix3d byRows(std::initializer_list<double> values) {
    Eigen::Matrix3d m;
    auto it = values.begin();
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m(r, c) = *it++;
    return m;
}

// The scan-frame direction each face looks along (its centre pixel).
const Eigen::Vector3d kFaceDirections[6] = {{0, 1, 0},  {1, 0, 0}, {0, -1, 0},
                                            {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}};

}  // namespace

// The range from 90 to 120 degrees includes both ends: 90 and 120 pass without a message, while 80
// becomes 90 and 130 becomes 120, each with a message.
TEST(BubbleViewSplitter, FieldOfViewIsClampedAndReported) {
    struct Case {
        float given;
        float used;
        bool reported;
    };
    // NaN compares false with both bounds, so a plain range test would let it through. It has to
    // end up as 90 and be reported.
    const Case cases[] = {
        {80.0f, 90.0f, true},  {130.0f, 120.0f, true},
        {92.0f, 92.0f, false}, {120.0f, 120.0f, false},
        {90.0f, 90.0f, false}, {std::numeric_limits<float>::quiet_NaN(), 90.0f, true}};
    const QuibImage<float> panorama = filled(30, 15, 1, 1.0f);
    for (const Case& c : cases) {
        // A new capture for each case, opened before the splitter because the message comes from
        // its constructor. A shared one would still hold the message of an earlier case.
        TolvTest::LogCapture log;
        const BubbleViewSplitter splitter(panorama, c.given);
        EXPECT_EQ(splitter.fieldOfView(), c.used) << c.given;
        EXPECT_EQ(log.contains("invalid field of view"), c.reported) << c.given;
        EXPECT_FALSE(log.contains("invalid image"));
    }
}

TEST(BubbleViewSplitter, FacesAreAThirdOfTheLongerSide) {
    struct Case {
        uint32_t width, height, channels, edge;
    };
    // The edge is the longer side divided by three, rounded down: 8000 / 3 gives 2666 and 301 / 3
    // gives 100. In the 20 x 61 case the height is the longer side, so the edge is 61 / 3 = 20. A
    // 2 x 1 panorama gives 2 / 3 = 0, which means empty faces.
    const Case cases[] = {{8000, 4000, 1, 2666}, {301, 150, 3, 100}, {20, 61, 4, 20}, {2, 1, 3, 0}};
    for (const Case& c : cases) {
        const QuibImage<float> panorama = filled(c.width, c.height, c.channels, 5.0f);
        const BubbleViewSplitter splitter(panorama, 92.0f);
        for (int i = 0; i < 6; ++i) {
            const QuibImage<float>& face = splitter.face(i);
            EXPECT_EQ(face.width(), c.edge) << c.width << " face " << i;
            EXPECT_EQ(face.height(), c.edge) << c.width << " face " << i;
            if (c.edge == 0) continue;
            EXPECT_EQ(face.channels(), c.channels);
            EXPECT_EQ(face.depth(), 1u);
            // The face takes over the marker of the panorama, so later steps recognise undefined
            // pixels in both by the same value.
            EXPECT_EQ(face.undefined(), -1.0f);
        }
    }
    // An empty panorama is reported and gives empty faces.
    TolvTest::LogCapture log;
    const BubbleViewSplitter empty(QuibImage<float>(), 92.0f);
    EXPECT_TRUE(log.contains("invalid image"));
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(empty.face(i).isEmpty());
}

// Compares both tables with matrices written out by hand, then checks that they belong together. A
// render rotation turns a face direction into the panorama frame, and a camera rotation turns a
// scan direction into the camera frame. If just one table were changed, the images would no longer
// fit their cameras.
TEST(BubbleViewSplitter, RotationTablesAndTheirAgreement) {
    const Eigen::Matrix3d render[6] = {
        byRows({1, 0, 0, 0, 1, 0, 0, 0, 1}),   byRows({0, -1, 0, 1, 0, 0, 0, 0, 1}),
        byRows({-1, 0, 0, 0, -1, 0, 0, 0, 1}), byRows({0, 1, 0, -1, 0, 0, 0, 0, 1}),
        byRows({0, 0, 1, 0, 1, 0, -1, 0, 0}),  byRows({0, 0, -1, 0, 1, 0, 1, 0, 0})};
    const Eigen::Matrix3d camera[6] = {
        byRows({1, 0, 0, 0, 0, -1, 0, 1, 0}),   byRows({0, -1, 0, 0, 0, -1, 1, 0, 0}),
        byRows({-1, 0, 0, 0, 0, -1, 0, -1, 0}), byRows({0, 1, 0, 0, 0, -1, -1, 0, 0}),
        byRows({1, 0, 0, 0, 1, 0, 0, 0, 1}),    byRows({1, 0, 0, 0, -1, 0, 0, 0, -1})};
    for (int i = 0; i < 6; ++i) {
        EXPECT_LT((BubbleViewSplitter::faceRenderRotation(i) - render[i]).cwiseAbs().maxCoeff(),
                  1e-12)
            << i;
        EXPECT_LT((BubbleViewSplitter::faceCameraRotation(i) - camera[i]).cwiseAbs().maxCoeff(),
                  1e-12)
            << i;
        // The camera sees every rendered direction on the ray it was rendered from.
        for (const Eigen::Vector2d& n :
             {Eigen::Vector2d(0, 0), Eigen::Vector2d(0.7, -0.3), Eigen::Vector2d(-0.9, 0.95)}) {
            // A face direction has its forward part first, then right, then down. The offsets stay
            // below 1, the border of a 90 degree face, since tan(45) = 1.
            const Eigen::Vector3d d =
                BubbleViewSplitter::faceRenderRotation(i) * Eigen::Vector3d(1, n.x(), n.y());
            // Goes from the panorama frame to the scan frame by swapping the first two axes and
            // negating the third, which together is a proper rotation. For face 1 and n = (0.7,
            // -0.3), d is (-0.7, 1, -0.3), s is (1, -0.7, 0.3) and c becomes (0.7, -0.3, 1), so
            // c.x / c.z gives back 0.7.
            const Eigen::Vector3d s(d.y(), d.x(), -d.z());
            const Eigen::Vector3d c = BubbleViewSplitter::faceCameraRotation(i) * s;
            // The ratios below would be the same for the opposite direction, so the sign of z has
            // to be checked on its own.
            EXPECT_GT(c.z(), 0.0) << i;
            EXPECT_NEAR(c.x() / c.z(), n.x(), 1e-12) << i;
            EXPECT_NEAR(c.y() / c.z(), n.y(), 1e-12) << i;
        }
    }
}

// Since the panorama holds its own coordinates, the value of a face pixel tells which place of the
// panorama it was taken from.
TEST(BubbleViewSplitter, EachFaceShowsItsPartOfThePanorama) {
    // Channel 0 holds the panorama column, channel 1 the row.
    const uint32_t W = 600, H = 300;
    QuibImage<float> panorama(W, H, 1, 2, -1.0f);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            *panorama.at(x, y, 0, 0) = float(x);
            *panorama.at(x, y, 0, 1) = float(y);
        }
    const BubbleViewSplitter splitter(panorama, 90.0f);
    const uint32_t e = splitter.face(0).width();
    // 600 / 3 = 200. An assertion, because the pixel positions below are derived from this edge.
    ASSERT_EQ(e, 200u);
    // The pixel right of the centre of each face, and where it must look.
    struct Case {
        int face;
        float column, row, tolerance;
    };
    // A column of -1 means that the column is not compared: at the poles all columns meet, so a
    // tiny step changes it at will. The bottom face expects H - 2 = 298 and not 299, because the
    // lookup is clamped there. Face 2 is absent since its centre lies on the seam, and it is
    // checked through its table further down.
    const Case cases[] = {{0, W * 0.5f, H * 0.5f, 1.0f},
                          {1, W * 0.75f, H * 0.5f, 1.0f},
                          {3, W * 0.25f, H * 0.5f, 1.0f},
                          {4, -1, 0.0f, 1.0f},
                          {5, -1, H - 2.0f, 1.0f}};
    for (const Case& c : cases) {
        const QuibImage<float>& face = splitter.face(c.face);
        if (c.column >= 0) {
            EXPECT_NEAR(*face.at(e / 2, e / 2, 0, 0), c.column, c.tolerance) << c.face;
        }
        // With 200 pixels spanning -1 to 1, a pixel at the centre covers about 0.01 radians, which
        // is 600 / (2 * pi) * 0.01, or about 0.95 panorama pixels. The half pixel between the true
        // centre and e / 2 therefore stays within the tolerance of 1.
        EXPECT_NEAR(*face.at(e / 2, e / 2, 0, 1), c.row, c.tolerance) << c.face;
    }
    // Left of the front face is a smaller column, the top rows are smaller rows.
    EXPECT_LT(*splitter.face(0).at(0, e / 2, 0, 0), *splitter.face(0).at(e - 1, e / 2, 0, 0));
    EXPECT_LT(*splitter.face(0).at(e / 2, 0, 0, 1), *splitter.face(0).at(e / 2, e - 1, 0, 1));
    // The back face straddles the seam, which is not wrapped: its columns are clamped.
    const QuibImage<float> lut = BubbleViewSplitter::createFaceLut(
        W, H, e, e, BubbleViewSplitter::faceRenderRotation(2), 90.0f);
    // Plane 0 of the table holds the panorama column, plane 1 the row. The limits are W - 2 = 598
    // and H - 2 = 298, so that the neighbours at +1 still lie inside the panorama.
    for (uint32_t y = 0; y < e; ++y)
        for (uint32_t x = 0; x < e; ++x) {
            ASSERT_GE(*lut.at(x, y, 0, 0), 0.0f);
            ASSERT_LE(*lut.at(x, y, 0, 0), float(W - 2));
            ASSERT_GE(*lut.at(x, y, 1, 0), 0.0f);
            ASSERT_LE(*lut.at(x, y, 1, 0), float(H - 2));
        }
}

// A face pixel is undefined exactly when at least one of the four panorama pixels around its
// lookup position is. The test rebuilds the table of each face to find those four pixels itself.
TEST(BubbleViewSplitter, UndefinedPanoramaPixelsStayUndefined) {
    const uint32_t W = 240, H = 120;
    QuibImage<float> panorama(W, H, 1, 1, -1.0f);
    // Scatters single undefined pixels, one in every 23 columns of a row: row 0 has them at 0, 23
    // and so on, row 1 starts at 8 because 8 * 7 + 13 = 69 = 3 * 23. The other values run from 10
    // to 14 and so cannot be mistaken for the marker.
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            *panorama.at(x, y, 0, 0) = (x * 7 + y * 13) % 23 == 0 ? -1.0f : 10.0f + x % 5;
    const BubbleViewSplitter splitter(panorama, 100.0f);
    for (int i = 0; i < 6; ++i) {
        const QuibImage<float>& face = splitter.face(i);
        // Size, rotation and field of view must match those of the splitter above, or the table
        // would describe other pixels than the face was made from.
        const QuibImage<float> lut = BubbleViewSplitter::createFaceLut(
            W, H, face.width(), face.height(), BubbleViewSplitter::faceRenderRotation(i), 100.0f);
        int undefinedCount = 0;
        for (uint32_t y = 0; y < face.height(); ++y)
            for (uint32_t x = 0; x < face.width(); ++x) {
                // Cutting off the fraction gives the upper left of the four pixels: a column of
                // 41.6 lies between 41 and 42. The position is never negative and ends at W - 2,
                // so ix + 1 and iy + 1 are valid.
                const uint32_t ix = uint32_t(*lut.at(x, y, 0, 0));
                const uint32_t iy = uint32_t(*lut.at(x, y, 1, 0));
                // All four count, even if the position falls exactly on a pixel and the others
                // would have no weight.
                const bool anyUndefined = *panorama.at(ix, iy, 0, 0) == -1.0f ||
                                          *panorama.at(ix + 1, iy, 0, 0) == -1.0f ||
                                          *panorama.at(ix, iy + 1, 0, 0) == -1.0f ||
                                          *panorama.at(ix + 1, iy + 1, 0, 0) == -1.0f;
                const bool undefined = *face.at(x, y, 0, 0) == -1.0f;
                ASSERT_EQ(undefined, anyUndefined) << "face " << i << " at " << x << ", " << y;
                undefinedCount += undefined;
            }
        // Without an undefined pixel in the face, the comparison above would hold for a splitter
        // that ignores the marker.
        EXPECT_GT(undefinedCount, 0) << i;
    }
}

TEST(BubbleViewSplitter, CamerasSitAtTheScanPositionAndSeeTheirFaces) {
    // The longer side of 3000 gives faces of 1000 pixels. At 90 degrees the focal length is 500 /
    // tan(45) = 500, and the principal point is half the edge, also 500.
    const BubbleViewSplitter splitter(filled(3000, 1500, 1, 1.0f), 90.0f);
    // Identity pose: rotations of the table, no translation, focal 500 for a 1000 face.
    {
        const auto cameras = splitter.createCameras(Eigen::Matrix4d::Identity(), "");
        for (int i = 0; i < 6; ++i) {
            const TolvDax::Camera& camera = *cameras[size_t(i)];
            EXPECT_EQ(camera.name, BubbleViewSplitter::faceName(i));
            EXPECT_LT(
                (camera.rotation - BubbleViewSplitter::faceCameraRotation(i)).cwiseAbs().maxCoeff(),
                1e-15);
            EXPECT_LT(camera.translation.cwiseAbs().maxCoeff(), 1e-15);
            const Eigen::MatrixXd K = camera.getCalibrationMatrix();
            EXPECT_NEAR(K(0, 0), 500.0, 1e-9);
            EXPECT_NEAR(K(1, 1), 500.0, 1e-9);
            EXPECT_EQ(K(0, 2), 500.0);
            EXPECT_EQ(K(1, 2), 500.0);
            EXPECT_EQ(camera.calibration->largestDistortion(), 0.0);
            // The other five, in face order, with R_k R_j^T.
            ASSERT_EQ(camera.neighbors.size(), 5u);
            // Counts neighbours while k counts faces, so the two drift apart by one after the
            // camera's own face: for i = 2 the neighbours 0 to 4 are the faces 0, 1, 3, 4 and 5.
            size_t n = 0;
            for (int k = 0; k < 6; ++k) {
                if (k == i) continue;
                const TolvDax::Camera::Neighbor& neighbor = camera.neighbors[n++];
                EXPECT_EQ(neighbor.camera, cameras[size_t(k)].get());
                // The nine numbers are read column by column, Eigen's default. Read by rows they
                // would give the transpose, which is the rotation in the opposite sense.
                const Eigen::Map<const Eigen::Matrix3d> relative(neighbor.matrix);
                // Leads from the frame of camera i to that of camera k: the transpose goes back to
                // the scan frame, then the rotation of k is applied.
                const Eigen::Matrix3d expected =
                    cameras[size_t(k)]->rotation * cameras[size_t(i)]->rotation.transpose();
                EXPECT_LT((relative - expected).cwiseAbs().maxCoeff(), 1e-15);
            }
        }
        // Neighbour 0 of the front camera is the right one, as its own face is left out. The third
        // column, (-1, 0, 0), is the front viewing direction seen from the right camera: it points
        // to the left.
        const Eigen::Map<const Eigen::Matrix3d> frontToRight(cameras[0]->neighbors[0].matrix);
        EXPECT_LT((frontToRight - byRows({0, 0, -1, 0, 1, 0, 1, 0, 0})).cwiseAbs().maxCoeff(),
                  1e-12);
    }
    // A turned and moved scan: centres at the scan position, names with the prefix, and a
    // point straight ahead of each face lands in its centre.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
    pose.topLeftCorner<3, 3>() = turn;
    pose.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
    const auto cameras = splitter.createCameras(pose, "Scan 7");
    for (int i = 0; i < 6; ++i) {
        const TolvDax::Camera& camera = *cameras[size_t(i)];
        EXPECT_EQ(camera.name, "Scan 7 - " + BubbleViewSplitter::faceName(i));
        EXPECT_LT((camera.center - Eigen::Vector3d(1, 2, 3)).cwiseAbs().maxCoeff(), 1e-12);
        // The translation is minus the rotated centre, so the scan position itself maps to the
        // origin of the camera.
        EXPECT_LT(
            (camera.translation + camera.rotation * Eigen::Vector3d(1, 2, 3)).cwiseAbs().maxCoeff(),
            1e-15);
        // The directions are given in the scan frame, so they are turned by the pose before the
        // scan position is added. Five units ahead on the axis must project to the principal point
        // (500, 500).
        const Eigen::Vector3d ahead = Eigen::Vector3d(1, 2, 3) + turn * (5.0 * kFaceDirections[i]);
        // The cameras carry no image size, so only the projection itself is compared.
        double x = 0, y = 0;
        camera.projectVisible(ahead.x(), ahead.y(), ahead.z(), x, y, false);
        EXPECT_NEAR(x, 500.0, 1e-9) << i;
        EXPECT_NEAR(y, 500.0, 1e-9) << i;
        // The opposite direction lies behind the camera.
        const Eigen::Vector3d behind = Eigen::Vector3d(1, 2, 3) - turn * kFaceDirections[i];
        // A projection divides by z and would put this point in the centre as well, so the test
        // looks at the depth in the camera frame instead.
        const Eigen::Vector3d inCamera = camera.rotation * behind + camera.translation;
        EXPECT_LT(inCamera.z(), 0.0) << i;
    }
}

TEST(BubbleViewSplitter, FaceNames) {
    const char* const names[] = {"Front", "Right", "Back", "Left", "Top", "Bottom"};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(BubbleViewSplitter::faceName(i), names[i]);
    // The first index past the end and the first below zero: both give an empty name and a
    // message.
    for (const int wrong : {6, -1}) {
        TolvTest::LogCapture log;
        EXPECT_EQ(BubbleViewSplitter::faceName(wrong), "");
        EXPECT_TRUE(log.contains("invalid index")) << wrong;
    }
}

// Bubble views cut one after the other with shared face tables give the faces a cut of its
// own gives, bit for bit, whether the next view has the size of the last or another size,
// another field of view; and so with tables too large to be kept.
TEST(BubbleViewSplitter, SharedFaceTablesGiveTheFacesOfACutOfItsOwn) {
    struct Case {
        uint32_t width, height, channels;
        float fieldOfView;
    };
    // The order matters, as the tables are carried from one case to the next. 48 x 24 comes back
    // after 60 x 30, and 48 x 30 has the same edge of 16 as 48 x 24 but needs other rows. The 2 x
    // 1 view yields empty faces in between, after which normal sizes must still work.
    const Case cases[] = {{48, 24, 4, 92.0f},  {48, 24, 3, 92.0f},  {60, 30, 4, 92.0f},
                          {48, 24, 4, 92.0f},  {48, 24, 4, 100.0f}, {48, 30, 4, 100.0f},
                          {51, 24, 1, 100.0f}, {2, 1, 3, 92.0f},    {48, 24, 4, 92.0f},
                          {60, 30, 4, 92.0f}};
    // The second pass allows a single byte, so the faces must also come out right when the tables
    // cannot be kept.
    for (const uint64_t keptBytes : {BubbleViewFaceTables::kKeptBytes, uint64_t(1)}) {
        BubbleViewFaceTables tables(keptBytes);
        int seed = 0;
        for (const Case& c : cases) {
            QuibImage<float> panorama(c.width, c.height, 1, c.channels, -1.0f);
            // Values run from 0 to 250 and never hit the marker -1. The seed shifts them by 11 for
            // each case, so a face left over from an earlier panorama of the same size would show
            // up.
            for (uint64_t k = 0; k < panorama.elementCount(); ++k)
                panorama.data()[k] = float((k * 37 + uint64_t(seed) * 11) % 251);
            ++seed;
            const BubbleViewSplitter own(panorama, c.fieldOfView);
            const BubbleViewSplitter shared(panorama, c.fieldOfView, &tables);
            for (int i = 0; i < 6; ++i) {
                const QuibImage<float>& a = own.face(i);
                const QuibImage<float>& b = shared.face(i);
                ASSERT_EQ(a.width(), b.width()) << c.width << " face " << i;
                ASSERT_EQ(a.height(), b.height());
                ASSERT_EQ(a.channels(), b.channels());
                ASSERT_EQ(a.elementCount(), b.elementCount());
                if (a.elementCount() == 0) continue;
                // Compares the bytes and not the float values, which is stricter: 0.0 and -0.0
                // would count as different.
                EXPECT_EQ(std::memcmp(a.data(), b.data(), size_t(a.elementCount()) * sizeof(float)),
                          0)
                    << c.width << " x " << c.height << " at " << c.fieldOfView << " face " << i
                    << " keeping " << keptBytes;
            }
        }
    }
}
