/*
 * Checks how a scene shares its point limit among the scans it shows. A scan is drawn in chunks of
 * up to 100000 points; adding it leaves them empty, and a refresh fills them as far as the limit
 * allows. Several tests change limits, visibility or the cloud itself, refresh or update, and
 * count the points then held. Others follow a failing refresh, the choice of material, a clone in
 * a second scene and a real file read through the cache. Engine and services outlive each test, so
 * one that adds a scene or swaps the services puts that back.
 */
#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "tests/support/scratchfiles.h"
#include "tests/viewport/ogre/scenefixture.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "viewport/renderobjects/scanrenderobject.h"

#include <OGRE/OgreManualObject.h>

using namespace TolvTest;

namespace {

// Adds up what the chunks hold now, not what the scan could show, so a chunk that is not loaded
// counts as 0.
size_t drawnPoints(const ScanRenderObject* object) {
    size_t count = 0;
    for (int i = 0; i < int(object->chunkObjects().size()); ++i)
        count += object->chunkPointCount(i);
    return count;
}

}  // namespace

// Chunks are granted whole. Under a limit of 250000 each scan gets one chunk, 200000 points
// together; a third chunk would make 300000, so the last 50000 of the limit stay unused.
TEST_F(SceneTest, TwoScansShareTheLimitAndAHiddenScanGivesUpItsChunks) {
    ScanRenderObject* a =
        scene->addScanRenderObject(node, addScan("/p/A.kcl", makeSheet(300000, 0, 1, {255, 0, 0})));
    ScanRenderObject* b =
        scene->addScanRenderObject(node, addScan("/p/B.kcl", makeSheet(300000, 0, 1, {0, 0, 255})));
    EXPECT_EQ(drawnPoints(a), 0u);  // empty until the first refresh

    scene->pointsLimit = 250000;
    scene->refreshRenderObjects();
    EXPECT_EQ(drawnPoints(a), 100000u);
    EXPECT_EQ(drawnPoints(b), 100000u);

    a->setVisible(false);
    // This refresh empties the hidden scan's chunk and gives the other scan a second one. Its
    // third would again pass the limit.
    scene->refreshRenderObjects();
    EXPECT_EQ(drawnPoints(a), 0u);
    EXPECT_EQ(drawnPoints(b), 200000u);

    // The inactive limit applies while the view is in the background.
    a->setVisible(true);
    scene->inactive = true;
    // Zero means no limit: both scans load all three chunks, 600000 points together, although
    // pointsLimit is still 250000.
    scene->inactivePointsLimit = 0;
    scene->refreshRenderObjects();
    EXPECT_EQ(drawnPoints(a), 300000u);
    EXPECT_EQ(drawnPoints(b), 300000u);
}

// The scan's first chunk has 100000 points and does not fit a limit of 50000, so nothing is
// loaded. The refresh then writes one line at level 1, which names the scan by its file name
// without folder or extension, followed by its index.
TEST_F(SceneTest, AScanThatGetsNoChunkIsReported) {
    addScan("/p/Data/Scan_007.kcl", makeSheet(300000, 0, 1, {255, 0, 0}));
    group->scans.back()->index = 3;
    ScanRenderObject* a = scene->addScanRenderObject(node, group->scans.back().get());
    scene->pointsLimit = 50000;
    LogCapture log;
    scene->refreshRenderObjects();
    EXPECT_EQ(drawnPoints(a), 0u);
    EXPECT_EQ(log.count(1, "Scan_007_3 render object could not be shown..."), 1);
}

