#pragma once

// Small image files for the tests, written straight through libjpeg, libpng, libtiff,
// libexif and Little CMS so they do not depend on the code under test.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>
#include <libexif/exif-data.h>
#include <png.h>
#include <tiffio.h>

namespace TestImages {

using Bytes = std::vector<unsigned char>;

// A fresh folder under /tmp, removed with its files at scope end.
class TempDir {
public:
    TempDir() {
        char name[] = "/tmp/tolv_imageio_XXXXXX";
        mPath = ::mkdtemp(name) ? name : "/tmp";
    }
    ~TempDir() {
        std::string command = "rm -rf '" + mPath + "'";
        if (mPath != "/tmp") (void)std::system(command.c_str());
    }
    std::string file(const std::string& name) const { return mPath + "/" + name; }
    const std::string& path() const { return mPath; }

private:
    std::string mPath;
};

inline Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The first `keep` bytes of a file, written to another path.
inline void truncateCopy(const std::string& from, const std::string& to, size_t keep) {
    Bytes b = readFile(from);
    b.resize(std::min(keep, b.size()));
    writeFile(to, b);
}

// ---- EXIF -------------------------------------------------------------------------

struct ExifFields {
    int orientation = 0;  // 0: no Orientation entry
    std::string make;
    std::string model;
    double focalLength = 0;  // 0: no FocalLength entry (EXIF directory)
};

inline void addAscii(ExifData* ed, ExifIfd ifd, ExifTag tag, const std::string& text) {
    ExifMem* mem = exif_mem_new_default();
    ExifEntry* e = exif_entry_new_mem(mem);
    e->tag = tag;
    e->format = EXIF_FORMAT_ASCII;
    e->components = text.size() + 1;
    e->size = unsigned(text.size() + 1);
    e->data = static_cast<unsigned char*>(exif_mem_alloc(mem, e->size));
    std::memcpy(e->data, text.c_str(), e->size);
    exif_content_add_entry(ed->ifd[ifd], e);
    exif_entry_unref(e);
    exif_mem_unref(mem);
}

// An APP1 EXIF payload ("Exif\0\0" + TIFF block), little-endian.
inline Bytes exifBlock(const ExifFields& fields) {
    ExifData* ed = exif_data_new();
    exif_data_unset_option(ed, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
    exif_data_set_byte_order(ed, EXIF_BYTE_ORDER_INTEL);
    if (fields.orientation) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(ed->ifd[EXIF_IFD_0], e);
        exif_entry_initialize(e, EXIF_TAG_ORIENTATION);
        exif_set_short(e->data, EXIF_BYTE_ORDER_INTEL, ExifShort(fields.orientation));
        exif_entry_unref(e);
    }
    if (!fields.make.empty()) addAscii(ed, EXIF_IFD_0, EXIF_TAG_MAKE, fields.make);
    if (!fields.model.empty()) addAscii(ed, EXIF_IFD_0, EXIF_TAG_MODEL, fields.model);
    if (fields.focalLength > 0) {
        ExifEntry* e = exif_entry_new();
        exif_content_add_entry(ed->ifd[EXIF_IFD_EXIF], e);
        exif_entry_initialize(e, EXIF_TAG_FOCAL_LENGTH);
        ExifRational r{ExifLong(fields.focalLength * 100 + 0.5), 100};
        exif_set_rational(e->data, EXIF_BYTE_ORDER_INTEL, r);
        exif_entry_unref(e);
    }
    unsigned char* data = nullptr;
    unsigned int size = 0;
    exif_data_save_data(ed, &data, &size);
    Bytes out(data, data + size);
    std::free(data);
    exif_data_unref(ed);
    return out;
}

// ---- ICC profiles --------------------------------------------------------------------

inline Bytes saveProfile(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    Bytes out(size);
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

// An RGB profile with sRGB's curve and white point whose red and blue primaries are
// exchanged: stored (255, 0, 0) is sRGB blue, stored (0, 0, 255) is sRGB red.
inline Bytes swappedPrimariesProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.15, 0.06, 1.0}, {0.30, 0.60, 1.0}, {0.64, 0.33, 1.0}};
    const cmsFloat64Number params[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saveProfile(p);
}

// A grey profile with a linear curve: stored 128 is sRGB 188.
inline Bytes linearGrayProfile() {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE p = cmsCreateGrayProfile(&white, curve);
    cmsFreeToneCurve(curve);
    return saveProfile(p);
}

// ---- JPEG --------------------------------------------------------------------------

struct JpegFields {
    int components = 3;  // 1 grey, 3 RGB
    int quality = 95;
    Bytes exif;               // APP1 payload with "Exif\0\0"
    Bytes icc;                // ICC profile
    std::string xmp;          // XMP packet (APP1 with the Adobe namespace header)
    size_t paddingBytes = 0;  // COM markers to make the file larger
};

