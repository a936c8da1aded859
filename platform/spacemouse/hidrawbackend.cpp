/*
 * Finds 3D mice among the hidraw nodes of a folder and turns their raw reports into
 * SpaceMouseInput. A scan opens each node briefly and keeps those whose report descriptor names
 * the multi-axis usage; open() reopens the first match and holds it in mFd. readPending() drains
 * that descriptor, passes each report through mDecoder with the ids found in the scan, and hands
 * the results to the sink. When the device goes away it closes itself, and open() must be called
 * again.
 */
#include "platform/spacemouse/hidrawbackend.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace TolvPlatform {

bool descriptorUsage(const uint8_t* d, size_t size, uint16_t& usagePage, uint16_t& usage) {
    bool havePage = false, haveUsage = false;
    size_t i = 0;
    while (i < size) {
        const uint8_t prefix = d[i];
        if (prefix == 0xFE) {  // long item: its data size follows
            if (i + 1 >= size) return false;
            // Prefix, size and long tag take three bytes before the data: FE 02 skips 3 + 2 = 5. A
            // skip past the end just ends the loop.
            i += 3 + d[i + 1];
            continue;
        }
        // Size codes 0 to 3 mean 0, 1, 2 or 4 data bytes. In 05 01 09 08 A1 01, 05 has one data
        // byte and tag 04, giving page 1; 09 gives usage 8; A1 ends the search.
        const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
        if (i + 1 + length > size) return false;
        uint32_t value = 0;
        for (size_t k = 0; k < length; ++k) value |= uint32_t(d[i + 1 + k]) << (8 * k);
        const uint8_t tag = prefix & 0xFC;
        if (tag == 0x04 && !havePage) {  // Usage Page (global)
            usagePage = uint16_t(value);
            havePage = true;
        } else if (tag == 0x08 && !haveUsage) {  // Usage (local)
            usage = uint16_t(value);
            haveUsage = true;
        } else if (tag == 0xA0) {  // Collection: the top-level usage is known by now
            break;
        }
        i += 1 + length;
    }
    return havePage && haveUsage;
}

HidrawBackend::HidrawBackend(std::string deviceDirectory)
    : mDirectory(std::move(deviceDirectory)) {}

HidrawBackend::~HidrawBackend() {
    close();
}

std::vector<HidrawDevice> HidrawBackend::multiAxisDevices() const {
    std::vector<HidrawDevice> found;
    DIR* dir = opendir(mDirectory.c_str());
    if (!dir) return found;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (std::strncmp(entry->d_name, "hidraw", 6) == 0) names.emplace_back(entry->d_name);
    closedir(dir);
    // readdir() promises no order and open() takes the first device, so sorting keeps that choice
    // stable; the order is textual, hidraw10 before hidraw2.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = mDirectory + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        HidrawDevice device;
        device.path = path;
        hidraw_devinfo info{};
        int descriptorSize = 0;
        hidraw_report_descriptor descriptor{};
        char productName[256] = {};
        if (ioctl(fd, HIDIOCGRAWINFO, &info) == 0 &&
            ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) == 0 && descriptorSize > 0 &&
            descriptorSize <= HID_MAX_DESCRIPTOR_SIZE) {
            // The kernel reads size as the number of bytes to copy out, so it must be set before
            // HIDIOCGRDESC; the bound above keeps it within the value array.
            descriptor.size = uint32_t(descriptorSize);
            if (ioctl(fd, HIDIOCGRDESC, &descriptor) == 0 &&
                descriptorUsage(descriptor.value, descriptor.size, device.info.usagePage,
                                device.info.usage) &&
                device.info.usagePage == 1 && device.info.usage == 8) {
                // hidraw_devinfo holds signed 16-bit ids, so 0xC62B arrives negative; the cast
                // restores the value keyMapFor() compares.
                device.info.vendorId = uint16_t(info.vendor);
                device.info.productId = uint16_t(info.product);
                device.name = "Generic Multi-Axis Device";
                // One byte less than the array is offered, so the name stays zero-terminated even
                // when cut.
                if (ioctl(fd, HIDIOCGRAWNAME(sizeof productName - 1), productName) > 0 &&
                    productName[0])
                    device.name = productName;
                found.push_back(device);
            }
        }
        ::close(fd);
    }
    return found;
}

std::vector<std::pair<std::string, int>> HidrawBackend::devices() {
    std::vector<std::pair<std::string, int>> list;
    for (const HidrawDevice& device : multiAxisDevices())
        list.emplace_back(device.name, int(device.info.productId));
    return list;
}

bool HidrawBackend::open() {
    close();
    const std::vector<HidrawDevice> found = multiAxisDevices();
    if (found.empty()) {
        lastError = "no multi-axis device";
        return false;
    }
    mDevice = found.front();
    mFd = ::open(mDevice.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) {
        lastError = std::strerror(errno);
        return false;
    }
    return true;
}

void HidrawBackend::close() {
    if (mFd >= 0) ::close(mFd);
    mFd = -1;
}

bool readHidReports(int fd, const std::function<void(const uint8_t*, size_t)>& onReport) {
    // Reports longer than the buffer are cut by the kernel and then ignored as too short
    // only when they carry less than their axes; 64 bytes hold every known 3D-mouse report.
    uint8_t report[64];
    for (;;) {
        // One read() on hidraw returns one report, so n is that report's size.
        const ssize_t n = ::read(fd, report, sizeof report);
        if (n > 0) {
            onReport(report, size_t(n));
            continue;
        }
        // EINTR counts as nothing more for now: reports still waiting keep the descriptor
        // readable, so the next call gets them.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
        return false;  // end of file, or ENODEV/EIO after an unplug
    }
}

void HidrawBackend::readPending(const Sink& sink) {
    if (mFd < 0) return;
    const bool present = readHidReports(mFd, [&](const uint8_t* report, size_t size) {
        SpaceMouseInput input;
        // Left unset because decodeHidReport() clears it first; a button report therefore yields
        // zero counts.
        short axes[6];
        const int result =
            mDecoder.decodeHidReport(mDevice.info, report, size, axes, input.buttonCode,
                                     input.hasTranslation, input.hasRotation);
        if (result == HidReportDecoder::Ignore) return;
        input.kind =
            result == HidReportDecoder::Button ? SpaceMouseInput::Button : SpaceMouseInput::Motion;
        std::copy(axes, axes + 6, input.counts);
        sink(input);
    });
    if (!present) {
        lastError = "the multi-axis device went away";
        close();
    }
}

}  // namespace TolvPlatform