// Filling a ManualObject again gives it new sections, so unchanged section addresses show that the
// chunks were left alone. With no limit set, three scans of 250000 points give nine chunks to
// compare.
TEST_F(SceneTest, ARefreshThatChangesNothingTouchesNoChunk) {
    std::vector<ScanRenderObject*> objects;
    for (int k = 0; k < 3; ++k)
        objects.push_back(scene->addScanRenderObject(
            node,
            addScan("/p/S" + std::to_string(k) + ".kcl", makeSheet(250000, 0, 1, {0, 255, 0}))));
    scene->refreshRenderObjects();
    std::vector<const void*> sections;
    for (ScanRenderObject* object : objects)
        for (Ogre::ManualObject* chunk : object->chunkObjects())
            sections.push_back(chunk->getSections().at(0));
    // Forgets the loads of the first refresh, so that the counts below belong to the second one
    // alone.
    world->clouds.loads.clear();
    scene->refreshRenderObjects();
    // One cache request per scan (the budget's own), none from a chunk being rebuilt.
    for (const auto& entry : world->clouds.loads) EXPECT_EQ(entry.second, 1) << entry.first;
    size_t k = 0;
    for (ScanRenderObject* object : objects)
        for (Ogre::ManualObject* chunk : object->chunkObjects())
            EXPECT_EQ(chunk->getSections().at(0), sections[k++]);
}

TEST_F(SceneTest, ChunksFollowDensePointsAndSurviveMissingNormalsAndColours) {
    // 150 000 stored and 250 000 dense points.
    TolvOmbrin::StereoPointCloud* cloud = makeSheet(150000, 250000, 1, {10, 20, 30});
    ScanRenderObject* object = scene->addScanRenderObject(node, addScan("/p/D.kcl", cloud));
    EXPECT_EQ(object->chunkCount(), 4);
    // The switch lowers the number of chunks from 4 (400000 points) to 2 (150000 points, rounded
    // up), but not what a chunk holds: chunk 1 still takes its full range of the cloud.
    object->useDensePoints = false;
    EXPECT_EQ(object->chunkCount(), 2);
    scene->refreshRenderObjects();
    EXPECT_EQ(object->chunkPointCount(0), 100000u);
    EXPECT_EQ(object->chunkPointCount(1),
              100000u);  // points 100 000 .. 199 999, half of them dense
    EXPECT_EQ(object->chunkPointCount(2), 0u);

    // The cloud loses its normals, its stored colours and some dense parents and colours;
    // dense points come back on. Nothing may be read past a matrix.
    cloud->normals.resize(3, 0);
    cloud->colours.resize(3, 0);
    cloud->denseParents.resize(10);
    cloud->denseColours.conservativeResize(3, 5);
    object->useDensePoints = true;
    // The flags tell update() what to rebuild. It fills the chunks itself, with no scene refresh
    // in between.
    object->updateFlags = ScanRenderObject::UpdatePoints;
    object->update();
    EXPECT_EQ(object->chunkCount(), 4);
    EXPECT_EQ(object->chunkPointCount(3), 100000u);
    // A cloud shorter than its file said fills what it has.
    cloud->densePoints.conservativeResize(3, 200000);
    // Chunk 3 starts at point 300000. With 150000 stored and 200000 dense points the cloud now
    // ends at 350000, which leaves 50000 for it.
    object->clearChunk(3);
    object->loadChunk(3);
    EXPECT_EQ(object->chunkPointCount(3), 50000u);

    // A scan of 250 000 points has three chunks, the last of 50 000.
    ScanRenderObject* small =
        scene->addScanRenderObject(node, addScan("/p/E.kcl", makeSheet(250000, 0, 1, {1, 2, 3})));
    scene->refreshRenderObjects();
    ASSERT_EQ(small->chunkCount(), 3);
    EXPECT_EQ(small->chunkPointCount(2), 50000u);
}

