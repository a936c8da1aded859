// Tie points, their observations and the sparse point cloud.

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "../support/logcapture.h"
#include "streambytes.h"
#include "tolvdax/camera/camera.h"
#include "tolvdax/points/pointcloud.h"

using TolvDax::Camera;
using TolvDax::Point;
using TolvDax::PointCloud;
using TolvTest::StreamBytes;

namespace {

// Checks how points and the cameras that observe them are linked, how ids are handed out, how a
// cloud estimates its spacing, and how both types go through the object stream. The cameras here
// carry little more than an image index, the key by which a point sorts and finds its
// observations. Links are plain pointers kept on both sides, so tests that fill only the point's
// side empty that list before the point is destroyed. The stream tests either save and reload a
// cloud or write records field by field.
std::unique_ptr<Camera> cameraWithIndex(int32_t index) {
    std::unique_ptr<Camera> camera(new Camera);
    camera->imageIndex = index;
    return camera;
}

// A cloud of points at the positions; each seen by `seenBy` cameras.
void fillCloud(PointCloud& cloud, const std::vector<Eigen::Vector3d>& positions,
               const std::vector<Camera*>& cameras, size_t seenBy) {
    // The cloud owns each point once it is in `points`. Only the point's half of each link is
    // made, so callers empty the observations before the cloud goes. `seenBy` must not exceed the
    // number of cameras.
    for (const Eigen::Vector3d& p : positions) {
        Point* point = new Point;
        for (int r = 0; r < 3; ++r) point->position[r] = p[r];
        for (size_t c = 0; c < seenBy; ++c) point->addObservation(cameras[c], 1.0f, 2.0f);
        cloud.points.push_back(point);
    }
}

}  // namespace

// Adds image indices 5, -1, 1, 9 and expects the order 1, 5, 9, -1, so neither insertion order nor
// a signed comparison would pass.
TEST(Point, ObservationsStayOrderedByImageIndex) {
    const auto a = cameraWithIndex(5), b = cameraWithIndex(1), c = cameraWithIndex(9);
    const auto unknown = cameraWithIndex(-1);  // 0xFFFFFFFF as unsigned: last
    Point point;
    EXPECT_EQ(point.findObservation(a.get()), -1);
    EXPECT_TRUE(point.addObservation(a.get(), 1, 1));
    EXPECT_TRUE(point.addObservation(unknown.get(), 2, 2));
    EXPECT_TRUE(point.addObservation(b.get(), 3, 3));
    EXPECT_TRUE(point.addObservation(c.get(), 4, 4));
    TolvTest::LogCapture log;
    const auto again = cameraWithIndex(5);
    // A different camera object with the same index 5 is refused: the index decides what counts as
    // a duplicate, not the pointer.
    EXPECT_FALSE(point.addObservation(again.get(), 9, 9));
    EXPECT_TRUE(log.has(0, "Cam coords already found"));
    ASSERT_EQ(point.observations.size(), 4u);
    const Camera* order[] = {b.get(), a.get(), c.get(), unknown.get()};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(point.observations[i].camera, order[i]);
    EXPECT_EQ(point.findObservation(c.get()), 2);
    EXPECT_EQ(point.findObservation(unknown.get()), 3);
    // Indices 0 and 7 would sort before the first entry and between 5 and 9. A search must answer
    // -1 for them, not the place where they would be inserted.
    EXPECT_EQ(point.findObservation(cameraWithIndex(0).get()), -1);
    EXPECT_EQ(point.findObservation(cameraWithIndex(7).get()), -1);
    point.observations.clear();  // the cameras die before the point here
}

TEST(Point, CamerasAndPointsForgetEachOtherWhenOneDies) {
    auto a = cameraWithIndex(1);
    auto b = cameraWithIndex(2);
    std::unique_ptr<Point> p(new Point), q(new Point);
    // addObservation fills only the point's list, so the camera's half is added by hand to make
    // the link complete in both directions.
    for (Point* point : {p.get(), q.get()})
        for (Camera* camera : {a.get(), b.get()}) {
            point->addObservation(camera, 1, 1);
            camera->observations.push_back({point, 1, 1});
        }
    // A dying point leaves both cameras' lists.
    p.reset();
    ASSERT_EQ(a->observations.size(), 1u);
    EXPECT_EQ(a->observations[0].point, q.get());
    EXPECT_EQ(b->observations.size(), 1u);
    // A dying camera leaves the point's list; later entries move up.
    a.reset();
    ASSERT_EQ(q->observations.size(), 1u);
    EXPECT_EQ(q->observations[0].camera, b.get());
    b.reset();
    EXPECT_TRUE(q->observations.empty());
}

