// The camera's stream record: the newest layout bit for bit, and every older layout.

#include <gtest/gtest.h>

#include <memory>

#include "../support/logcapture.h"
#include "streambytes.h"
#include "tolvdax/camera/camera.h"
#include "tolvdax/points/pointcloud.h"

using TolvDax::BitMask;
using TolvDax::Camera;
using TolvDax::CameraCalibration;
using TolvDax::Point;
using TolvDax::PointCloud;
using TolvTest::StreamBytes;

namespace {

// The principal point (50, 40) is the middle of the 100 by 80 images used in these tests. The
// SmartPointer lets several cameras hold the one calibration.
TolvCore::SmartPointer<CameraCalibration> makeCalibration() {
    TolvCore::SmartPointer<CameraCalibration> calibration(new CameraCalibration);
    calibration->setFocalLength(100, 100);
    calibration->setPrincipalPoint(50, 40);
    return calibration;
}

// Owns what a loaded stream gave: cameras first (they leave their points' lists), then the
// clouds with their points.
struct Loaded {
    std::vector<Camera*> cameras;
    std::vector<PointCloud*> clouds;
    std::vector<TolvCore::Object*> all;
    bool ok = false;
    // Walks the sorted lists and not `all`, which still holds the pointers that load() has already
    // deleted. Copying a Loaded would delete its objects twice, so it is passed by reference.
    ~Loaded() {
        for (Camera* camera : cameras) delete camera;
        for (PointCloud* cloud : clouds) delete cloud;
    }
};

void load(const std::string& bytes, Loaded& out) {
    out.ok = TolvTest::loadStream(bytes, out.all);
    // Runs even when the load failed, so that whatever a failing load handed out still gets an
    // owner or is deleted here.
    for (TolvCore::Object* object : out.all) {
        if (auto* camera = dynamic_cast<Camera*>(object))
            out.cameras.push_back(camera);
        else if (auto* cloud = dynamic_cast<PointCloud*>(object))
            out.clouds.push_back(cloud);
        else
            delete object;
    }
}

BitMask cornerMask(int32_t w, int32_t h) {
    BitMask mask(w, h);
    mask.set(0, 0, true);
    return mask;
}

}  // namespace

