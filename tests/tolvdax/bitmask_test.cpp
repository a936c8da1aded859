#include "tolvdax/camera/bitmask.h"

#include <gtest/gtest.h>

#include <memory>

#include "streambytes.h"
#include "tolvcore/objectsystems/object.h"

using TolvDax::BitMask;
using TolvTest::StreamBytes;

namespace {

// Carries one mask through the object streams, as a camera record does.
class MaskHolder : public TolvCore::Object {
public:
    std::string className() const override { return "Test.MaskHolder"; }
    void load(TolvCore::InStream& stream) override {
        Object::load(stream);
        const uint64_t before = stream.position();
        loaded = mask.load(stream);
        consumed = stream.position() - before;
    }
    void save(TolvCore::OutStream& stream) override {
        Object::save(stream);
        mask.save(stream);
    }
    uint64_t byteSize(const std::string& version) const override {
        // A loaded record counts the bytes its mask took (either form); a saved one the raw form.
        return Object::byteSize(version) +
               (consumed ? consumed : uint64_t(mask.getSerializedSize(false)));
    }
    BitMask mask;
    bool loaded = false;
    uint64_t consumed = 0;
};

void addHolderFactory() {
    TolvCore::insertObjectFactory("Test.MaskHolder", &TolvCore::objectFactory<MaskHolder>);
}
const bool holderRegistered = [] {
    static bool once = false;
    return TolvCore::registerClassFunctions(once, &addHolderFactory, nullptr);
}();

// Bytes of the holder's record before its mask: label, class name, id 1, empty name.
const size_t kHolderHeader = 16 + 20 + 4 + 4;

StreamBytes holderStream() {
    StreamBytes s("Tolvek_0458");
    s.record("Test.MaskHolder", 1, true);
    return s;
}

// Loads a holder whose mask record is `maskBytes`; null when the stream load fails.
std::unique_ptr<MaskHolder> loadHolder(const std::string& maskBytes) {
    std::vector<TolvCore::Object*> loaded;
    const bool ok = TolvTest::loadStream(holderStream().bytes + maskBytes, loaded);
    std::unique_ptr<MaskHolder> holder;
    if (!loaded.empty()) holder.reset(dynamic_cast<MaskHolder*>(loaded.front()));
    if (!ok) return nullptr;
    return holder;
}

BitMask pattern(int32_t w, int32_t h, std::initializer_list<std::pair<int, int>> set) {
    BitMask mask(w, h);
    for (const auto& p : set) mask.set(p.first, p.second, true);
    return mask;
}

}  // namespace

TEST(BitMask, RowLengthFollowsTheWidth) {
    const struct {
        int32_t width, bytesPerRow;
    } cases[] = {{10, 2}, {8, 1}, {9, 2}, {1, 1}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) {
        const BitMask mask(c.width, 3);
        EXPECT_EQ(mask.bytesPerRow, c.bytesPerRow) << c.width;
        EXPECT_EQ(mask.bits.size(), size_t(c.bytesPerRow) * 3) << c.width;
    }
    const BitMask empty;
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.bits.empty());
}

TEST(BitMask, RawRecordIsExactAndRoundTrips) {
    ASSERT_TRUE(holderRegistered);
    MaskHolder holder;
    holder.mask = pattern(10, 3, {{0, 0}, {9, 0}, {3, 1}, {8, 2}});
    EXPECT_EQ(holder.mask.getSerializedSize(false), 22);
    const std::string bytes = TolvTest::saveStream({&holder});
    ASSERT_EQ(bytes.size(), 11 + kHolderHeader + 22);

    StreamBytes expected;
    expected.i32(-1).i32(10).i32(3).i32(2);
    // Row 0: pixels 0 and 9; row 1: pixel 3; row 2: pixel 8 (bit 0 of the second byte).
    const uint8_t rows[6] = {0x01, 0x02, 0x08, 0x00, 0x00, 0x01};
    expected.raw(rows, 6);
    EXPECT_EQ(bytes.substr(11 + kHolderHeader), expected.bytes);

    const auto loaded = loadHolder(bytes.substr(11 + kHolderHeader));
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->mask == holder.mask);
}

TEST(BitMask, RunLengthSizeCountsChangesColumnByColumn) {
    // Only pixel (0, 0): runs 0, 1, w*h - 1.
    EXPECT_EQ(pattern(10, 3, {{0, 0}}).getSerializedSize(true), 24);
    // No pixels at all: one run.
    EXPECT_EQ(BitMask().getSerializedSize(true), 16);
    EXPECT_EQ(BitMask(4, 4).getSerializedSize(true), 16);
    // The last pixel of column 0 and the first of column 1 form one run: 0-run, 1-run
    // (two pixels), 0-run.
    EXPECT_EQ(pattern(3, 2, {{0, 1}, {1, 0}}).getSerializedSize(true), 12 + 4 * 3);
}

