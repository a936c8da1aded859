/*
 * Develops a camera file held in memory into 16-bit RGB when LibRaw is compiled in; otherwise the
 * same functions give a fixed refusal. read() runs LibRaw's stages in their required order: open,
 * unpack, process, make an image. The status code carries the first failure past the remaining
 * stages. All LibRaw state lives within one call, so the caller's bytes are needed only until it
 * returns.
 */
#include "platform/imagecodecs/decoders/rawdecoder.h"

#include <cstring>
#include <memory>
#include <set>

#ifdef TOLV_HAVE_LIBRAW
#include <libraw/libraw.h>
#endif

namespace ImageCodecs {

// The match is exact and case-sensitive: "DNG" is found, "dng" is not.
bool RawDecoder::isRawFormat(const std::string& format) {
    static const std::set<std::string> formats = {"DNG", "CR2", "CR3", "CRW", "NEF", "NRW", "ARW",
                                                  "SR2", "SRF", "ORF", "RW2", "RAF", "PEF", "ERF",
                                                  "KDC", "DCR", "MRW", "3FR", "MEF", "IIQ", "X3F"};
    return formats.count(format) != 0;
}

#ifdef TOLV_HAVE_LIBRAW

bool RawDecoder::available() {
    return true;
}

bool RawDecoder::read(const unsigned char* data, size_t size, PixelBuffer& out,
                      std::string& error) {
    out.clear();
    // LibRaw's state is large; keep it off the stack.
    std::unique_ptr<LibRaw> raw(new LibRaw(LIBRAW_OPTIONS_NONE));
    int code = raw->open_buffer(const_cast<unsigned char*>(data), size);
    if (code == LIBRAW_SUCCESS) code = raw->unpack();
    if (code == LIBRAW_SUCCESS) {
        // These must be set before dcraw_process(), which reads them. At LibRaw's default of 8
        // output bits the image would fail the check on its bits below.
        raw->imgdata.params.output_bps = 16;
        raw->imgdata.params.use_camera_wb = 1;
        raw->imgdata.params.output_color = 1;  // sRGB
        code = raw->dcraw_process();
    }
    if (code != LIBRAW_SUCCESS) {
        error = libraw_strerror(code);
        return false;
    }
    int status = 0;
    libraw_processed_image_t* image = raw->dcraw_make_mem_image(&status);
    if (!image || status != LIBRAW_SUCCESS) {
        error = libraw_strerror(status);
        // The image is an allocation of its own that destroying the LibRaw object does not free.
        if (image) LibRaw::dcraw_clear_mem(image);
        return false;
    }
    bool ok = image->type == LIBRAW_IMAGE_BITMAP && image->bits == 16 &&
              (image->colors == 3 || image->colors == 1) &&
              out.allocate(image->width, image->height, 3, SampleType::UInt16);
    if (ok) {
        const auto* src = reinterpret_cast<const uint16_t*>(image->data);
        auto* dst = reinterpret_cast<uint16_t*>(out.data());
        const size_t n = size_t(image->width) * image->height;
        if (image->colors == 3) {
            // One copy for the whole image relies on rows without padding on both sides.
            std::memcpy(dst, src, n * 3 * sizeof(uint16_t));
        } else {
            // Grey is repeated: 10, 20 becomes 10, 10, 10, 20, 20, 20.
            for (size_t i = 0; i < n; ++i) dst[3 * i] = dst[3 * i + 1] = dst[3 * i + 2] = src[i];
        }
    } else {
        error = "LibRaw gave an unexpected image layout.";
        out.clear();
    }
    LibRaw::dcraw_clear_mem(image);
    return ok;
}

#else

bool RawDecoder::available() {
    return false;
}

bool RawDecoder::read(const unsigned char*, size_t, PixelBuffer& out, std::string& error) {
    out.clear();
    error = "This build cannot read raw camera files.";
    return false;
}

#endif

}  // namespace ImageCodecs
