/*
 * Reads frame 0 of a TIFF held in memory through libtiff, whose file access goes to callbacks over
 * the caller's bytes. open() reads the tags and picks one of two paths: direct, where stored
 * samples are taken as they are, or libtiff's RGBA reader for other integer layouts it accepts.
 * readPixels() follows that choice, so open() must have succeeded and the bytes must still be
 * alive. Both paths share one State, and an error text recorded there fails the read even if the
 * calls themselves reported success.
 */
#include "platform/imagecodecs/decoders/tiffdecoder.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace ImageCodecs {

// Handed to libtiff as file handle and as the error handler's user data, so its address must hold
// for as long as tif is open.
struct TiffDecoder::State {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
    uint64_t offset = 0;
    TIFF* tif = nullptr;
    // The first libtiff error since open() began. It is cleared only there, so an error noted
    // during open() also fails readPixels().
    std::string message;
    FrameInfo frame;
    // The path chosen by open(). The three flags below are set and used on the direct path only.
    bool viaRgba = false;
    bool minIsWhite = false;
    bool halfFloat = false;
    bool separatePlanes = false;  // one plane per sample (PlanarConfiguration 2)
};

namespace {

using State = TiffDecoder::State;

tmsize_t readProc(thandle_t h, void* buf, tmsize_t size) {
    auto* s = static_cast<State*>(h);
    // An offset at or past the end reads as end of file, which also keeps the subtraction below
    // from wrapping. With 100 bytes, offset 90 and 20 wanted, 10 are copied.
    if (size <= 0 || s->offset >= s->size) return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(size), s->size - s->offset);
    std::memcpy(buf, s->data + s->offset, size_t(n));
    s->offset += n;
    return tmsize_t(n);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekProc(thandle_t h, toff_t off, int whence) {
    auto* s = static_cast<State*>(h);
    uint64_t base = 0;
    if (whence == SEEK_CUR)
        base = s->offset;
    else if (whence == SEEK_END)
        base = s->size;
    // Unsigned addition wraps, so moving back 4 from 10 adds 2^64 - 4 and gives 6. A position past
    // the end is accepted here and caught by readProc().
    s->offset = base + off;  // libtiff passes the two's complement for backward moves
    return s->offset;
}

// Nothing to release: the bytes belong to the caller.
int closeProc(thandle_t) {
    return 0;
}
toff_t sizeProc(thandle_t h) {
    return static_cast<State*>(h)->size;
}
// Zero means that no mapping is offered, so libtiff fetches its data through readProc().
int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}
void unmapProc(thandle_t, void*, toff_t) {}

// A non-zero return marks the error as handled, so libtiff does not pass it on to its global
// handler.
int onError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
    auto* s = static_cast<State*>(user);
    if (!s->message.empty()) return 1;  // keep the first, it names the cause
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    s->message = module ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

int onWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Expands an IEEE half: 1 sign bit, 5 exponent bits, 10 mantissa bits. 0x3C00 has exponent 15 and
// mantissa 0, so 1024 * 2^(15 - 25) = 1; 0xC000 gives -2.
float halfToFloat(uint16_t h) {
    const int sign = (h >> 15) & 1;
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    float v;
    // Exponent 0 holds zero and the subnormals, which lack the implied leading bit: 0x0001 is
    // 2^-24.
    if (exponent == 0)
        v = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        v = mantissa ? NAN : INFINITY;
    else
        v = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -v : v;
}

}  // namespace

TiffDecoder::TiffDecoder() : mState(new State) {}

// Closing calls back into the state, which is still alive because members are destroyed after this
// body.
TiffDecoder::~TiffDecoder() {
    if (mState->tif) TIFFClose(mState->tif);
}

bool TiffDecoder::matches(const unsigned char* data, size_t size) {
    if (size < 4) return false;
    // The number after the byte-order mark, 42 for classic TIFF or 43 for BigTIFF, is itself
    // stored in that order, so its zero byte comes last for II and first for MM.
    return (data[0] == 'I' && data[1] == 'I' && ((data[2] == 42 || data[2] == 43) && !data[3])) ||
           (data[0] == 'M' && data[1] == 'M' && !data[2] && (data[3] == 42 || data[3] == 43));
}