// Builds a cloud and two cameras that refer to each other, saves them, loads the bytes and saves
// the loaded objects. The second save must give the same bytes as the first, and the single checks
// between show which part went wrong if it does not.
TEST(CameraRecord, NewestLayoutRoundTripsBitForBit) {
    PointCloud cloud;
    for (int i = 0; i < 3; ++i) {
        Point* point = new Point;
        point->position[0] = 0.1 * i;
        point->position[1] = -0.2 * i;
        point->position[2] = 5.0 + i;
        point->color[0] = uint8_t(10 * i);
        point->color[2] = 255;
        // The id is assigned before the save because the loaded point is later expected to carry
        // the same one.
        point->assignId();
        cloud.points.push_back(point);
    }
    cloud.pointSpacing = 0.75;
    cloud.auxiliaryValue = 3.5;

    const auto calibration = makeCalibration();
    calibration->setDistortion(0.01, 0, 0, 0, 0);
    // Declared after the cloud and so destroyed before it: a camera leaves the lists of its
    // points, which must still exist then.
    std::unique_ptr<Camera> a(new Camera), b(new Camera);
    a->name = "face 0";
    b->name = "face 1";
    for (Camera* camera : {a.get(), b.get()}) {
        camera->setCalibration(calibration);
        camera->setRotation(Eigen::Matrix3d::Identity());
        camera->setTranslation(Eigen::Vector3d(0.25, -0.5, 1.0));
        camera->width = 100;
        camera->height = 80;
        camera->imagePath = "/photos/a picture.jpg";
        camera->orientationAngle = 1.5707964f;
        camera->hasObservations = true;
        camera->mask = cornerMask(100, 80);
        camera->undistortedMask = cornerMask(100, 80);
        // This extra bit makes the two masks differ, so a swap of them would show. It is the last
        // pixel: column 99 lies in byte 99 / 8 = 12, the last of the 13 bytes in a packed row.
        camera->undistortedMask.set(99, 79, true);
    }
    a->imageIndex = 1;
    b->imageIndex = 2;
    // Positions with every bit of the float in use, inside the image.
    a->observations.push_back({cloud.points[0], 10.123457f, 20.987654f});
    a->observations.push_back({cloud.points[2], 33.333332f, 1.0000001f});
    // Only the camera's side of the observation is written here. Each point is seen by one camera,
    // so the loaded point 0 must list exactly one observer.
    b->observations.push_back({cloud.points[1], 98.0f, 78.0f});
    // Not symmetric on purpose of the check below: a transposed matrix would have -1 at index 1
    // instead of 1, which the identity given to the other camera could not reveal.
    const double relation[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    // The two cameras name each other, so whichever is read first refers to one that is not loaded
    // yet.
    a->addNeighbor(b.get(), relation);
    b->addNeighbor(a.get(), Eigen::Matrix3d::Identity());

    // Starts before the first save, so the log checks at the end cover both saves and the load.
    TolvTest::LogCapture log;
    bool saved = false;
    const std::string bytes = TolvTest::saveStream({&cloud, a.get(), b.get()}, &saved);
    ASSERT_TRUE(saved);

    Loaded loaded;
    load(bytes, loaded);
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.cameras.size(), 2u);
    ASSERT_EQ(loaded.clouds.size(), 1u);
    // Loading keeps the order of the save and load() keeps it within each type, so index 0 is `a`
    // and index 1 is `b`.
    const Camera& c = *loaded.cameras[0];
    EXPECT_EQ(c.name, "face 0");
    ASSERT_EQ(c.observations.size(), 2u);
    EXPECT_EQ(c.observations[0].x, 10.123457f);
    EXPECT_EQ(c.observations[1].y, 1.0000001f);
    EXPECT_TRUE(c.mask == a->mask);
    EXPECT_TRUE(c.undistortedMask == a->undistortedMask);
    ASSERT_EQ(c.neighbors.size(), 1u);
    EXPECT_EQ(c.neighbors[0].camera, loaded.cameras[1]);
    EXPECT_EQ(c.neighbors[0].matrix[1], 1.0);
    EXPECT_EQ(c.calibration.get(), loaded.cameras[1]->calibration.get());
    EXPECT_EQ(c.projectionMatrix, a->projectionMatrix);
    // The points know their cameras again.
    const Point& first = *loaded.clouds[0]->points[0];
    ASSERT_EQ(first.observations.size(), 1u);
    EXPECT_EQ(first.observations[0].camera, &c);
    EXPECT_EQ(first.id, cloud.points[0]->id);

    // The objects must be listed in the order of the first save, or the bytes could not match.
    std::vector<TolvCore::Object*> again = {loaded.clouds[0], loaded.cameras[0], loaded.cameras[1]};
    EXPECT_EQ(TolvTest::saveStream(again), bytes);
    EXPECT_FALSE(log.contains("Mismatched bytes"));
    EXPECT_FALSE(log.contains("Assert failed"));
}

