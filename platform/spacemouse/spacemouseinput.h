#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace TolvPlatform {

// One piece of 3D-mouse input: six raw axis counts (translation x, y, z, rotation x, y, z in
// the HID device's own axes), or a view command (the vendor's button code, 0 for none).
struct SpaceMouseInput {
    enum Kind { Motion, Button };
    Kind kind = Motion;
    int counts[6] = {0, 0, 0, 0, 0, 0};
    bool hasTranslation = false;
    bool hasRotation = false;
    int buttonCode = 0;
};

// A source of 3D-mouse input: the driver (spacenavd) or the raw device (hidraw). Input is
// read from a file descriptor that the caller watches.
class SpaceMouseBackend {
public:
    using Sink = std::function<void(const SpaceMouseInput&)>;

    virtual ~SpaceMouseBackend();
    // Connects to the device; false (with a reason in lastError) when there is none.
    virtual bool open() = 0;
    virtual void close() = 0;
    // The descriptor that becomes readable when input waits; -1 while closed.
    virtual int fileDescriptor() const = 0;
    // Hands every pending piece of input to the sink without blocking.
    virtual void readPending(const Sink& sink) = 0;
    virtual std::string deviceName() const = 0;
    // The devices this path can reach: (name, number).
    virtual std::vector<std::pair<std::string, int>> devices() = 0;
    std::string lastError;
};

}  // namespace TolvPlatform
