#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace TolvPlatform {

// What identifies a HID device: its top-level usage and its vendor and product ids.
struct HidDeviceInfo {
    bool isHid = true;
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// Turns the input reports of 3D mice into axis counts and button codes. Remembers the key
// map of the last device it decoded (forgotten when a device is rejected). One thread.
class HidReportDecoder {
public:
    enum Result { Ignore = -1, Motion = 1, Button = 2 };

    // Zeroes the outputs, then decodes one report (first byte: report id). Report 1 holds
    // the translation (and the rotation when longer than 12 bytes), report 2 the rotation,
    // report 3 the buttons; values are little-endian signed 16-bit. Reports too short for
    // their axes, of other ids or of other devices are ignored.
    int decodeHidReport(const HidDeviceInfo& device, const uint8_t* report, size_t size,
                        short axes[6], int& buttonCode, bool& hasTranslation, bool& hasRotation);

    // The key map chosen for the last accepted device; null when it has none.
    const std::vector<int>* keyMap() const { return mKeyMap; }

    // Whether a device is accepted as a 3D mouse; map becomes its key map (entry i is the
    // button code of report bit i - 1), or null for an accepted device without one.
    static bool keyMapFor(uint16_t vendorId, uint16_t productId, const std::vector<int>*& map);

private:
    const std::vector<int>* mKeyMap = nullptr;
};

}  // namespace TolvPlatform
