#pragma once

#include <cstddef>

namespace ImageCodecs {

class ExifOrientation {
public:
    // The Orientation tag (274) of the first image directory of an EXIF block, read
    // through libexif. The block starts with "Exif\0\0" (JPEG APP1 payload) or directly
    // with the TIFF header (PNG eXIf chunk). 1 when the block or the tag is missing or
    // damaged.
    static int read(const unsigned char* data, size_t size);
};

}  // namespace ImageCodecs
