#include "platform/spacemouse/hidrawbackend.h"
#include "platform/spacemouse/hidreportdecoder.h"
#include "platform/spacemouse/spnavbackend.h"
#include "tests/support/scratchfiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

using namespace TolvPlatform;

namespace {

HidDeviceInfo device(uint16_t vendor, uint16_t product) {
    HidDeviceInfo info;
    info.usagePage = 1;
    info.usage = 8;
    info.vendorId = vendor;
    info.productId = product;
    return info;
}

struct Decoded {
    int result = 0;
    short axes[6] = {};
    int button = -1;
    bool translation = false, rotation = false;
};

Decoded decode(HidReportDecoder& decoder, const HidDeviceInfo& info,
               const std::vector<uint8_t>& report) {
    Decoded d;
    d.result = decoder.decodeHidReport(info, report.data(), report.size(), d.axes, d.button,
                                       d.translation, d.rotation);
    return d;
}

// Little-endian 16-bit values after a report id.
std::vector<uint8_t> report(uint8_t id, std::vector<short> values) {
    std::vector<uint8_t> bytes{id};
    for (short v : values) {
        bytes.push_back(uint8_t(uint16_t(v) & 0xFF));
        bytes.push_back(uint8_t(uint16_t(v) >> 8));
    }
    return bytes;
}

}  // namespace

TEST(HidReportDecoder, MotionReportsCarryTheAxesTheirLengthHolds) {
    HidReportDecoder decoder;
    const HidDeviceInfo mouse = device(0x256F, 0xC635);
    // 13 bytes: translation and rotation together.
    Decoded d = decode(decoder, mouse, report(1, {350, -175, 3, -4, 5, -32768}));
    EXPECT_EQ(d.result, HidReportDecoder::Motion);
    EXPECT_TRUE(d.translation);
    EXPECT_TRUE(d.rotation);
    const short both[6] = {350, -175, 3, -4, 5, -32768};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(d.axes[i], both[i]) << i;
    EXPECT_EQ(d.button, 0);
    // 7 bytes: translation only.
    d = decode(decoder, mouse, report(1, {10, 20, 30}));
    EXPECT_EQ(d.result, HidReportDecoder::Motion);
    EXPECT_TRUE(d.translation);
    EXPECT_FALSE(d.rotation);
    EXPECT_EQ(d.axes[2], 30);
    EXPECT_EQ(d.axes[3], 0);
    // Rotation report.
    d = decode(decoder, mouse, report(2, {-1, 2, -3}));
    EXPECT_EQ(d.result, HidReportDecoder::Motion);
    EXPECT_FALSE(d.translation);
    EXPECT_TRUE(d.rotation);
    EXPECT_EQ(d.axes[0], 0);
    EXPECT_EQ(d.axes[3], -1);
    EXPECT_EQ(d.axes[5], -3);
    // Too short for its axes, unknown id, empty: ignored, outputs zeroed.
    for (const std::vector<uint8_t>& bad :
         {std::vector<uint8_t>{1, 5, 0, 6}, std::vector<uint8_t>{2, 1}, report(4, {1, 2, 3}),
          std::vector<uint8_t>{}}) {
        d = decode(decoder, mouse, bad);
        EXPECT_EQ(d.result, HidReportDecoder::Ignore);
        EXPECT_FALSE(d.translation || d.rotation);
        EXPECT_EQ(d.axes[0], 0);
    }
}

TEST(HidReportDecoder, ButtonBitsGoThroughTheDevicesKeyMap) {
    const struct {
        uint16_t vendor, product;
        std::vector<uint8_t> bytes;
        int code;
    } cases[] = {
        {0x256F, 0xC62E, {3, 0x0A, 0, 0, 0}, 2},     // bits 1 and 3: bit 1 -> entry 2
        {0x256F, 0xC62E, {3, 0x08, 0, 0, 0}, 0},     // bit 3 -> entry 4, no command
        {0x046D, 0xC62B, {3, 0x04, 0, 0, 0}, 3},     // bit 2 -> top view
        {0x046D, 0xC62B, {3, 0, 0, 0, 0x04}, 27},    // bit 26 -> entry 27
        {0x046D, 0xC62B, {3, 0, 0, 0, 0x08}, 0},     // bit 27: beyond the 28-entry map
        {0x046D, 0xC625, {3, 0x40, 0, 0, 0}, 3},     // SpaceExplorer bit 6 -> entry 7 = top
        {0x046D, 0xC626, {3, 0x02}, 2},              // two buttons, one-byte report
        {0x046D, 0xC627, {3, 0, 0x04, 0, 0}, 2},     // bit 10 -> entry 11 = fit
        {0x046D, 0xC629, {3, 0, 0, 0, 0x40}, 31},    // identity map, bit 30
        {0x046D, 0xC603, {3, 0xFF, 0xFF, 0, 0}, 0},  // accepted without a map
        {0x256F, 0xC62E, {3, 0, 0, 0, 0}, 0},        // all released
    };
    for (const auto& c : cases) {
        HidReportDecoder decoder;
        const Decoded d = decode(decoder, device(c.vendor, c.product), c.bytes);
        EXPECT_EQ(d.result, HidReportDecoder::Button) << std::hex << c.product;
        EXPECT_EQ(d.button, c.code) << std::hex << c.product << " " << int(c.bytes[1]);
    }
}

