#include "tolvcore/objectsystems/instream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

#include "tests/support/logcapture.h"
#include "testobjects.h"

using TolvTest::LogCapture;

namespace {

using TolvCore::Object;

class InStreamTest : public ::testing::Test {
protected:
    void SetUp() override { runInitList(); }
    void TearDown() override { deleteGraph(loaded); }

    // A small graph: two top-level nodes that share a third one.
    std::string savedGraph(const std::string& version = "Tolvek_0458") {
        a.name = "first";
        a.value = 11;
        a.weight = -2.25;
        a.flag = true;
        a.points = {1.f, 2.f, 3.f, 4.f, 5.f, 6.f};
        a.indices = {0, 1, 2};
        a.extra = 77;
        a.link = &shared;
        b.name = "second";
        b.points = {7.f, 8.f, 9.f};
        b.link = &shared;
        shared.name = "shared";
        shared.indices = {42};
        return saveObjects({&a, &b}, version);
    }

    // Offset in the saved graph of the byte at `what`, searched from `from`.
    static size_t offsetOf(const std::string& bytes, const std::string& what, size_t from = 0) {
        const size_t at = bytes.find(what, from);
        EXPECT_NE(at, std::string::npos) << what;
        return at;
    }

    static void patch32(std::string& bytes, size_t at, int32_t value) {
        std::memcpy(&bytes[at], &value, 4);
    }

    // Deletes every node but the fixture's own: a damaged stream that loads may leave
    // nodes that nothing links to, which no owner would ever delete.
    void sweep() {
        std::vector<TestNode*> stray;
        for (TestNode* node : TestNode::instances())
            if (node != &a && node != &b && node != &shared) stray.push_back(node);
        for (TestNode* node : stray) delete node;
    }

