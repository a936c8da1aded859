#pragma once

#include <memory>

#include "platform/imagecodecs/decoders/framedecoder.h"

namespace ImageCodecs {

// JPEG through libjpeg-turbo's libjpeg API: grey, RGB/YCbCr and CMYK/YCCK, 8 bits.
// Warnings about corrupt or missing data fail the decode.
class JpegDecoder : public FrameDecoder {
public:
    JpegDecoder();
    ~JpegDecoder() override;
    static bool matches(const unsigned char* data, size_t size);
    bool open(const unsigned char* data, size_t size, FrameInfo& info, std::string& error) override;
    bool readPixels(PixelBuffer& pixels, std::string& error) override;

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace ImageCodecs
