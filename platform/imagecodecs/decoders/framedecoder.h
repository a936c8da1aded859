#pragma once

// The format decoders behind ImageDecoder: each reads frame 0 of one file format
// from memory into its native sample layout.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imagecodecs/pixelbuffer/pixelbuffer.h"

namespace ImageCodecs {

enum class ColorModel { Gray, Rgb, Cmyk };

// What a decoder learns from the file's header.
struct FrameInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    ColorModel model = ColorModel::Rgb;
    // Samples per pixel of the native layout: the model's channels, plus one when
    // `alpha` is set (always the last one).
    uint32_t channels = 3;
    bool alpha = false;
    // Sample type of the native layout (half floats are widened by the decoder).
    SampleType type = SampleType::UInt8;
    // CMYK stored inverted (Adobe JPEG files): 0 means full ink.
    bool cmykInverted = false;
    // EXIF orientation of the frame (tag 274), 1 when the file gives none.
    int orientation = 1;
    // Embedded ICC colour profile, empty when there is none.
    std::vector<unsigned char> iccProfile;
};

class FrameDecoder {
public:
    virtual ~FrameDecoder() = default;
    // Parses the header of frame 0. On failure `error` holds the reason.
    virtual bool open(const unsigned char* data, size_t size, FrameInfo& info,
                      std::string& error) = 0;
    // Decodes frame 0 into `pixels` in the native layout of `info`. Damaged or
    // truncated data is a failure, never a partly grey image.
    virtual bool readPixels(PixelBuffer& pixels, std::string& error) = 0;
};

}  // namespace ImageCodecs
