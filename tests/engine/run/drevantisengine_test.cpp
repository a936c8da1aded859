/*
 * Runs the engine as a whole and stage by stage: copying the project's groups, checking scan
 * files, listing settings, loading scan data, pairing scans, and handling pause, abort and
 * failures. Project groups are built by hand or ray-cast into a small site on disk, and an
 * in-memory source can stand in for the cloud reader, found by the cloud's path. Such a source is
 * set on the engine before the run, or handed straight to a scan's load. Results are read from
 * return values, engine state and captured log lines, so the exact wording of the messages is part
 * of what is tested.
 */
#include "engine/run/drevantisengine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <new>
#include <thread>

#include "engine/matching/drevantisviewmatch.h"
#include "engine/records/drevantisscan.h"
#include "engine/records/drevantisscandata.h"
#include "engine/records/drevantisscansgroup.h"
#include "engine/records/scannaming.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/engine/support/kclwriter.h"
#include "tests/engine/support/memoryscandata.h"
#include "tests/engine/support/syntheticsite.h"
#include "tests/support/fifo.h"
#include "tests/support/logcapture.h"
#include "tests/support/memorysettings.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/threads/threading.h"

using TolvOmbrin::DrevantisScan;
using TolvOmbrin::ScansGroup;

namespace {

// Each pair holds a cloud path and a bubble view path, in that order. Scans are numbered by their
// place in the list and keep a raw pointer to the group, so the returned group has to stay alive
// while they are used.
std::shared_ptr<ScansGroup> groupOf(const std::string& name,
                                    const std::vector<std::pair<std::string, std::string>>& files) {
    auto group = std::make_shared<ScansGroup>(name);
    int index = 0;
    for (const auto& f : files) {
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), f.first, index++);
        scan->bubbleViewFilePath = f.second;
        scan->poseTransform.setIdentity();
        scan->transform.setIdentity();
        group->addScan(scan);
    }
    return group;
}

std::string touch(const std::filesystem::path& path) {
    // The stream is a temporary, closed at the end of this statement, so the one-byte file is
    // complete before its path is returned.
    std::ofstream(path) << "x";
    return path.string();
}

// A small project on disk: one group per station of a ray-cast room, 256 x 128 bubble
// views, clouds in memory.
struct SmallSite {
    std::filesystem::path folder;
    TolvOmbrin::GroupPtrVector groups;
    // Keyed by the same path strings the scans carry as their file paths; a cloud under another
    // spelling would not be found.
    TolvTest::MemoryScanData data;

    SmallSite(const std::string& name, int stations) : folder(TolvTest::scratchFolder(name)) {
        const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(5);
        const auto poses = scene.scannerPoses(stations, 2);
        for (int i = 0; i < stations; ++i) {
            const auto s = scene.scan(poses[size_t(i)], 256, 128, 4);
            // The cloud file holds a single byte and only has to exist for the run's file check.
            // The points come from the in-memory source, so an engine over this site needs
            // setScanData before it runs.
            const std::string cloud = touch(folder / ("s" + std::to_string(i) + ".kcl"));
            const std::string bubble = (folder / ("s" + std::to_string(i) + ".qbx")).string();
            // Not an ASSERT: those return from the function they stand in, which a constructor
            // does not allow.
            EXPECT_TRUE(saveQbxImage(s.bubbleView, bubble));
            data.clouds[cloud] = s.points;
            groups.push_back(groupOf("G" + std::to_string(i), {{cloud, bubble}}));
        }
    }
    // Selects every group by its position in the project, the form in which the engine takes its
    // selection.
    std::vector<int> all() const {
        std::vector<int> v;
        for (size_t i = 0; i < groups.size(); ++i) v.push_back(int(i));
        return v;
    }
};