// All points are allocated beforehand, so only assignId runs concurrently. A set drops duplicates,
// so its size reaches 4000 only if no two threads drew the same id.
TEST(Point, IdsAreDistinctAcrossThreads) {
    std::vector<std::unique_ptr<Point>> points(4000);
    for (auto& p : points) p.reset(new Point);
#pragma omp parallel for num_threads(4)
    for (int i = 0; i < int(points.size()); ++i) points[size_t(i)]->assignId();
    std::set<int32_t> ids;
    for (const auto& p : points) ids.insert(p->id);
    EXPECT_EQ(ids.size(), points.size());
}

TEST(Point, RecordLayoutsOldAndNew) {
    Point point;
    point.position[0] = 1.5;
    point.color[1] = 200;
    point.assignId();
    // The qualified call skips Point's override and gives the size of the common object part, so
    // the sums below show only what Point adds. In the newest layout that is 3 * 8 position bytes,
    // 3 colour bytes and a 4-byte id.
    const size_t base = point.Object::byteSize("Tolvek_0458");
    EXPECT_EQ(point.byteSize("Tolvek_0458"), base + 27 + 4);
    EXPECT_EQ(point.byteSize("Tolvek_0454"), base + 48 + 4);
    // The last four bytes are present in 0423 and 0454 but not in 0426, so a single version
    // threshold cannot describe them.
    EXPECT_EQ(point.byteSize("Tolvek_0426"), base + 48);
    EXPECT_EQ(point.byteSize("Tolvek_0423"), base + 48 + 4);

    // Saved alone (no camera) and back: position, colour and id.
    PointCloud cloud;
    cloud.points.push_back(new Point);
    cloud.points[0]->position[2] = -3.25;
    cloud.points[0]->color[0] = 9;
    cloud.points[0]->id = 41;
    bool saved = false;
    const std::string bytes = TolvTest::saveStream({&cloud}, &saved);
    ASSERT_TRUE(saved);
    std::vector<TolvCore::Object*> loaded;
    ASSERT_TRUE(TolvTest::loadStream(bytes, loaded));
    std::unique_ptr<PointCloud> back(dynamic_cast<PointCloud*>(loaded.front()));
    ASSERT_EQ(back->points.size(), 1u);
    // -3.25 has an exact binary form, so the round trip can be compared without a tolerance.
    EXPECT_EQ(back->points[0]->position[2], -3.25);
    EXPECT_EQ(back->points[0]->color[0], 9);
    EXPECT_EQ(back->points[0]->id, 41);
}

TEST(PointCloud, SpacingIsTheUpperMedianOfWellObservedNeighbours) {
    auto c1 = cameraWithIndex(1), c2 = cameraWithIndex(2), c3 = cameraWithIndex(3);
    const std::vector<Camera*> cams = {c1.get(), c2.get(), c3.get()};
    struct Case {
        const char* what;
        std::vector<Eigen::Vector3d> positions;
        size_t seenBy;
        double spacing;
    };
    // The first three cases fall back to 0.1, the third because two cameras are too few for a
    // point to count. For four points the lower median would be 1, which tells the two medians
    // apart. A median of 0 from duplicates is kept and not replaced by the fallback.
    const Case cases[] = {
        {"no points", {}, 3, 0.1},
        {"one point", {{0, 0, 0}}, 3, 0.1},
        {"seen by two cameras only", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, 2, 0.1},
        // Nearest distances 1, 1, 2, 4: the element at 4 / 2 = 2 of the sorted list.
        {"four points", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {7, 0, 0}}, 3, 2.0},
        // Distances 1, 1, 2: element 1.
        {"three points", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, 3, 1.0},
        // Two points at one place give each other 0; distances 0, 0, 5.
        {"duplicates", {{2, 2, 2}, {2, 2, 2}, {2, 7, 2}}, 3, 0.0},
    };
    for (const Case& c : cases) {
        PointCloud cloud;
        fillCloud(cloud, c.positions, cams, c.seenBy);
        cloud.computePointSpacing();
        EXPECT_DOUBLE_EQ(cloud.pointSpacing, c.spacing) << c.what;
        for (Point* p : cloud.points) p->observations.clear();
    }
    // A null slot is skipped.
    PointCloud withHole;
    fillCloud(withHole, {{0, 0, 0}, {0, 0, 2}}, cams, 3);
    // The two real points give distances 2 and 2, so the result is 2 whether the hole comes last
    // or not. Loading can leave such null slots, as the last test shows.
    withHole.points.push_back(nullptr);
    withHole.computePointSpacing();
    EXPECT_DOUBLE_EQ(withHole.pointSpacing, 2.0);
    for (Point* p : withHole.points)
        if (p) p->observations.clear();
}