namespace {

// A stream as a program of the version wrote it: a cloud (id 1) with one point (id 2), a
// calibration (id 3) and a camera (id 4) that sees the point and lists itself as neighbour.
std::string olderStream(const std::string& v) {
    // Versions are compared as text. This agrees with their numeric order because each tag has the
    // same prefix and four digits.
    StreamBytes s(v);
    s.record("TolvDax.PointCloud", 1, true).i32(1).i32(2);
    for (int i = 0; i < 6; ++i) s.f64(0.0);
    // This value comes back as auxiliaryValue and the next one as pointSpacing; streams too old to
    // hold them must load as 0.0 and 0.1.
    if (v >= "Tolvek_0403") s.f64(0.5);
    if (v >= "Tolvek_0418") s.f64(0.25);

    s.record("TolvDax.Point", 2, false);
    if (v < "Tolvek_0455") s.i32(0).i32(0);
    s.f64(1).f64(2).f64(10);
    // Before 0455 a colour channel takes 32 bits. 0x1FF does not fit a byte and must load as 0xFF,
    // the value that newer streams store directly.
    if (v < "Tolvek_0455")
        s.i32(0x1FF).i32(2).i32(3).i32(0);
    else
        s.u8(0xFF).u8(2).u8(3);
    if (v < "Tolvek_0424") s.i32(2).i32(4).i32(4);  // a legacy link list naming id 4 twice
    if (v >= "Tolvek_0427") s.i32(77);

    s.record("TolvDax.CameraCalibration", 3, false);
    s.matrix(3, 3, {100, 0, 50, 0, 100, 40, 0, 0, 1});
    s.i32(5).i32(1).f64(0).f64(0).f64(0).f64(0).f64(0);
    s.f64(0).i32(-1).str("").i32(0).i32(0).str("");
    if (v >= "Tolvek_0420") s.i32(0).i32(0).i32(0).i32(0).f64(0).str("");

    s.record("TolvDax.Camera", 4, true, "old camera");
    s.matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    s.matrix(3, 1, {0, 0, 0});
    // The calibration matrix times the identity pose above, so the three matrices of the record
    // agree with the calibration.
    s.matrix(3, 4, {100, 0, 50, 0, 0, 100, 40, 0, 0, 0, 1, 0});
    s.i32(3);
    if (v >= "Tolvek_0411")
        s.str("C:/photos/IMG_1.JPG").str("C:/photos/IMG_1.JPG");
    else
        s.str("/IMG_1.JPG").str("/IMG_1.JPG_thumbnail.png");
    // Both flags are false although an observation follows. That lets the test tell a
    // hasObservations derived from the list (true, up to 0452) from one read from the stream
    // (false).
    s.boolean(false).boolean(false).i32(100).i32(80).f32(0.25f);
    s.i32(1).i32(2);
    // Both numbers are exact in float and in double, so the test can compare them with plain
    // equality for either width. Streams before 0412 hold no position.
    if (v >= "Tolvek_0455")
        s.f32(30.5f).f32(20.25f);
    else if (v >= "Tolvek_0412")
        s.f64(30.5).f64(20.25);
    auto mask = [&] {
        // Three run lengths, starting with a clear run: 0 clear, 1 set, 7999 clear. They add up to
        // 100 * 80 = 8000 pixels, with only (0, 0) set.
        if (v < "Tolvek_0436") {
            s.i32(100).i32(80).i32(3).i32(0).i32(1).i32(7999);
        } else {
            // The same mask as packed bits: a row of 100 pixels takes (100 + 7) / 8 = 13 bytes,
            // and the lowest bit of the first byte is pixel (0, 0).
            s.i32(-1).i32(100).i32(80).i32(13);
            std::string bits(13 * 80, '\0');
            bits[0] = 1;
            s.raw(bits.data(), bits.size());
        }
    };
    if (v >= "Tolvek_0411") mask();
    if (v >= "Tolvek_0415") mask();
    if (v >= "Tolvek_0427") s.i32(5);
    if (v >= "Tolvek_0430") {
        s.i32(1).i32(4);
        if (v >= "Tolvek_0442")
            for (double value : {0, 1, 0, -1, 0, 0, 0, 0, 1}) s.f64(value);
    }
    // A size of zero, so no image bytes follow and the stream ends here.
    // DamagedCountsFailTheLoadCleanly finds its fields by counting back from this end, so a field
    // added after it shifts those offsets.
    if (v >= "Tolvek_0431") s.i32(0);
    return s.bytes;
}

}  // namespace

