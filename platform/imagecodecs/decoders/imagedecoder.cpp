/*
 * Turns a file in memory into pixels in two steps. open() picks a decoder by signature, lets it
 * fill the frame description, checks the size and settles the working format. decode() has that
 * decoder read native samples, then converts them by colour profile, hands them over unchanged or
 * reduces them with toPlain(). A failure is recorded as stage and text, and the stage blocks
 * decode() until open() succeeds again. The pixel limit is shared by all instances.
 */
#include "platform/imagecodecs/decoders/imagedecoder.h"

#include <atomic>
#include <cstring>
#include <string>
#include <limits>
#include <type_traits>

#include "platform/imagecodecs/decoders/colorprofileconverter.h"
#include "platform/imagecodecs/decoders/framedecoder.h"
#include "platform/imagecodecs/decoders/jpegdecoder.h"
#include "platform/imagecodecs/decoders/pngdecoder.h"
#include "platform/imagecodecs/decoders/tiffdecoder.h"

namespace ImageCodecs {

namespace {

// 16-bit grey stays a single channel only without alpha, and 8-bit grey becomes RGB. Float grey
// stays single even with alpha, which toPlain() then drops.
WorkingFormat chooseWorkingFormat(const FrameInfo& f) {
    switch (f.type) {
        case SampleType::UInt8:
            return WorkingFormat::Rgb24;
        case SampleType::UInt16:
            return f.model == ColorModel::Gray && !f.alpha ? WorkingFormat::Gray16
                                                           : WorkingFormat::Rgb48;
        case SampleType::Float32:
            return f.model == ColorModel::Gray ? WorkingFormat::GrayFloat32
                                               : WorkingFormat::RgbFloat96;
    }
    return WorkingFormat::Rgb24;
}

// Native samples to plain RGB (or grey for GrayFloat32) of the same sample type,
// without colour management: grey is repeated, alpha dropped, CMYK multiplied out.
template <typename T>
void toPlain(const PixelBuffer& in, const FrameInfo& f, uint32_t outChannels, PixelBuffer& out) {
    const uint32_t inChannels = in.channels();
    double full = 1.0;
    if constexpr (!std::is_floating_point<T>::value) full = double(std::numeric_limits<T>::max());
    for (uint32_t y = 0; y < in.height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in.row(y));
        T* d = reinterpret_cast<T*>(out.row(y));
        for (uint32_t x = 0; x < in.width(); ++x, s += inChannels, d += outChannels) {
            if (f.model == ColorModel::Cmyk) {
                // Both branches yield the light left rather than the ink laid on, so colour times
                // black is the result. Inverted 8-bit samples of 200 with K at 128 give 200 * 128
                // / 255 = 100.39, plus 0.5, cut to 100.
                const double k = f.cmykInverted ? s[3] : full - s[3];
                for (int c = 0; c < 3; ++c) {
                    const double ink = f.cmykInverted ? s[c] : full - s[c];
                    d[c] = T(ink * k / full + 0.5);
                }
            } else if (f.model == ColorModel::Gray || outChannels == 1) {
                for (uint32_t c = 0; c < outChannels; ++c) d[c] = s[0];
            } else {
                for (uint32_t c = 0; c < 3; ++c) d[c] = s[c];
            }
        }
    }
}

}  // namespace

namespace {

// Atomic, so one thread may set it while others open files.
std::atomic<uint64_t> gPixelLimit{ImageDecoder::kDefaultPixelLimit};

}  // namespace

void ImageDecoder::setPixelLimit(uint64_t pixels) {
    gPixelLimit.store(pixels == 0 ? kDefaultPixelLimit : pixels);
}

uint64_t ImageDecoder::pixelLimit() {
    return gPixelLimit.load();
}

// The frame exists from the start, so the getters return its defaults, such as a width of 0,
// before open() is called.
ImageDecoder::ImageDecoder() : mFrame(new FrameInfo) {}
// Defined here, where FrameDecoder and FrameInfo are complete; unique_ptr cannot delete them from
// the header's forward declarations.
ImageDecoder::~ImageDecoder() = default;

uint32_t ImageDecoder::width() const {
    return mFrame->width;
}
uint32_t ImageDecoder::height() const {
    return mFrame->height;
}
int ImageDecoder::orientation() const {
    return mFrame->orientation;
}

bool ImageDecoder::fail(DecodeStage stage, const std::string& reason) {
    mStage = stage;
    mError = reason;
    return false;
}

bool ImageDecoder::open(const unsigned char* data, size_t size) {
    *mFrame = FrameInfo();
    mStage = DecodeStage::None;
    mError.clear();
    if (JpegDecoder::matches(data, size))
        mDecoder.reset(new JpegDecoder);
    else if (PngDecoder::matches(data, size))
        mDecoder.reset(new PngDecoder);
    else if (TiffDecoder::matches(data, size))
        mDecoder.reset(new TiffDecoder);
    else
        return fail(DecodeStage::Header, "No decoder for this file format.");
    std::string reason;
    if (!mDecoder->open(data, size, *mFrame, reason)) return fail(DecodeStage::Header, reason);
    if (mFrame->width == 0 || mFrame->height == 0)
        return fail(DecodeStage::Header, "The image has no pixels.");
    // Read once, so the test and its message use the same number even if another thread changes
    // the setting.
    const uint64_t limit = pixelLimit();
    // The product needs 64 bits: 70000 x 70000 is 4,900,000,000, which in 32 bits would wrap to
    // 605,032,704 and pass the default limit.
    if (uint64_t(mFrame->width) * mFrame->height > limit)
        return fail(DecodeStage::Header,
                    "The image has more pixels than the limit of " + std::to_string(limit) + ".");
    mWorking = chooseWorkingFormat(*mFrame);
    return true;
}

bool ImageDecoder::decode(PixelBuffer& out) {
    out.clear();
    if (!mDecoder || mStage != DecodeStage::None)
        return fail(DecodeStage::Header, mError.empty() ? "Nothing to decode." : mError);
    const FrameInfo& f = *mFrame;
    PixelBuffer native;
    std::string reason;
    if (!mDecoder->readPixels(native, reason)) return fail(DecodeStage::Pixels, reason);

    // Gray16 and the float formats leave this false, so their embedded profile is ignored.
    const bool integer = mWorking == WorkingFormat::Rgb24 || mWorking == WorkingFormat::Rgb48;
    if (integer && !f.iccProfile.empty()) {
        if (!ColorProfileConverter::toSrgb(native, f, out, reason))
            return fail(DecodeStage::ColorProfile, reason);
        return true;
    }
    const uint32_t outChannels =
        (mWorking == WorkingFormat::GrayFloat32 || mWorking == WorkingFormat::Gray16) ? 1 : 3;
    // RGB without alpha, or plain grey for a one-channel format, already has the final layout and
    // needs no second buffer.
    if (native.channels() == outChannels && f.model != ColorModel::Cmyk) {
        out = std::move(native);
        return true;
    }
    if (!out.allocate(native.width(), native.height(), outChannels, native.type()))
        return fail(DecodeStage::Pixels, "Not enough memory for the decoded image.");
    switch (native.type()) {
        case SampleType::UInt8:
            toPlain<uint8_t>(native, f, outChannels, out);
            break;
        case SampleType::UInt16:
            toPlain<uint16_t>(native, f, outChannels, out);
            break;
        case SampleType::Float32:
            toPlain<float>(native, f, outChannels, out);
            break;
    }
    return true;
}

}  // namespace ImageCodecs
