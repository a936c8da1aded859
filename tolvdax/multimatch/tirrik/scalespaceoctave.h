#pragma once

#include "quibcuda/deviceimage/quibdeviceimage.h"
#include "quibcuda/quibimage/quibimage.h"

// The blurred levels 0 .. depth - 1 of one octave, on the device (GPU detection) or on the
// host (CPU detection, or a copy made for the descriptor pipeline).
struct ScaleSpaceOctave {
    QuibDeviceImage<float> device;  // pitched
    QuibImage<float> host;
};