TEST(CameraRecord, EveryOlderVersionLoadsWithItsDefaults) {
    // For each version limit in olderStream there is an entry on either side, such as 0402 and
    // 0411 for the limit 0403. A new limit needs the same.
    const char* versions[] = {"Tolvek_0400", "Tolvek_0402", "Tolvek_0411", "Tolvek_0412",
                              "Tolvek_0415", "Tolvek_0419", "Tolvek_0424", "Tolvek_0427",
                              "Tolvek_0430", "Tolvek_0431", "Tolvek_0436", "Tolvek_0441",
                              "Tolvek_0442", "Tolvek_0452", "Tolvek_0455", "Tolvek_0458"};
    // The copy into a std::string matters: comparing the char pointers with literals would compare
    // addresses, not text.
    for (const std::string v : versions) {
        SCOPED_TRACE(v);
        TolvTest::LogCapture log;
        Loaded loaded;
        load(olderStream(v), loaded);
        ASSERT_TRUE(loaded.ok);
        EXPECT_FALSE(log.contains("Mismatched bytes"));
        ASSERT_EQ(loaded.cameras.size(), 1u);
        ASSERT_EQ(loaded.clouds.size(), 1u);
        const Camera& camera = *loaded.cameras[0];
        const PointCloud& cloud = *loaded.clouds[0];
        ASSERT_EQ(cloud.points.size(), 1u);
        const Point& point = *cloud.points[0];

        EXPECT_EQ(camera.name, "old camera");
        ASSERT_TRUE(camera.calibration);
        EXPECT_EQ(camera.width, 100);
        EXPECT_EQ(camera.orientationAngle, 0.25f);
        // Streams up to 0452 derive the flag from the observations.
        EXPECT_EQ(camera.hasObservations, v <= "Tolvek_0452");
        ASSERT_EQ(camera.observations.size(), 1u);
        EXPECT_EQ(camera.observations[0].point, &point);
        // The pose is the identity, so x = 100 * 1 / 10 + 50 = 60 and y = 100 * 2 / 10 + 40 = 60.
        if (v < "Tolvek_0412") {
            // Unknown positions are replaced by the projection of (1, 2, 10).
            EXPECT_FLOAT_EQ(camera.observations[0].x, 60.0f);
            EXPECT_FLOAT_EQ(camera.observations[0].y, 60.0f);
        } else {
            EXPECT_EQ(camera.observations[0].x, 30.5f);
            EXPECT_EQ(camera.observations[0].y, 20.25f);
        }
        // Streams before 0424 name the camera twice in the point's own list and the camera names
        // the point as well, yet only one observation may result.
        ASSERT_EQ(point.observations.size(), 1u);
        EXPECT_EQ(point.observations[0].camera, &camera);

        // Before 0415 there is no mask; the lone undistorted mask of 0411 then does not match
        // it and a calibrated camera drops both.
        const bool masks = v >= "Tolvek_0415";
        EXPECT_EQ(camera.mask.width, masks ? 100 : 0);
        EXPECT_EQ(camera.undistortedMask.width, masks ? 100 : 0);
        if (masks) {
            EXPECT_TRUE(camera.mask.get(0, 0));
            EXPECT_FALSE(camera.mask.get(1, 0));
            EXPECT_TRUE(camera.undistortedMask == camera.mask);
        }
        EXPECT_EQ(camera.imageIndex, v >= "Tolvek_0427" ? 5 : -1);
        if (v >= "Tolvek_0430") {
            ASSERT_EQ(camera.neighbors.size(), 1u);
            EXPECT_EQ(camera.neighbors[0].camera, &camera);
            // Before 0442 a neighbour has no stored matrix and gets the identity, so the first two
            // elements are 1 and 0 instead of 0 and 1.
            EXPECT_EQ(camera.neighbors[0].matrix[0], v >= "Tolvek_0442" ? 0.0 : 1.0);
            EXPECT_EQ(camera.neighbors[0].matrix[1], v >= "Tolvek_0442" ? 1.0 : 0.0);
        } else {
            EXPECT_TRUE(camera.neighbors.empty());
        }
        EXPECT_FALSE(camera.embedImage);

        // The point: colour bytes, ids assigned when the stream has none.
        EXPECT_EQ(point.color[0], 0xFF);
        EXPECT_EQ(point.color[2], 3);
        EXPECT_EQ(point.position[2], 10.0);
        if (v >= "Tolvek_0427") {
            EXPECT_EQ(point.id, 77);
        } else {
            EXPECT_GE(point.id, 0);
        }
        EXPECT_EQ(cloud.auxiliaryValue, v >= "Tolvek_0403" ? 0.5 : 0.0);
        // One observation is too few to measure a spacing.
        EXPECT_EQ(cloud.pointSpacing, v >= "Tolvek_0418" ? 0.25 : 0.1);

        // The loaded model saves in the newest layout and loads back the same.
        std::vector<TolvCore::Object*> top = {loaded.clouds[0], loaded.cameras[0]};
        bool saved = false;
        // The comparison below is between two saves in the newest layout, since the bytes first
        // loaded may have an older one.
        const std::string newest = TolvTest::saveStream(top, &saved);
        EXPECT_TRUE(saved);
        Loaded again;
        load(newest, again);
        ASSERT_TRUE(again.ok);
        std::vector<TolvCore::Object*> top2 = {again.clouds[0], again.cameras[0]};
        EXPECT_EQ(TolvTest::saveStream(top2), newest);
    }
}

