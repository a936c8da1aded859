/*
 * Reads 3D-mouse events from the spacenavd daemon through libspnav and hands them to the sink in
 * the HID device's axis order and button codes. mFd doubles as the open flag that close(),
 * readPending() and devices() test. Without TOLV_HAVE_SPNAV the same methods are stubs: open()
 * fails and mFd stays -1.
 */
#include "platform/spacemouse/spnavbackend.h"

#ifdef TOLV_HAVE_SPNAV
#include <spnav.h>
#endif

namespace TolvPlatform {

// For example, (10, 20, 30, 1, 2, 3) becomes (10, 30, -20, -1, 3, 2). The arrays must not overlap:
// counts[1] is written before s[1] is read.
void spnavMotionCounts(const int s[6], int counts[6]) {
    counts[0] = s[0];
    counts[1] = s[2];
    counts[2] = -s[1];
    counts[3] = -s[3];
    counts[4] = s[5];
    counts[5] = s[4];
}

int spnavButtonCode(int buttonNumber) {
    // Button 0 gives 1 and 30 gives 31; 31 or a negative number gives 0.
    return buttonNumber >= 0 && buttonNumber < 31 ? buttonNumber + 1 : 0;
}

SpnavBackend::~SpnavBackend() {
    close();
}

#ifdef TOLV_HAVE_SPNAV

bool SpnavBackend::open() {
    close();
    if (spnav_open() == -1) {
        lastError = "spacenavd is not running";
        return false;
    }
    mFd = spnav_fd();
    char name[256] = {};
    mName = spnav_dev_name(name, sizeof name) > 0 && name[0] ? name : "spacenavd";
    return true;
}

void SpnavBackend::close() {
    if (mFd >= 0) spnav_close();
    mFd = -1;
}

void SpnavBackend::readPending(const Sink& sink) {
    if (mFd < 0) return;
    spnav_event event;
    while (spnav_poll_event(&event) > 0) {
        SpaceMouseInput input;
        if (event.type == SPNAV_EVENT_MOTION) {
            const int raw[6] = {event.motion.x,  event.motion.y,  event.motion.z,
                                event.motion.rx, event.motion.ry, event.motion.rz};
            spnavMotionCounts(raw, input.counts);
            input.hasTranslation = input.hasRotation = true;
        } else if (event.type == SPNAV_EVENT_BUTTON && event.button.press) {
            input.kind = SpaceMouseInput::Button;
            input.buttonCode = spnavButtonCode(event.button.bnum);
        } else {
            // Button releases end here, so the sink gets one input per press.
            continue;
        }
        sink(input);
    }
}

std::vector<std::pair<std::string, int>> SpnavBackend::devices() {
    if (mFd >= 0) return {{mName, 1}};
    return {};
}

#else

bool SpnavBackend::open() {
    lastError = "built without libspnav";
    return false;
}

void SpnavBackend::close() {}

void SpnavBackend::readPending(const Sink&) {}

std::vector<std::pair<std::string, int>> SpnavBackend::devices() {
    return {};
}

#endif

}  // namespace TolvPlatform