inline bool writeJpeg(const std::string& path, int width, int height, const uint8_t* pixels,
                      const JpegFields& fields) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = fields.components;
    cinfo.in_color_space = fields.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, fields.quality, TRUE);
    // Full-resolution chroma keeps small colour blocks exact enough for the tests.
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    if (!fields.exif.empty())
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, fields.exif.data(), unsigned(fields.exif.size()));
    if (!fields.xmp.empty()) {
        static const char ns[] = "http://ns.adobe.com/xap/1.0/";
        Bytes app(ns, ns + sizeof ns);  // with its terminating zero
        app.insert(app.end(), fields.xmp.begin(), fields.xmp.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app.data(), unsigned(app.size()));
    }
    if (!fields.icc.empty())
        jpeg_write_icc_profile(&cinfo, fields.icc.data(), unsigned(fields.icc.size()));
    for (size_t left = fields.paddingBytes; left > 0;) {
        const size_t n = std::min<size_t>(left, 60000);
        Bytes pad(n, 'x');
        jpeg_write_marker(&cinfo, JPEG_COM, pad.data(), unsigned(n));
        left -= n;
    }
    const size_t stride = size_t(width) * fields.components;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    writeFile(path, Bytes(out, out + outSize));
    std::free(out);
    return true;
}

// ---- PNG ---------------------------------------------------------------------------

struct PngFields {
    int colorType = PNG_COLOR_TYPE_RGB;
    int bitDepth = 8;
    Bytes icc;
    Bytes exif;  // eXIf chunk: TIFF block without the "Exif\0\0" header
    bool interlaced = false;
    Bytes palette;       // PLTE: red, green, blue per entry (palette colour type)
    Bytes transparency;  // tRNS: one alpha per palette entry
};

// 16-bit samples are given in host order.
inline bool writePng(const std::string& path, int width, int height, const void* pixels,
                     const PngFields& fields) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), fields.bitDepth, fields.colorType,
                 fields.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!fields.icc.empty())
        png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, fields.icc.data(),
                     png_uint_32(fields.icc.size()));
    if (!fields.palette.empty()) {
        std::vector<png_color> colours(fields.palette.size() / 3);
        for (size_t i = 0; i < colours.size(); ++i)
            colours[i] = {fields.palette[3 * i], fields.palette[3 * i + 1], fields.palette[3 * i + 2]};
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
    }
    if (!fields.transparency.empty())
        png_set_tRNS(png, info, fields.transparency.data(), int(fields.transparency.size()),
                     nullptr);
    if (!fields.exif.empty())
        png_set_eXIf_1(png, info, png_uint_32(fields.exif.size()),
                       const_cast<png_bytep>(fields.exif.data()));
    png_write_info(png, info);
    if (fields.bitDepth == 16) png_set_swap(png);
    const int channels = fields.colorType == PNG_COLOR_TYPE_GRAY         ? 1
                         : fields.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : fields.colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : fields.colorType == PNG_COLOR_TYPE_RGBA       ? 4
                                                                       : 1;
    const size_t stride = size_t(width) * channels * (fields.bitDepth == 16 ? 2 : 1);
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(static_cast<const png_byte*>(pixels) + stride * y);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return true;
}

// ---- TIFF --------------------------------------------------------------------------

struct TiffFields {
    int samples = 3;
    int bits = 8;
    int sampleFormat = SAMPLEFORMAT_UINT;
    int photometric = PHOTOMETRIC_RGB;
    int extraSamples = 0;  // trailing alpha samples
    int orientation = 0;   // 0: no tag
    Bytes icc;
    int compression = COMPRESSION_NONE;
    uint32_t tile = 0;  // tile size; 0 writes strips
    std::string make, model, xmp;
    std::vector<float> blackLevel;
    bool exifDirectory = false;  // an EXIF directory with a few camera fields
    bool planarSeparate = false;  // one plane per sample instead of interleaved samples
};

