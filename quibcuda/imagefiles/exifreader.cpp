#include "quibcuda/imagefiles/exifreader.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/imagecodecs/metadata/tifftagreader.h"
#include "platform/posix/safefile.h"

using ImageCodecs::TiffField;
using ImageCodecs::TiffFieldType;

namespace {

constexpr int kTagModel = 272;
constexpr int kTagMake = 271;
constexpr size_t kXmpWindow = 65536;

// Reads up to `size` bytes from the start of a regular file; false for anything else.
bool readHead(const std::string& path, size_t size, std::string& out, uint64_t* fileSize) {
    const int fd = TolvPlatform::openRegularFileForReading(path, nullptr);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (fileSize) *fileSize = uint64_t(st.st_size);
    out.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, &out[done], size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return true;
}

bool isTiffStructured(const std::string& path) {
    std::string head;
    if (!readHead(path, 4, head, nullptr) || head.size() < 4) return false;
    static const char little[4] = {'I', 'I', 42, 0};
    static const char big[4] = {'M', 'M', 0, 42};
    return std::memcmp(head.data(), little, 4) == 0 || std::memcmp(head.data(), big, 4) == 0;
}

const char* orientationName(int value) {
    static const char* const names[] = {"Top-left", "Top-right", "Bottom-right", "Bottom-left",
                                        "Left-top", "Right-top", "Right-bottom", "Left-bottom"};
    return value >= 1 && value <= 8 ? names[value - 1] : nullptr;
}

std::string formatField(const TiffField& f) {
    std::ostringstream s;
    switch (f.type) {
        case TiffFieldType::Byte:
        case TiffFieldType::SByte:
            for (size_t i = 0; i < f.bytes.size(); ++i) {
                if (i) s << ", ";
                s << f.bytes[i];
            }
            break;
        case TiffFieldType::Ascii:
        case TiffFieldType::Undefined:
            s << f.bytes;
            break;
        default:
            for (size_t i = 0; i < f.numbers.size(); ++i) {
                if (i) s << ", ";
                const double v = f.numbers[i];
                switch (f.type) {
                    case TiffFieldType::Short:
                        s << uint16_t(v);
                        break;
                    case TiffFieldType::Long:
                        s << uint32_t(v);
                        break;
                    case TiffFieldType::SShort:
                        s << int16_t(v);
                        break;
                    case TiffFieldType::SLong:
                        s << int32_t(v);
                        break;
                    case TiffFieldType::Rational:
                    case TiffFieldType::SRational:
                    case TiffFieldType::Float:
                        s << float(v);
                        break;
                    case TiffFieldType::Double:
                        s << v;
                        break;
                    default:
                        break;
                }
            }
            break;
    }
    return s.str();
}

// The leading number of the text as strtod reads it in the C locale (0 when there is
// none), whatever the user's locale: a German one would stop "3666.666504" at the point.
double leadingNumber(const std::string& text) {
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-') ++p;
    double value = 0.0;
    const auto result = std::from_chars(p, end, value);
    return result.ec == std::errc() ? value : 0.0;
}

// The number after `key` in the text, read as strtod reads it (the leading number,
// anything after it ignored). As with a search for `key(.*)"`, the captured text runs
// from the key to the last quote on the same line, and an occurrence without such a
// quote is passed over for a later one. False when no occurrence qualifies.
bool findQuotedNumber(const std::string& text, const std::string& key, double& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t start = at + key.size();
        size_t lineEnd = text.find_first_of("\n\r", start);
        if (lineEnd == std::string::npos) lineEnd = text.size();
        if (lineEnd == start) continue;
        const size_t lastQuote = text.rfind('"', lineEnd - 1);
        if (lastQuote == std::string::npos || lastQuote < start) continue;
        value = leadingNumber(text.substr(start, lastQuote - start));
        return true;
    }
    return false;
}

}  // namespace