// Settings whose reads of one key run out of memory or fail otherwise, as a job would:
// "KeypointDiscriminativeThreshold" is read by the matching jobs, "MaxResolution" by the
// keypoint extractors.
class FailingSettings : public TolvTest::MemorySettings {
public:
    // Chooses the kind of exception: bad_alloc when true, a runtime_error with a message when
    // false. The engine treats the two differently, so both are tested.
    bool outOfMemory = true;
    // Picks the stage that fails, since each stage reads its own keys; every other key is answered
    // normally.
    std::string failingKey = "KeypointDiscriminativeThreshold";
    double getDouble(const std::string& category, const std::string& key) override {
        // The check comes before the lookup, so a failing key throws whether or not a value is
        // stored for it.
        fail(key);
        return MemorySettings::getDouble(category, key);
    }
    int getInt(const std::string& category, const std::string& key) override {
        fail(key);
        return MemorySettings::getInt(category, key);
    }

private:
    void fail(const std::string& key) const {
        if (key != failingKey) return;
        if (outOfMemory) throw std::bad_alloc();
        // The failure test looks for this text in the log, to prove that the job's own message
        // gets there.
        throw std::runtime_error("the store is gone");
    }
};

}  // namespace

TEST(DrevantisEngineTest, EveryProjectGroupGetsAnEngineGroupAndOnlySelectedOnesGetScans) {
    TolvTest::MemorySettings settings;
    TolvOmbrin::GroupPtrVector project = {groupOf("A", {{"a.kcl", "a.qbx"}, {"b.kcl", "b.qbx"}}),
                                          groupOf("B", {{"c.kcl", "c.qbx"}}),
                                          groupOf("C", {{"d.kcl", "d.qbx"}})};
    // Makes the index differ from the scan's position, which is 1, so the test can tell a copied
    // index from a renumbered one.
    project[0]->scans[1]->index = 7;
    // The selection is out of order and holds a duplicate, an index past the end and a negative
    // one. Group 2 still gets its one scan once, and 9 and -1 have no effect.
    DrevantisEngine engine(project, {2, 0, 2, 9, -1}, &settings, nullptr);
    ASSERT_EQ(engine.groups.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // Unselected groups stay in the list without scans, so an engine group index is also a
        // project group index. Merges name groups by these indices.
        EXPECT_EQ(engine.groups[size_t(i)]->index, i);
        EXPECT_EQ(engine.groups[size_t(i)]->name, project[size_t(i)]->name);
        EXPECT_TRUE(engine.groups[size_t(i)]->links.empty());
    }
    EXPECT_EQ(engine.groups[0]->scans.size(), 2u);
    EXPECT_EQ(engine.groups[1]->scans.size(), 0u);
    EXPECT_EQ(engine.groups[2]->scans.size(), 1u);
    const auto* copy = static_cast<DrevantisScan*>(engine.groups[0]->scans[1].get());
    EXPECT_EQ(copy->filePath, "b.kcl");
    EXPECT_EQ(copy->bubbleViewFilePath, "b.qbx");
    EXPECT_EQ(copy->index, 7);
    EXPECT_EQ(copy->owner, engine.groups[0].get());
    // The engine works on a scan object of its own, owned by the engine's group, not on the
    // project's.
    EXPECT_NE(copy, project[0]->scans[1].get());
    EXPECT_FALSE(engine.succeeded || engine.aborted || engine.paused);
    EXPECT_TRUE(engine.merges.empty() && engine.viewMatches.empty());
}

TEST(DrevantisEngineTest, ScanDisplayNameKeepsTheFileNameWithoutItsLastExtension) {
    // Both kinds of slash separate folders, and only the last extension goes.
    EXPECT_EQ(scanDisplayName(std::string("C:\\site/day1\\north.scan.kcl")), "north.scan");
    EXPECT_EQ(scanDisplayName(std::string("/data/north.kcl")), "north");
    EXPECT_EQ(scanDisplayName(std::string("north")), "north");
    // The dot belongs to a folder name, so there is no extension to cut off.
    EXPECT_EQ(scanDisplayName(std::string("dir.v2/north")), "north");
}

