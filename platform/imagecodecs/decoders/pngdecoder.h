#pragma once

#include <memory>

#include "platform/imagecodecs/decoders/framedecoder.h"

namespace ImageCodecs {

// PNG through libpng: every colour type, 1 to 16 bits; palettes and low bit depths
// widen to 8 bits. A file cut anywhere before its end chunk fails.
class PngDecoder : public FrameDecoder {
public:
    PngDecoder();
    ~PngDecoder() override;
    static bool matches(const unsigned char* data, size_t size);
    bool open(const unsigned char* data, size_t size, FrameInfo& info, std::string& error) override;
    bool readPixels(PixelBuffer& pixels, std::string& error) override;

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace ImageCodecs
