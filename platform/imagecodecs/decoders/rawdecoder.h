#pragma once

#include <cstddef>
#include <string>

#include "platform/imagecodecs/pixelbuffer/pixelbuffer.h"

namespace ImageCodecs {

// Raw camera files (DNG, CR2, NEF, ...) developed by LibRaw: as-shot white balance,
// sRGB primaries and curve, 16 bits per channel. Available only when the library was
// built with LibRaw.
class RawDecoder {
public:
    static bool available();
    // True for the ImageMagick format names of raw camera files ("DNG", "CR2", ...).
    static bool isRawFormat(const std::string& format);
    // Develops the first image of a raw file held in memory into three 16-bit channels.
    static bool read(const unsigned char* data, size_t size, PixelBuffer& out, std::string& error);
};

}  // namespace ImageCodecs