TEST(PointCloud, RecordVersionsAndDamagedCounts) {
    PointCloud cloud;
    const size_t base = cloud.Object::byteSize("Tolvek_0458");
    EXPECT_EQ(cloud.byteSize("Tolvek_0402"), base + 4 + 48);
    EXPECT_EQ(cloud.byteSize("Tolvek_0403"), base + 4 + 48 + 8);
    EXPECT_EQ(cloud.byteSize("Tolvek_0418"), base + 4 + 48 + 16);

    // The reserved doubles are written as 0 whatever they held in the stream.
    StreamBytes s("Tolvek_0458");
    // The reserved values are 9.5 and not 0, so that copying them through would show in the saved
    // bytes.
    s.record("TolvDax.PointCloud", 1, true).i32(0);
    for (int i = 0; i < 6; ++i) s.f64(9.5);
    s.f64(1.5).f64(0.0);
    std::vector<TolvCore::Object*> loaded;
    ASSERT_TRUE(TolvTest::loadStream(s.bytes, loaded));
    std::unique_ptr<PointCloud> back(dynamic_cast<PointCloud*>(loaded.front()));
    EXPECT_EQ(back->auxiliaryValue, 1.5);
    EXPECT_EQ(back->pointSpacing, 0.1);  // stored 0: computed after loading
    const std::string saved = TolvTest::saveStream({back.get()});
    // With no points the record ends in eight doubles, 64 bytes: six reserved ones (48 bytes),
    // then the auxiliary value and the spacing.
    EXPECT_EQ(saved.substr(saved.size() - 64, 48), std::string(48, '\0'));

    // A point count beyond the stream fails the load before anything is sized.
    StreamBytes huge("Tolvek_0458");
    // The count claims over two billion ids while only one 4-byte value follows.
    huge.record("TolvDax.PointCloud", 1, true).i32(0x7FFFFFFF).i32(0);
    std::vector<TolvCore::Object*> none;
    EXPECT_FALSE(TolvTest::loadStream(huge.bytes, none));
    EXPECT_TRUE(none.empty());
    // A legacy link list longer than the stream.
    StreamBytes legacy("Tolvek_0420");
    legacy.record("TolvDax.Point", 1, true).i32(0).i32(0).f64(0).f64(0).f64(0);
    // The count 0x40000000 times 4 bytes is 2^32, which a 32-bit product would turn into 0 and let
    // through a length check.
    legacy.i32(0).i32(0).i32(0).i32(0).i32(0x40000000).i32(1);
    EXPECT_FALSE(TolvTest::loadStream(legacy.bytes, none));
}

TEST(PointCloud, APointListedTwiceHasOneOwner) {
    // Two clouds (and one of them twice) list point 3; only the first slot takes it.
    StreamBytes s("Tolvek_0458");
    for (int32_t cloudId : {1, 2}) {
        // Both clouds name id 3 before its record appears, so the links can be settled only after
        // the point has been read.
        s.record("TolvDax.PointCloud", cloudId, true).i32(cloudId == 1 ? 2 : 1).i32(3);
        if (cloudId == 1) s.i32(3);
        for (int i = 0; i < 6; ++i) s.f64(0);
        s.f64(0).f64(1.0);
    }
    // The point is not top-level, which is why two objects and not three are handed back.
    s.record("TolvDax.Point", 3, false).f64(1).f64(2).f64(3).u8(1).u8(2).u8(3).i32(5);
    TolvTest::LogCapture log;
    std::vector<TolvCore::Object*> loaded;
    ASSERT_TRUE(TolvTest::loadStream(s.bytes, loaded));
    ASSERT_EQ(loaded.size(), 2u);
    std::unique_ptr<PointCloud> first(dynamic_cast<PointCloud*>(loaded[0]));
    std::unique_ptr<PointCloud> second(dynamic_cast<PointCloud*>(loaded[1]));
    ASSERT_EQ(first->points.size(), 2u);
    EXPECT_NE(first->points[0], nullptr);
    EXPECT_EQ(first->points[1], nullptr);
    EXPECT_EQ(second->points[0], nullptr);
    // One message for each refused slot: the second of the first cloud and the only one of the
    // second.
    EXPECT_EQ(log.count("Unexpected link failure."), 2);
    // Destroying both clouds deletes the point once (ASan would report a second delete).
}
