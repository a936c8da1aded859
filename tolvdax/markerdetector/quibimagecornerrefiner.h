#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"

// Moves an approximate corner position to the point where the image gradients around it
// meet, to sub-pixel accuracy (channel 0 of plane 0 is read).
class QuibImageCornerRefiner {
public:
    // blockSize: odd window size (at least 3); epsilon: stop when an update moves the
    // position by at most this many pixels; maxIterations: upper bound of updates.
    // True when the refined position (outX, outY) is valid: the system stayed regular,
    // the position stayed inside the image and within half a window of the start. On a
    // rejected input the outputs are not written.
    static bool refine(const QuibImage<float>& image, double x, double y, double& outX,
                       double& outY, int32_t blockSize, double epsilon, int32_t maxIterations);
};