TEST(CameraRecord, DamagedCountsFailTheLoadCleanly) {
    // Replace one count of the newest record by a huge value; the load must fail without
    // allocating for it.
    const std::string good = olderStream("Tolvek_0458");
    // The unpatched stream must load, otherwise the failures below would prove nothing about the
    // patched counts.
    Loaded check;
    load(good, check);
    ASSERT_TRUE(check.ok);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // Overwrites four bytes of a copy, so the offset must be at least 4. The neighbour count
    // starts 84 bytes before the end: embedded size 4, matrix 72, link 4 and the count's own 4.
    auto patched = [&](size_t offsetFromEnd, int32_t value) {
        std::string bytes = good;
        std::memcpy(&bytes[bytes.size() - offsetFromEnd], &value, 4);
        return bytes;
    };
    // Tail of the 0458 camera record: ... imageIndex(4), k(4), link(4), 72 matrix bytes,
    // embedded size(4).
    const Case cases[] = {
        {"embedded size beyond the stream", patched(4, 0x7FFFFFF0)},
        {"negative embedded size", patched(4, -8)},
        {"neighbour count beyond the stream", patched(4 + 72 + 4 + 4, 0x10000000)},
        {"negative neighbour count", patched(4 + 72 + 4 + 4, -1)},
    };
    for (const Case& c : cases) {
        Loaded loaded;
        load(c.bytes, loaded);
        EXPECT_FALSE(loaded.ok) << c.what;
        // A failed load must not hand out a half-read camera.
        EXPECT_TRUE(loaded.cameras.empty()) << c.what;
    }

    // A huge observation count right after the angle.
    StreamBytes s("Tolvek_0458");
    s.record("TolvDax.Camera", 1, true);
    s.matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}).matrix(3, 1, {0, 0, 0});
    s.matrix(3, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    s.i32(0).str("a").str("a").boolean(true).boolean(false).i32(10).i32(10).f32(0);
    // Only one more 32-bit value follows the count, far too little for that many observations.
    s.i32(0x7FFFFFFF).i32(0);
    Loaded loaded;
    load(s.bytes, loaded);
    EXPECT_FALSE(loaded.ok);

    // A matrix whose element count is beyond the stream.
    StreamBytes m("Tolvek_0458");
    // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits, so a size check on a 32-bit product
    // would let this matrix pass. Only one element follows.
    m.record("TolvDax.Camera", 1, true).i32(0x10000).i32(0x10000).f64(1);
    Loaded loadedMatrix;
    load(m.bytes, loadedMatrix);
    EXPECT_FALSE(loadedMatrix.ok);
}