TEST(DrevantisEngineTest, EveryBadScanFileGetsItsLineBeforeTheRunGivesUp) {
    const auto folder = TolvTest::scratchFolder("engine_file_check");
    const std::string cloud = touch(folder / "good.kcl");
    const std::string bubble = touch(folder / "good.qbx");
    const std::string missing = (folder / "missing.kcl").string();
    TolvTest::MemorySettings settings;
    // Three of the four scans have one bad file each: a cloud of unknown format, a missing cloud
    // and a bubble view of unknown format. The last scan is good.
    TolvOmbrin::GroupPtrVector project = {
        groupOf("A", {{(folder / "scan.las").string(), bubble}, {missing, bubble}}),
        groupOf("B", {{cloud, (folder / "view.jpg").string()}, {cloud, bubble}})};
    TolvTest::LogCapture log;
    DrevantisEngine engine(project, {0, 1}, &settings, nullptr);
    EXPECT_FALSE(engine.run());
    // Exactly three lines show that the check goes on after the first bad file and in the next
    // group, and that good files add none.
    EXPECT_EQ(log.count("Internal error: "), 3) << log.text();
    EXPECT_TRUE(
        log.contains("Internal error: unknown " + (folder / "scan.las").string() + " format."));
    EXPECT_TRUE(log.contains("Internal error: " + missing + " does not exist."));
    EXPECT_TRUE(
        log.contains("Internal error: unknown " + (folder / "view.jpg").string() + " format."));
    // The file check comes before the settings dump, so a refused run never gets that far.
    EXPECT_FALSE(log.contains("--- Settings ---"));
    EXPECT_FALSE(engine.succeeded);
}

TEST(DrevantisEngineTest, CapitalExtensionsPassAndTheDumpListsStoredVisibleKeysOnly) {
    const auto folder = TolvTest::scratchFolder("engine_settings_dump");
    const std::string cloud = touch(folder / "NORTH.KCL");
    const std::string bubble = touch(folder / "NORTH.QBX");
    // First an empty store, then three entries of which only one may be printed.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored);
        TolvTest::MemorySettings settings;
        if (stored) {
            settings.set("Drevantis", "AccuracyThreshold", "0.25");
            settings.set("Drevantis", "MinimumMatches", 12);  // hidden
            settings.set("Drevantis", "NoSuchKey", 3);        // no default
        }
        // The second selected group has no scans: too few groups after the dump.
        TolvOmbrin::GroupPtrVector project = {groupOf("A", {{cloud, bubble}}), groupOf("B", {})};
        TolvTest::LogCapture log;
        DrevantisEngine engine(project, {0, 1}, &settings, nullptr);
        EXPECT_FALSE(engine.run());
        EXPECT_EQ(log.count("Internal error"), 0);
        std::vector<std::string> dump;
        bool inDump = false;
        for (const auto& line : log.lines()) {
            // The trailing space is part of the logged line; without it the comparison would fail
            // and the dump would seem empty.
            if (line.message() == "--- Settings --- ") {
                inDump = true;
                continue;
            }
            // The dump is the unbroken run of lines indented by four spaces after the heading. The
            // first other line ends it, so later indented lines are not counted.
            if (inDump && line.message().compare(0, 4, "    ") == 0)
                dump.push_back(line.message());
            else
                inDump = false;
        }
        EXPECT_EQ(dump, stored ? std::vector<std::string>{"    AccuracyThreshold: 0.25"}
                               : std::vector<std::string>{});
        // Reaching this message proves that the upper-case extensions passed the file check, which
        // would have ended the run earlier.
        EXPECT_TRUE(log.contains("Aborting Orvellia-S: Too few groups"));
    }
}

