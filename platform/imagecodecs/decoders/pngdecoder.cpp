/*
 * Reads a PNG held in memory through libpng. open() creates the reader, parses the chunks before
 * the pixels, sets up the transformations and reports the layout they produce. readPixels() then
 * decodes into rows of the caller's buffer, so it needs a successful open() and the file's bytes
 * still alive. libpng reports errors by a long jump: onError() stores the text, and the current
 * setjmp() branch turns it into a false return. The state must not move, as libpng keeps pointers
 * to its message and source.
 */
#include "platform/imagecodecs/decoders/pngdecoder.h"

#include <csetjmp>
#include <cstring>

#include <png.h>

#include "platform/imagecodecs/metadata/exiforientation.h"

namespace ImageCodecs {

namespace {

// A read cursor over the caller's bytes, which are not copied. offset never exceeds size, which
// keeps the subtraction in readFromMemory() from wrapping.
struct MemorySource {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
};

}  // namespace

struct PngDecoder::State {
    png_structp png = nullptr;
    png_infop info = nullptr;
    MemorySource source;
    std::string message;
    // One pointer per image row into the buffer given to readPixels(), refilled on each call.
    std::vector<png_bytep> rows;
    // What open() reported, kept because readPixels() is not given the frame.
    FrameInfo frame;
};

namespace {

// libpng requires that its error handler does not return, hence the jump.
void onError(png_structp png, png_const_charp message) {
    auto* s = static_cast<std::string*>(png_get_error_ptr(png));
    *s = message ? message : "PNG error";
    png_longjmp(png, 1);
}

// Warnings do not fail the decode; without a handler libpng would print them to stderr.
void onWarning(png_structp, png_const_charp) {}

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* s = static_cast<MemorySource*>(png_get_io_ptr(png));
    // png_error() does not return, so a short read never reaches the copy.
    if (length > s->size - s->offset) png_error(png, "Premature end of PNG file");
    std::memcpy(out, s->data + s->offset, length);
    s->offset += length;
}

}  // namespace

PngDecoder::PngDecoder() : mState(new State) {}

PngDecoder::~PngDecoder() {
    if (mState->png) png_destroy_read_struct(&mState->png, &mState->info, nullptr);
}

bool PngDecoder::matches(const unsigned char* data, size_t size) {
    return size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool PngDecoder::open(const unsigned char* data, size_t size, FrameInfo& info, std::string& error) {
    State& s = *mState;
    s.source.data = data;
    s.source.size = size;
    s.source.offset = 0;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.message, onError, onWarning);
    if (!s.png) {
        error = "Cannot create the PNG reader.";
        return false;
    }
    s.info = png_create_info_struct(s.png);
    if (!s.info) {
        error = "Cannot create the PNG reader.";
        return false;
    }
    if (setjmp(png_jmpbuf(s.png))) {
        error = s.message;
        return false;
    }
    png_set_read_fn(s.png, &s.source, readFromMemory);
    png_read_info(s.png, s.info);

    const int colorType = png_get_color_type(s.png, s.info);
    const int bitDepth = png_get_bit_depth(s.png, s.info);
    // Bytes of one stored row (before any expansion), plus its filter byte.
    const uint64_t storedBits = uint64_t(png_get_image_width(s.png, s.info)) *
                                png_get_channels(s.png, s.info) * uint64_t(bitDepth);
    // Rounds up to whole bytes: 10 pixels of 1-bit grey give (10 + 7) / 8 + 1 = 3.
    const uint64_t storedRowBytes = (storedBits + 7) / 8 + 1;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(s.png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(s.png);
    if (bitDepth == 16) {
        // PNG stores 16-bit samples high byte first; the probe detects a little-endian host, where
        // the bytes have to be swapped.
        const uint16_t probe = 1;
        if (*reinterpret_cast<const unsigned char*>(&probe) == 1) png_set_swap(s.png);
    }
    png_set_interlace_handling(s.png);
    // Has to follow the transformation calls: it applies them to the info struct, so the getters
    // below describe delivered rows, not stored ones.
    png_read_update_info(s.png, s.info);

    info.width = png_get_image_width(s.png, s.info);
    info.height = png_get_image_height(s.png, s.info);
    info.type = bitDepth == 16 ? SampleType::UInt16 : SampleType::UInt8;
    // The layout libpng delivers after the transformations above: a palette with a
    // transparency chunk, for one, comes out as RGB plus alpha.
    const int outputType = png_get_color_type(s.png, s.info);
    info.channels = png_get_channels(s.png, s.info);
    info.alpha = (outputType & PNG_COLOR_MASK_ALPHA) != 0;
    info.model = (outputType & PNG_COLOR_MASK_COLOR) ? ColorModel::Rgb : ColorModel::Gray;

    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileLength) && profile)
        info.iccProfile.assign(profile, profile + profileLength);
#ifdef PNG_eXIf_SUPPORTED
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(s.png, s.info, &exifLength, &exif) && exif)
        info.orientation = ExifOrientation::read(exif, exifLength);
#endif
    // Deflate packs at most 1032 bytes into one: the file must be able to hold the stored
    // rows that its header declares.
    if (storedRowBytes * info.height / 1032 > size) {
        error = "The file is too small for the image size it declares.";
        return false;
    }
    s.frame = info;
    return true;
}

bool PngDecoder::readPixels(PixelBuffer& pixels, std::string& error) {
    State& s = *mState;
    const FrameInfo& f = s.frame;
    if (!pixels.allocate(f.width, f.height, f.channels, f.type) ||
        png_get_rowbytes(s.png, s.info) != pixels.rowBytes()) {
        error = "Not enough memory for the decoded image.";
        pixels.clear();
        return false;
    }
    try {
        s.rows.resize(f.height);
    } catch (const std::bad_alloc&) {
        error = "Not enough memory for the decoded image.";
        pixels.clear();
        return false;
    }
    for (uint32_t y = 0; y < f.height; ++y) s.rows[y] = pixels.row(y);
    // The jump point set in open() became invalid when open() returned, so a new one is needed
    // before decoding starts.
    if (setjmp(png_jmpbuf(s.png))) {
        error = s.message;
        pixels.clear();
        return false;
    }
    png_read_image(s.png, s.rows.data());
    // Reads on to the end chunk, so a file cut just after its last row still fails.
    png_read_end(s.png, nullptr);
    return true;
}

}  // namespace ImageCodecs
