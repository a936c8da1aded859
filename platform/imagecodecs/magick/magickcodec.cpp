/*
 * Decodes and encodes images held in memory, with samples exchanged as floats on ImageMagick's
 * quantum scale. A caller turns an extension into a format name and passes that to read() or
 * write(); the empty name given for an unknown extension is refused by both. read() sends raw
 * camera formats to RawDecoder when it is available and the rest through Magick++, and both paths
 * end in three interleaved float channels. Failed decoding or encoding returns false, while a
 * failed allocation of the output pixels throws.
 */
#include "platform/imagecodecs/magick/magickcodec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include <Magick++.h>

#include "platform/imagecodecs/decoders/rawdecoder.h"

namespace ImageCodecs {

// ImageMagick's QuantumRange macro names its sample type unqualified.
using MagickCore::Quantum;

namespace {

void initializeMagick() {
    static std::once_flag once;
    // The first caller on any thread runs the setup and others wait for it, so read() and write()
    // can both call this every time.
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

}  // namespace

std::string MagickCodec::formatForExtension(const std::string& extension) {
    static const std::map<std::string, std::string> formats = {
        {"jpg", "JPEG"},   {"jpeg", "JPEG"}, {"jpe", "JPEG"},   {"jfif", "JPEG"},
        {"png", "PNG"},    {"tif", "TIFF"},  {"tiff", "TIFF"},  {"bmp", "BMP"},
        {"dib", "BMP"},    {"gif", "GIF"},   {"webp", "WEBP"},  {"heic", "HEIC"},
        {"heics", "HEIC"}, {"heif", "HEIC"}, {"heifs", "HEIC"}, {"avci", "HEIC"},
        {"avcs", "HEIC"},  {"avif", "AVIF"}, {"avifs", "AVIF"}, {"avisfs", "AVIF"},
        {"jp2", "JP2"},    {"j2k", "J2K"},   {"tga", "TGA"},    {"ppm", "PPM"},
        {"pgm", "PGM"},    {"pbm", "PBM"},   {"pnm", "PNM"},    {"pam", "PAM"},
        {"psd", "PSD"},    {"ico", "ICO"},   {"pcx", "PCX"},    {"sgi", "SGI"},
        {"hdr", "HDR"},    {"exr", "EXR"},   {"dng", "DNG"},    {"cr2", "CR2"},
        {"cr3", "CR3"},    {"crw", "CRW"},   {"nef", "NEF"},    {"nrw", "NRW"},
        {"arw", "ARW"},    {"sr2", "SR2"},   {"srf", "SRF"},    {"orf", "ORF"},
        {"rw2", "RW2"},    {"raf", "RAF"},   {"pef", "PEF"},    {"erf", "ERF"},
        {"kdc", "KDC"},    {"dcr", "DCR"},   {"mrw", "MRW"},    {"3fr", "3FR"},
        {"mef", "MEF"},    {"iiq", "IIQ"},   {"x3f", "X3F"},
    };
    // The table's keys are lower case without a dot: ".HEIC" becomes "heic" and gives HEIC. Just
    // one leading dot is dropped.
    std::string key = extension;
    if (!key.empty() && key[0] == '.') key.erase(0, 1);
    // The lambda takes unsigned char because tolower() is undefined for negative values, which
    // plain char can hold for non-ASCII bytes.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const auto it = formats.find(key);
    return it == formats.end() ? std::string() : it->second;
}

float MagickCodec::quantumRange() {
    return float(QuantumRange);
}

bool MagickCodec::read(const unsigned char* data, size_t size, const std::string& format,
                       PixelBuffer& out) {
    out.clear();
    if (format.empty() || !data || size == 0) return false;
    // Without an available RawDecoder a raw format falls through to ImageMagick below.
    if (RawDecoder::isRawFormat(format) && RawDecoder::available()) {
        // ImageMagick hands raw files to an external program Debian does not ship.
        PixelBuffer developed;
        std::string error;
        if (!RawDecoder::read(data, size, developed, error)) return false;
        if (!out.allocate(developed.width(), developed.height(), 3, SampleType::Float32))
            throw std::bad_alloc();
        // Widening the width first makes the whole product a size_t, so large images do not
        // overflow 32 bits.
        const size_t n = size_t(developed.width()) * developed.height() * 3;
        // The loop below walks both buffers as one run, so it relies on three 16-bit samples per
        // developed pixel and on rows without padding.
        const auto* s = reinterpret_cast<const uint16_t*>(developed.data());
        auto* d = reinterpret_cast<float*>(out.data());
        // Maps the 16-bit range onto the quantum range: 0 stays 0 and 65535 becomes QuantumRange.
        // With a QuantumRange of 65535 the scale is 1.
        const float scale = float(QuantumRange) / 65535.0f;
        for (size_t i = 0; i < n; ++i) d[i] = float(s[i]) * scale;
        return true;
    }
    initializeMagick();
    Magick::Image image;
    try {
        image.magick(format);
        image.read(Magick::Blob(data, size));
    } catch (const Magick::Warning&) {
        // Damaged files often still give most of the image; use it.
    } catch (...) {
        return false;
    }
    // A warning above also leads here, possibly with no usable image, so check before asking for
    // pixels.
    if (!image.isValid() || image.columns() == 0 || image.rows() == 0) return false;

    // Grey, palette and other images are converted before the copy, which can then take red, green
    // and blue from every pixel.
    image.type(Magick::TrueColorType);
    image.colorSpace(Magick::sRGBColorspace);
    const size_t width = image.columns();
    const size_t height = image.rows();
    // The sizes are checked before they are narrowed to the 32-bit values that allocate() takes.
    if (width > 0xFFFFFFFFu || height > 0xFFFFFFFFu ||
        !out.allocate(uint32_t(width), uint32_t(height), 3, SampleType::Float32))
        throw std::bad_alloc();
    for (size_t y = 0; y < height; ++y) {
        // The pointer covers this one row and is good only until the next pixel request, so it is
        // fetched anew for each row.
        const Magick::PixelPacket* p = image.getConstPixels(0, ssize_t(y), width, 1);
        if (!p) throw std::runtime_error("ImageMagick gave no pixels for row " + std::to_string(y));
        float* d = reinterpret_cast<float*>(out.row(uint32_t(y)));
        for (size_t x = 0; x < width; ++x, ++p, d += 3) {
            d[0] = float(p->red);
            d[1] = float(p->green);
            d[2] = float(p->blue);
        }
    }
    return true;
}

bool MagickCodec::write(const PixelBuffer& pixels, uint64_t bitDepth, const std::string& format,
                        std::vector<unsigned char>& encoded) {
    encoded.clear();
    const uint32_t channels = pixels.channels();
    // Checked first because the row loop reads the bytes as floats and steps by the channel count.
    if (pixels.type() != SampleType::Float32 || (channels != 1 && channels != 3))
        throw std::invalid_argument("ImageMagick writes one- or three-channel float pixels");
    initializeMagick();
    const size_t width = pixels.width();
    const size_t height = pixels.height();
    Magick::Image image(Magick::Geometry(width, height), Magick::Color(0, 0, 0));
    if (channels == 1) {
        image.type(Magick::GrayscaleType);
    } else {
        image.type(Magick::TrueColorType);
        image.colorSpace(Magick::sRGBColorspace);
    }
    // Makes this object the sole owner of the underlying image, which Magick++ needs before pixels
    // are changed in place.
    image.modifyImage();
    const float range = float(QuantumRange);
    const auto quantum = [range](float v) {
        // The test is negated because every comparison with NaN is false; "v <= 0" would let NaN
        // through to the conversion.
        if (!(v > 0.0f)) return Magick::Quantum(0);  // also NaN
        if (v >= range) return Magick::Quantum(QuantumRange);
        // With an integer Quantum, adding a half before the cast rounds to nearest: 99.6 becomes
        // 100.1 and is stored as 100.
        return Magick::Quantum(v + 0.5f);
    };
    for (size_t y = 0; y < height; ++y) {
        Magick::PixelPacket* p = image.getPixels(0, ssize_t(y), width, 1);
        if (!p) throw std::runtime_error("ImageMagick gave no pixels for row " + std::to_string(y));
        const float* s = reinterpret_cast<const float*>(pixels.row(uint32_t(y)));
        for (size_t x = 0; x < width; ++x, ++p, s += channels) {
            p->red = quantum(s[0]);
            // Grey input has one sample per pixel, which is repeated in all three channels.
            p->green = quantum(s[channels == 3 ? 1 : 0]);
            p->blue = quantum(s[channels == 3 ? 2 : 0]);
            // In ImageMagick 6 this field counts transparency, so 0 is fully opaque.
            p->opacity = 0;
        }
        // Hands the row back to the image; this has to come before the next getPixels() call.
        image.syncPixels();
    }
    if (channels == 1) image.type(Magick::GrayscaleType);
    if (bitDepth != 0) image.depth(size_t(bitDepth));

    if (format.empty()) return false;
    Magick::Blob blob;
    try {
        image.magick(format);
        // The optional time chunk of a PNG is made with libpng's time conversion, which keeps
        // its result in the C library's one gmtime() buffer: images written on several
        // threads at once would stamp each other's times. The file's own time says the same.
        if (format == "PNG") image.defineValue("png", "exclude-chunk", "tIME");
        image.write(&blob);
    } catch (const Magick::Warning&) {
    } catch (...) {
        return false;
    }
    // A warning while encoding still arrives here, so an encoder that warned and produced nothing
    // counts as failed.
    if (blob.length() == 0) return false;
    const auto* bytes = static_cast<const unsigned char*>(blob.data());
    // The blob owns its bytes and ends with this function, so they are copied out.
    encoded.assign(bytes, bytes + blob.length());
    return true;
}

}  // namespace ImageCodecs