    TestNode a, b, shared;
    std::vector<Object*> loaded;
};

TEST_F(InStreamTest, RoundTripRestoresValuesLinksAndTopLevelObjects) {
    const std::string bytes = savedGraph();
    ASSERT_TRUE(loadObjects(bytes, loaded, "Tolvek_0458", "/data/project"));
    ASSERT_EQ(loaded.size(), 2u);
    auto* la = dynamic_cast<TestNode*>(loaded[0]);
    auto* lb = dynamic_cast<TestNode*>(loaded[1]);
    ASSERT_TRUE(la && lb);
    EXPECT_EQ(la->name, "first");
    EXPECT_EQ(la->value, 11);
    EXPECT_EQ(la->weight, -2.25);
    EXPECT_TRUE(la->flag);
    EXPECT_EQ(la->points, a.points);
    EXPECT_EQ(la->indices, a.indices);
    EXPECT_EQ(la->extra, 77);
    EXPECT_EQ(lb->name, "second");
    EXPECT_FALSE(lb->flag);
    // One shared object behind both links, not itself top-level.
    ASSERT_NE(la->link, nullptr);
    EXPECT_EQ(la->link, lb->link);
    EXPECT_EQ(la->link->name, "shared");
    EXPECT_EQ(la->link->indices, shared.indices);
    EXPECT_EQ(la->loadedFrom, "/data/project");
    EXPECT_EQ(la->link->loadedFrom, "/data/project");

    // Saving what was loaded gives the same bytes.
    EXPECT_EQ(saveObjects(loaded), bytes);
}

TEST_F(InStreamTest, CountedLinkHoldsTheLoadedTarget) {
    TestOwner owner;
    owner.child = new TestNode;
    owner.child->name = "child";
    TestOwner other;  // links to the same child
    other.child = owner.child;
    const std::string bytes = saveObjects({&owner, &other});
    ASSERT_TRUE(loadObjects(bytes, loaded));
    ASSERT_EQ(loaded.size(), 2u);
    auto* first = dynamic_cast<TestOwner*>(loaded[0]);
    auto* second = dynamic_cast<TestOwner*>(loaded[1]);
    ASSERT_TRUE(first && second);
    ASSERT_NE(first->child.get(), nullptr);
    EXPECT_EQ(first->child.get(), second->child.get());
    EXPECT_EQ(first->child->name, "child");
    // A link whose target has another class becomes none.
    std::string wrong = bytes;
    const size_t childLink = 11 + 16 + 16 + 4 + 4;  // first owner's link field
    const int32_t ownId = 1;
    std::memcpy(&wrong[childLink], &ownId, 4);
    std::vector<Object*> other2;
    LogCapture log;
    ASSERT_TRUE(loadObjects(wrong, other2));
    EXPECT_EQ(log.count("Unexpected link failure."), 1);
    EXPECT_EQ(static_cast<TestOwner*>(other2[0])->child.get(), nullptr);
    for (Object* object : other2) delete object;

    const int destroyed = TestOwner::destroyed;
    for (Object* object : loaded) delete object;  // the second release deletes the shared child
    loaded.clear();
    EXPECT_EQ(TestOwner::destroyed, destroyed + 2);
}

TEST_F(InStreamTest, LoadReadsExactlyItsLengthFromTheCurrentPosition) {
    const std::string bytes = savedGraph();
    std::istringstream in("prefix" + bytes + "trailer");
    in.seekg(6);
    TolvCore::InStream stream("embedded");
    ASSERT_TRUE(stream.load(in, bytes.size(), "", "Tolvek_0458"));
    loaded = stream.topLevelObjects;
    EXPECT_EQ(stream.version(), "Tolvek_0458");
    EXPECT_EQ(in.tellg(), std::streampos(6 + bytes.size()));
}

TEST_F(InStreamTest, LargeArraysTravelThroughTheWindowAndDirectly) {
    // Blocks larger than the read window and a small record behind them.
    a.points.resize(700000);
    for (size_t i = 0; i < a.points.size(); ++i) a.points[i] = float(i) * 0.5f;
    a.indices.assign(300001, 0xdeadbeef);
    b.name = std::string(5000, 'x');
    const std::string bytes = saveObjects({&a, &b});
    ASSERT_TRUE(loadObjects(bytes, loaded));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(static_cast<TestNode*>(loaded[0])->points, a.points);
    EXPECT_EQ(static_cast<TestNode*>(loaded[0])->indices, a.indices);
    EXPECT_EQ(loaded[1]->name, b.name);

    // The same body from memory.
    TolvCore::InStream stream;
    stream.setVersion("Tolvek_0458");
    ASSERT_TRUE(stream.loadObjects(bytes.size() - 11, bytes.data() + 11, ""));
    ASSERT_EQ(stream.topLevelObjects.size(), 2u);
    EXPECT_EQ(static_cast<TestNode*>(stream.topLevelObjects[0])->points, a.points);
    deleteGraph(stream.topLevelObjects);
}

struct VersionCase {
    const char* tag;
    bool accepted;
};

TEST_F(InStreamTest, VersionsFromTolvek0400UpToTheExpectedOneAreAccepted) {
    const VersionCase cases[] = {
        {"Tolvek_0399", false}, {"Tolvek_0400", true},  {"Tolvek_0429", true},
        {"Tolvek_0430", true},  {"Tolvek_0458", true},  {"Tolvek_0459", false},
        {"Tolvek_1000", false}, {"Tolvak_0450", false}, {"Tolvek_04x0", false},
        {"TOLVEK_0450", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string bytes = savedGraph(c.tag);
        LogCapture log;
        const bool ok = loadObjects(bytes, loaded);
        EXPECT_EQ(ok, c.accepted);
        EXPECT_EQ(log.count("InStream::load error: the version strings do not match."),
                  c.accepted ? 0 : 1);
        if (ok) {
            ASSERT_EQ(loaded.size(), 2u);
            // The late field exists from "Tolvek_0430" on.
            EXPECT_EQ(static_cast<TestNode*>(loaded[0])->extra,
                      std::string(c.tag) >= "Tolvek_0430" ? 77 : 0);
        } else {
            EXPECT_TRUE(loaded.empty());
        }
        deleteGraph(loaded);
        loaded.clear();
    }
    // A reader that expects an older version refuses newer streams.
    LogCapture log;
    EXPECT_FALSE(loadObjects(savedGraph("Tolvek_0458"), loaded, "Tolvek_0450"));
    EXPECT_EQ(log.count("the version strings do not match."), 1);
}

TEST_F(InStreamTest, BadInputStreamAndMissingBytesAreRefused) {
    const std::string bytes = savedGraph();
    LogCapture log;
    TolvCore::InStream stream;

    std::istringstream bad(bytes);
    bad.setstate(std::ios::failbit);
    EXPECT_FALSE(stream.load(bad, bytes.size(), "", "Tolvek_0458"));
    EXPECT_EQ(log.count("InStream::load error: invalid input stream."), 1);

    std::istringstream in(bytes);
    EXPECT_FALSE(stream.load(in, bytes.size() + 1, "", "Tolvek_0458"));
    EXPECT_FALSE(stream.load(in, uint64_t(1) << 40, "", "Tolvek_0458"));
    EXPECT_EQ(log.count("InStream::load error: not enough bytes available in the stream or "
                        "invalid size."),
              2);
    EXPECT_TRUE(stream.topLevelObjects.empty());
    // The input stream is still usable and where it was.
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.tellg(), std::streampos(0));
}

TEST_F(InStreamTest, TagAloneFailsToOpenTheBuffer) {
    LogCapture log;
    EXPECT_FALSE(loadObjects("Tolvek_0458", loaded));
    EXPECT_EQ(log.count("Failed to open buffer."), 1);
}

TEST_F(InStreamTest, UnknownClassEndsTheLoadWithItsName) {
    UnregisteredNode unknown;
    TestNode before;
    const std::string bytes = saveObjects({&before, &unknown});
    LogCapture log;
    EXPECT_FALSE(loadObjects(bytes, loaded));
    EXPECT_EQ(log.count("Cannot find factory for Test.Unregistered."), 1);
    EXPECT_TRUE(loaded.empty());
}

TEST_F(InStreamTest, BaseClassRecordEndsTheLoad) {
    // A "Tolv.Object" record followed by a valid one: nothing is read from the middle of
    // the abstract record.
    Object base;
    base.name = "Test.Node";  // would parse as a class name if the load went on
    TestNode after;
    const std::string bytes = saveObjects({&base, &after});
    LogCapture log;
    EXPECT_FALSE(loadObjects(bytes, loaded));
    EXPECT_EQ(log.count("Abstract classes have no factory."), 1);
    EXPECT_TRUE(loaded.empty());
}

TEST_F(InStreamTest, MissingFactoryMapIsReported) {
    const std::string bytes = savedGraph();
    TolvCore::termList().runAll();
    LogCapture log;
    EXPECT_FALSE(loadObjects(bytes, loaded));
    EXPECT_EQ(log.count("FactoryMap was not yet allocated."), 1);
    runInitList();
}

TEST_F(InStreamTest, NegativeStringLengthIsAnEmptyTextOfFourBytes) {
    b.link = nullptr;
    a.link = nullptr;
    const std::string good = saveObjects({&b});  // b has the name "" here
    std::string bytes = good;
    // Name length field of the only record: tag, label, class name string, id.
    const size_t nameAt = 11 + 16 + 16 + 4;
    ASSERT_EQ(bytes.substr(nameAt, 4), std::string(4, '\0'));
    patch32(bytes, nameAt, -3);
    ASSERT_TRUE(loadObjects(bytes, loaded));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0]->name, "");
}