TEST(DrevantisEngineTest, ScanDataFailuresDropTheScansKeypoints) {
    const auto folder = TolvTest::scratchFolder("engine_load_data");
    const std::string cloud = touch(folder / "s.kcl");
    const std::string bubble = (folder / "s.qbx").string();
    ASSERT_TRUE(saveQbxImage(QuibImage<float>(16, 8, 1, 1, -1.0f), bubble));
    const std::string wrongType = (folder / "t.qbx").string();
    {
        std::ofstream out(wrongType, std::ios::binary);
        // The length is given because the bytes include zeros, at which a plain C string would
        // end: 6 letters and digits plus 9 further bytes make 15.
        out.write("QBX030\x01\x10\x00\x00\x00\x08\x00\x00\x00", 15);
    }
    const Eigen::MatrixXd somePoints = Eigen::MatrixXd::Random(3, 20);
    struct Case {
        const char* name;
        // Whether the in-memory source gets the cloud at all; when false, its reader rejects the
        // path.
        bool known;
        Eigen::MatrixXd points;
        std::string bubble;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"cloud the reader rejects", false, somePoints, bubble,
         "Error loading point cloud " + cloud + " . Point cloud not in file"},
        {"cloud without points", true, Eigen::MatrixXd(3, 0), bubble,
         "Error loading point cloud " + cloud + " . Point cloud has no points"},
        {"bubble view missing", true, somePoints, (folder / "none.qbx").string(),
         "Error loading bubble view " + (folder / "none.qbx").string()},
        {"bubble view of another type", true, somePoints, wrongType,
         "Error loading bubble view (invalid type) " + wrongType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TolvTest::EngineScanFixture f("s");
        f.scan->filePath = cloud;
        f.scan->bubbleViewFilePath = c.bubble;
        std::mt19937 g(1);
        // The scan needs keypoints, or loading would succeed without opening a file, as the block
        // after the loop shows.
        for (int i = 0; i < 5; ++i) TolvTest::addFrame(*f.scan, TolvTest::unitDescriptor(g), 1.0f);
        TolvTest::MemoryScanData data;
        if (c.known) data.clouds[cloud] = c.points;
        TolvTest::LogCapture log;
        EXPECT_FALSE(f.scan->loadData(data));
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        // Keypoints and points go together: a scan that failed to load must not keep keypoints
        // without a point for each.
        EXPECT_TRUE(f.scan->keypoints.empty());
        EXPECT_EQ(f.scan->points.cols(), 0);
    }
    {
        // No keypoints: nothing is opened, not even a cloud the source does not know.
        TolvTest::EngineScanFixture f("s");
        TolvTest::MemoryScanData data;
        // An empty scan counts as loaded, so a scan without features does not by itself fail.
        EXPECT_TRUE(f.scan->loadData(data));
        EXPECT_EQ(f.scan->points.cols(), 0);
    }
}

// A FIFO (or folder) where a scan's cloud or bubble view should be is refused at once: the
// engine's thread never waits for a writer that does not come.
TEST(DrevantisEngineTest, FifosInPlaceOfScanFilesAreRefusedAtOnce) {
    const auto folder = TolvTest::scratchFolder("engine_fifos");
    const std::string cloudFifo = (folder / "s.kcl").string();
    const std::string bubbleFifo = (folder / "s.qbx").string();
    ASSERT_TRUE(TolvTest::makeFifo(cloudFifo));
    ASSERT_TRUE(TolvTest::makeFifo(bubbleFifo));

    std::string message;
    EXPECT_TRUE(TolvTest::finishesPromptly(
        [&] {
            Eigen::MatrixXd read;
            try {
                // The native reader reports a path it cannot open by throwing, not through its
                // result value. The exception is caught within the callable and only its text is
                // kept for the checks below.
                TolvOmbrin::DrevantisScanData::nativeFiles().loadPoints(cloudFifo, read);
            } catch (const std::ios_base::failure& e) {
                message = e.what();
            }
        },
        cloudFifo));
    EXPECT_NE(message.find("Cannot open the point cloud " + cloudFifo), std::string::npos)
        << message;
    EXPECT_NE(message.find("it is a FIFO, not a regular file"), std::string::npos) << message;

    for (const std::string& bubble : {bubbleFifo, folder.string()}) {
        SCOPED_TRACE(bubble);
        TolvTest::EngineScanFixture f("s");
        f.scan->filePath = cloudFifo;  // the memory source below answers for it
        f.scan->bubbleViewFilePath = bubble;
        std::mt19937 g(1);
        for (int i = 0; i < 5; ++i) TolvTest::addFrame(*f.scan, TolvTest::unitDescriptor(g), 1.0f);
        TolvTest::MemoryScanData data;
        data.clouds[cloudFifo] = Eigen::MatrixXd::Random(3, 20);
        TolvTest::LogCapture log;
        // Starts as true, so the check below passes only if loadData really returned false.
        bool loaded = true;
        EXPECT_TRUE(
            TolvTest::finishesPromptly([&] { loaded = f.scan->loadData(data); }, bubbleFifo));
        EXPECT_FALSE(loaded);
        EXPECT_TRUE(log.contains("Error loading bubble view " + bubble)) << log.text();
        EXPECT_TRUE(f.scan->keypoints.empty());
    }
}

