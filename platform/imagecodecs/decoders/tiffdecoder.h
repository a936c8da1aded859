#pragma once

#include <memory>

#include "platform/imagecodecs/decoders/framedecoder.h"

namespace ImageCodecs {

// TIFF through libtiff, first directory only. Grey, RGB and CMYK with at most one
// extra (alpha) sample, interleaved, in 8 or 16 bits unsigned or 16/32-bit floats are
// read as stored, strips or tiles; every other layout libtiff can turn into RGBA
// (palettes, bi-level, YCbCr, 2/4-bit, planar 8-bit) comes as 8-bit RGBA.
class TiffDecoder : public FrameDecoder {
public:
    TiffDecoder();
    ~TiffDecoder() override;
    static bool matches(const unsigned char* data, size_t size);
    bool open(const unsigned char* data, size_t size, FrameInfo& info, std::string& error) override;
    bool readPixels(PixelBuffer& pixels, std::string& error) override;

    struct State;

private:
    bool readDirect(PixelBuffer& pixels, std::string& error);
    bool readRgba(PixelBuffer& pixels, std::string& error);
    std::unique_ptr<State> mState;
};

}  // namespace ImageCodecs