bool TiffDecoder::open(const unsigned char* data, size_t size, FrameInfo& info,
                       std::string& error) {
    State& s = *mState;
    s.data = data;
    s.size = size;
    s.offset = 0;
    s.message.clear();
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // The handlers belong to this file alone, not to the process, so decoders running side by side
    // keep their messages apart.
    TIFFOpenOptionsSetErrorHandlerExtR(options, onError, &s);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onWarning, &s);
    s.tif = TIFFClientOpenExt("memory", "rm", &s, readProc, writeProc, seekProc, closeProc,
                              sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!s.tif) {
        error = s.message.empty() ? "Not a readable TIFF file." : s.message;
        return false;
    }
    TIFF* tif = s.tif;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    uint16_t photometric = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height)) {
        error = s.message.empty() ? "The TIFF file gives no image size." : s.message;
        return false;
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Without the tag the sample count decides: 3 or more is taken as RGB, fewer as grey with 0 as
    // black.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    uint16_t inkSet = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkSet);

    info.width = width;
    info.height = height;
    uint16_t orientation = 1;
    if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) info.orientation = orientation;
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength)
        info.iccProfile.assign(static_cast<unsigned char*>(icc),
                               static_cast<unsigned char*>(icc) + iccLength);

    // Native layout when the samples can be taken as stored.
    uint32_t modelChannels = 0;
    // modelChannels stays 0 for palette, YCbCr and other kinds, which rules out the direct path.
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        info.model = ColorModel::Gray;
        modelChannels = 1;
    } else if (photometric == PHOTOMETRIC_RGB) {
        info.model = ColorModel::Rgb;
        modelChannels = 3;
    } else if (photometric == PHOTOMETRIC_SEPARATED && inkSet == INKSET_CMYK) {
        info.model = ColorModel::Cmyk;
        modelChannels = 4;
    }
    const bool isUInt = format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16);
    const bool isFloat = format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32);
    // Samples stored plane by plane are read plane by plane and interleaved, so that 16-bit
    // and float planar files keep their precision (the RGBA reader gives 8 bits).
    const bool knownPlanar = planar == PLANARCONFIG_CONTIG || planar == PLANARCONFIG_SEPARATE;
    // One sample beyond the model's own is accepted and reported as alpha: RGB with 4 samples can
    // be direct, with 5 it cannot.
    const bool direct = modelChannels && knownPlanar && spp >= modelChannels &&
                        spp <= modelChannels + 1 && (isUInt || isFloat) &&
                        !(isFloat && info.model == ColorModel::Cmyk) &&
                        !(isFloat && photometric == PHOTOMETRIC_MINISWHITE);
    if (direct) {
        s.viaRgba = false;
        info.channels = spp;
        info.alpha = spp > modelChannels;
        info.type =
            isFloat ? SampleType::Float32 : (bits == 16 ? SampleType::UInt16 : SampleType::UInt8);
        s.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
        s.halfFloat = isFloat && bits == 16;
        // With one sample per pixel a separate plane is the same as interleaved data and needs no
        // reordering.
        s.separatePlanes = planar == PLANARCONFIG_SEPARATE && spp > 1;
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        // Uncompressed samples must all be in the file before anything is allocated.
        const uint64_t needed = uint64_t(width) * height * spp * (bits / 8);
        // A 1000 x 1000 RGB image of 16 bits needs 6,000,000 bytes. Compressed data is exempt, as
        // its stored size does not follow from the dimensions.
        if (compression == COMPRESSION_NONE && needed > s.size) {
            error = "The image data runs past the end of the file.";
            return false;
        }
    } else {
        char message[1024] = "";
        // Float samples that missed the direct path, such as float CMYK, are refused here; 1-bit
        // and palette files go on if libtiff's RGBA reader accepts them.
        if ((format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) ||
            !TIFFRGBAImageOK(tif, message)) {
            error = message[0] ? message : "Unsupported TIFF sample layout.";
            return false;
        }
        s.viaRgba = true;
        info.model = ColorModel::Rgb;
        info.channels = 4;
        info.alpha = true;
        info.type = SampleType::UInt8;
    }
    s.frame = info;
    return true;
}