TEST(BitMask, RunLengthRecordsLoad) {
    struct Case {
        const char* what;
        int32_t width, height;
        std::vector<int32_t> runs;
        BitMask expected;
    };
    const Case cases[] = {
        {"first run empty sets (0, 0)", 10, 3, {0, 1, 29}, pattern(10, 3, {{0, 0}})},
        {"one run clears all", 10, 3, {30}, BitMask(10, 3)},
        {"a run across columns", 3, 2, {1, 2, 3}, pattern(3, 2, {{0, 1}, {1, 0}})},
        {"set to the end", 2, 2, {2, 2}, pattern(2, 2, {{1, 0}, {1, 1}})},
        {"empty mask", 0, 0, {0}, BitMask()},
    };
    for (const Case& c : cases) {
        StreamBytes s;
        s.i32(c.width).i32(c.height).i32(int32_t(c.runs.size()));
        for (int32_t run : c.runs) s.i32(run);
        const auto holder = loadHolder(s.bytes);
        ASSERT_TRUE(holder) << c.what;
        EXPECT_TRUE(holder->mask == c.expected) << c.what;
        EXPECT_EQ(holder->mask.bytesPerRow, BitMask::bytesPerRowFor(c.width)) << c.what;
        EXPECT_EQ(holder->mask.getSerializedSize(true), int32_t(s.bytes.size())) << c.what;
    }
}

TEST(BitMask, DamagedRecordsAreRefusedBeforeAllocating) {
    struct Case {
        const char* what;
        StreamBytes mask;
    };
    const uint8_t six[6] = {};
    std::vector<Case> cases;
    cases.push_back({"bytesPerRow too small", StreamBytes().i32(-1).i32(100).i32(3).i32(1)});
    cases.back().mask.raw(six, 3);
    cases.push_back({"bytesPerRow too large", StreamBytes().i32(-1).i32(10).i32(3).i32(4)});
    cases.back().mask.raw(six, 6).raw(six, 6);
    cases.push_back({"negative width", StreamBytes().i32(-1).i32(-8).i32(3).i32(-1)});
    cases.push_back(
        {"huge raw size", StreamBytes().i32(-1).i32(1 << 30).i32(1 << 30).i32(1 << 27)});
    cases.push_back({"raw bytes missing", StreamBytes().i32(-1).i32(800).i32(600).i32(100)});
    cases.push_back(
        {"huge run-length size", StreamBytes().i32(1 << 30).i32(1 << 30).i32(1).i32(0x7FFFFFFF)});
    cases.push_back({"more runs than bytes", StreamBytes().i32(10).i32(3).i32(0x10000000).i32(30)});
    cases.push_back({"negative run", StreamBytes().i32(10).i32(3).i32(2).i32(-5).i32(35)});
    cases.push_back(
        {"runs short of the pixels", StreamBytes().i32(10).i32(3).i32(2).i32(5).i32(5)});
    cases.push_back({"no runs", StreamBytes().i32(10).i32(3).i32(0)});
    for (const Case& c : cases) EXPECT_FALSE(loadHolder(c.mask.bytes)) << c.what;
}

TEST(BitMask, ResizedSamplesNearestPixels) {
    const BitMask source = pattern(4, 4, {{0, 0}, {2, 2}, {1, 1}, {3, 3}, {2, 0}});
    EXPECT_TRUE(source.resized(4, 4) == source);
    // Source columns and rows 0 and 2.
    EXPECT_TRUE(source.resized(2, 2) == pattern(2, 2, {{0, 0}, {1, 1}, {1, 0}}));
    // Enlarging: 2 x 2 to 4 x 4 takes source 0, 0.5 -> 1, 1, 1.5 -> 2 (outside: clear).
    const BitMask small = pattern(2, 2, {{1, 1}});
    EXPECT_TRUE(small.resized(4, 4) == pattern(4, 4, {{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
    EXPECT_EQ(small.resized(0, 5).bits.size(), 0u);
}

TEST(BitMask, RemappedRoundsAndWrapsNegativeCoordinates) {
    const BitMask source = pattern(3, 2, {{0, 0}, {2, 1}});
    const size_t n = 6;
    std::vector<float> table(2 * n, 0.0f);
    // Pixel (0, 0): column -0.4 rounds to 0 -> source (0, 0), set.
    table[0] = -0.4f;
    table[n + 0] = 0.0f;
    // Pixel (1, 0): column -0.6 rounds to -1 and takes the last column, row 1 -> (2, 1), set.
    table[1] = -0.6f;
    table[n + 1] = 1.0f;
    // Pixel (2, 0): (1.5, 0.49) rounds to (2, 0): clear.
    table[2] = 1.5f;
    table[n + 2] = 0.49f;
    // Row 1: (9, 9) limited to (2, 1): set; (0.2, 7) -> (0, 1): clear; (-0.5, -0.5) -> -1: last.
    table[3] = 9.0f;
    table[n + 3] = 9.0f;
    table[4] = 0.2f;
    table[n + 4] = 7.0f;
    table[5] = -0.5f;
    table[n + 5] = -0.5f;
    const BitMask result = source.remapped(table.data(), table.size());
    EXPECT_TRUE(result == pattern(3, 2, {{0, 0}, {1, 0}, {0, 1}, {2, 1}}));
    // A short table gives an all-clear mask rather than a read past its end.
    EXPECT_TRUE(source.remapped(table.data(), 5) == BitMask(3, 2));
}
