#pragma once

#include <string>

#include "platform/imagecodecs/decoders/framedecoder.h"

namespace ImageCodecs {

// Embedded ICC profiles to sRGB through Little CMS.
class ColorProfileConverter {
public:
    // Converts integer pixels in the native layout of `frame` (grey, RGB or CMYK, with
    // or without alpha, 8 or 16 bits), described by the frame's profile, to sRGB with
    // three channels of the same sample size. Alpha is dropped. False, with the reason,
    // when the profile is damaged or does not describe the pixels' colour model.
    static bool toSrgb(const PixelBuffer& native, const FrameInfo& frame, PixelBuffer& rgb,
                       std::string& error);
};

}  // namespace ImageCodecs
