#pragma once

#include "platform/spacemouse/spacemouseinput.h"

namespace TolvPlatform {

// spacenavd's motion (x right, y up, z into the screen, left-handed) as the axis counts of
// the HID device (x right, y toward the user, z down): (x, z, -y, -rx, rz, ry).
void spnavMotionCounts(const int spnav[6], int counts[6]);
// The view command of a spacenavd button number: the device's own button order, code
// bnum + 1 (1 menu, 2 fit, 3 top, ...); 0 beyond the 31 codes.
int spnavButtonCode(int buttonNumber);

// The driver path: spacenavd through libspnav. Without libspnav in the build it never
// opens. The X11 headers of libspnav stay inside its source file.
class SpnavBackend : public SpaceMouseBackend {
public:
    ~SpnavBackend() override;
    bool open() override;
    void close() override;
    int fileDescriptor() const override { return mFd; }
    void readPending(const Sink& sink) override;
    std::string deviceName() const override { return mName; }
    std::vector<std::pair<std::string, int>> devices() override;

private:
    int mFd = -1;
    std::string mName;
};

}  // namespace TolvPlatform