TEST(DrevantisEngineTest, EachKeypointTakesThePointSeenAtItsPixel) {
    // The ray-cast cloud has one point per pixel; the engine's projection must lead every
    // pixel back to its own point, whatever the pose the cloud is stored in.
    const auto folder = TolvTest::scratchFolder("engine_projection");
    const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(1);
    const Eigen::Isometry3d station = scene.scannerPoses(1, 4)[0];
    const uint32_t w = 128, h = 64;
    const auto s = scene.scan(station, w, h);
    // One column per pixel, row after row, is what lets a pixel (x, y) be looked up as column y *
    // w + x.
    ASSERT_EQ(s.points.cols(), Eigen::Index(w * h));
    const std::string bubble = (folder / "p.qbx").string();
    ASSERT_TRUE(saveQbxImage(s.bubbleView, bubble));
    for (const bool posed : {false, true}) {
        SCOPED_TRACE(posed);
        const Eigen::Isometry3d pose =
            posed ? TolvTest::someMotion() : Eigen::Isometry3d::Identity();
        TolvTest::EngineScanFixture f("p");
        f.scan->bubbleViewFilePath = bubble;
        f.scan->poseTransform = pose.matrix();
        TolvTest::MemoryScanData data;
        // The cloud is stored already moved by the pose, while the bubble view stays in the
        // scanner's frame. Projection therefore has to undo poseTransform first; with the identity
        // pose a missing step would go unnoticed.
        data.clouds[f.scan->filePath] = (pose.linear() * s.points).colwise() + pose.translation();
        std::mt19937 g(2);
        const std::vector<std::pair<uint32_t, uint32_t>> pixels = {
            {5, 10}, {64, 32}, {127, 40}, {0, 20}, {90, 55}};
        // Keypoints lie a little off the pixel centres, so the position has to be rounded: (5.2,
        // 9.8) belongs to pixel (5, 10), while cutting off the fraction would give (5, 9). Pixels
        // in the first and last columns test the image border.
        for (const auto& p : pixels)
            TolvTest::addFrame(*f.scan, TolvTest::unitDescriptor(g), 1.0f, 0, float(p.first) + 0.2f,
                               float(p.second) - 0.2f);
        ASSERT_TRUE(f.scan->loadData(data));
        for (size_t k = 0; k < pixels.size(); ++k) {
            // Pixel (5, 10) is column 10 * 128 + 5 = 1285 of the cloud. The pose is applied
            // because the loaded points stay in the frame the cloud is stored in.
            const Eigen::Vector3d expected =
                pose *
                Eigen::Vector3d(s.points.col(Eigen::Index(pixels[k].second * w + pixels[k].first)));
            // Column k belongs to keypoint k, in the order the keypoints were added.
            EXPECT_LT((f.scan->points.col(Eigen::Index(k)) - expected).norm(), 1e-9) << k;
        }
    }
}

