#pragma once

#include <cstdint>

// Options of image file loading and saving. Loading reads none of them.
struct QuibImageOptions {
    // The pixel value that maps to full intensity in a saved file.
    float maxValue = 255.0f;
    // Bits per channel requested from the file format; 0 leaves the depth to the format.
    uint64_t bitDepth = 0;
};

// The options passed everywhere: maxValue 255, bitDepth 0.
extern const QuibImageOptions defaultImageOptions;
