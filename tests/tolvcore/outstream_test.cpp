/*
 * Compares saved byte streams with hand-built strings, which pins down the format: a version tag
 * without length, then one record per object in id order, with a label in front of each top-level
 * one. The helpers bytes, le32 and le64 build the expected text independently of the stream's own
 * writers. Two small classes whose byteSize disagrees with their save cover records whose
 * announced and written sizes differ.
 */
#include "tolvcore/objectsystems/outstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "tests/support/logcapture.h"
#include "testobjects.h"

using TolvTest::LogCapture;

namespace {

std::string bytes(std::initializer_list<unsigned> values) {
    std::string s;
    for (unsigned v : values) s.push_back(char(v));
    return s;
}

std::string le32(uint32_t v) {
    // Lowest byte first: 0x01020304 becomes 4, 3, 2, 1.
    return bytes({v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24});
}

std::string le64(uint64_t v) {
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}

TEST(OutStream, StringByteSizes) {
    // Four bytes of length, then the characters rounded up to a multiple of four: 5 characters
    // take 4 + 8 = 12, while 4 need no padding.
    EXPECT_EQ(TolvCore::Stream::stringByteSize(""), 4u);
    EXPECT_EQ(TolvCore::Stream::stringByteSize("ab"), 8u);
    EXPECT_EQ(TolvCore::Stream::stringByteSize("abcd"), 8u);
    EXPECT_EQ(TolvCore::Stream::stringByteSize("abcde"), 12u);
}

TEST(OutStream, ObjectNamedAbIsTagLabelAndTwentyEightBytes) {
    runInitList();
    TolvCore::Object object;
    object.name = "ab";
    LogCapture log;
    bool ok = false;
    const std::string out = saveObjects({&object}, "Tolvek_0458", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.lines().empty());

    const std::string expected = std::string("Tolvek_0458") +                // tag, no length
                                 le32(9) + "Top Level" + bytes({0, 0, 0}) +  // label
                                 le32(11) + "Tolv.Object" + bytes({0}) +     // class name
                                 le32(1) +                                   // id
                                 bytes({0x02, 0, 0, 0, 0x61, 0x62, 0, 0});   // "ab"
    EXPECT_EQ(out, expected);
    // Without the 11-byte tag and the 16-byte label, what remains must equal the size that
    // byteSize gives for this name.
    EXPECT_EQ(out.size() - 11 - 16, 28u);
}

TEST(OutStream, ValueEncodingsAreLittleEndianWithTrueAllBitsSet) {
    TestNode node;
    node.name = "abcde";
    node.value = -2;
    node.weight = 1.5;
    node.flag = true;
    node.points = {1.0f, -0.5f};
    node.indices = {7, 0x01020304};
    node.extra = 9;
    const std::string out = saveObjects({&node});

    float p0 = 1.0f, p1 = -0.5f;
    uint32_t b0, b1;
    std::memcpy(&b0, &p0, 4);
    std::memcpy(&b1, &p1, 4);
    uint64_t w;
    const double weight = 1.5;
    std::memcpy(&w, &weight, 8);
    // After the name come value, weight, flag, points, indices, link and extra. The points count
    // takes 8 bytes but the indices count only 4, and the null link is written as id 0.
    const std::string fields =
        std::string("Tolvek_0458") + le32(9) + "Top Level" + bytes({0, 0, 0}) + le32(9) +
        "Test.Node" + bytes({0, 0, 0}) + le32(1) + le32(5) + "abcde" + bytes({0, 0, 0}) +
        le32(uint32_t(-2)) + le64(w) + bytes({0xff, 0xff, 0xff, 0xff}) + le64(2) + le32(b0) +
        le32(b1) + le32(2) + le32(7) + bytes({4, 3, 2, 1}) + le32(0) + le32(9);
    EXPECT_EQ(out, fields);

    // false is 0; before "Tolvek_0430" the late field is not written.
    node.flag = false;
    const std::string old = saveObjects({&node}, "Tolvek_0429");
    EXPECT_EQ(old.size(), fields.size() - 4);
    // The offset skips tag 11, label 16, class name 16, id 4, name 12, value 4 and weight 8,
    // landing on the flag at byte 71.
    EXPECT_EQ(old.substr(11 + 16 + 16 + 4 + 12 + 4 + 8, 4), le32(0));
}

TEST(OutStream, SharedLinkIsOneRecordPlusLinks) {
    TestNode a, b, shared;
    a.link = &shared;
    b.link = &shared;
    const std::string out = saveObjects({&a, &b});

    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Test.Node"), 3u);
    EXPECT_EQ(count("Top Level"), 2u);
    // Ids depth first: a = 1, shared = 2 (a's link), b = 3; records in id order, so the
    // shared record comes second and carries no label.
    const size_t first = out.find("Test.Node");
    const size_t second = out.find("Test.Node", first + 1);
    // A label would end just before the 4-byte class name length, and its text with padding takes
    // 12 bytes, so the text would start 16 bytes before the class name.
    EXPECT_NE(out.substr(second - 16, 9), "Top Level");
}

TEST(OutStream, EmptySaveWritesTheTagAlone) {
    LogCapture log;
    bool ok = false;
    const std::string out = saveObjects({}, "Tolvek_0458", &ok);
    EXPECT_EQ(out, "Tolvek_0458");
    EXPECT_EQ(log.count("Failed to open buffer."), 1);
}

// A class whose save writes one field less than its byteSize announces.
class ShortNode : public TolvCore::Object {
public:
    std::string className() const override { return "Test.Short"; }
    uint64_t byteSize(const std::string& version) const override {
        // The base size is 24 here, so 32 bytes are announced while save produces 24 + 4 = 28.
        return Object::byteSize(version) + 8;
    }
    void save(TolvCore::OutStream& stream) override {
        Object::save(stream);
        stream.writeInt32(5);
    }
};

TEST(OutStream, SizeMismatchIsReportedZeroPaddedAndFails) {
    ShortNode node;
    LogCapture log;
    bool ok = true;
    const std::string out = saveObjects({&node}, "Tolvek_0458", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(log.count("Mismatched bytes during save: saved = 28, required = 32."), 1);
    ASSERT_EQ(out.size(), 11u + 16 + 32);
    // The record keeps its announced 32 bytes: the last 8 are the value 5 and four zeros that fill
    // the gap.
    EXPECT_EQ(out.substr(out.size() - 8), le32(5) + le32(0));
}

// A class whose save writes more than its byteSize announces.
class LongNode : public TolvCore::Object {
public:
    std::string className() const override { return "Test.Long"; }
    void save(TolvCore::OutStream& stream) override {
        Object::save(stream);
        // The inherited byteSize does not count these 8 bytes, so 24 are announced and 32 written.
        stream.writeDouble(1.0);
    }
};

TEST(OutStream, WritesBeyondTheBodyFailAndKeepItsSize) {
    LongNode first, second;
    LogCapture log;
    bool ok = true;
    const std::string out = saveObjects({&first, &second}, "Tolvek_0458", &ok);
    EXPECT_FALSE(ok);
    EXPECT_GE(log.count("Mismatched bytes during save"), 1);
    // Each object still takes 16 bytes of label and the announced 24, so the excess does not
    // lengthen the output.
    EXPECT_EQ(out.size(), 11u + 2 * (16 + 24));
}

TEST(OutStream, BadOutputStreamIsRefused) {
    TolvCore::Object object;
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    TolvCore::OutStream stream;
    stream.topLevelObjects = {&object};
    LogCapture log;
    EXPECT_FALSE(stream.save(out, "Tolvek_0458"));
    EXPECT_EQ(log.count("OutStream::save error: invalid output stream."), 1);
}

}  // namespace
