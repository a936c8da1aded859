/*
 * Pins the native container file format and how the reader treats budgets, names, damage and
 * failed writes. A file is a 60-byte header, a table with one 18-byte entry per cloud, an object
 * stream with the container and the main points, and then one record and dense block per cloud.
 * Most tests save a container to a string, read or alter it at fixed offsets and load it again
 * through loadBytes. On load a dense block finds its cloud by the recorded name. The last two
 * tests pin hashes of whole files, so a change in subsampling, spacing or layout shows up there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../../../support/logcapture.h"
#include "../../../support/scratchfiles.h"
#include "../../../support/targetkinds.h"
#include "../../../tolvdax/streambytes.h"
#include "kclfixtures.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/objectsystems/outstream.h"
#include "tolvcore/threads/threading.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

namespace {

using TolvCore::SmartPointer;
using TolvOmbrin::OmbrinContainer;
using TolvOmbrin::OmbrinContainerEntry;
using TolvOmbrin::OmbrinContainerHeader;
using TolvOmbrin::StereoPointCloud;
using TolvTest::fieldAt;
using TolvTest::makeCloud;

// The largest int, a budget that none of these clouds reaches.
const int kAll = 2147483647;

// Keeps the result of load beside the container, so that a test can also look at what a failed
// load left.
struct Loaded {
    bool ok = false;
    OmbrinContainer container;
};

Loaded loadBytes(const std::string& bytes, int budget = kAll) {
    // Every load in these tests has this call before it; a new test that loads without loadBytes
    // should make it too.
    TolvCore::initList().runAll();
    Loaded result;
    std::istringstream in(bytes);
    result.ok = result.container.load(in, budget);
    return result;
}

// --- Layout ---

TEST(KclFileLayout, OneCloudFileHasTheGoldenHeaderTableAndRecord) {
    OmbrinContainer container;
    container.addStereoPointCloud(makeCloud("scan", 7, 5));
    bool ok = false;
    const std::string bytes = TolvTest::kclBytes(container, &ok);
    ASSERT_TRUE(ok);

    // Header: magic, version 1, one entry, the stream size, 32 zero bytes.
    EXPECT_EQ(std::string(bytes.data(), 4), std::string("YRA\0", 4));
    EXPECT_EQ(fieldAt<int64_t>(bytes, 4), 1);
    EXPECT_EQ(fieldAt<int64_t>(bytes, 12), 1);
    const int64_t streamSize = fieldAt<int64_t>(bytes, 20);
    EXPECT_EQ(bytes.substr(28, 32), std::string(32, '\0'));
    // The stream starts right behind the table with its version tag.
    EXPECT_EQ(bytes.substr(78, 11), "Tolvek_0458");

    // The packed entry: kind 0 at 60, offset at 62, length at 70.
    EXPECT_EQ(fieldAt<int16_t>(bytes, 60), 0);
    const int64_t offset = fieldAt<int64_t>(bytes, 62);
    EXPECT_EQ(offset, 78 + streamSize);
    // The length covers the 136-byte record, a 4-byte count and 19 bytes per dense point: 12 for
    // the position, 3 for the colour and 4 for the parent.
    EXPECT_EQ(fieldAt<int64_t>(bytes, 70), 136 + 4 + 19 * 5);
    EXPECT_EQ(int64_t(bytes.size()), offset + 136 + 4 + 19 * 5);

    // The 136-byte record: NUL-padded name and dense version 4, then the block.
    EXPECT_EQ(bytes.substr(size_t(offset), 128), std::string("scan") + std::string(124, '\0'));
    EXPECT_EQ(fieldAt<int64_t>(bytes, size_t(offset) + 128), 4);
    EXPECT_EQ(fieldAt<int32_t>(bytes, size_t(offset) + 136), 5);
    const StereoPointCloud& cloud = *container.stereoPointClouds[0];
    // The block stores whole arrays one after another, not point by point. For 5 points the
    // positions take 140 to 199, the colours 200 to 214 and the parents start at 215.
    EXPECT_EQ(std::memcmp(bytes.data() + offset + 140, cloud.densePoints.data(), 60), 0);
    EXPECT_EQ(std::memcmp(bytes.data() + offset + 200, cloud.denseColours.data(), 15), 0);
    EXPECT_EQ(fieldAt<uint32_t>(bytes, size_t(offset) + 215), cloud.denseParents[0]);
    // The last parent lies 4 * 4 = 16 bytes behind the first, which pins the four-byte width.
    EXPECT_EQ(fieldAt<uint32_t>(bytes, size_t(offset) + 215 + 16), cloud.denseParents[4]);
}

TEST(KclFileLayout, ContainerRecordOfOneCloudHas160FieldBytes) {
    OmbrinContainer container;
    container.addStereoPointCloud(makeCloud("scan", 3, 0));
    // Taking off the base class part leaves just the fields the container adds itself.
    EXPECT_EQ(
        container.byteSize("Tolvek_0458") - container.TolvCore::Object::byteSize("Tolvek_0458"),
        160u);
    EXPECT_EQ(OmbrinContainer::writerStamp().size(), 117u);
    EXPECT_NE(OmbrinContainer::writerStamp().find("5.003"), std::string::npos);
}

TEST(KclFileLayout, ContainerWithoutCloudsIsHeaderAndStreamOnly) {
    OmbrinContainer container;
    container.name = "empty";
    const std::string bytes = TolvTest::kclBytes(container);
    EXPECT_EQ(fieldAt<int64_t>(bytes, 12), 0);
    // With no entries there is no table, so the stream starts at 60, not at 78.
    EXPECT_EQ(int64_t(bytes.size()), 60 + fieldAt<int64_t>(bytes, 20));
    EXPECT_EQ(bytes.substr(60, 11), "Tolvek_0458");
    const Loaded loaded = loadBytes(bytes);
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.container.name, "empty");
    EXPECT_TRUE(loaded.container.stereoPointClouds.empty());
}

// --- Round trips and budgets ---

TEST(KclFileLoad, EverythingComesBackWithTheWholeBudget) {
    OmbrinContainer container;
    // Different sizes and seeds, so that swapped dense blocks cannot pass the comparison.
    container.addStereoPointCloud(makeCloud("a", 50, 400, 1));
    container.addStereoPointCloud(makeCloud("b", 20, 30, 2));
    const Loaded loaded = loadBytes(TolvTest::kclBytes(container));
    ASSERT_TRUE(loaded.ok);
    ASSERT_EQ(loaded.container.stereoPointClouds.size(), 2u);
    EXPECT_EQ(loaded.container.stamp, OmbrinContainer::writerStamp());
    for (size_t i = 0; i < 2; ++i) {
        const StereoPointCloud& in = *container.stereoPointClouds[i];
        const StereoPointCloud& out = *loaded.container.stereoPointClouds[i];
        EXPECT_EQ(out.name, in.name);
        EXPECT_EQ(out.points, in.points);
        EXPECT_EQ(out.transform, in.transform);
        EXPECT_EQ(out.densePoints, in.densePoints);
        EXPECT_EQ(out.denseColours, in.denseColours);
        EXPECT_EQ(out.denseParents, in.denseParents);
    }
}

TEST(KclFileLoad, BudgetDecidesHowManyDensePointsEachCloudReads) {
    const int n = 100, m = 5000;
    OmbrinContainer container;
    container.addStereoPointCloud(makeCloud("big", n, m, 3));
    container.addStereoPointCloud(makeCloud("small", 10, 20, 4));
    const std::string bytes = TolvTest::kclBytes(container);
    const StereoPointCloud& source = *container.stereoPointClouds[0];

    // The budget counts main points first and leaves the rest for dense ones. At 110 the big cloud
    // has 110 - 100 = 10 left and the small one 110 - 10 = 100, enough for its 20; at 10 the small
    // cloud's main points use up everything.
    struct Case {
        int budget;
        int64_t bigDense, smallDense;
    } cases[] = {
        {n + 1000, 1000, 20},  // every cloud gets the whole budget
        {n, 0, 20},           {n + 10, 10, 20}, {10, 0, 0}, {0, 0, 0}, {-5, 0, 0}, {kAll, m, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("budget " + std::to_string(c.budget));
        const Loaded loaded = loadBytes(bytes, c.budget);
        ASSERT_TRUE(loaded.ok);
        const StereoPointCloud& big = *loaded.container.stereoPointClouds[0];
        // The budget does not cut main points: even 0 and -5 load all 100 of them.
        EXPECT_EQ(big.points.cols(), n);
        EXPECT_EQ(big.densePoints.cols(), c.bigDense);
        EXPECT_EQ(loaded.container.stereoPointClouds[1]->densePoints.cols(), c.smallDense);
        EXPECT_TRUE(TolvTest::isConsistent(big));
        // The leading dense points, in order.
        EXPECT_EQ(big.densePoints, source.densePoints.leftCols(c.bigDense));
    }
}

TEST(KclFileLoad, OldFormatIsOneBareObjectStream) {
    OmbrinContainer container;
    container.name = "old";
    SmartPointer<StereoPointCloud> cloud(makeCloud("scan", 12, 0));
    container.addStereoPointCloud(cloud);
    // The container itself is the top-level object here, with no header, table or dense block
    // around it.
    const std::string bytes = TolvTest::saveStream({&container});
    ASSERT_LT(bytes.size(), 60u * 100);
    const Loaded loaded = loadBytes(bytes);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.container.name, "old");
    ASSERT_EQ(loaded.container.stereoPointClouds.size(), 1u);
    EXPECT_EQ(loaded.container.stereoPointClouds[0]->points, cloud->points);
}

TEST(KclFileLoad, EveryListAndRecordTravelsThroughTheFile) {
    OmbrinContainer container;
    SmartPointer<StereoPointCloud> cloud(makeCloud("scan", 20, 30));
    container.addStereoPointCloud(cloud);
    container.addStereoPointCloud(SmartPointer<StereoPointCloud>());  // a null entry
    SmartPointer<TolvOmbrin::StereoMesh> mesh(new TolvOmbrin::StereoMesh);
    mesh->vertices = Eigen::MatrixXf::Random(3, 4);
    mesh->colours = TolvOmbrin::StereoMesh::ColourMatrix::Zero(3, 4);
    container.stereoMeshes.push_back(mesh);
    SmartPointer<TolvOmbrin::StereoTexturedMesh> textured(new TolvOmbrin::StereoTexturedMesh);
    textured->hasTextures = true;
    textured->textures.resize(1);
    container.stereoTexturedMeshes.push_back(textured);
    OmbrinContainer::ImageRecord image;
    image.width = 2;
    image.height = 1;
    // Two pixels of three bytes each.
    image.pixels = {1, 2, 3, 4, 5, 6};
    // A link to an object that the container also lists; after loading it has to lead to the
    // loaded cloud, not to a second copy.
    image.owner = SmartPointer<TolvCore::Object>(cloud.get());
    container.imageRecords.push_back(image);
    // An untouched record, to check that defaults and the empty owner survive as well.
    container.imageRecords.push_back(OmbrinContainer::ImageRecord());
    OmbrinContainer::BoxRecord box;
    box.center = {1.0, 2.0, 3.0};
    container.boxRecords.push_back(box);
    OmbrinContainer::NamedPointRecord point;
    point.name = "target 1";
    point.weight = 0.5;
    OmbrinContainer::Observation observation;
    observation.object = SmartPointer<TolvCore::Object>(mesh.get());
    observation.value0 = 7;
    observation.value2 = -3;
    point.observations.push_back(observation);
    container.namedPointRecords.push_back(point);
    container.namedPointRecords.push_back(OmbrinContainer::NamedPointRecord());

    // The null cloud has no dense block: drop it for the save of the rest.
    container.stereoPointClouds.pop_back();
    TolvTest::LogCapture log;
    const Loaded loaded = loadBytes(TolvTest::kclBytes(container));
    ASSERT_TRUE(loaded.ok);
    EXPECT_FALSE(log.contains("Mismatched")) << log.text();
    const OmbrinContainer& c = loaded.container;
    ASSERT_EQ(c.stereoMeshes.size(), 1u);
    EXPECT_EQ(c.stereoMeshes[0]->vertices, mesh->vertices);
    ASSERT_EQ(c.stereoTexturedMeshes.size(), 1u);
    EXPECT_EQ(c.stereoTexturedMeshes[0]->textures.size(), 1u);
    ASSERT_EQ(c.imageRecords.size(), 2u);
    EXPECT_EQ(c.imageRecords[0].pixels, image.pixels);
    // Compares addresses, because equal contents would not show whether the link was kept.
    EXPECT_EQ(c.imageRecords[0].owner.get(), c.stereoPointClouds[0].get());
    EXPECT_TRUE(c.imageRecords[1].owner.isNull());
    EXPECT_TRUE(c.imageRecords[1].pixels.empty());
    ASSERT_EQ(c.boxRecords.size(), 1u);
    EXPECT_EQ(c.boxRecords[0].center, box.center);
    // The rotation was never set above, so this is the default a box starts with.
    EXPECT_EQ(c.boxRecords[0].rotation, (std::vector<double>{1, 0, 0, 0}));
    ASSERT_EQ(c.namedPointRecords.size(), 2u);
    EXPECT_EQ(c.namedPointRecords[0].name, "target 1");
    EXPECT_EQ(c.namedPointRecords[0].weight, 0.5);
    ASSERT_EQ(c.namedPointRecords[0].observations.size(), 1u);
    EXPECT_EQ(c.namedPointRecords[0].observations[0].object.get(), c.stereoMeshes[0].get());
    EXPECT_EQ(c.namedPointRecords[0].observations[0].value0, 7);
    EXPECT_EQ(c.namedPointRecords[0].observations[0].value2, -3);
    // An unset position is NaN, which is unequal even to itself, so isnan is needed instead of
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(c.namedPointRecords[1].position[0]));
    EXPECT_EQ(c.namedPointRecords[1].weight, 1.0);
    EXPECT_EQ(c.stereoPointClouds[0]->densePoints.cols(), 30);
}

TEST(KclFileNames, EqualNamesAreNumberedAndAllFoundAgain) {
    OmbrinContainer container;
    // The seeds differ, so the three dense blocks do too, and a block attached to the wrong cloud
    // would be noticed below.
    for (unsigned s = 1; s <= 3; ++s) container.addStereoPointCloud(makeCloud("scan", 4, 6, s));
    const std::string bytes = TolvTest::kclBytes(container);
    // The numbers are put on the caller's own clouds, not just on the names in the file. Without
    // them a record named "scan" could not tell the three apart.
    EXPECT_EQ(container.stereoPointClouds[0]->name, "scan");
    EXPECT_EQ(container.stereoPointClouds[1]->name, "scan(2)");
    EXPECT_EQ(container.stereoPointClouds[2]->name, "scan(3)");
    const Loaded loaded = loadBytes(bytes);
    ASSERT_TRUE(loaded.ok);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(loaded.container.stereoPointClouds[i]->densePoints,
                  container.stereoPointClouds[i]->densePoints);
}

TEST(KclFileNames, LongNameIsRecordedShortAndItsDenseDataNotFound) {
    OmbrinContainer container;
    const std::string longName(200, 'x');
    container.addStereoPointCloud(makeCloud(longName, 4, 6));
    const std::string bytes = TolvTest::kclBytes(container);
    const size_t offset = size_t(fieldAt<int64_t>(bytes, 62));
    // The name field has 128 bytes and ends in a NUL, which leaves room for 127 characters.
    EXPECT_EQ(bytes.substr(offset, 128), std::string(127, 'x') + '\0');
    TolvTest::LogCapture log;
    const Loaded loaded = loadBytes(bytes);
    ASSERT_TRUE(loaded.ok);
    // The object stream still carries all 200 characters, so the recorded 127 match no cloud. The
    // load succeeds with the main points and reports the lost block as a warning.
    EXPECT_EQ(loaded.container.stereoPointClouds[0]->name, longName);
    EXPECT_EQ(loaded.container.stereoPointClouds[0]->densePoints.cols(), 0);
    EXPECT_TRUE(log.has(1, "OmbrinContainer::load() warning:Object `" + std::string(127, 'x') +
                               "` not found in the container."));
}

// --- Peek ---

TEST(KclFilePeek, ReadsHeaderAndTableAndTellsShortFromForeign) {
    OmbrinContainer container;
    container.addStereoPointCloud(makeCloud("a", 3, 2));
    container.addStereoPointCloud(makeCloud("b", 3, 2));
    const std::string bytes = TolvTest::kclBytes(container);
    {
        std::istringstream in(bytes);
        OmbrinContainerHeader header;
        std::vector<OmbrinContainerEntry> entries;
        ASSERT_TRUE(OmbrinContainer::peek(in, header, entries));
        const int64_t count = header.entryCount;
        EXPECT_EQ(count, 2);
        ASSERT_EQ(entries.size(), 2u);
        // The records follow each other without a gap, so the first one ends where the second
        // begins.
        const int64_t second = entries[1].offset, first = entries[0].offset + entries[0].length;
        EXPECT_EQ(second, first);
        // Peeking stops right behind the two 18-byte entries, at 96, where the object stream
        // starts.
        EXPECT_EQ(int64_t(in.tellg()), 60 + 36);
    }
    struct Case {
        std::string bytes, message;
    } cases[] = {
        {bytes.substr(0, 59), "OmbrinContainer::peek: error: invalid file or not the new format."},
        {"XYZ" + bytes.substr(3), "OmbrinContainer::peek: error: invalid format."},
    };
    for (const Case& c : cases) {
        TolvTest::LogCapture log;
        std::istringstream in(c.bytes);
        OmbrinContainerHeader header;
        std::vector<OmbrinContainerEntry> entries;
        EXPECT_FALSE(OmbrinContainer::peek(in, header, entries));
        EXPECT_TRUE(log.has(0, c.message)) << log.text();
    }
}

// --- Foreign, damaged and failing files ---

TEST(KclFileFaults, ForeignFirstObjectFailsWithInvalidFile) {
    // A native header in front of a stream whose top-level object is a cloud, not a container.
    SmartPointer<StereoPointCloud> cloud(makeCloud("scan", 4, 0));
    const std::string stream = TolvTest::saveStream({cloud.get()});
    std::string native = std::string("YRA\0", 4) + std::string(56, '\0');
    const int64_t size = int64_t(stream.size()), one = 1;
    // Version 1 goes to offset 4 and the stream size to 20. The entry count at 12 stays zero, so
    // the stream follows the 60 header bytes directly.
    std::memcpy(&native[4], &one, 8);
    std::memcpy(&native[20], &size, 8);
    // The same stream is tried behind a header and on its own, so both the new and the old format
    // must turn it down.
    for (const std::string& bytes : {native + stream, stream}) {
        TolvTest::LogCapture log;
        TolvCore::initList().runAll();
        OmbrinContainer container;
        container.name = "kept";
        std::istringstream in(bytes);
        EXPECT_FALSE(container.load(in, kAll));
        // A failed load must leave the container as the caller had it.
        EXPECT_EQ(container.name, "kept");
        EXPECT_TRUE(log.contains("invalid file")) << log.text();
    }
}

TEST(KclFileFaults, TableOrStreamSizeBeyondTheFileFails) {
    OmbrinContainer container;
    container.addStereoPointCloud(makeCloud("scan", 4, 4));
    const std::string bytes = TolvTest::kclBytes(container);
    // Offset 12 holds the entry count and 20 the stream size. Each is set to -1 and to 2^40, far
    // beyond the few bytes there are, and the load has to refuse both.
    for (size_t field : {size_t(12), size_t(20)}) {
        for (int64_t value : {int64_t(-1), int64_t(1) << 40}) {
            std::string bad = bytes;
            std::memcpy(&bad[field], &value, 8);
            EXPECT_FALSE(loadBytes(bad).ok) << field << " " << value;
        }
    }
}

TEST(KclFileFaults, TruncatedAndMutatedFilesGiveFalseOrAConsistentCloud) {
    OmbrinContainer container;
    container.addStereoPointCloud(makeCloud("scan", 30, 200, 5));
    const std::string bytes = TolvTest::kclBytes(container);
    TolvTest::LogCapture quiet;
    auto check = [](const std::string& damaged) {
        const Loaded loaded = loadBytes(damaged);
        // Refusing a damaged file is a valid outcome. What counts is that a file which does load
        // gives clouds whose parents stay in range.
        if (!loaded.ok) return;
        for (const auto& cloud : loaded.container.stereoPointClouds)
            if (cloud) {
                EXPECT_TRUE(TolvTest::isConsistent(*cloud));
            }
    };
    // Tries each length through the header, the table and the start of the stream, then every
    // 37th. 37 shares no factor with the field widths 12, 3 and 4, so the later cuts fall at
    // changing places within a field.
    for (size_t length = 0; length < bytes.size(); length += (length < 400 ? 1 : 37))
        check(bytes.substr(0, length));
    // Bytes of the file layer: header, table, record and dense block. (The object stream
    // has its own damage tests; a damaged stream may load with an object no link reaches,
    // which the stream leaves undeleted by design.)
    const size_t streamStart = 78, streamEnd = streamStart + size_t(fieldAt<int64_t>(bytes, 20));
    // A fixed seed, so that a failing round can be repeated.
    std::mt19937 engine(7);
    for (int round = 0; round < 600; ++round) {
        std::string damaged = bytes;
        const int flips = 1 + int(engine() % 4);
        for (int f = 0; f < flips; ++f) {
            // Draws from the bytes outside the stream and moves positions from 78 on past it. Were
            // the stream 1000 bytes long, 77 would stay the last table byte and 78 would become
            // 1078, the first byte of the record.
            size_t at = engine() % (bytes.size() - (streamEnd - streamStart));
            if (at >= streamStart) at += streamEnd - streamStart;
            damaged[at] = char(engine());
        }
        check(damaged);
    }
    // Every parent field set to N: the dense data is refused, the main points stay.
    std::string parents = bytes;
    const size_t block = size_t(fieldAt<int64_t>(bytes, 62)) + 136;
    for (int i = 0; i < 200; ++i) {
        // With 30 main points the valid parents are 0 to 29, so 30 is the first one out of range.
        const uint32_t bad = 30;
        // The parents lie behind the 4-byte count and 15 bytes of position and colour for each of
        // the 200 points.
        std::memcpy(&parents[block + 4 + 15 * 200 + 4 * size_t(i)], &bad, 4);
    }
    const Loaded loaded = loadBytes(parents);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.container.stereoPointClouds[0]->points.cols(), 30);
    EXPECT_EQ(loaded.container.stereoPointClouds[0]->densePoints.cols(), 0);
}

// An output whose writes fail once `limit` bytes have gone through.
class LimitedBuffer : public std::stringbuf {
public:
    explicit LimitedBuffer(size_t limit) : m_limit(limit) {}

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // A block that would pass the limit is refused whole. The short count makes ostream::write
        // set badbit, which is how save can learn of the failure.
        if (size_t(n) + m_written > m_limit) return 0;
        m_written += size_t(n);
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        // eof is the streambuf sign for a failed write, so the stream goes bad here too.
        if (m_written + 1 > m_limit) return traits_type::eof();
        ++m_written;
        return std::stringbuf::overflow(c);
    }

private:
    size_t m_limit;
    size_t m_written = 0;
};

TEST(KclFileFaults, SaveFailsOnAnyFailedWrite) {
    OmbrinContainer container;
    container.addStereoPointCloud(makeCloud("scan", 40, 300));
    const size_t full = TolvTest::kclBytes(container).size();
    TolvTest::LogCapture log;
    // In the header, the stream, the record, and the dense block.
    for (size_t limit : {size_t(10), size_t(200), full - 19 * 300, full - 10}) {
        LimitedBuffer buffer(limit);
        std::ostream out(&buffer);
        EXPECT_FALSE(container.save(out)) << limit;
    }
    EXPECT_TRUE(log.contains("OmbrinContainer::save() error:")) << log.text();
    // A null cloud has no dense block to write.
    container.stereoPointClouds.push_back(SmartPointer<StereoPointCloud>());
    // This stream takes everything, so the failure can only come from the null entry.
    std::stringstream out;
    EXPECT_FALSE(container.save(out));
}

TEST(KclFileFaults, FailedFileSaveLeavesTheOldFile) {
    const auto folder = TolvTest::scratchFolder("kcl-failed-save");
    const std::string path = (folder / "scan.kcl").string();
    OmbrinContainer small;
    small.addStereoPointCloud(makeCloud("scan", 10, 10));
    ASSERT_TRUE(small.saveFile(path));
    const std::string old = TolvTest::targetkinds::bytesOf(path);
    OmbrinContainer big;
    // The dense points alone need 19 * 100000 = 1.9 million bytes, well over the limit of 200000
    // set below.
    big.addStereoPointCloud(makeCloud("scan", 1000, 100000));
    {
        TolvTest::targetkinds::FileSizeLimit limit(200000);
        std::string error;
        EXPECT_FALSE(big.saveFile(path, &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(TolvTest::targetkinds::bytesOf(path), old);
    // Nothing but the old file may be left, so a partly written helper file would fail the test.
    EXPECT_EQ(TolvTest::targetkinds::namesIn(folder), std::set<std::string>{"scan.kcl"});
    TolvCore::initList().runAll();
    OmbrinContainer reloaded;
    ASSERT_TRUE(reloaded.loadFile(path));
    // 10 dense points show that the small cloud was read back, not part of the big one.
    EXPECT_EQ(reloaded.stereoPointClouds[0]->densePoints.cols(), 10);
}

TEST(KclFileFaults, SaveFileOverEveryTargetKind) {
    const auto folder = TolvTest::scratchFolder("kcl-target-kinds");
    // The callback is the writer under test: it gets a path and reports whether the save worked.
    // With 20000 dense points it writes at least 380000 bytes.
    TolvTest::checkWriterOverTargetKinds(
        folder,
        [](const std::string& path) {
            OmbrinContainer container;
            container.addStereoPointCloud(makeCloud("scan", 2000, 20000));
            return container.saveFile(path);
        },
        ".kcl");
    // A file the program names itself (the conversion's) is never written through a link.
    TolvTest::checkWriterOverTargetKinds(
        TolvTest::scratchFolder("kcl-target-kinds-nofollow"),
        [](const std::string& path) {
            OmbrinContainer container;
            container.addStereoPointCloud(makeCloud("scan", 2000, 20000));
            // The null pointer means that no error text is wanted; the last argument is the only
            // real difference from the run above.
            return container.saveFile(path, nullptr, TolvPlatform::TargetLinks::Refuse);
        },
        ".kcl", TolvTest::LinksAtTarget::Refused);
}

}  // namespace

// --- Stability: the bytes a conversion writes and what a stored file reads back as ---

namespace {

// Mixes in one byte at a time, first XOR and then multiply, with overflow wrapping modulo 2^64.
// The pinned hashes below depend on that order and on both constants, so none of them can change
// alone.
uint64_t fnv1a(const void* data, size_t bytes, uint64_t h = 1469598103934665603ull) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// A scan-like input: points on three walls in scan order, with runs of repeated positions
// (a scanner's dropped returns) and a far-off placement, more points than the threaded paths
// of the subsampling, the reindexing and the spacing need.
Eigen::MatrixXd wallPoints(int count) {
    std::mt19937 engine(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Eigen::MatrixXd p(3, count);
    for (int i = 0; i < count; ++i) {
        // The first repeat is at i = 3, so a previous column always exists, and that column is
        // itself a fresh point. Point 10, for example, repeats point 9. A repeat draws no random
        // numbers.
        if (i % 7 == 3) {
            p.col(i) = p.col(i - 1);
            continue;
        }
        // The length is drawn before the height. Swapping them would give other points and break
        // the pinned values.
        const double a = unit(engine) * 12.0, h = unit(engine) * 3.0;
        const int wall = i % 3;
        // The walls run along x from 0 to 12 at y = 0, along y from 0 to 6 at x = 12, and back
        // from 12 to 0 at y = 6. The placement is added in double: at 5.1e6 neighbouring floats
        // are 0.5 apart, too coarse for these positions.
        p.col(i) << 4.2e5 + (wall == 0   ? a
                             : wall == 1 ? 12.0
                                         : 12.0 - a),
            5.1e6 + (wall == 0   ? 0.0
                     : wall == 1 ? a * 0.5
                                 : 6.0),
            80.0 + h;
    }
    return p;
}

}  // namespace

TEST(KclFileStability, ConvertedCloudIsWrittenByteForByteAsBefore) {
    // Pinned from the program's own writer: a change here changes the files users keep.
    const Eigen::MatrixXd input = wallPoints(150000);
    StereoPointCloud::ColourMatrix colours(3, input.cols());
    for (Eigen::Index i = 0; i < input.cols(); ++i)
        colours.col(i) << uint8_t(i % 251), uint8_t(i % 13), uint8_t(i % 97);
    Eigen::MatrixXf normals = Eigen::MatrixXf::Zero(3, input.cols());
    normals.row(2).setOnes();
    // One and four threads must give the same bytes, so the result may not depend on how the work
    // is split.
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TolvCore::setNumberOfThreads(threads);
        // Built anew in each round, so that the subsampling in the constructor also runs with the
        // thread count just set.
        SmartPointer<StereoPointCloud> cloud(
            new StereoPointCloud(input, colours, normals, 70000, StereoPointCloud::CameraList()));
        cloud->name = "scan";
        OmbrinContainer container;
        container.addStereoPointCloud(cloud);
        bool ok = false;
        const std::string bytes = TolvTest::kclBytes(container, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(cloud->points.cols(), 70000);
        // The 150000 - 70000 points left over are kept as dense points, not dropped. Their record
        // and block make up 136 + 4 + 19 * 80000 = 1520140 bytes of the file.
        EXPECT_EQ(cloud->densePoints.cols(), 80000);
        EXPECT_EQ(bytes.size(), 3410641u);
        EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 15018617733999224578ull);
        // Compared exactly, without a tolerance, because the hash of the file leaves no room for
        // rounding differences either.
        EXPECT_EQ(cloud->pointSpacing, 0.021053247351090088);
    }
    // Without this the 4 of the last round would carry over into the tests that follow.
    TolvCore::setNumberOfThreads(0);
}

TEST(KclFileStability, StoredCloudWithoutSpacingReadsAsBefore) {
    // A file whose cloud holds only main points and no spacing (as older writers left it):
    // the reader recomputes the spacing, which must come out as it always did.
    const Eigen::MatrixXd input = wallPoints(120000);
    SmartPointer<StereoPointCloud> cloud(new StereoPointCloud);
    cloud->name = "scan";
    // The second matrix has no columns, so the cloud gets no dense points. The spacing is not set
    // anywhere in this test.
    cloud->setPointsInLocalFrame(input, Eigen::MatrixXd(3, 0));
    cloud->colours = StereoPointCloud::ColourMatrix::Constant(3, input.cols(), 128);
    cloud->normals = Eigen::MatrixXf::Zero(3, input.cols());
    cloud->normals.row(2).setOnes();
    OmbrinContainer container;
    container.addStereoPointCloud(cloud);
    const std::string bytes = TolvTest::kclBytes(container);
    // Pins the input of the loads below first. If this fails, the stored file has changed, and a
    // different spacing further down need not come from the reader.
    EXPECT_EQ(fnv1a(bytes.data(), bytes.size()), 940547332506323042ull);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TolvCore::setNumberOfThreads(threads);
        // The file is written once and read under both thread counts, so only the reader's own
        // computation varies.
        const Loaded loaded = loadBytes(bytes);
        ASSERT_TRUE(loaded.ok);
        const StereoPointCloud& read = *loaded.container.stereoPointClouds.at(0);
        EXPECT_EQ(read.points, cloud->points);
        EXPECT_EQ(read.transform, cloud->transform);
        // An exact comparison again: the recomputed value must match to the last bit for either
        // thread count.
        EXPECT_EQ(read.pointSpacing, 0.01345347328573074);
    }
    TolvCore::setNumberOfThreads(0);
}
