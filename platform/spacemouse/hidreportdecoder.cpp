/*
 * Decodes 3D-mouse reports in two steps: vendor and product id pick a button table, then the
 * report id picks how the bytes are read. Motion reports fill the axis counts directly; a button
 * report becomes a bit mask whose lowest set bit indexes the table. The tables are shared
 * constants, and mKeyMap points at one of them without owning it.
 */
#include "platform/spacemouse/hidreportdecoder.h"

#include <algorithm>

namespace TolvPlatform {

namespace {

constexpr uint16_t kLogitech = 0x046D;
constexpr uint16_t k3Dconnexion = 0x256F;

// Entry 0 is a filler, since report bits map to entries from 1: bit 0 gives code 13 here.
const std::vector<int> kSpaceExplorer = {0,  13, 14, 15, 16, 17, 18, 3,  4,  5, 6,
                                         23, 24, 25, 26, 2,  1,  30, 31, 29, 27};
const std::vector<int> kTwoButtons = {0, 1, 2};
const std::vector<int> kSpacePilot = {0, 13, 14, 3, 4, 5, 6, 23, 24, 25, 26, 2, 1, 30, 31, 27};
const std::vector<int> kAllCodes = [] {
    std::vector<int> map(32);
    for (int i = 0; i < 32; ++i) map[size_t(i)] = i;
    return map;
}();
// Entries equal their index, with 0 where a bit has no code: bit 4 gives 5, bit 3 gives 0.
const std::vector<int> kSpaceMouse = {0,  1,  2,  3, 0, 5, 6, 0, 0, 9,  0,  0,  0,  13,
                                      14, 15, 16, 0, 0, 0, 0, 0, 0, 23, 24, 25, 26, 27};

// Built from bytes because the values start at odd offsets; 9C FF becomes 0xFF9C, which is -100.
short readShort(const uint8_t* bytes) {
    return short(uint16_t(bytes[0]) | uint16_t(uint16_t(bytes[1]) << 8));
}

}  // namespace

bool HidReportDecoder::keyMapFor(uint16_t vendor, uint16_t product, const std::vector<int>*& map) {
    map = nullptr;
    if (vendor == kLogitech) {
        switch (product) {
            case 0xC625:
                map = &kSpaceExplorer;
                break;
            case 0xC626:
            case 0xC628:
                map = &kTwoButtons;
                break;
            case 0xC627:
                map = &kSpacePilot;
                break;
            case 0xC629:
                map = &kAllCodes;
                break;
            case 0xC62B:
                map = &kSpaceMouse;
                break;
            default:
                break;  // accepted: motion works, buttons give code 0
        }
        return true;
    }
    if (vendor == k3Dconnexion) {
        switch (product) {
            case 0xC62E:
            case 0xC62F:
            case 0xC631:
            case 0xC632:
            case 0xC633:
            case 0xC635:
                map = &kSpaceMouse;
                return true;
            default:
                return false;
        }
    }
    return false;
}

int HidReportDecoder::decodeHidReport(const HidDeviceInfo& device, const uint8_t* report,
                                      size_t size, short axes[6], int& buttonCode,
                                      bool& hasTranslation, bool& hasRotation) {
    std::fill(axes, axes + 6, short(0));
    buttonCode = 0;
    hasTranslation = hasRotation = false;
    const std::vector<int>* map = nullptr;
    if (!device.isHid || device.usagePage != 1 || device.usage != 8 ||
        !keyMapFor(device.vendorId, device.productId, map)) {
        mKeyMap = nullptr;
        return Ignore;
    }
    // Set before the report is checked, so even an ignored report from an accepted device updates
    // the map.
    mKeyMap = map;
    if (!report || size < 1) return Ignore;
    switch (report[0]) {
        case 1:
            // The id and three 16-bit values take 1 + 3 * 2 = 7 bytes; with the rotation, 1 + 6 *
            // 2 = 13.
            if (size < 7) return Ignore;
            for (int i = 0; i < 3; ++i) axes[i] = readShort(report + 1 + 2 * i);
            hasTranslation = true;
            if (size > 12) {
                for (int i = 0; i < 3; ++i) axes[3 + i] = readShort(report + 7 + 2 * i);
                hasRotation = true;
            }
            return Motion;
        case 2:
            if (size < 7) return Ignore;
            for (int i = 0; i < 3; ++i) axes[3 + i] = readShort(report + 1 + 2 * i);
            hasRotation = true;
            return Motion;
        case 3: {
            if (!map) return Button;
            // Up to four bytes of button bits; a shorter report has no further buttons.
            uint32_t mask = 0;
            // Byte 1 supplies bits 0 to 7, byte 2 bits 8 to 15: 03 00 04 gives mask 0x400, bit 10,
            // so entry 11, which is 23 in kSpaceExplorer.
            for (size_t i = 1; i < std::min<size_t>(size, 5); ++i)
                mask |= uint32_t(report[i]) << (8 * (i - 1));
            // No bit set, as after the last button is released, is still a Button result, with
            // code 0.
            if (mask == 0) return Button;
            for (size_t i = 1; i < map->size(); ++i)
                if (mask & (uint32_t(1) << (i - 1))) {
                    buttonCode = (*map)[i];
                    break;
                }
            return Button;
        }
        default:
            return Ignore;
    }
}

}  // namespace TolvPlatform
