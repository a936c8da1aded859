#pragma once

#include "platform/spacemouse/hidreportdecoder.h"
#include "platform/spacemouse/spacemouseinput.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TolvPlatform {

// The top-level usage page and usage of a HID report descriptor (its first Usage Page and
// Usage items before the first collection); false when the descriptor names none.
bool descriptorUsage(const uint8_t* descriptor, size_t size, uint16_t& usagePage, uint16_t& usage);

// Reads every input report waiting on a non-blocking descriptor and hands each to onReport.
// False when the device went away (end of file, or an error other than "nothing more"):
// such a descriptor stays readable for ever and must be closed.
bool readHidReports(int fd, const std::function<void(const uint8_t*, size_t)>& onReport);

// A multi-axis HID device found under /dev/hidraw*.
struct HidrawDevice {
    std::string path;
    std::string name;
    HidDeviceInfo info;
};

// The raw path: reads the input reports of the first multi-axis device through hidraw
// and decodes them itself. The device is opened read-only; nothing is written to it.
class HidrawBackend : public SpaceMouseBackend {
public:
    explicit HidrawBackend(std::string deviceDirectory = "/dev");
    ~HidrawBackend() override;

    // Multi-axis controllers (usage page 1, usage 8) among the hidraw devices.
    std::vector<HidrawDevice> multiAxisDevices() const;

    bool open() override;
    void close() override;
    int fileDescriptor() const override { return mFd; }
    void readPending(const Sink& sink) override;
    std::string deviceName() const override { return mDevice.name; }
    std::vector<std::pair<std::string, int>> devices() override;

private:
    std::string mDirectory;
    HidrawDevice mDevice;
    HidReportDecoder mDecoder;
    int mFd = -1;
};

}  // namespace TolvPlatform