TEST_F(InStreamTest, HugeCountsFailBeforeAllocating) {
    const std::string good = savedGraph();
    // The point count of the first record is the 64-bit value in front of its 6 floats.
    const size_t countAt = offsetOf(good, "first") + 8 + 4 + 8 + 4;
    int64_t stored = 0;
    std::memcpy(&stored, &good[countAt], 8);
    ASSERT_EQ(stored, 6);

    for (int64_t claimed : {int64_t(1) << 40, int64_t(1) << 62, int64_t(-1), int64_t(1000)}) {
        SCOPED_TRACE(claimed);
        std::string bytes = good;
        std::memcpy(&bytes[countAt], &claimed, 8);
        LogCapture log;
        EXPECT_FALSE(loadObjects(bytes, loaded));
        EXPECT_TRUE(loaded.empty());
        EXPECT_EQ(log.count("InStream::load error: the stream is truncated or damaged."), 1);
    }

    // A string length beyond the end.
    std::string bytes = good;
    patch32(bytes, offsetOf(good, "second") - 4, 0x7fffffff);
    EXPECT_FALSE(loadObjects(bytes, loaded));
}

TEST_F(InStreamTest, CountThatStillFitsButBreaksTheRecordSizeFails) {
    std::string bytes = savedGraph();
    // 6 points claimed as 5: the rest of the record is read shifted by four bytes.
    const size_t countAt = offsetOf(bytes, "first") + 8 + 4 + 8 + 4;
    bytes[countAt] = 5;
    LogCapture log;
    EXPECT_FALSE(loadObjects(bytes, loaded));
    EXPECT_TRUE(loaded.empty());
}