inline bool writeTiff(const std::string& path, int width, int height, const void* pixels,
                      const TiffFields& fields) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(fields.samples));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(fields.bits));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(fields.sampleFormat));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(fields.photometric));
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 uint16_t(fields.planarSeparate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(fields.compression));
    if (fields.extraSamples) {
        std::vector<uint16_t> kinds(size_t(fields.extraSamples), EXTRASAMPLE_UNASSALPHA);
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(fields.extraSamples), kinds.data());
    }
    if (fields.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(fields.orientation));
    if (!fields.icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(fields.icc.size()), fields.icc.data());
    if (!fields.make.empty()) TIFFSetField(tif, TIFFTAG_MAKE, fields.make.c_str());
    if (!fields.model.empty()) TIFFSetField(tif, TIFFTAG_MODEL, fields.model.c_str());
    if (!fields.xmp.empty())
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(fields.xmp.size()), fields.xmp.data());
    if (!fields.blackLevel.empty())
        TIFFSetField(tif, TIFFTAG_BLACKLEVEL, uint16_t(fields.blackLevel.size()),
                     fields.blackLevel.data());
    if (fields.exifDirectory) TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(0));
    const size_t stride = size_t(width) * fields.samples * (fields.bits / 8);
    const auto* bytes = static_cast<const unsigned char*>(pixels);
    if (fields.planarSeparate) {
        // Each sample's plane on its own, from the interleaved pixels.
        const size_t sample = size_t(fields.bits / 8), px = size_t(fields.samples) * sample;
        const uint32_t side = fields.tile ? fields.tile : uint32_t(width);
        const uint32_t rowsPer = fields.tile ? fields.tile : 1;
        if (fields.tile) {
            TIFFSetField(tif, TIFFTAG_TILEWIDTH, fields.tile);
            TIFFSetField(tif, TIFFTAG_TILELENGTH, fields.tile);
        } else {
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
        }
        std::vector<unsigned char> block(size_t(side) * rowsPer * sample);
        for (int plane = 0; plane < fields.samples; ++plane)
            for (uint32_t ty = 0; ty < uint32_t(height); ty += rowsPer)
                for (uint32_t tx = 0; tx < uint32_t(width); tx += side) {
                    std::fill(block.begin(), block.end(), 0);
                    for (uint32_t r = 0; r < rowsPer && ty + r < uint32_t(height); ++r)
                        for (uint32_t c = 0; c < side && tx + c < uint32_t(width); ++c)
                            std::memcpy(&block[(r * side + c) * sample],
                                        bytes + (ty + r) * stride + (tx + c) * px + plane * sample,
                                        sample);
                    if (fields.tile)
                        TIFFWriteTile(tif, block.data(), tx, ty, 0, uint16_t(plane));
                    else
                        TIFFWriteScanline(tif, block.data(), ty, uint16_t(plane));
                }
    } else if (fields.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, fields.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, fields.tile);
        const size_t px = size_t(fields.samples) * (fields.bits / 8);
        std::vector<unsigned char> tile(size_t(TIFFTileSize(tif)));
        for (uint32_t ty = 0; ty < uint32_t(height); ty += fields.tile)
            for (uint32_t tx = 0; tx < uint32_t(width); tx += fields.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < fields.tile && ty + r < uint32_t(height); ++r)
                    for (uint32_t c = 0; c < fields.tile && tx + c < uint32_t(width); ++c)
                        std::memcpy(&tile[(r * fields.tile + c) * px],
                                    bytes + (ty + r) * stride + (tx + c) * px, px);
                TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(2));
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(tif, const_cast<unsigned char*>(bytes + stride * y), uint32_t(y), 0);
    }
    if (!fields.exifDirectory) {
        TIFFClose(tif);
        return true;
    }
    // The main directory first, then the EXIF directory, then its offset in the main one.
    TIFFWriteDirectory(tif);
    TIFFCreateEXIFDirectory(tif);
    TIFFSetField(tif, EXIFTAG_FOCALLENGTH, 35.0);
    TIFFSetField(tif, EXIFTAG_APERTUREVALUE, 2.8);
    TIFFSetField(tif, EXIFTAG_SUBJECTDISTANCE, 12.5);
    TIFFSetField(tif, EXIFTAG_FOCALPLANERESOLUTIONUNIT, uint16_t(2));
    const uint16_t iso[2] = {100, 200};
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, uint16_t(2), iso);
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2024:01:02 03:04:05");
    uint64_t offset = 0;
    TIFFWriteCustomDirectory(tif, &offset);
    TIFFSetDirectory(tif, 0);
    TIFFSetField(tif, TIFFTAG_EXIFIFD, offset);
    TIFFRewriteDirectory(tif);
    TIFFClose(tif);
    return true;
}

// A linear-raw DNG: three 16-bit samples per pixel, identity white balance, the
// XYZ-to-linear-sRGB matrix as its colour matrix, 16-bit grey values given per column.
inline bool writeLinearDng(const std::string& path, int width, int height,
                           const std::vector<uint16_t>& columnValues) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(34892));  // LinearRaw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(tif, TIFFTAG_MAKE, "Acme");
    TIFFSetField(tif, TIFFTAG_MODEL, "Raw 1");
    const uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, version);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Acme Raw 1");
    const float matrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                             0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, uint16_t(9), matrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21));
    const float neutral[3] = {1, 1, 1};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, uint16_t(3), neutral);
    std::vector<uint16_t> row(size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[size_t(x) * 3 + c] = columnValues[size_t(x)];
        TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
    }
    TIFFClose(tif);
    return true;
}

}  // namespace TestImages