// A blocker does not raise updateBlockCount itself; the caller does that first, and the blocker's
// destructor lowers it again. Here the count goes 0, 1, 2, 1, 0. The refresh runs from a
// destructor, where an escaping exception would terminate the program, so the error is logged and
// kept for takeRefreshError instead.
TEST_F(SceneTest, ABlockerCatchesAFailingRefreshAndLeavesTheErrorForTheGui) {
    ScanRenderObject* a =
        scene->addScanRenderObject(node, addScan("/p/A.kcl", makeSheet(120000, 0, 1, {255, 0, 0})));
    LogCapture log;
    {
        ++scene->updateBlockCount;
        SceneUpdateBlocker outer(scene);
        {
            ++scene->updateBlockCount;
            SceneUpdateBlocker inner(scene);
            a->setVisible(true);
        }
        EXPECT_EQ(scene->updateBlockCount, 1);
        // Set after the inner blocker has gone, so it is the refresh at the end of the outer one
        // that meets the failure.
        world->clouds.failure = "cache too small";
    }  // the refresh throws here: it must not end the program
    EXPECT_EQ(scene->updateBlockCount, 0);
    EXPECT_EQ(scene->takeRefreshError(), "cache too small");
    EXPECT_EQ(scene->takeRefreshError(), "");
    EXPECT_EQ(log.count(2, "cache too small"), 1);
    // A direct refresh still reports to its caller.
    EXPECT_THROW(scene->refreshRenderObjects(), std::length_error);
    // Loads throw for as long as this text is set. The refresh after it shows that the failed ones
    // did no lasting harm: 100000 and 20000 points fill two chunks.
    world->clouds.failure.clear();
    scene->refreshRenderObjects();
    EXPECT_EQ(drawnPoints(a), 120000u);
}

// Each look has its own material copy: 0 is the default, 2 the uniform colour and 3 the uniform
// colour with clipping. Changing the mode or the clipping flag only records the wish;
// updateMaterial puts the matching copy on the chunks.
TEST_F(SceneTest, ColouringChangesOnlyWithUpdateMaterial) {
    ScanRenderObject* a =
        scene->addScanRenderObject(node, addScan("/p/A.kcl", makeSheet(1000, 0, 1, {255, 0, 0})));
    scene->refreshRenderObjects();
    Ogre::ManualObject* chunk = a->chunkObjects().at(0);
    const std::string defaultName = chunk->getSections().at(0)->getMaterialName();
    EXPECT_EQ(defaultName, a->materialCopy(0)->getName());
    a->colourMode = ScanRenderObject::Uniform;
    a->setUniformColour(Ogre::ColourValue(0, 1, 0, 1));
    EXPECT_EQ(chunk->getSections().at(0)->getMaterialName(), defaultName);
    a->updateMaterial();
    EXPECT_EQ(chunk->getSections().at(0)->getMaterialName(), a->materialCopy(2)->getName());
    EXPECT_EQ(a->uniformColour(), Ogre::ColourValue(0, 1, 0, 1));
    a->clippingEnabled = true;
    a->updateMaterial();
    EXPECT_EQ(chunk->getSections().at(0)->getMaterialName(), a->materialCopy(3)->getName());
    // The colour has to hold for the clipped copy as well, or switching clipping on would lose it.
    EXPECT_EQ(a->uniformColour(), Ogre::ColourValue(0, 1, 0, 1));
    // The material names carry the scan path, index, suffix and one shared counter.
    const std::string name = a->materialCopy(0)->getName();
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(name.rfind("/p/A.kcl_0_Point_Cloud_Default_Material_", 0), 0u) << name;
}

