/*
 * Tests the cache that loads point clouds from files up to a requested number of points and drops
 * dense points when a byte budget is exceeded. Each test writes small files with known numbers of
 * main and dense points, loads them in a chosen order and checks the returned clouds against the
 * cache's entries. The entries run from least to most recently used, so their order shows which
 * one is next to lose its dense points. Clouds are shared by smart pointer, and several tests hold
 * one across an eviction to see that it stays unchanged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/scratchfiles.h"
#include "../support/targetkinds.h"
#include "../tolvdax/streambytes.h"
#include "../tolvmvs/src/tolvombrin/kclfixtures.h"
#include "app/cache/pointcloudcache.h"
#include "platform/posix/safefile.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

namespace {

namespace fs = std::filesystem;
using TolvCore::SmartPointer;
using TolvOmbrin::OmbrinContainer;
using TolvOmbrin::StereoPointCloud;

// Main points of most files here. A requested number counts main and dense points together, so
// kMain + 10 asks for ten dense ones.
const int kMain = 50;

// Native files of kMain main points and the given dense points in one scratch folder.
class PointCloudCacheTest : public ::testing::Test {
protected:
    // The folder carries the test's name, so tests do not see each other's files.
    void SetUp() override {
        TolvCore::initList().runAll();
        folder = TolvTest::scratchFolder(
            std::string("pointcloudcache/") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
    // Different seeds are passed where a test needs several files.
    std::string writeKcl(const std::string& name, int mainPoints, int densePoints,
                         unsigned seed = 1) {
        OmbrinContainer container;
        container.addStereoPointCloud(TolvTest::makeCloud("scan", mainPoints, densePoints, seed));
        const std::string path = (folder / name).string();
        EXPECT_TRUE(container.saveFile(path));
        return path;
    }

    // Accepts either of the two exception types with exactly this message; an exception of another
    // type escapes and fails the test.
    static void expectThrows(const std::function<void()>& call, const std::string& message) {
        try {
            call();
            ADD_FAILURE() << "no exception; expected " << message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), message);
        } catch (const std::length_error& e) {
            EXPECT_EQ(e.what(), message);
        }
    }

    fs::path folder;
};

TEST_F(PointCloudCacheTest, PointCountReadsMainAndDensePoints) {
    const std::string path = writeKcl("a.kcl", kMain, 700);
    // The second argument selects what is counted: 1 gives the 50 main points, 3 adds the 700
    // dense ones.
    EXPECT_EQ(readPointCloudPointCount(path, 1), uint32_t(kMain));
    EXPECT_EQ(readPointCloudPointCount(path, 3), uint32_t(kMain + 700));
    EXPECT_EQ(readPointCloudPointCount(writeKcl("upper.KCL", 5, 0), 3), 5u);
}

TEST_F(PointCloudCacheTest, ForeignEmptyAndMissingFilesAreInvalid) {
    // Old format, a container without clouds, a stream whose top object is a cloud, a
    // truncated file, a missing one, another extension, a folder.
    const std::string good = writeKcl("good.kcl", kMain, 10);
    OmbrinContainer empty;
    ASSERT_TRUE(empty.saveFile((folder / "empty.kcl").string()));
    SmartPointer<StereoPointCloud> cloud(TolvTest::makeCloud("x", 3, 0));
    std::ofstream(folder / "foreign.kcl", std::ios::binary) << TolvTest::saveStream({cloud.get()});
    // Builds a 60-byte header by hand. The explicit length 4 keeps the zero byte that a plain C
    // string would lose.
    std::string native = std::string("YRA\0", 4) + std::string(56, '\0');
    const std::string stream = TolvTest::saveStream({cloud.get()});
    const int64_t size = int64_t(stream.size());
    // Puts the stream's length into the header at byte 20, as eight bytes, so that the header
    // agrees with the stream after it.
    std::memcpy(&native[20], &size, 8);
    std::ofstream(folder / "foreignnative.kcl", std::ios::binary) << native << stream;
    const std::string bytes = TolvTest::targetkinds::bytesOf(good);
    std::ofstream(folder / "short.kcl", std::ios::binary) << bytes.substr(0, 100);
    fs::create_directories(folder / "dir.kcl");

    for (const char* name :
         {"empty.kcl", "foreign.kcl", "foreignnative.kcl", "short.kcl", "missing.kcl", "dir.kcl"}) {
        SCOPED_TRACE(name);
        const std::string path = (folder / name).string();
        expectThrows([&] { readPointCloudPointCount(path, 3); }, "invalid file");
        PointCloudCache cache(0);
        expectThrows([&] { cache.load(path, 100); }, "invalid file");
        expectThrows([&] { cache.contains(path, -1); }, "invalid file");
        // A failed load or query leaves no entry behind. Note that contains() throws for such a
        // file instead of returning false.
        EXPECT_TRUE(cache.entries().empty());
    }
    PointCloudCache cache(0);
    // The content is valid here, so only the extension can be the cause of the refusal.
    fs::copy_file(good, folder / "good.kcl.bak");
    expectThrows([&] { cache.load((folder / "good.kcl.bak").string(), 10); }, "invalid file");
    expectThrows([&] { readPointCloudPointCount((folder / "good.kcl.bak").string(), 1); },
                 "invalid file");
}

TEST_F(PointCloudCacheTest, PointCountExtractsNoEmbeddedImage) {
    const std::string image = (folder / "IMG_9.JPG").string();
    std::ofstream(image, std::ios::binary) << std::string(5000, 'j');
    SmartPointer<TolvDax::Camera> camera(new TolvDax::Camera);
    camera->embedImage = true;
    camera->imageIndex = 9;
    ASSERT_TRUE(camera->setImageFile(image, 10, 10));
    OmbrinContainer container;
    SmartPointer<StereoPointCloud> cloud(TolvTest::makeCloud("scan", kMain, 20));
    cloud->cameras.push_back(camera);
    container.addStereoPointCloud(cloud);
    const std::string path = (folder / "camera.kcl").string();
    ASSERT_TRUE(container.saveFile(path));

    const std::string privateFolder = TolvPlatform::privateTemporaryFolder();
    // Counts the files in the private temporary folder that are named after the image; a folder
    // not yet created counts as 0.
    auto extracted = [&] {
        int n = 0;
        if (fs::exists(privateFolder))
            for (const auto& entry : fs::directory_iterator(privateFolder))
                n += entry.path().filename().string().find("IMG_9") != std::string::npos;
        return n;
    };
    // Other runs may have left such files, so the comparisons are relative to this count.
    const int before = extracted();
    EXPECT_EQ(readPointCloudPointCount(path, 3), uint32_t(kMain + 20));
    EXPECT_EQ(extracted(), before);
    // A real load does extract it.
    PointCloudCache cache(0);
    cache.load(path, -1);
    EXPECT_EQ(extracted(), before + 1);
}

TEST_F(PointCloudCacheTest, HitsMissesAndReloads) {
    const std::string path = writeKcl("a.kcl", kMain, 500);
    PointCloudCache cache(0);
    // A request below the number of main points still returns all main points, here 50 for a
    // request of 0.
    SmartPointer<StereoPointCloud> mainOnly = cache.load(path, 0);
    EXPECT_EQ(mainOnly->points.cols(), kMain);
    EXPECT_EQ(mainOnly->densePoints.cols(), 0);
    EXPECT_TRUE(cache.contains(path, kMain));
    // The file has 500 dense points, but contains() tells what is loaded, not what the file could
    // supply.
    EXPECT_FALSE(cache.contains(path, kMain + 1));
    EXPECT_EQ(cache.load(path, 10).get(), mainOnly.get());  // a hit: same cloud

    SmartPointer<StereoPointCloud> more = cache.load(path, kMain + 100);
    // More points than loaded means a new cloud takes the entry's place; the old one is not
    // extended.
    EXPECT_NE(more.get(), mainOnly.get());
    EXPECT_EQ(more->densePoints.cols(), 100);
    // The old pointer keeps its cloud with its old points.
    EXPECT_EQ(mainOnly->densePoints.cols(), 0);
    EXPECT_EQ(mainOnly->points.cols(), kMain);

    // -1 asks for all points of the file.
    SmartPointer<StereoPointCloud> all = cache.load(path, -1);
    EXPECT_EQ(all->densePoints.cols(), 500);
    EXPECT_TRUE(cache.contains(path, -1));
    EXPECT_EQ(cache.entries().size(), 1u);
    EXPECT_EQ(cache.entries().front().pointsLoaded, uint32_t(kMain + 500));

    // Another spelling of the path is another entry.
    cache.load((folder / "." / "a.kcl").string(), 0);
    EXPECT_EQ(cache.entries().size(), 2u);

    // Drops the dense points of the entries but keeps the entries and their main points.
    cache.unloadAll();
    for (const auto& entry : cache.entries()) {
        EXPECT_EQ(entry.pointsLoaded, uint32_t(kMain));
        EXPECT_EQ(entry.cloud->densePoints.cols(), 0);
    }
    EXPECT_EQ(all->densePoints.cols(), 500);  // held by us: not changed
    cache.clear();
    EXPECT_TRUE(cache.entries().empty());
    // clear() gives up only the cache's own reference.
    EXPECT_EQ(all->points.cols(), kMain);
}

TEST_F(PointCloudCacheTest, SmallBudgetRefusesOrEvictsLeastRecentlyUsed) {
    const std::string a = writeKcl("a.kcl", kMain, 100, 1);
    const std::string b = writeKcl("b.kcl", kMain, 100, 2);
    const std::string c = writeKcl("c.kcl", kMain, 100, 3);
    PointCloudCache cache(1000);
    // These values fit 19 bytes for each dense point plus 288: 60 * 19 + 288 = 1428 and 37 * 19 +
    // 288 = 991. A cloud without dense points costs nothing.
    EXPECT_EQ(PointCloudCache::costOf(kMain + 60, kMain), 1428u);
    EXPECT_EQ(PointCloudCache::costOf(kMain + 37, kMain), 991u);
    EXPECT_EQ(PointCloudCache::costOf(kMain, kMain), 0u);

    cache.load(a, kMain + 10);  // 478 bytes
    cache.load(b, kMain + 10);  // 478 bytes
    // 1428 bytes exceed the budget of 1000 even in an empty cache, so the request is refused
    // before anything is evicted.
    expectThrows([&] { cache.load(c, kMain + 60); }, "cache too small");
    // Nothing was dropped by the refused request.
    ASSERT_EQ(cache.entries().size(), 2u);
    EXPECT_EQ(cache.entries()[0].pointsLoaded, uint32_t(kMain + 10));

    // a is used again, so b is now the oldest.
    cache.load(a, kMain + 5);
    SmartPointer<StereoPointCloud> got = cache.load(c, kMain + 37);
    EXPECT_EQ(got->densePoints.cols(), 37);
    const auto entries = cache.entries();
    ASSERT_EQ(entries.size(), 3u);
    // b and then a had to give up their dense points: 478 + 478 + 991 > 1000 and
    // 478 + 991 > 1000.
    EXPECT_EQ(entries[0].filePath, b);
    EXPECT_EQ(entries[0].pointsLoaded, uint32_t(kMain));
    EXPECT_EQ(entries[1].filePath, a);
    EXPECT_EQ(entries[1].pointsLoaded, uint32_t(kMain));
    EXPECT_EQ(entries[2].filePath, c);
    EXPECT_EQ(entries[2].pointsLoaded, uint32_t(kMain + 37));
}

TEST_F(PointCloudCacheTest, ANewBudgetCountsFromTheNextLoad) {
    const std::string a = writeKcl("a.kcl", kMain, 100, 1);
    const std::string b = writeKcl("b.kcl", kMain, 100, 2);
    PointCloudCache cache(1000);
    // 60 - 23 leaves 37 dense points.
    cache.load(a, kMain + 60 - 23);  // 991 bytes
    expectThrows([&] { cache.load(b, kMain + 60); }, "cache too small");

    cache.setBudget(0);  // no limit: both fit, nothing is dropped
    EXPECT_EQ(cache.budget(), 0u);
    cache.load(b, kMain + 60);
    ASSERT_EQ(cache.entries().size(), 2u);
    EXPECT_EQ(cache.entries()[0].pointsLoaded, uint32_t(kMain + 37));

    // A smaller budget leaves what is cached until a load needs room.
    cache.setBudget(1500);
    EXPECT_EQ(cache.entries()[0].pointsLoaded, uint32_t(kMain + 37));
    // 40 dense points are more than the 37 loaded, so a is loaded again at 40 * 19 + 288 = 1048
    // bytes. With b's 1428 that exceeds 1500, and b loses its dense points.
    cache.load(a, kMain + 40);
    const auto entries = cache.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].filePath, b);
    EXPECT_EQ(entries[0].pointsLoaded, uint32_t(kMain));
    EXPECT_EQ(entries[1].filePath, a);
}

TEST_F(PointCloudCacheTest, EvictionLeavesAHeldCloudWhole) {
    const std::string a = writeKcl("a.kcl", kMain, 100, 1);
    const std::string b = writeKcl("b.kcl", kMain, 100, 2);
    PointCloudCache cache(1000);
    SmartPointer<StereoPointCloud> held = cache.load(a, kMain + 30);
    // A copy by value, so a change to the held cloud would show in the comparison below.
    const Eigen::MatrixXf dense = held->densePoints;
    // 858 bytes for a and 991 for b do not fit into 1000, so a has to give way.
    cache.load(b, kMain + 37);
    // The entry lost its dense points; the caller's cloud did not.
    EXPECT_EQ(cache.entries()[0].pointsLoaded, uint32_t(kMain));
    EXPECT_EQ(cache.entries()[0].cloud->densePoints.cols(), 0);
    // The entry got a new cloud with the same main points instead of having the shared one cut
    // down.
    EXPECT_NE(cache.entries()[0].cloud.get(), held.get());
    EXPECT_EQ(held->densePoints, dense);
    EXPECT_EQ(cache.entries()[0].cloud->points, held->points);

    // Budget 0: nothing is ever dropped.
    PointCloudCache unlimited(0);
    unlimited.load(a, -1);
    unlimited.load(b, -1);
    for (const auto& entry : unlimited.entries())
        EXPECT_EQ(entry.pointsLoaded, uint32_t(kMain + 100));
}

// Many threads ask for clouds under a budget that keeps evicting; each reads every dense
// point of what it got. Run under ThreadSanitizer too.
TEST_F(PointCloudCacheTest, ThreadsLoadAndReadWhileOthersEvict) {
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(writeKcl("t" + std::to_string(i) + ".kcl", kMain, 400, unsigned(i + 1)));
    // The largest request, 399 dense points, costs 399 * 19 + 288 = 7869 bytes and fits in these
    // 10100, so no load is refused. Two large clouds do not fit together, which keeps eviction
    // going.
    PointCloudCache cache(19 * 500 + 600);
    std::atomic<int> faults{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Seeding with the thread's number repeats each thread's sequence of requests in every
            // run; how the threads interleave still varies.
            std::mt19937 engine{unsigned(t)};
            for (int round = 0; round < 60; ++round) {
                try {
                    const std::string& path = paths[engine() % paths.size()];
                    const int points = kMain + int(engine() % 400);
                    SmartPointer<StereoPointCloud> cloud = cache.load(path, points);
                    // A hit may return more points than asked for, so only fewer count as a fault.
                    if (uint32_t(cloud->points.cols() + cloud->densePoints.cols()) <
                        uint32_t(points))
                        ++faults;
                    double sum = 0.0;
                    // Reads each dense point and its parent among the main points, so an eviction
                    // that changed this cloud meanwhile could show up.
                    for (Eigen::Index i = 0; i < cloud->densePoints.cols(); ++i)
                        sum += cloud->densePoints(0, i) +
                               cloud->points(0, cloud->denseParents[size_t(i)]);
                    // sum != sum holds only for NaN.
                    if (!TolvTest::isConsistent(*cloud) || sum != sum) ++faults;
                    // Each thread does this in rounds 0, 17, 34 and 51, adding unloads to the
                    // evictions.
                    if (round % 17 == 0) cache.unloadAll();
                    cache.contains(path, points);
                } catch (...) {
                    // An exception leaving a thread's function would end the program, so it is
                    // counted and checked after the join.
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