TEST_F(InStreamTest, UnknownLinkIdBecomesNoneAndTheLoadGoesOn) {
    std::string bytes = savedGraph();
    // Records in id order: first, shared, second. The link field of "second" is the
    // last-but-one 32-bit value of the stream.
    patch32(bytes, bytes.size() - 8, 99);
    LogCapture log;
    ASSERT_TRUE(loadObjects(bytes, loaded));
    EXPECT_EQ(log.count("Unexpected link failure."), 1);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(static_cast<TestNode*>(loaded[1])->link, nullptr);
    EXPECT_NE(static_cast<TestNode*>(loaded[0])->link, nullptr);
}

TEST_F(InStreamTest, DuplicateIdsResolveToTheObjectLoadedFirst) {
    // Ids: a = 1, shared = 2, b = 3. The record of b is given id 2 as well.
    std::string bytes = savedGraph();
    const size_t idOfB = offsetOf(bytes, "second") - 4 - 4;
    int32_t stored = 0;
    std::memcpy(&stored, &bytes[idOfB], 4);
    ASSERT_EQ(stored, 3);
    patch32(bytes, idOfB, 2);
    ASSERT_TRUE(loadObjects(bytes, loaded));
    ASSERT_EQ(loaded.size(), 2u);
    auto* la = static_cast<TestNode*>(loaded[0]);
    auto* lb = static_cast<TestNode*>(loaded[1]);
    ASSERT_NE(la->link, nullptr);
    EXPECT_EQ(la->link->name, "shared");
    EXPECT_EQ(lb->link, la->link);
}

// Every truncated copy of a saved stream and every copy with one bit flipped either
// fails or loads into objects that save again without a size mismatch. The sanitizers
// watch the reads.
TEST_F(InStreamTest, TruncatedAndBitFlippedStreamsFailOrStayConsistent) {
    const std::string good = savedGraph();

    int truncatedLoads = 0;
    for (size_t length = 0; length < good.size(); ++length) {
        std::istringstream in(good.substr(0, length));
        TolvCore::InStream stream;
        LogCapture log;
        const bool ok = stream.load(in, length, "", "Tolvek_0458");
        if (ok) {
            ++truncatedLoads;
            // Only a cut exactly behind a complete record loads.
            bool saved = false;
            saveObjects(stream.topLevelObjects, "Tolvek_0458", &saved);
            EXPECT_TRUE(saved) << length;
        }
        sweep();
    }
    EXPECT_LE(truncatedLoads, 2);

    std::mt19937 random(5489);
    int flippedLoads = 0;
    for (size_t at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bytes = good;
            bytes[at] = char(bytes[at] ^ (1 << bit));
            std::istringstream in(bytes);
            TolvCore::InStream stream;
            LogCapture log;
            if (stream.load(in, bytes.size(), "", "Tolvek_0458")) {
                ++flippedLoads;
                for (Object* object : stream.topLevelObjects) ASSERT_NE(object, nullptr);
                bool saved = false;
                const std::string again =
                    saveObjects(stream.topLevelObjects, "Tolvek_0458", &saved);
                EXPECT_TRUE(saved) << at << ":" << bit;
            }
            sweep();
        }
    }
    // Flips inside values and texts load; flips in counts, lengths and names do not.
    EXPECT_GT(flippedLoads, 0);

    // Random multi-byte damage.
    for (int round = 0; round < 2000; ++round) {
        std::string bytes = good;
        const int hits = 1 + int(random() % 4);
        for (int i = 0; i < hits; ++i) bytes[random() % bytes.size()] = char(random());
        std::istringstream in(bytes);
        TolvCore::InStream stream;
        LogCapture log;
        if (stream.load(in, bytes.size(), "", "Tolvek_0458")) {
            bool saved = false;
            saveObjects(stream.topLevelObjects, "Tolvek_0458", &saved);
            EXPECT_TRUE(saved) << round;
        }
        sweep();
    }
}

}  // namespace