// A clone takes its settings, here the uniform colour, from the scan's object in another scene,
// but not its points: its chunks stay empty until its own scene refreshes.
TEST_F(SceneTest, ASecondSceneClonesTheScanWithItsOwnMaterials) {
    TolvOmbrin::Scan* scan = addScan("/p/A.kcl", makeSheet(1000, 0, 1, {255, 0, 0}));
    ScanRenderObject* source = scene->addScanRenderObject(node, scan);
    source->setUniformColour(Ogre::ColourValue(0, 0, 1, 1));
    EXPECT_EQ(scene->cloneScanRenderObject(scan, node), nullptr);  // never from itself
    Scene* other = new Scene(world->manager->root(), "CloneTarget_Scene");
    world->manager->addScene(other);
    Ogre::SceneNode* otherNode = other->createGroupNode(group.get());
    ScanRenderObject* copy = other->cloneScanRenderObject(scan, otherNode);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(other->findScanRenderObject(scan), copy);
    EXPECT_EQ(copy->chunkPointCount(0), 0u);
    EXPECT_EQ(copy->uniformColour(), Ogre::ColourValue(0, 0, 1, 1));
    const std::string a = source->materialCopy(0)->getName(), b = copy->materialCopy(0)->getName();
    EXPECT_NE(a, b);
    // Cut at the last underscore, the names agree; only the counter behind it keeps them apart.
    EXPECT_EQ(a.substr(0, a.rfind('_')), b.substr(0, b.rfind('_')));
    other->refreshRenderObjects();
    EXPECT_EQ(copy->chunkPointCount(0), 1000u);
    EXPECT_EQ(other->visibleScans().size(), 1u);
    world->manager->destroyScene("CloneTarget_Scene");
}

// The whole way through the program's own services: a native file, the point-cloud cache
// of the Application and the file's point counts.
TEST_F(SceneTest, AScanFromANativeFileDrawsThroughTheApplicationCache) {
    TolvCore::initList().runAll();
    const std::filesystem::path folder = scratchFolder("nativescan");
    const std::string path = (folder / "Scan_001.kcl").string();
    {
        TolvOmbrin::OmbrinContainer container;
        container.addStereoPointCloud(makeSheet(200000, 50000, 1.0f, {255, 128, 0}));
        ASSERT_TRUE(container.saveFile(path));
    }
    auto* app = Application::instance();
    app->setPointCloudCache(new PointCloudCache(0));
    ViewportServices::install(nullptr);
    // Undoes the swap in a destructor, because a failing ASSERT returns from the test at once and
    // would skip statements at its end.
    struct Restore {
        OgreWorld* world;
        ~Restore() {
            ViewportServices::install(&world->clouds);
            Application::instance()->setPointCloudCache(static_cast<PointCloudCache*>(nullptr));
        }
    } restore{world};

    auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, 0);
    scan->poseTransform = Eigen::Matrix4d::Identity();
    group->addScan(scan);
    ScanRenderObject* object = scene->addScanRenderObject(node, scan.get());
    EXPECT_EQ(object->basePointCount, 200000u);
    EXPECT_EQ(object->totalPointCount, 250000u);
    ASSERT_EQ(object->chunkCount(), 3);
    // A limit equal to the scan's size admits all of it: 100000 + 100000 + 50000. The last chunk
    // counts with the points it has, not as a full 100000.
    scene->pointsLimit = 250000;
    scene->refreshRenderObjects();
    EXPECT_EQ(drawnPoints(object), 250000u);
    EXPECT_EQ(object->chunkPointCount(2), 50000u);
    EXPECT_TRUE(app->pointCloudCache()->contains(path, -1));
    // Seen from above and in front, the orange sheet fills the centre of the window.
    look({0, -3, 2}, {0, 0, 0});
    unsigned w = 0, h = 0;
    const std::vector<uint8_t> pixels = renderAndRead(world->window, w, h);
    // Three bytes per pixel, row by row: in a 400 x 300 window the centre pixel starts at byte
    // (150 * 400 + 200) * 3 = 180600.
    const uint8_t* centre = pixels.data() + (size_t(h / 2) * w + w / 2) * 3;
    EXPECT_GT(centre[0], 200);
    EXPECT_GT(centre[1], 90);
    EXPECT_LT(centre[2], 40);

    // A file that is not a native cloud is refused with the cache's message.
    auto foreign =
        std::make_shared<TolvOmbrin::Scan>(group.get(), (folder / "notes.txt").string(), 1);
    // The refusal comes while the object is being added, before any refresh asks for points.
    EXPECT_THROW(scene->addScanRenderObject(node, foreign.get()), std::invalid_argument);
}
