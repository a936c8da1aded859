#pragma once

#include "quibcuda/quibimage/quibimage.h"

// In place on the image's (shared) pixel buffer: every value that is not the undefined
// value becomes (value + offset) * scale. Every copy of the image sees the change.
void shiftScaleImageValues(QuibImage<float>& image, float offset, float scale);

// shiftScaleImageValues(image, 0, factor).
void scaleImageValues(QuibImage<float>& image, float factor);
