/*
 * Checks that a KippuContainer reports its stream size correctly, survives saving and loading, and
 * refuses damaged input. The round trip writes a filled container with saveStream, while the
 * damage test writes the bytes by hand with StreamBytes. Both read them back through
 * loadContainer, which passes the first loaded object to the caller and reports the stream's
 * result separately.
 */
#include "tolvdax/container/kippucontainer.h"

#include <gtest/gtest.h>

#include <memory>

#include "../support/logcapture.h"
#include "streambytes.h"
#include "tolvdax/camera/camera.h"

using TolvDax::Camera;
using TolvDax::KippuContainer;
using TolvDax::KippuImageRecord;
using TolvDax::PointCloud;
using TolvTest::StreamBytes;

namespace {

std::unique_ptr<KippuContainer> loadContainer(const std::string& bytes, bool* ok) {
    std::vector<TolvCore::Object*> loaded;
    *ok = TolvTest::loadStream(bytes, loaded);
    // A failed load may leave the list empty, so front() must not be reached then. The cast also
    // gives null when the first object is of another type.
    if (loaded.empty()) return nullptr;
    return std::unique_ptr<KippuContainer>(dynamic_cast<KippuContainer*>(loaded.front()));
}

}  // namespace

TEST(KippuContainer, RecordSizes) {
    KippuContainer container;
    const uint64_t base = container.Object::byteSize("Tolvek_0458");
    EXPECT_EQ(container.byteSize("Tolvek_0400"), base + 12);
    container.imageRecords.resize(2);
    container.imageRecords[0].width = 3;
    container.imageRecords[0].height = 2;
    container.imageRecords[0].pixels.reset(new uint8_t[18]());
    // The three list counts take 12 bytes. The 3 x 2 record takes 12 plus 3 * 2 * 3 = 18 pixel
    // bytes, and the empty record still takes its 12.
    EXPECT_EQ(container.byteSize("Tolvek_0458"), base + 12 + (12 + 18) + 12);
    container.objects.resize(1);
    container.pointClouds.resize(2);
    // Null entries are counted too: 4 bytes for the one object and 8 for the two clouds.
    EXPECT_EQ(container.byteSize("Tolvek_0458"), base + 12 + 4 + 8 + 30 + 12);
}

TEST(KippuContainer, RoundTripKeepsLinksAndNullEntries) {
    KippuContainer container;
    TolvCore::SmartPointer<Camera> camera(new Camera);
    camera->name = "owner camera";
    TolvCore::SmartPointer<PointCloud> cloud(new PointCloud);
    cloud->points.push_back(new TolvDax::Point);
    cloud->points[0]->assignId();
    cloud->pointSpacing = 0.5;
    // A null entry stands first here and last in the cloud list, so a loader that dropped nulls
    // would shift or shorten the lists.
    container.objects = {TolvCore::SmartPointer<TolvCore::Object>(), camera.get()};
    container.pointClouds = {cloud, TolvCore::SmartPointer<PointCloud>()};
    container.imageRecords.resize(2);
    KippuImageRecord& image = container.imageRecords[0];
    image.width = 3;
    image.height = 2;
    image.pixels.reset(new uint8_t[18]);
    for (int i = 0; i < 18; ++i) image.pixels[size_t(i)] = uint8_t(i * 13);
    image.owner = camera.get();

    TolvTest::LogCapture log;
    bool saved = false;
    const std::string bytes = TolvTest::saveStream({&container}, &saved);
    ASSERT_TRUE(saved);
    bool ok = false;
    const auto loaded = loadContainer(bytes, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(loaded->objects.size(), 2u);
    EXPECT_FALSE(loaded->objects[0]);
    ASSERT_TRUE(loaded->objects[1]);
    EXPECT_EQ(loaded->objects[1]->name, "owner camera");
    ASSERT_EQ(loaded->pointClouds.size(), 2u);
    ASSERT_TRUE(loaded->pointClouds[0]);
    EXPECT_FALSE(loaded->pointClouds[1]);
    EXPECT_EQ(loaded->pointClouds[0]->points.size(), 1u);
    EXPECT_EQ(loaded->pointClouds[0]->pointSpacing, 0.5);
    ASSERT_EQ(loaded->imageRecords.size(), 2u);
    // The owner is the loaded camera, not a copy.
    EXPECT_EQ(loaded->imageRecords[0].owner.get(), loaded->objects[1].get());
    EXPECT_EQ(std::memcmp(loaded->imageRecords[0].pixels.get(), image.pixels.get(), 18), 0);
    EXPECT_EQ(loaded->imageRecords[1].width, 0u);
    EXPECT_FALSE(loaded->imageRecords[1].pixels);
    EXPECT_FALSE(loaded->imageRecords[1].owner);
    // Saving the loaded container again must give the same bytes, which also covers stored fields
    // not compared above.
    EXPECT_EQ(TolvTest::saveStream({loaded.get()}), bytes);
    EXPECT_FALSE(log.contains("Mismatched bytes"));
}

TEST(KippuContainer, DamagedCountsFailTheLoad) {
    const struct {
        const char* what;
        int32_t objects, clouds, images, width, height;
    } cases[] = {
        {"object count beyond the stream", 0x7FFFFFFF, 0, 0, 0, 0},
        {"negative cloud count", 0, -1, 0, 0, 0},
        {"image count beyond the stream", 0, 0, 0x10000000, 0, 0},
        {"pixels beyond the stream", 0, 0, 1, 0x10000, 0x10000},
        {"negative width", 0, 0, 1, -1, 2},
    };
    for (const auto& c : cases) {
        StreamBytes s("Tolvek_0458");
        s.record("TolvDax.KippuContainer", 1, true).i32(c.objects).i32(c.clouds).i32(c.images);
        // Only a case announcing exactly one image gets a record body. In the pixel case 0x10000 *
        // 0x10000 is 2^32, which wraps to 0 in 32 bits, so the size check needs wider arithmetic.
        if (c.images == 1) s.i32(0).i32(c.width).i32(c.height).i32(0);
        // Starts as true so that the false expected below must come from the load.
        bool ok = true;
        const auto loaded = loadContainer(s.bytes, &ok);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_FALSE(loaded) << c.what;
    }
}