bool TiffDecoder::readPixels(PixelBuffer& pixels, std::string& error) {
    const bool ok = mState->viaRgba ? readRgba(pixels, error) : readDirect(pixels, error);
    if (!ok) pixels.clear();
    return ok;
}

bool TiffDecoder::readDirect(PixelBuffer& pixels, std::string& error) {
    State& s = *mState;
    TIFF* tif = s.tif;
    const FrameInfo& f = s.frame;
    // Half floats are read into 16-bit samples and widened afterwards.
    const SampleType stored = s.halfFloat ? SampleType::UInt16 : f.type;
    if (!pixels.allocate(f.width, f.height, f.channels, stored)) {
        error = "Not enough memory for the decoded image.";
        return false;
    }
    // Prefers libtiff's own text; the fallback serves when a call failed without leaving one.
    const auto fail = [&](const char* fallback) {
        error = s.message.empty() ? fallback : s.message;
        return false;
    };
    // A plane of one sample per pixel goes to its place in the interleaved pixels.
    const size_t pixelBytes = pixels.pixelBytes();
    const uint32_t planes = s.separatePlanes ? f.channels : 1;
    // The unit libtiff delivers: one sample for separate planes, else a whole pixel. In planar
    // 16-bit RGB a unit is 2 bytes and a pixel 6, so sample i of plane 1 lands at byte 6 * i + 2
    // of its row.
    const size_t unitBytes = s.separatePlanes ? sampleBytes(stored) : pixelBytes;
    const auto place = [&](const unsigned char* from, uint32_t y, uint32_t x0, uint32_t count,
                           uint32_t plane) {
        unsigned char* to = pixels.row(y) + size_t(x0) * pixelBytes;
        if (!s.separatePlanes) {
            std::memcpy(to, from, size_t(count) * pixelBytes);
            return;
        }
        to += size_t(plane) * unitBytes;
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(to + size_t(i) * pixelBytes, from + size_t(i) * unitBytes, unitBytes);
    };
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        const tmsize_t tileSize = TIFFTileSize(tif);
        // The copy below steps by tw * unitBytes per row, so a tile packed in another way would be
        // read at wrong offsets.
        if (!tw || !th || tileSize <= 0 || uint64_t(tileSize) != uint64_t(tw) * th * unitBytes)
            return fail("Unsupported TIFF tile layout.");
        std::vector<unsigned char> tile(size_t(tileSize), 0);
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t ty = 0; ty < f.height; ty += th) {
                for (uint32_t tx = 0; tx < f.width; tx += tw) {
                    if (TIFFReadEncodedTile(tif, TIFFComputeTile(tif, tx, ty, 0, uint16_t(plane)),
                                            tile.data(), tileSize) != tileSize)
                        return fail("Cannot read a TIFF tile.");
                    // Tiles are stored whole even where they overhang the image, so the surplus is
                    // cut: at width 1000 with tiles 256 wide, the last one starts at 768 and gives
                    // 232 columns.
                    const uint32_t rows = std::min(th, f.height - ty);
                    const uint32_t columns = std::min(tw, f.width - tx);
                    for (uint32_t r = 0; r < rows; ++r)
                        place(tile.data() + size_t(r) * tw * unitBytes, ty + r, tx, columns, plane);
                }
            }
    } else {
        const size_t planeRowBytes = size_t(f.width) * unitBytes;
        if (uint64_t(TIFFScanlineSize64(tif)) != planeRowBytes)
            return fail("Unsupported TIFF strip layout.");
        uint32_t rowsPerStrip = f.height;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        // The tag's default is the largest 32-bit number, meaning one strip for the whole image;
        // the clamp also bounds the strip buffer.
        if (rowsPerStrip == 0 || rowsPerStrip > f.height) rowsPerStrip = f.height;
        std::vector<unsigned char> strip;
        if (s.separatePlanes) strip.resize(planeRowBytes * rowsPerStrip);
        for (uint32_t plane = 0; plane < planes; ++plane)
            for (uint32_t y = 0; y < f.height; y += rowsPerStrip) {
                // The last strip may be shorter: 100 rows in strips of 16 leave 4 at y = 96.
                const uint32_t rows = std::min(rowsPerStrip, f.height - y);
                const tmsize_t want = tmsize_t(planeRowBytes * rows);
                // Interleaved strips are decoded straight into place, several rows in one read,
                // which relies on the buffer's rows lying back to back.
                unsigned char* into = s.separatePlanes ? strip.data() : pixels.row(y);
                if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y, uint16_t(plane)), into,
                                         want) != want)
                    return fail("Cannot read a TIFF strip.");
                if (s.separatePlanes)
                    for (uint32_t r = 0; r < rows; ++r)
                        place(strip.data() + size_t(r) * planeRowBytes, y + r, 0, f.width, plane);
            }
    }
    // An error noted along the way fails the image even when each read returned its full size. The
    // fallback is empty because a message exists here.
    if (!s.message.empty()) return fail("");

    // Inverts the samples so that the caller sees ordinary grey with 0 as black: 0 becomes 255 or
    // 65535. open() keeps float files of this kind out, so two sample types suffice.
    if (s.minIsWhite) {
        const size_t n = pixels.sizeBytes() / sampleBytes(stored);
        if (stored == SampleType::UInt8) {
            unsigned char* p = pixels.data();
            for (size_t i = 0; i < n; ++i) p[i] = 255 - p[i];
        } else {
            auto* p = reinterpret_cast<uint16_t*>(pixels.data());
            for (size_t i = 0; i < n; ++i) p[i] = uint16_t(0xFFFF - p[i]);
        }
    }
    // Both buffers exist until the move, so the peak is 6 bytes per sample: 2 as read and 4
    // widened.
    if (s.halfFloat) {
        PixelBuffer wide;
        if (!wide.allocate(f.width, f.height, f.channels, SampleType::Float32)) {
            error = "Not enough memory for the decoded image.";
            return false;
        }
        const size_t n = size_t(f.width) * f.height * f.channels;
        const auto* src = reinterpret_cast<const uint16_t*>(pixels.data());
        auto* dst = reinterpret_cast<float*>(wide.data());
        for (size_t i = 0; i < n; ++i) dst[i] = halfToFloat(src[i]);
        pixels = std::move(wide);
    }
    return true;
}

