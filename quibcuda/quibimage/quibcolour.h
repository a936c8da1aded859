#pragma once

#include <cfloat>

// A drawing colour: four channel values and the range they are kept in when blended.
struct QuibColour {
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float minimum = 0.0f;
    float maximum = 255.0f;

    // Pure red on the 0 .. 255 scale, channel 3 at the largest float.
    static QuibColour red() { return QuibColour{{255.0f, 0.0f, 0.0f, FLT_MAX}, 0.0f, 255.0f}; }
};
