/*
 * Runs decoded integer pixels through a Little CMS transform, from the profile embedded in the
 * image to sRGB. One call owns all it creates, a context, two profiles and a transform, and
 * releases them in reverse order, so calls share no state. Once the context exists, a failed step
 * leaves the transform null or the success flag false, and control falls through to one common
 * teardown. Library errors reach the caller through a string attached to the context.
 */
#include "platform/imagecodecs/decoders/colorprofileconverter.h"

#include <lcms2.h>

namespace ImageCodecs {

namespace {

// The user data is toSrgb()'s local string. The first text is kept, so errors that follow from it
// do not hide it.
void onError(cmsContext context, cmsUInt32Number, const char* text) {
    auto* message = static_cast<std::string*>(cmsGetContextUserData(context));
    if (message && message->empty() && text) *message = text;
}

}  // namespace

bool ColorProfileConverter::toSrgb(const PixelBuffer& native, const FrameInfo& frame,
                                   PixelBuffer& rgb, std::string& error) {
    if (native.type() == SampleType::Float32) {
        error = "Colour profiles are applied to integer samples only.";
        return false;
    }
    std::string message;
    // The context holds a pointer to message, so the string has to outlive it.
    cmsContext context = cmsCreateContext(nullptr, &message);
    if (!context) {
        error = "Cannot create a colour management context.";
        return false;
    }
    cmsSetLogErrorHandlerTHR(context, onError);

    const bool wide = native.type() == SampleType::UInt16;
    cmsHPROFILE source = cmsOpenProfileFromMemTHR(context, frame.iccProfile.data(),
                                                  cmsUInt32Number(frame.iccProfile.size()));
    cmsHPROFILE srgb = cmsCreate_sRGBProfileTHR(context);
    cmsHTRANSFORM transform = nullptr;
    bool ok = false;
    if (!source) {
        error = message.empty() ? "The embedded colour profile is damaged." : message;
    } else {
        cmsColorSpaceSignature expected = cmsSigRgbData;
        cmsUInt32Number space = PT_RGB, channels = 3;
        if (frame.model == ColorModel::Gray) {
            expected = cmsSigGrayData;
            space = PT_GRAY;
            channels = 1;
        } else if (frame.model == ColorModel::Cmyk) {
            expected = cmsSigCmykData;
            space = PT_CMYK;
            channels = 4;
        }
        // Stops, say, a grey profile on RGB pixels, whose channels would not fit the input format
        // built below.
        if (cmsGetColorSpace(source) != expected) {
            error = "The embedded colour profile does not match the image's colour model.";
        } else {
            // For 16-bit RGB with alpha this says 3 channels, 2 bytes and 1 extra: 8 bytes are
            // read per pixel, the last 2 skipped, and 6 written. The flavour bit marks reversed
            // samples, where 0 is full ink.
            const cmsUInt32Number inFormat =
                COLORSPACE_SH(space) | CHANNELS_SH(channels) | BYTES_SH(wide ? 2 : 1) |
                EXTRA_SH(frame.alpha ? 1 : 0) | FLAVOR_SH(frame.cmykInverted ? 1 : 0);
            const cmsUInt32Number outFormat = wide ? TYPE_RGB_16 : TYPE_RGB_8;
            transform = cmsCreateTransformTHR(context, source, inFormat, srgb, outFormat,
                                              INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
            if (!transform)
                error = message.empty() ? "Cannot build the colour transform." : message;
        }
    }
    if (transform) {
        if (!rgb.allocate(native.width(), native.height(), 3, native.type())) {
            error = "Not enough memory for the converted image.";
        } else {
            for (uint32_t y = 0; y < native.height(); ++y)
                cmsDoTransform(transform, native.row(y), rgb.row(y), native.width());
            ok = true;
        }
        cmsDeleteTransform(transform);
    }
    if (srgb) cmsCloseProfile(srgb);
    if (source) cmsCloseProfile(source);
    cmsDeleteContext(context);
    if (!ok) rgb.clear();
    return ok;
}

}  // namespace ImageCodecs
