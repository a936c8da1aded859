#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"

// Integer-factor box downscale: each output pixel is the mean of a factor x factor block
// (undefined values are averaged like any other). The last width % factor columns and
// height % factor rows are dropped; a source smaller than the factor gives an empty image.
class QuibImageBoxResizer {
public:
    static QuibImage<float> resize(const QuibImage<float>& source, const uint32_t& factor);
};