bool TiffDecoder::readRgba(PixelBuffer& pixels, std::string& error) {
    State& s = *mState;
    const FrameInfo& f = s.frame;
    if (!pixels.allocate(f.width, f.height, 4, SampleType::UInt8)) {
        error = "Not enough memory for the decoded image.";
        return false;
    }
    char message[1024] = "";
    TIFFRGBAImage img;
    // The 0 lets libtiff go on after a read error; the error still lands in s.message and fails
    // the call below.
    if (!TIFFRGBAImageBegin(&img, s.tif, 0, message)) {
        error = message[0] ? message : "Cannot read the TIFF image.";
        return false;
    }
    // Ask for the file's own orientation so libtiff leaves the rows as stored; turning
    // the image by its orientation tag is the caller's business.
    img.req_orientation = img.orientation;
    static_assert(sizeof(uint32_t) == 4, "RGBA pixels are packed into 32 bits");
    // The raster is the output buffer itself, since a packed pixel takes the same 4 bytes as its
    // R, G, B and A.
    auto* raster = reinterpret_cast<uint32_t*>(pixels.data());
    const int ok = TIFFRGBAImageGet(&img, raster, f.width, f.height);
    TIFFRGBAImageEnd(&img);
    if (!ok || !s.message.empty()) {
        error = s.message.empty() ? "Cannot read the TIFF image." : s.message;
        return false;
    }
    // Unpack ABGR words (red in the low byte) into R, G, B, A bytes.
    const size_t n = size_t(f.width) * f.height;
    unsigned char* p = pixels.data();
    for (size_t i = 0; i < n; ++i) {
        // Copied out first, because the four writes replace this same word. 0xFF030201 becomes the
        // bytes 1, 2, 3, 255.
        const uint32_t v = raster[i];
        p[4 * i + 0] = TIFFGetR(v);
        p[4 * i + 1] = TIFFGetG(v);
        p[4 * i + 2] = TIFFGetB(v);
        p[4 * i + 3] = TIFFGetA(v);
    }
    return true;
}

}  // namespace ImageCodecs