TEST(HidReportDecoder, OtherDevicesAreRejectedAndTheMapForgotten) {
    HidReportDecoder decoder;
    decode(decoder, device(0x256F, 0xC635), report(1, {1, 2, 3}));
    ASSERT_NE(decoder.keyMap(), nullptr);
    EXPECT_EQ(decoder.keyMap()->size(), 28u);
    HidDeviceInfo keyboard = device(0x256F, 0xC635);
    keyboard.usage = 6;
    const HidDeviceInfo rejected[] = {keyboard, device(0x256F, 0xC652), device(0x1234, 0xC635)};
    for (const HidDeviceInfo& info : rejected) {
        decode(decoder, device(0x256F, 0xC635), report(1, {1, 2, 3}));
        const Decoded d = decode(decoder, info, report(1, {1, 2, 3}));
        EXPECT_EQ(d.result, HidReportDecoder::Ignore);
        EXPECT_EQ(decoder.keyMap(), nullptr);
    }
    const std::vector<int>* map = nullptr;
    EXPECT_TRUE(HidReportDecoder::keyMapFor(0x046D, 0xC629, map));
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size(), 32u);
    EXPECT_EQ((*map)[17], 17);
}

TEST(HidReportDescriptor, TopLevelUsageIsReadUpToTheFirstCollection) {
    // Usage Page (Generic Desktop), Usage (Multi-axis Controller), Collection (Application),
    // then a nested Usage that must not count.
    const uint8_t multiAxis[] = {0x05, 0x01, 0x09, 0x08, 0xA1, 0x01, 0x09, 0x30, 0xC0};
    uint16_t page = 0, usage = 0;
    ASSERT_TRUE(descriptorUsage(multiAxis, sizeof multiAxis, page, usage));
    EXPECT_EQ(page, 1);
    EXPECT_EQ(usage, 8);
    // A two-byte usage page (vendor defined) and a keyboard.
    const uint8_t vendor[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};
    ASSERT_TRUE(descriptorUsage(vendor, sizeof vendor, page, usage));
    EXPECT_EQ(page, 0xFF00);
    EXPECT_EQ(usage, 1);
    // Truncated items and descriptors without a usage are refused, never read past the end.
    const uint8_t truncated[] = {0x05, 0x01, 0x0A, 0x08};
    EXPECT_FALSE(descriptorUsage(truncated, sizeof truncated, page, usage));
    const uint8_t longItem[] = {0xFE, 0x40, 0x00};
    EXPECT_FALSE(descriptorUsage(longItem, sizeof longItem, page, usage));
    EXPECT_FALSE(descriptorUsage(multiAxis, 0, page, usage));
}

TEST(HidrawBackend, AFolderWithoutMultiAxisDevicesFindsNone) {
    const std::filesystem::path folder = TolvTest::scratchFolder("hidraw");
    // Not device nodes: the ioctl calls fail and nothing is listed or opened.
    std::ofstream(folder / "hidraw0") << "not a device";
    HidrawBackend backend(folder.string());
    EXPECT_TRUE(backend.devices().empty());
    EXPECT_FALSE(backend.open());
    EXPECT_EQ(backend.fileDescriptor(), -1);
    HidrawBackend missing((folder / "absent").string());
    EXPECT_FALSE(missing.open());
}

TEST(HidrawBackend, ReportsAreReadUntilNoneWaitAndAVanishedDeviceIsSeen) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    std::vector<std::vector<uint8_t>> reports;
    const auto collect = [&](const uint8_t* report, size_t size) {
        reports.emplace_back(report, report + size);
    };
    const uint8_t first[] = {1, 10, 0, 20, 0, 30, 0};
    const uint8_t second[] = {3, 2, 0};
    ASSERT_EQ(::write(ends[1], first, sizeof first), ssize_t(sizeof first));
    // Nothing more waiting: the device is still there.
    EXPECT_TRUE(readHidReports(ends[0], collect));
    ASSERT_EQ(::write(ends[1], second, sizeof second), ssize_t(sizeof second));
    EXPECT_TRUE(readHidReports(ends[0], collect));
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::vector<uint8_t>(first, first + sizeof first));
    EXPECT_EQ(reports[1], std::vector<uint8_t>(second, second + sizeof second));
    // The writer gone (an unplugged device reads as end of file or an error): false, so the
    // descriptor is closed instead of waking the event loop on every pass.
    ::close(ends[1]);
    EXPECT_FALSE(readHidReports(ends[0], collect));
    EXPECT_EQ(reports.size(), 2u);
    ::close(ends[0]);
}

TEST(SpnavBackend, DriverAxesAndButtonsBecomeDeviceCountsAndCommands) {
    const struct {
        int spnav[6];
        int counts[6];
    } cases[] = {
        {{10, 20, 30, 40, 50, 60}, {10, 30, -20, -40, 60, 50}},
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        {{-350, 0, 0, 0, 0, -350}, {-350, 0, 0, 0, -350, 0}},
    };
    for (const auto& c : cases) {
        int counts[6];
        spnavMotionCounts(c.spnav, counts);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(counts[i], c.counts[i]) << i;
    }
    EXPECT_EQ(spnavButtonCode(0), 1);
    EXPECT_EQ(spnavButtonCode(1), 2);  // the second button of a two-button device fits
    EXPECT_EQ(spnavButtonCode(2), 3);
    EXPECT_EQ(spnavButtonCode(30), 31);
    EXPECT_EQ(spnavButtonCode(31), 0);
    EXPECT_EQ(spnavButtonCode(-1), 0);
}