TEST(DrevantisEngineTest, MatchingMakesOneRecordPerScanPairAcrossGroups) {
    TolvTest::MemorySettings settings;
    TolvOmbrin::GroupPtrVector project = {
        groupOf("A", {{"a1.kcl", "a1.qbx"}, {"a2.kcl", "a2.qbx"}, {"a3.kcl", "a3.qbx"}}),
        groupOf("Empty", {}),
        groupOf("B", {{"b1.kcl", "b1.qbx"},
                      {"b2.kcl", "b2.qbx"},
                      {"b3.kcl", "b3.qbx"},
                      {"b4.kcl", "b4.qbx"}})};
    // A's 3 scans against B's 4 give 12 pairs. The empty group adds none, and scans of one group
    // are not paired with each other.
    DrevantisEngine engine(project, {0, 1, 2}, &settings, nullptr);
    // B's first scan has more keypoints than A's first: it becomes scanA of their pair.
    std::mt19937 g(3);
    auto* b1 = static_cast<DrevantisScan*>(engine.groups[2]->scans[0].get());
    TolvTest::addFrame(*b1, TolvTest::unitDescriptor(g), 1.0f);
    // One point for the one keypoint, so the scan looks as it would after loading.
    b1->points = Eigen::Matrix3Xd::Zero(3, 1);
    TolvTest::LogCapture log;
    EXPECT_TRUE(engine.matchScans());
    ASSERT_EQ(engine.viewMatches.size(), 12u);
    EXPECT_TRUE(log.contains("Processing 12 scan matches."));
    // The first record pairs the first scans of A and B, where B's has one keypoint and A's none.
    EXPECT_EQ(engine.viewMatches[0]->scanA, b1);
    EXPECT_EQ(engine.viewMatches[1]->scanA, engine.groups[0]->scans[0].get());  // tie: group A
    for (const auto& m : engine.viewMatches) {
        // In no pair do both scans have keypoints, so the records are made but nothing is matched.
        EXPECT_FALSE(m->evaluated);
        EXPECT_EQ(m->matchCount, 0);
    }
}

TEST(DrevantisEngineTest, PauseHoldsTheRunAndAbortEndsItFalse) {
    SmallSite site("engine_pause", 2);
    TolvTest::MemorySettings settings;
    {
        DrevantisEngine engine(site.groups, site.all(), &settings, nullptr);
        engine.setScanData(&site.data);
        // Set before the run starts, so the run meets the pause whatever the thread timing.
        TolvCore::setFlag(&engine.paused, true);
        const auto start = std::chrono::steady_clock::now();
        // The run blocks the calling thread, so another thread has to lift the pause.
        std::thread resume([&engine] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            TolvCore::setFlag(&engine.paused, false);
        });
        const bool ok = engine.run();
        // Joined before any check and before the engine goes out of scope, because the thread
        // holds a reference to it.
        resume.join();
        EXPECT_TRUE(ok);
        EXPECT_TRUE(engine.succeeded);
        // The clock starts before the 1500 ms sleep, so a run that waited takes at least that
        // long; 1400 leaves a margin of 100 ms.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
    }
    {
        DrevantisEngine engine(site.groups, site.all(), &settings, nullptr);
        engine.setScanData(&site.data);
        // With the flag already set, the run gives up before it reaches the association of 3D
        // points.
        TolvCore::setFlag(&engine.aborted, true);
        TolvTest::LogCapture log;
        EXPECT_FALSE(engine.run());
        EXPECT_FALSE(engine.succeeded);
        EXPECT_FALSE(log.contains("Associating 3D points"));
    }
}

