#pragma once

#include "quibcuda/quibimage/quibimage.h"

// Colour maps as 256 x 1 images with three channels (red, green, blue) on a 0..255
// scale; colour a value by sampling column 255 * (v - min) / (max - min) of row 0.
namespace QuibImageUtils {

QuibImage<float> viridisColormap();
QuibImage<float> jetColormap();

}  // namespace QuibImageUtils