namespace {

using TolvCore::SmartPointer;

// Takes the top-level objects as callers do: each through a counted pointer, released in
// turn, so that an object also reached by a counted link is deleted once.
void releaseTopLevel(const std::vector<Object*>& objects) {
    std::vector<SmartPointer<Object>> owners(objects.begin(), objects.end());
    owners.clear();
}

// Deletes whatever chains a damaged stream left unowned: every counted link is let go of
// first (which may delete chains and nodes held only through links), then the chains
// nothing holds any more.
void sweepChains() {
    const std::vector<TestChain*> all(TestChain::instances().begin(), TestChain::instances().end());
    for (TestChain* chain : all)
        if (TestChain::instances().count(chain)) chain->next = nullptr;
    const std::vector<TestChain*> rest(TestChain::instances().begin(),
                                       TestChain::instances().end());
    for (TestChain* chain : rest) delete chain;
}

class CountedLinkTest : public InStreamTest {
protected:
    void TearDown() override {
        TestChain::throwing() = TestChain::Throw::Never;
        sweepChains();
        InStreamTest::TearDown();
    }
};

TEST_F(CountedLinkTest, SelfLinksAndCyclesOfCountedLinksFailTheLoad) {
    // Made in memory (a counted cycle), saved, then broken so that it can be freed.
    std::string selfLink, cycle, longCycle;
    {
        SmartPointer<Object> a(new TestChain);
        static_cast<TestChain*>(a.get())->next = a;
        selfLink = saveObjects({a.get()});
        static_cast<TestChain*>(a.get())->next = nullptr;
    }
    {
        SmartPointer<Object> a(new TestChain), b(new TestChain);
        static_cast<TestChain*>(a.get())->next = b;
        static_cast<TestChain*>(b.get())->next = a;
        cycle = saveObjects({a.get()});
        static_cast<TestChain*>(b.get())->next = nullptr;
    }
    {
        std::vector<SmartPointer<Object>> ring;
        for (int i = 0; i < 5; ++i) ring.emplace_back(new TestChain);
        for (int i = 0; i < 5; ++i)
            static_cast<TestChain*>(ring[i].get())->next = ring[(i + 1) % 5];
        longCycle = saveObjects({ring[2].get()});
        static_cast<TestChain*>(ring[0].get())->next = nullptr;
    }
    ASSERT_TRUE(TestChain::instances().empty());
    for (const std::string* bytes : {&selfLink, &cycle, &longCycle}) {
        LogCapture log;
        std::vector<Object*> objects;
        EXPECT_FALSE(loadObjects(*bytes, objects));
        EXPECT_TRUE(objects.empty());
        EXPECT_EQ(log.count("A counted link closes a cycle."), 1);
        // Every object the load built is gone, each deleted once (the sanitizers watch).
        EXPECT_TRUE(TestChain::instances().empty());
    }
}

// A counted link may reach a top-level object: the caller's counted pointer and the link
// share its count, and it is deleted once.
TEST_F(CountedLinkTest, TopLevelObjectsAreOwnedThroughCountedPointers) {
    std::string bytes;
    {
        SmartPointer<Object> a(new TestChain), b(new TestChain), c(new TestChain);
        static_cast<TestChain*>(a.get())->next = b;
        static_cast<TestChain*>(b.get())->next = c;
        bytes = saveObjects({a.get(), b.get(), c.get()});
    }
    ASSERT_TRUE(TestChain::instances().empty());
    std::vector<Object*> objects;
    ASSERT_TRUE(loadObjects(bytes, objects));
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(static_cast<TestChain*>(objects[0])->next.get(), objects[1]);
    EXPECT_EQ(static_cast<TestChain*>(objects[1])->next.get(), objects[2]);
    EXPECT_EQ(TestChain::instances().size(), 3u);
    // Released in the order that frees the linked objects first through their holders.
    for (const std::vector<int>& order : {std::vector<int>{2, 1, 0}, std::vector<int>{0, 1, 2}}) {
        std::vector<Object*> again;
        ASSERT_TRUE(loadObjects(bytes, again));
        std::vector<SmartPointer<Object>> owners(again.begin(), again.end());
        for (int i : order) owners[size_t(i)] = nullptr;
        EXPECT_EQ(TestChain::instances().size(), 3u);  // the first load's
    }
    releaseTopLevel(objects);  // the first load's
    objects.clear();
    EXPECT_TRUE(TestChain::instances().empty());
}

// An exception from any step of a class's load fails the load and leaves no object behind,
// also objects already joined by counted links.
TEST_F(CountedLinkTest, ExceptionsFromTheClassesFailTheLoadWithoutLeaks) {
    std::string bytes;
    {
        SmartPointer<Object> a(new TestChain), b(new TestChain);
        static_cast<TestChain*>(a.get())->next = b;
        TestNode node;
        node.points.assign(10, 1.0f);
        bytes = saveObjects({&node, a.get(), b.get()});
    }
    ASSERT_TRUE(TestChain::instances().empty());
    const size_t nodes = TestNode::instances().size();
    for (const auto mode : {TestChain::Throw::InLoad, TestChain::Throw::NonStandard,
                            TestChain::Throw::InResolveLinks, TestChain::Throw::InAfterLoad}) {
        TestChain::throwing() = mode;
        LogCapture log;
        std::vector<Object*> objects;
        EXPECT_FALSE(loadObjects(bytes, objects)) << int(mode);
        EXPECT_TRUE(objects.empty());
        EXPECT_TRUE(TestChain::instances().empty()) << int(mode);
        EXPECT_EQ(TestNode::instances().size(), nodes) << int(mode);
        EXPECT_TRUE(log.contains("InStream::load error: ")) << int(mode);
    }
    TestChain::throwing() = TestChain::Throw::Never;
    std::vector<Object*> objects;
    ASSERT_TRUE(loadObjects(bytes, objects));
    releaseTopLevel(objects);
    EXPECT_TRUE(TestChain::instances().empty());
    EXPECT_EQ(TestNode::instances().size(), nodes);
}

// Damage to a stream of counted links, larger than the read window, either fails the load
// or gives objects that save again and that their owners can release.
TEST_F(CountedLinkTest, DamagedStreamsOfCountedLinksLargerThanTheWindow) {
    std::string good;
    size_t bulkStart = 0, bulkEnd = 0;
    {
        SmartPointer<Object> a(new TestChain), b(new TestChain), c(new TestChain);
        TestNode* big = new TestNode;
        big->points.assign(300000, 0.5f);  // 1.2 MB: the records behind it cross the window
        SmartPointer<Object> bigOwner(big);
        static_cast<TestChain*>(a.get())->next = bigOwner;
        static_cast<TestChain*>(b.get())->next = c;
        static_cast<TestChain*>(c.get())->next = SmartPointer<Object>(new TestChain);
        bool saved = false;
        good = saveObjects({a.get(), b.get(), c.get()}, "Tolvek_0458", &saved);
        ASSERT_TRUE(saved);
        const std::string marker(reinterpret_cast<const char*>(big->points.data()), 64);
        bulkStart = good.find(marker);
        ASSERT_NE(bulkStart, std::string::npos);
        bulkEnd = bulkStart + big->points.size() * sizeof(float);
    }
    ASSERT_TRUE(TestChain::instances().empty());
    ASSERT_GT(good.size(), (size_t(1) << 20) + 1000);

    std::mt19937 random(7);
    int loads = 0, failures = 0;
    const auto structural = [&](size_t n) {
        // Mostly the record fields around the bulk array, now and then anywhere.
        const size_t outside = bulkStart + (good.size() - bulkEnd);
        if (random() % 8 == 0) return size_t(random() % n);
        const size_t k = random() % outside;
        return k < bulkStart ? k : bulkEnd + (k - bulkStart);
    };
    for (int round = 0; round < 400; ++round) {
        std::string bytes = good;
        const int hits = 1 + int(random() % 4);
        for (int i = 0; i < hits; ++i) {
            const size_t at = structural(bytes.size());
            if (random() % 2)
                bytes[at] = char(random());
            else
                bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
        }
        std::istringstream in(bytes);
        TolvCore::InStream stream;
        LogCapture log;
        if (stream.load(in, bytes.size(), "", "Tolvek_0458")) {
            ++loads;
            bool saved = false;
            saveObjects(stream.topLevelObjects, "Tolvek_0458", &saved);
            EXPECT_TRUE(saved) << round;
            releaseTopLevel(stream.topLevelObjects);
        } else {
            ++failures;
        }
        sweepChains();
        sweep();
    }
    EXPECT_GT(loads, 0);
    EXPECT_GT(failures, 0);

    // Every link id of every chain pointed at every object in turn (a chain record is its
    // class name, id, empty name and link id): self-links and rings fail, the rest load,
    // and whatever loads is released without a double free.
    std::vector<size_t> linkFields;
    for (size_t at = good.find("Test.Chain"); at != std::string::npos;
         at = good.find("Test.Chain", at + 1))
        linkFields.push_back(at + 12 + 4 + 4);
    ASSERT_EQ(linkFields.size(), 4u);
    int cycles = 0;
    for (const size_t field : linkFields) {
        for (int32_t id = 0; id <= 7; ++id) {
            std::string bytes = good;
            patch32(bytes, field, id);
            std::istringstream in(bytes);
            TolvCore::InStream stream;
            LogCapture log;
            if (stream.load(in, bytes.size(), "", "Tolvek_0458"))
                releaseTopLevel(stream.topLevelObjects);
            cycles += log.count("A counted link closes a cycle.");
            sweepChains();
            sweep();
        }
    }
    EXPECT_GE(cycles, 4);  // at least each chain's link to itself
}

}  // namespace