TEST(DrevantisEngineTest, FailuresInsideTheStagesReachTheRunsResult) {
    SmallSite site("engine_failures", 2);
    {
        // A matching job runs out of memory on a device thread.
        FailingSettings settings;
        DrevantisEngine engine(site.groups, site.all(), &settings, nullptr);
        engine.setScanData(&site.data);
        TolvTest::LogCapture log;
        // The exception is thrown in a job but must come back as the run's false result and a log
        // line, not as an exception from run.
        EXPECT_FALSE(engine.run());
        EXPECT_TRUE(log.contains("Not enough memory. Aborting Orvellia-S."));
    }
    {
        // Any other failure of a job is that job's result (failed, cancel all), logged with
        // its message: the feature stage goes on with the keypoints it has, a failed
        // matching job makes the matching stage, and so the run, return false.
        // A failed extraction leaves its scans without keypoints: the run then ends well
        // with nothing to merge.
        const struct {
            // The key whose read fails, and so the stage, paired with the result expected of the
            // whole run.
            const char* key;
            bool result;
        } cases[] = {{"KeypointDiscriminativeThreshold", false}, {"MaxResolution", true}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.key);
            FailingSettings settings;
            settings.outOfMemory = false;
            settings.failingKey = c.key;
            DrevantisEngine engine(site.groups, site.all(), &settings, nullptr);
            engine.setScanData(&site.data);
            TolvTest::LogCapture log;
            // Starts as the opposite of the expected result, so a run that throws cannot pass the
            // comparison by leaving the variable untouched.
            bool ok = !c.result;
            EXPECT_NO_THROW(ok = engine.run());
            EXPECT_EQ(ok, c.result);
            EXPECT_EQ(engine.succeeded, c.result);
            if (c.result) {
                EXPECT_TRUE(engine.merges.empty());
            }
            // The log carries the exception's own text, and the memory message stays reserved for
            // bad_alloc.
            EXPECT_TRUE(log.contains("the store is gone")) << log.text();
            EXPECT_TRUE(log.contains("cancel all jobs"));
            EXPECT_FALSE(log.contains("Not enough memory"));
            // In both cases the run gets past feature extraction: a failure there does not stop
            // it, and a matching failure comes later.
            EXPECT_TRUE(log.contains("Associating 3D points"));
        }
    }
    {
        // The cloud reader runs out of memory on the run's thread.
        class Exhausted : public TolvOmbrin::DrevantisScanData {
            // Throws for every path, so the first scan that asks for its cloud meets the failure
            // outside any job.
            Result loadPoints(const std::string&, Eigen::MatrixXd&) override {
                throw std::bad_alloc();
            }
        } exhausted;
        TolvTest::MemorySettings settings;
        DrevantisEngine engine(site.groups, site.all(), &settings, nullptr);
        engine.setScanData(&exhausted);
        TolvTest::LogCapture log;
        const bool ok = engine.run();
        // A scan without keypoints never asks for its cloud.
        if (log.contains("Processing s0")) {
            bool anyKeypoints = false;
            for (auto* s : engine.allScans()) anyKeypoints |= !s->keypoints.empty();
            EXPECT_FALSE(ok);
            EXPECT_TRUE(log.contains("Not enough memory. Aborting Orvellia-S.") || !anyKeypoints);
        }
    }
}

TEST(DrevantisEngineTest, NativeCloudFilesAreReadWholeInTheirPlacementFrame) {
    TolvTest::registerNativeFileClasses();
    const auto folder = TolvTest::scratchFolder("engine_native_files");
    TolvOmbrin::DrevantisScanData& source = TolvOmbrin::DrevantisScanData::nativeFiles();
    // Random gives values from -1 to 1, so the coordinates span -20 to 20. The shift below moves x
    // to between 280 and 320, so points returned relative to some other origin would be far off.
    Eigen::MatrixXd points = Eigen::MatrixXd::Random(3, 500) * 20.0;
    points.row(0).array() += 300.0;
    const std::string cloud = (folder / "cloud.kcl").string();
    ASSERT_TRUE(TolvTest::writeKcl(cloud, points));
    Eigen::MatrixXd read;
    ASSERT_EQ(source.loadPoints(cloud, read), TolvOmbrin::DrevantisScanData::Result::Loaded);
    ASSERT_EQ(read.cols(), points.cols());
    // The comparison goes column by column, so the order of the points must survive the file as
    // well as their values.
    EXPECT_LT((read - points).cwiseAbs().maxCoeff(), 1e-3);

    const std::string empty = (folder / "empty.kcl").string();
    // A container saved with nothing in it is a readable file without a cloud, which is a
    // different result from a file that cannot be read.
    TolvOmbrin::OmbrinContainer nothing;
    ASSERT_TRUE(nothing.saveFile(empty));
    EXPECT_EQ(source.loadPoints(empty, read), TolvOmbrin::DrevantisScanData::Result::NoCloud);

    const std::string foreign = touch(folder / "foreign.kcl");
    TolvTest::LogCapture log;
    // A file that exists but is not a container gives a result value, while a missing file throws.
    // Callers have to handle both ways of failing.
    EXPECT_EQ(source.loadPoints(foreign, read), TolvOmbrin::DrevantisScanData::Result::LoadFailed);
    EXPECT_THROW(source.loadPoints((folder / "missing.kcl").string(), read),
                 std::ios_base::failure);
}
