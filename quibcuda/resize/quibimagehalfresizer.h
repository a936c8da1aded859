#pragma once

#include "quibcuda/quibimage/quibimage.h"

// Halving by decimation: output (x, y) = source (2x, 2y), no averaging; undefined values
// are copied like any other. A source narrower or lower than 2 gives an empty image.
class QuibImageHalfResizer {
public:
    static QuibImage<float> resize(const QuibImage<float>& source);
};