ExifReader::ExifReader(const std::string& path) : data(ImageCodecs::ExifBlock::fromFile(path)) {
    if (isTiffStructured(path)) {
        if (data.isNull()) data = ImageCodecs::ExifBlock::emptySet();
        readTiffTags(path);
    }
    // The orientation is named from its number: libexif's own text for it is translated
    // into the user's language ("Rechts oben"), which no caller could match.
    unsigned long orientation = 0;
    if (!tags.count(274) && data.unsignedValue(274, orientation))
        if (const char* name = orientationName(int(orientation))) tags[274] = name;
    readDjiXmpCalibration(path);
}

bool ExifReader::hasTag(int tag) const {
    return tags.count(tag) != 0 || data.hasTag(tag);
}

std::string ExifReader::getString(int tag) const {
    const std::string suffix = tag == kTagModel && dewarped ? " DW" : "";
    const auto it = tags.find(tag);
    if (it != tags.end()) return it->second + suffix;
    std::string text;
    if (data.text(tag, text)) return text + suffix;
    return suffix;
}

void ExifReader::readTiffTags(const std::string& path) {
    ImageCodecs::TiffTagReader reader;
    if (!reader.open(path)) return;
    std::string text;
    for (int tag : {271, 272})
        if (reader.text(uint32_t(tag), text)) tags[tag] = text;
    uint32_t u32 = 0;
    for (int tag : {256, 257})
        if (reader.uint32Value(uint32_t(tag), u32)) tags[tag] = std::to_string(u32);
    uint16_t u16 = 0;
    for (int tag : {277, 258})
        if (reader.uint16Value(uint32_t(tag), u16)) tags[tag] = std::to_string(u16);
    std::vector<float> levels;
    if (reader.floatValues(50714, levels)) {
        std::ostringstream s;
        for (size_t i = 0; i < levels.size(); ++i) s << (i ? ", " : "") << levels[i];
        tags[50714] = s.str();
    }
    if (reader.bytes(700, text)) tags[700] = text;
    if (reader.uint16Value(274, u16))
        if (const char* name = orientationName(u16)) tags[274] = name;

    for (uint32_t pointer : {34665u, 34853u}) {
        uint64_t offset = 0;
        std::vector<TiffField> fields;
        if (!reader.directoryOffset(pointer, offset) || offset == 0 ||
            !reader.customDirectory(pointer, offset, fields))
            continue;
        for (const TiffField& f : fields) {
            std::string value = formatField(f);
            if (f.tag == 37386 || f.tag == 37382) value += " mm";
            if (f.tag == 37378) value = "f/" + value;
            if (f.tag == 41488) {
                if (value == "2") value = "Inch";
                if (value == "3") value = "Centimeter";
            }
            tags[int(f.tag)] = value;
        }
    }
}

void ExifReader::readDjiXmpCalibration(const std::string& path) {
    if (data.isNull() || !hasTag(kTagMake) || getString(kTagMake) != "DJI") return;
    std::string text;
    uint64_t fileSize = 0;
    if (!readHead(path, kXmpWindow, text, &fileSize) || fileSize <= kXmpWindow) return;
    // The packet is searched with plain text search: a regular expression over the
    // 64 KiB window can recurse deeply on one long line.
    if (text.find("drone-dji:DewarpFlag=\"1\"") != std::string::npos) dewarped = true;
    const auto inRange = [](double v) { return v > 0.0 && v < 100000.0; };
    double value = 0.0;
    if (findQuotedNumber(text, "drone-dji:CalibratedFocalLength=\"", value) && inRange(value))
        focalLengthX = focalLengthY = value;
    if (findQuotedNumber(text, "drone-dji:CalibratedOpticalCenterX=\"", value) && inRange(value))
        opticalCenterX = value;
    if (findQuotedNumber(text, "drone-dji:CalibratedOpticalCenterY=\"", value) && inRange(value))
        opticalCenterY = value;
}
