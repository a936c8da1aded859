#include "platform/imagecodecs/decoders/jpegdecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/imagecodecs/metadata/exiforientation.h"

namespace ImageCodecs {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool warned;
};

void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Level -1 is a warning about damaged data (premature end, corrupt entropy data):
// keep its text; the decode fails at the end. Stray bytes between segments, which
// some cameras write, are harmless and pass. Trace levels are ignored.
void onMessage(j_common_ptr cinfo, int level) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0 || err->warned || cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
    (*cinfo->err->format_message)(cinfo, err->message);
    err->warned = true;
}

}  // namespace

struct JpegDecoder::State {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    bool created = false;
};

JpegDecoder::JpegDecoder() : mState(new State) {}

JpegDecoder::~JpegDecoder() {
    if (mState->created) jpeg_destroy_decompress(&mState->cinfo);
}

bool JpegDecoder::matches(const unsigned char* data, size_t size) {
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool JpegDecoder::open(const unsigned char* data, size_t size, FrameInfo& info,
                       std::string& error) {
    State& s = *mState;
    s.cinfo.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = onError;
    s.err.pub.emit_message = onMessage;
    s.err.warned = false;
    s.err.message[0] = 0;
    if (setjmp(s.err.jump)) {
        error = s.err.message;
        return false;
    }
    jpeg_create_decompress(&s.cinfo);
    s.created = true;
    jpeg_mem_src(&s.cinfo, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&s.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&s.cinfo, TRUE);

    info.width = s.cinfo.image_width;
    info.height = s.cinfo.image_height;
    // Huffman-coded data spends at least one bit on every 8 x 8 block of every component
    // (its DC difference, in sequential and progressive files alike): a file too small for
    // the blocks its header declares is refused before anything is allocated. Arithmetic
    // coding can go below a bit per block and is left to the pixel limit.
    if (!s.cinfo.arith_code) {
        uint64_t blocks = 0;
        for (int c = 0; c < s.cinfo.num_components; ++c)
            blocks += uint64_t(s.cinfo.comp_info[c].width_in_blocks) *
                      s.cinfo.comp_info[c].height_in_blocks;
        if (blocks / 8 > size) {
            error = "The file is too small for the image size it declares.";
            return false;
        }
    }
    info.type = SampleType::UInt8;
    info.alpha = false;
    switch (s.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            s.cinfo.out_color_space = JCS_GRAYSCALE;
            info.model = ColorModel::Gray;
            info.channels = 1;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            s.cinfo.out_color_space = JCS_CMYK;
            info.model = ColorModel::Cmyk;
            info.channels = 4;
            // Adobe applications write CMYK inverted and mark it with their APP14.
            info.cmykInverted = s.cinfo.saw_Adobe_marker;
            break;
        default:
            s.cinfo.out_color_space = JCS_RGB;
            info.model = ColorModel::Rgb;
            info.channels = 3;
            break;
    }

    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&s.cinfo, &icc, &iccLength) && icc) {
        info.iccProfile.assign(icc, icc + iccLength);
        std::free(icc);
    }
    for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 &&
            std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            info.orientation = ExifOrientation::read(m->data, m->data_length);
            break;
        }
    }
    if (s.err.warned) {
        error = s.err.message;
        return false;
    }
    return true;
}

bool JpegDecoder::readPixels(PixelBuffer& pixels, std::string& error) {
    State& s = *mState;
    if (setjmp(s.err.jump)) {
        error = s.err.message;
        pixels.clear();
        return false;
    }
    jpeg_start_decompress(&s.cinfo);
    const uint32_t channels = uint32_t(s.cinfo.output_components);
    if (!pixels.allocate(s.cinfo.output_width, s.cinfo.output_height, channels,
                         SampleType::UInt8)) {
        error = "Not enough memory for the decoded image.";
        return false;
    }
    while (s.cinfo.output_scanline < s.cinfo.output_height) {
        JSAMPROW rows[8];
        int count = 0;
        for (; count < 8 && s.cinfo.output_scanline + count < s.cinfo.output_height; ++count)
            rows[count] = pixels.row(s.cinfo.output_scanline + count);
        // Corrupt or missing data ends the decode at once: the rest would only be filled
        // in, at the cost of decoding every remaining row.
        if (jpeg_read_scanlines(&s.cinfo, rows, JDIMENSION(count)) == 0 || s.err.warned) break;
    }
    if (s.err.warned || s.cinfo.output_scanline < s.cinfo.output_height) {
        error = s.err.warned ? s.err.message : "Premature end of JPEG file";
        pixels.clear();
        jpeg_abort_decompress(&s.cinfo);
        return false;
    }
    jpeg_finish_decompress(&s.cinfo);
    if (s.err.warned || s.cinfo.output_scanline < s.cinfo.output_height) {
        error = s.err.warned ? s.err.message : "Premature end of JPEG file";
        pixels.clear();
        return false;
    }
    return true;
}

}  // namespace ImageCodecs
