#pragma once

// Decodes frame 0 of a JPEG, PNG or TIFF file held in memory into one of the working
// formats of the image library. The file's EXIF orientation is reported, not applied.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/imagecodecs/pixelbuffer/pixelbuffer.h"

namespace ImageCodecs {

class FrameDecoder;
struct FrameInfo;

// The sample layout the decoded pixels are converted to, chosen from the file's own:
//   Rgb24        8-bit RGB: every 8-bit (and lower) colour, grey, palette and CMYK file
//   Rgb48        16-bit RGB: 16-bit colour files with or without alpha, 16-bit CMYK,
//                16-bit grey with alpha
//   RgbFloat96   32-bit float RGB: 16- and 32-bit floating-point colour files
//   GrayFloat32  32-bit float grey: 16- and 32-bit floating-point grey files
//   Gray16       16-bit grey without alpha; the image library has no use for it
enum class WorkingFormat { Rgb24, Rgb48, RgbFloat96, GrayFloat32, Gray16 };

// Where a decode failed.
enum class DecodeStage { None, Header, Pixels, ColorProfile };

class ImageDecoder {
public:
    ImageDecoder();
    ~ImageDecoder();
    ImageDecoder(const ImageDecoder&) = delete;
    ImageDecoder& operator=(const ImageDecoder&) = delete;

    // Recognises the format by its signature and reads the header of frame 0. The
    // bytes must stay alive until decode() has returned. A header that declares more
    // pixels than the pixel limit, or more than the file's bytes can hold in its format
    // (JPEG, PNG), fails here, before any pixel memory is taken.
    bool open(const unsigned char* data, size_t size);

    // The largest image, in pixels, that open() accepts; a setting of the process, read
    // by every decoder. 0 restores the default.
    static constexpr uint64_t kDefaultPixelLimit = uint64_t(1) << 31;
    static void setPixelLimit(uint64_t pixels);
    static uint64_t pixelLimit();

    uint32_t width() const;
    uint32_t height() const;
    WorkingFormat workingFormat() const { return mWorking; }
    // The EXIF orientation (tag 274) of the frame; 1 when the file has none.
    int orientation() const;

    // Decodes the pixels into the working format (Gray16 is decoded as one 16-bit
    // channel). For Rgb24 and Rgb48 an embedded colour profile is converted to sRGB.
    // Alpha is dropped; CMYK without a profile is turned into RGB plainly.
    bool decode(PixelBuffer& out);

    DecodeStage failedStage() const { return mStage; }
    // The reason of the last failure, as the decoding library put it.
    const std::string& error() const { return mError; }

private:
    bool fail(DecodeStage stage, const std::string& reason);

    std::unique_ptr<FrameDecoder> mDecoder;
    std::unique_ptr<FrameInfo> mFrame;
    WorkingFormat mWorking = WorkingFormat::Rgb24;
    DecodeStage mStage = DecodeStage::None;
    std::string mError;
};

}  // namespace ImageCodecs
