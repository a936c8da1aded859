/*
 * Reads tag values of TIFF-structured files through libtiff and copies them into plain C++ types,
 * so no pointer owned by libtiff reaches the caller. open() has to succeed first; until then the
 * getters and customDirectory() return false. The single-tag getters ask the current directory,
 * normally the first one, while customDirectory() switches to an EXIF or GPS directory, turns its
 * fields into TiffField records with readField() and switches back. The usual path is
 * directoryOffset() for the pointer tag, then customDirectory() with that offset.
 */
#include "platform/imagecodecs/metadata/tifftagreader.h"

#include <cstdarg>
#include <cstring>
#include <sys/stat.h>

#include <tiffio.h>
#include <unistd.h>

#include "platform/posix/safefile.h"

namespace ImageCodecs {

// Defined here so that the header does not need tiffio.h. tif stays null until a file is open, and
// the reader's destructor closes it.
struct TiffTagReader::State {
    TIFF* tif = nullptr;
};

namespace {

// A nonzero result tells libtiff that the message is dealt with, so its process-wide handlers are
// not called and nothing is printed.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Types without a case, 64-bit integers among them, become Other, and readField() then returns
// such a field without numbers. An IFD offset is a plain 32-bit unsigned value, hence its place
// next to LONG.
TiffFieldType typeOf(TIFFDataType t) {
    switch (t) {
        case TIFF_BYTE:
            return TiffFieldType::Byte;
        case TIFF_SBYTE:
            return TiffFieldType::SByte;
        case TIFF_ASCII:
            return TiffFieldType::Ascii;
        case TIFF_UNDEFINED:
            return TiffFieldType::Undefined;
        case TIFF_SHORT:
            return TiffFieldType::Short;
        case TIFF_LONG:
        case TIFF_IFD:
            return TiffFieldType::Long;
        case TIFF_SSHORT:
            return TiffFieldType::SShort;
        case TIFF_SLONG:
            return TiffFieldType::SLong;
        case TIFF_RATIONAL:
            return TiffFieldType::Rational;
        case TIFF_SRATIONAL:
            return TiffFieldType::SRational;
        case TIFF_FLOAT:
            return TiffFieldType::Float;
        case TIFF_DOUBLE:
            return TiffFieldType::Double;
        default:
            return TiffFieldType::Other;
    }
}

// One stored value as a double, by the storage size libtiff uses for the field.
double valueAt(const unsigned char* p, int size, TiffFieldType type, bool isFloat) {
    const bool isSigned = type == TiffFieldType::SShort || type == TiffFieldType::SLong ||
                          type == TiffFieldType::SByte || type == TiffFieldType::SRational;
    // Rationals arrive already divided by libtiff, as float or double, so the storage size decides
    // how the bits are read.
    if (isFloat) {
        if (size == 8) {
            double d;
            std::memcpy(&d, p, 8);
            return d;
        }
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    switch (size) {
        case 1:
            return isSigned ? double(int8_t(*p)) : double(*p);
        case 2: {
            uint16_t v;
            std::memcpy(&v, p, 2);
            // The bits 0xFFFE become -2 for SShort and 65534 for Short.
            return isSigned ? double(int16_t(v)) : double(v);
        }
        case 4: {
            uint32_t v;
            std::memcpy(&v, p, 4);
            return isSigned ? double(int32_t(v)) : double(v);
        }
        case 8: {
            uint64_t v;
            std::memcpy(&v, p, 8);
            // A double holds whole numbers exactly only up to 2^53; larger ones are rounded.
            return isSigned ? double(int64_t(v)) : double(v);
        }
        default:
            return 0.0;
    }
}

// TIFFGetField() is variadic and cannot check its arguments, so the pointers passed must match the
// field's definition. The type, pass-count flag and read count choose between the calls below:
// string, counted array, fixed array or single value. A field that cannot be fetched gives false.
// Values are copied into out because libtiff keeps ownership of its arrays.
bool readField(TIFF* tif, const TIFFField* fip, TiffField& out) {
    out = TiffField();
    out.tag = TIFFFieldTag(fip);
    out.type = typeOf(TIFFFieldDataType(fip));
    const int readCount = TIFFFieldReadCount(fip);
    const bool passCount = TIFFFieldPassCount(fip) != 0;
    const int size = TIFFFieldSetGetSize(fip);
    const bool isFloat = out.type == TiffFieldType::Rational ||
                         out.type == TiffFieldType::SRational || out.type == TiffFieldType::Float ||
                         out.type == TiffFieldType::Double;
    uint64_t count = 1;
    const void* raw = nullptr;
    union {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        float f;
        double d;
        char* text;
        void* pointer;
    } single;
    std::memset(&single, 0, sizeof single);

    if (out.type == TiffFieldType::Ascii && !passCount) {
        char* text = nullptr;
        if (!TIFFGetField(tif, out.tag, &text)) return false;
        out.bytes = text ? text : "";
        out.multiple = true;
        return true;
    }
    if (passCount) {
        void* data = nullptr;
        // The width of the count is part of the call: 32 bits for TIFF_VARIABLE2, 16 bits
        // otherwise. A variable of the wrong width would be overrun or only half filled.
        if (readCount == TIFF_VARIABLE2) {
            uint32_t c = 0;
            if (!TIFFGetField(tif, out.tag, &c, &data)) return false;
            count = c;
        } else {
            uint16_t c = 0;
            if (!TIFFGetField(tif, out.tag, &c, &data)) return false;
            count = c;
        }
        raw = data;
        out.multiple = true;
    } else if (readCount > 1) {
        // Fixed-size arrays come as a pointer to the values.
        void* data = nullptr;
        if (!TIFFGetField(tif, out.tag, &data)) return false;
        raw = data;
        count = uint64_t(readCount);
        out.multiple = true;
    } else {
        // Single values are written into storage of the field's own size.
        if (!TIFFGetField(tif, out.tag, &single)) return false;
        raw = &single;
        count = 1;
    }
    // A counted field may be empty and come with a null pointer; only a null pointer with a count
    // above 0 is refused.
    if (!raw && count > 0) return false;
    const auto* p = static_cast<const unsigned char*>(raw);
    const bool isBytes = out.type == TiffFieldType::Byte || out.type == TiffFieldType::SByte ||
                         out.type == TiffFieldType::Ascii || out.type == TiffFieldType::Undefined;
    if (isBytes) {
        out.bytes.assign(reinterpret_cast<const char*>(p), size_t(count));
        // A counted ASCII value can include its terminator and padding: four bytes holding "ab"
        // and two zeros are kept as "ab".
        if (out.type == TiffFieldType::Ascii)
            while (!out.bytes.empty() && out.bytes.back() == '\0') out.bytes.pop_back();
        return true;
    }
    // Tag and type are still reported when the values cannot be interpreted; numbers then stays
    // empty.
    if (size <= 0 || out.type == TiffFieldType::Other) return true;
    out.numbers.reserve(size_t(count));
    // size is the step between values: three doubles are read at byte offsets 0, 8 and 16.
    for (uint64_t i = 0; i < count; ++i)
        out.numbers.push_back(valueAt(p + i * size_t(size), size, out.type, isFloat));
    return true;
}

}  // namespace

TiffTagReader::TiffTagReader() : mState(new State) {}

TiffTagReader::~TiffTagReader() {
    if (mState->tif) TIFFClose(mState->tif);
}

bool TiffTagReader::open(const std::string& path) {
    // Opened here, so a FIFO or device is refused before libtiff reads a byte.
    const int fd = TolvPlatform::openRegularFileForReading(path, nullptr);
    if (fd < 0) return false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    // Handlers set through the options belong to this file handle alone, so other users of libtiff
    // in the process keep theirs.
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    mState->tif = TIFFFdOpenExt(fd, path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    // libtiff closes the descriptor with the file, but not when it fails to open it.
    if (!mState->tif) ::close(fd);
    return mState->tif != nullptr;
}

bool TiffTagReader::text(uint32_t tag, std::string& out) {
    char* value = nullptr;
    if (!mState->tif || !TIFFGetField(mState->tif, tag, &value) || !value) return false;
    out = value;
    return true;
}

// The tag must be one that libtiff stores as a single 32-bit value, since the address of out is
// handed over unchecked. A 16-bit tag would fill only half of it.
bool TiffTagReader::uint32Value(uint32_t tag, uint32_t& out) {
    return mState->tif && TIFFGetField(mState->tif, tag, &out);
}

bool TiffTagReader::uint16Value(uint32_t tag, uint16_t& out) {
    return mState->tif && TIFFGetField(mState->tif, tag, &out);
}

// For tags that libtiff returns as a 16-bit count and a float array. A null array gives an empty
// vector and still true.
bool TiffTagReader::floatValues(uint32_t tag, std::vector<float>& out) {
    uint16_t count = 0;
    float* values = nullptr;
    if (!mState->tif || !TIFFGetField(mState->tif, tag, &count, &values)) return false;
    out.assign(values, values + (values ? count : 0));
    return true;
}

// For tags with a 32-bit count. The length comes from that count, so zero bytes inside the data
// are kept.
bool TiffTagReader::bytes(uint32_t tag, std::string& out) {
    uint32_t count = 0;
    void* data = nullptr;
    if (!mState->tif || !TIFFGetField(mState->tif, tag, &count, &data)) return false;
    out.assign(static_cast<const char*>(data), data ? count : 0);
    return true;
}

// libtiff hands over directory offsets in 64 bits, even for files that store them in 32.
bool TiffTagReader::directoryOffset(uint32_t tag, uint64_t& out) {
    return mState->tif && TIFFGetField(mState->tif, tag, &out);
}

// A pointerTag other than the GPS one is read as EXIF. Fields that readField() cannot fetch are
// left out without making the result false.
bool TiffTagReader::customDirectory(uint32_t pointerTag, uint64_t offset,
                                    std::vector<TiffField>& out) {
    out.clear();
    TIFF* tif = mState->tif;
    if (!tif || offset == 0) return false;
    const int ok = pointerTag == TIFFTAG_GPSIFD ? TIFFReadGPSDirectory(tif, offset)
                                                : TIFFReadEXIFDirectory(tif, offset);
    if (ok) {
        const int n = TIFFGetTagListCount(tif);
        for (int i = 0; i < n; ++i) {
            const uint32_t tag = TIFFGetTagListEntry(tif, i);
            const TIFFField* fip = TIFFFieldWithTag(tif, tag);
            TiffField f;
            if (fip && readField(tif, fip, f)) out.push_back(std::move(f));
        }
    }
    // Needed after a failed read too: the attempt may have replaced the current directory, and the
    // single-tag getters would then query the wrong one.
    TIFFSetDirectory(tif, 0);
    return ok != 0;
}

}  // namespace ImageCodecs
