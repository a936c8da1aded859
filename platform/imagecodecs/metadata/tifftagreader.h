#pragma once

// Tag values of a TIFF-structured file (TIFF, DNG, TIFF-based raw formats) through
// libtiff: the first directory's tags and the fields of its EXIF and GPS directories.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ImageCodecs {

enum class TiffFieldType {
    Byte,
    SByte,
    Ascii,
    Undefined,
    Short,
    Long,
    SShort,
    SLong,
    Rational,
    SRational,
    Float,
    Double,
    Other
};

// One field with its values: `bytes` for Byte, SByte, Ascii and Undefined fields,
// `numbers` for the others.
struct TiffField {
    uint32_t tag = 0;
    TiffFieldType type = TiffFieldType::Other;
    // The field has a variable count or a fixed count above 1.
    bool multiple = false;
    std::string bytes;
    std::vector<double> numbers;
};

class TiffTagReader {
public:
    TiffTagReader();
    ~TiffTagReader();
    TiffTagReader(const TiffTagReader&) = delete;
    TiffTagReader& operator=(const TiffTagReader&) = delete;

    // Opens a regular file for reading; libtiff's warnings and errors stay quiet.
    bool open(const std::string& path);
    // Tags of the first directory, each false when absent.
    bool text(uint32_t tag, std::string& out);                // ASCII tags (Make, Model)
    bool uint32Value(uint32_t tag, uint32_t& out);            // ImageWidth, ImageLength
    bool uint16Value(uint32_t tag, uint16_t& out);            // SamplesPerPixel, BitsPerSample,
                                                              // Orientation
    bool floatValues(uint32_t tag, std::vector<float>& out);  // BlackLevel
    bool bytes(uint32_t tag, std::string& out);               // XMLPacket (700)
    bool directoryOffset(uint32_t tag, uint64_t& out);        // ExifIFD (34665), GPSIFD (34853)
    // Reads the EXIF (34665) or GPS (34853) directory at the offset and returns all its
    // fields in tag order. The first directory is current again afterwards.
    bool customDirectory(uint32_t pointerTag, uint64_t offset, std::vector<TiffField>& out);

private:
    struct State;
    std::unique_ptr<State> mState;
};

}  // namespace ImageCodecs
