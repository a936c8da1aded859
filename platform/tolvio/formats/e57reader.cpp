/*
 * Turns one scan of an E57 file into the arrays of a ScanData. The XML section is parsed first,
 * and the children of its data3D element are the scans. CompressedVectorReader makes Fields from a
 * scan's prototype, then alternates between readPacket(), which appends byte streams to the
 * fields' buffers, and emit(), which decodes the records that all fields hold so far. probe()
 * stops at the description and decodes no points, while read() goes on to the data and then to a
 * panorama image. The XMLElement pointers belong to the parsed document, which must outlive them.
 */
#include "platform/tolvio/formats/e57reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <limits>
#include <memory>
#include <tinyxml2.h>
#include <unistd.h>

#include "platform/posix/safefile.h"
#include "platform/tolvio/formats/e57pages.h"

namespace TolvIO {
namespace {

using tinyxml2::XMLElement;

// Buffered field values beyond this mean the packets are not interleaved sanely.
constexpr size_t kMaxBufferedBytes = size_t(256) << 20;

// Drops a namespace prefix, so that "nor:normalX" and "normalX" compare equal whatever prefix the
// file declares.
std::string localName(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

// Returns the first match by local name. A null parent gives null, so lookups can be chained
// without a test at each step.
XMLElement* child(XMLElement* e, const char* name) {
    if (!e) return nullptr;
    for (XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        if (localName(c->Name()) == name) return c;
    return nullptr;
}

// A missing element or attribute gives an empty string, which matches none of the type names
// compared with it.
std::string typeOf(XMLElement* e) {
    const char* t = e ? e->Attribute("type") : nullptr;
    return t ? t : "";
}

// True when only blanks follow `end`: a number must use its whole text.
bool onlyBlanksAfter(const char* end) {
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0';
}

// Sets v only on success. "12 " is accepted and "12abc" refused; strtod also takes "nan" and
// "inf", so poseOf() tests its numbers for being finite.
bool parseDouble(const char* text, double& v) {
    if (!text) return false;
    char* end = nullptr;
    double r = std::strtod(text, &end);
    if (end == text || !onlyBlanksAfter(end)) return false;
    v = r;
    return true;
}

bool parseInt(const char* text, int64_t& v) {
    if (!text) return false;
    char* end = nullptr;
    // strtoll reports overflow through errno alone, as the limit it then returns is also a valid
    // value, and it does not reset errno on success.
    errno = 0;
    long long r = std::strtoll(text, &end, 10);
    if (end == text || errno == ERANGE || !onlyBlanksAfter(end)) return false;
    v = r;
    return true;
}

// Value of a Float, Integer or ScaledInteger element; empty elements hold 0.
bool numberOf(XMLElement* e, double& v) {
    if (!e) return false;
    std::string type = typeOf(e);
    const char* text = e->GetText();
    double raw = 0;
    if (text && !parseDouble(text, raw)) return false;
    if (type == "ScaledInteger") {
        double scale = 1, offset = 0;
        // A missing attribute keeps the default 1 or 0. Raw 1500 with scale 0.001 and offset 10
        // gives 11.5.
        e->QueryDoubleAttribute("scale", &scale);
        e->QueryDoubleAttribute("offset", &offset);
        v = raw * scale + offset;
        return true;
    }
    if (type == "Float" || type == "Integer") {
        v = raw;
        return true;
    }
    // Other types, or none, are not numbers. Failures leave v as it was, which lets poseOf()
    // preset its defaults and ignore the result.
    return false;
}

std::string stringOf(XMLElement* e) {
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

// Indexes m_roleField and m_values, with Count as their size. The order matters: Other must stay
// 0, because emit() loops from 1, and X, Y, Z and Red, Green, Blue must stay consecutive, because
// emit() subtracts the first of each group to get a channel number.
enum class Role {
    Other,
    X,
    Y,
    Z,
    Range,
    Azimuth,
    Elevation,
    Intensity,
    Red,
    Green,
    Blue,
    NX,
    NY,
    NZ,
    CartesianInvalid,
    SphericalInvalid,
    Row,
    Column,
    Count
};

// Names match exactly, including case. An unknown name gives Other, whose values are skipped but
// whose stream must still be consumed.
Role roleOf(const std::string& n) {
    static const std::pair<const char*, Role> table[] = {
        {"cartesianX", Role::X},
        {"cartesianY", Role::Y},
        {"cartesianZ", Role::Z},
        {"sphericalRange", Role::Range},
        {"sphericalAzimuth", Role::Azimuth},
        {"sphericalElevation", Role::Elevation},
        {"intensity", Role::Intensity},
        {"colorRed", Role::Red},
        {"colorGreen", Role::Green},
        {"colorBlue", Role::Blue},
        {"normalX", Role::NX},
        {"normalY", Role::NY},
        {"normalZ", Role::NZ},
        {"cartesianInvalidState", Role::CartesianInvalid},
        {"sphericalInvalidState", Role::SphericalInvalid},
        {"rowIndex", Role::Row},
        {"columnIndex", Role::Column}};
    for (const auto& r : table)
        if (n == r.first) return r.second;
    return Role::Other;
}

// One leaf of a compressed vector's prototype and its byte stream.
struct Field {
    enum Kind { Integer, Scaled, Float32, Float64 } kind = Integer;
    Role role = Role::Other;
    std::string name;
    // Integers are stored as an unsigned distance from minimum, so this is added back to each raw
    // value.
    int64_t minimum = 0;
    int64_t maximum = 0;
    double scale = 1;
    double offset = 0;
    // Width of one record's value. 0 marks a constant field, which takes no space in the stream.
    unsigned bits = 0;
    bool hasRange = false;  // value range known from the prototype
    // In decoded units, so for a scaled integer scale and offset are already applied.
    double lo = 0, hi = 0;

    std::vector<uint8_t> buffer;  // stream bytes not yet consumed, plus 16 zero bytes
    size_t bytes = 0;             // valid bytes in buffer
    // Can stand inside a byte, as values are packed without padding between them.
    uint64_t bitPos = 0;          // consumed bits of buffer

    // Counts whole values only: 3 bytes of a 10-bit field hold 2, and the 4 bits left over wait
    // for the next packet. A constant field reports the maximum so that it never limits the
    // minimum taken in read().
    uint64_t available() const {
        if (bits == 0) return std::numeric_limits<uint64_t>::max();
        return (uint64_t(bytes) * 8 - bitPos) / bits;
    }

    // Drops the whole bytes already consumed and adds the new ones behind the rest, since a value
    // may straddle two packets. With bitPos at 20, two bytes go and bitPos becomes 4, so the
    // half-used byte is kept.
    void append(const uint8_t* p, size_t n) {
        size_t consumed = static_cast<size_t>(bitPos / 8);
        if (consumed > 0) {
            std::memmove(buffer.data(), buffer.data() + consumed, bytes - consumed);
            bytes -= consumed;
            bitPos -= uint64_t(consumed) * 8;
        }
        if (buffer.size() < bytes + n + 16) buffer.resize(bytes + n + 16);
        std::memcpy(buffer.data() + bytes, p, n);
        bytes += n;
        // decode() loads 8 or 16 bytes from the byte where a value starts; the padding keeps those
        // loads inside the buffer for the last values. It is cleared again here because the data
        // before it has moved or grown.
        std::memset(buffer.data() + bytes, 0, 16);
    }

    // Decodes n values into out[0], out[stride], ... (or skips them when out is null).
    void decode(size_t n, double* out, size_t stride = 1) {
        // Skipping only moves the position, which keeps this field on the same record as the
        // others.
        if (!out) {
            bitPos += uint64_t(bits) * n;
            return;
        }
        const uint8_t* data = buffer.data();
        if (kind == Float32) {
            // Floats are consumed in whole values of 32 or 64 bits, so bitPos is a multiple of 8
            // here and the division loses nothing.
            const uint8_t* p = data + bitPos / 8;
            for (size_t i = 0; i < n; ++i) {
                float f;
                std::memcpy(&f, p + 4 * i, 4);
                out[i * stride] = f;
            }
        } else if (kind == Float64) {
            if (stride == 1)
                std::memcpy(out, data + bitPos / 8, n * 8);
            else
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(out + i * stride, data + bitPos / 8 + 8 * i, 8);
        } else if (bits == 0) {
            // Without bits in the stream, minimum equals maximum and every record has that value.
            double v = kind == Scaled ? double(minimum) * scale + offset : double(minimum);
            for (size_t i = 0; i < n; ++i) out[i * stride] = v;
        } else if (bits <= 56) {
            // A value starts at most 7 bits into its first byte, and 7 + 56 = 63 bits still fit
            // the 8 bytes loaded below.
            const uint64_t mask = (uint64_t(1) << bits) - 1;
            uint64_t pos = bitPos;
            const double base = double(minimum);
            if (kind == Scaled) {
                for (size_t i = 0; i < n; ++i, pos += bits) {
                    uint64_t w;
                    // Copied because the address need not be aligned. The shift that follows takes
                    // the low bits first and so relies on a little-endian host.
                    std::memcpy(&w, data + (pos >> 3), 8);
                    // With minimum -100, scale 0.001 and offset 0, raw 228 gives (-100 + 228) *
                    // 0.001 = 0.128.
                    out[i * stride] = (base + double((w >> (pos & 7)) & mask)) * scale + offset;
                }
            } else {
                for (size_t i = 0; i < n; ++i, pos += bits) {
                    uint64_t w;
                    std::memcpy(&w, data + (pos >> 3), 8);
                    out[i * stride] = base + double((w >> (pos & 7)) & mask);
                }
            }
        } else {
            // Shifting a 64-bit one by 64 is undefined, hence the separate case for full width.
            const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
            uint64_t pos = bitPos;
            for (size_t i = 0; i < n; ++i, pos += bits) {
                // From 57 bits on, a value and its start shift of up to 7 can span 71 bits, more
                // than one 64-bit word holds.
                unsigned __int128 w;
                std::memcpy(&w, data + (pos >> 3), 16);
                uint64_t raw = static_cast<uint64_t>(w >> (pos & 7)) & mask;
                // Added as unsigned, where wrapping is defined. With the lowest int64 as minimum,
                // raw 2^63 comes out as 0.
                int64_t v = static_cast<int64_t>(uint64_t(minimum) + raw);
                out[i * stride] = kind == Scaled ? double(v) * scale + offset : double(v);
            }
        }
        bitPos += uint64_t(bits) * n;
    }
};

// Smallest width that can hold range: 0 gives 0, 255 gives 8 and 256 gives 9.
unsigned bitsFor(uint64_t range) {
    unsigned b = 0;
    while (b < 64 && (range >> b) != 0) ++b;
    return b;
}

// Appends the leaves depth first in document order. That order is the link to the data, as
// readPacket() gives byte stream i to field i, so fields nobody uses must be kept too.
bool collectFields(XMLElement* e, const std::string& prefix, std::vector<Field>& fields,
                   Diagnostics& diag, int depth) {
    // Bounds the recursion, whose depth comes from the file.
    if (depth > 8) return diag.fail("prototype nests too deeply");
    for (XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        std::string name = localName(c->Name());
        std::string type = typeOf(c);
        if (type == "Structure") {
            if (!collectFields(c, prefix + name + ".", fields, diag, depth + 1)) return false;
            continue;
        }
        Field f;
        f.name = prefix + name;
        // Only top-level names get a role; a leaf "a.intensity" inside a nested structure is
        // carried along and skipped.
        f.role = prefix.empty() ? roleOf(name) : Role::Other;
        if (type == "Float") {
            const char* precision = c->Attribute("precision");
            // A missing precision attribute means double.
            bool single = precision && std::string(precision) == "single";
            f.kind = single ? Field::Float32 : Field::Float64;
            f.bits = single ? 32 : 64;
            double lo = 0, hi = 0;
            if (c->QueryDoubleAttribute("minimum", &lo) == tinyxml2::XML_SUCCESS &&
                c->QueryDoubleAttribute("maximum", &hi) == tinyxml2::XML_SUCCESS) {
                f.hasRange = true;
                f.lo = lo;
                f.hi = hi;
            }
        } else if (type == "Integer" || type == "ScaledInteger") {
            f.kind = type == "Integer" ? Field::Integer : Field::Scaled;
            // A missing bound falls back to the int64 limit, and the width follows from that:
            // without both, the field takes 64 bits.
            int64_t lo = std::numeric_limits<int64_t>::min();
            int64_t hi = std::numeric_limits<int64_t>::max();
            if (c->Attribute("minimum") && !parseInt(c->Attribute("minimum"), lo))
                return diag.fail("field " + f.name + " has an invalid minimum");
            if (c->Attribute("maximum") && !parseInt(c->Attribute("maximum"), hi))
                return diag.fail("field " + f.name + " has an invalid maximum");
            if (hi < lo) return diag.fail("field " + f.name + " has maximum < minimum");
            f.minimum = lo;
            f.maximum = hi;
            // Subtracted as unsigned, because the span of the full int64 range does not fit a
            // signed 64-bit integer.
            f.bits = bitsFor(uint64_t(hi) - uint64_t(lo));
            if (f.kind == Field::Scaled) {
                c->QueryDoubleAttribute("scale", &f.scale);
                c->QueryDoubleAttribute("offset", &f.offset);
                // A zero scale would map all raw values to the offset.
                if (!std::isfinite(f.scale) || !std::isfinite(f.offset) || f.scale == 0)
                    return diag.fail("field " + f.name + " has an invalid scale or offset");
            }
            // Without both bounds the range is the whole int64 one: no useful limits.
            f.hasRange = c->Attribute("minimum") && c->Attribute("maximum");
            double a = double(lo), b = double(hi);
            if (f.kind == Field::Scaled) {
                a = a * f.scale + f.offset;
                b = b * f.scale + f.offset;
            }
            // A negative scale turns the bounds around, so they are sorted again after scaling.
            f.lo = std::min(a, b);
            f.hi = std::max(a, b);
        } else {
            return diag.fail("field " + f.name + " has the unsupported type '" + type + "'");
        }
        fields.push_back(std::move(f));
        if (fields.size() > 4096) return diag.fail("prototype has too many fields");
    }
    return true;
}

// Range of a limits structure such as intensityLimits/intensityMinimum, intensityMaximum.
bool limitsOf(XMLElement* scan, const char* group, const char* minName, const char* maxName,
              double& lo, double& hi) {
    XMLElement* g = child(scan, group);
    // An empty or reversed range counts as no limits, so that callers fall back to the prototype's
    // range and never divide by a span of zero or less.
    return g && numberOf(child(g, minName), lo) && numberOf(child(g, maxName), hi) && hi > lo;
}

// Builds the pose matrix from a rotation quaternion and a translation. Parts that are missing or
// unreadable keep the identity defaults, but without a pose element out is left untouched.
void poseOf(XMLElement* scan, ScanData& out) {
    XMLElement* pose = child(scan, "pose");
    if (!pose) return;
    double w = 1, x = 0, y = 0, z = 0, tx = 0, ty = 0, tz = 0;
    if (XMLElement* r = child(pose, "rotation")) {
        numberOf(child(r, "w"), w);
        numberOf(child(r, "x"), x);
        numberOf(child(r, "y"), y);
        numberOf(child(r, "z"), z);
    }
    if (XMLElement* t = child(pose, "translation")) {
        numberOf(child(t, "x"), tx);
        numberOf(child(t, "y"), ty);
        numberOf(child(t, "z"), tz);
    }
    double n = std::sqrt(w * w + x * x + y * y + z * z);
    // Negated so that a NaN length also lands here. A zero or non-finite quaternion becomes no
    // rotation instead of spreading NaN through the matrix.
    if (!(n > 0) || !std::isfinite(n)) {
        w = 1;
        x = y = z = 0;
        n = 1;
    }
    // The formulas below hold for a unit quaternion; another length would distort the rotation.
    w /= n;
    x /= n;
    y /= n;
    z /= n;
    double* m = out.pose;  // column-major
    // For a quarter turn about z, w = z = 0.7071, m[0] becomes 0 and m[1] becomes 1, so the x axis
    // turns onto y.
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y + w * z);
    m[2] = 2 * (x * z - w * y);
    m[3] = 0;
    m[4] = 2 * (x * y - w * z);
    m[5] = 1 - 2 * (x * x + z * z);
    m[6] = 2 * (y * z + w * x);
    m[7] = 0;
    m[8] = 2 * (x * z + w * y);
    m[9] = 2 * (y * z - w * x);
    m[10] = 1 - 2 * (x * x + y * y);
    m[11] = 0;
    m[12] = std::isfinite(tx) ? tx : 0;
    m[13] = std::isfinite(ty) ? ty : 0;
    m[14] = std::isfinite(tz) ? tz : 0;
    m[15] = 1;
    out.hasPose = true;
}

// Decodes the points of one scan. Use a new object for each scan: describe() appends to m_fields,
// and m_outCount and the ranges are not reset.
class CompressedVectorReader {
public:
    CompressedVectorReader(E57Pages& pages, Diagnostics& diag) : m_pages(pages), m_diag(diag) {}

    bool read(XMLElement* scan, XMLElement* points, ScanData& out);
    // What the XML says of the points: their record count, where their data starts and their
    // fields; false with the reason when it does not describe points that can be read.
    bool describe(XMLElement* points, int64_t& recordCount, uint64_t& fileOffset);

private:
    // Consumes one packet at pos and moves pos behind it; it needs pos < end.
    bool readPacket(uint64_t& pos, uint64_t end);
    // Decodes the next n records of all fields together; n must not exceed what the emptiest field
    // has available.
    void emit(size_t n, ScanData& out);

    E57Pages& m_pages;
    Diagnostics& m_diag;
    std::vector<Field> m_fields;
    // Index into m_fields, or -1 when the scan lacks the role. It has no valid content until
    // describe() fills it.
    int m_roleField[int(Role::Count)];
    // Scratch columns, one per role, reused from chunk to chunk and only ever enlarged.
    std::vector<double> m_values[int(Role::Count)];
    std::vector<uint8_t> m_packet;
    bool m_spherical = false;
    // Points written so far. It falls behind the number of records decoded once invalid points are
    // dropped.
    size_t m_outCount = 0;
    double m_intensityLo = 0, m_intensityHi = 0;
    bool m_intensityKnown = false;
    // The 0 to 255 defaults hold for a channel that has limits neither in the scan nor in the
    // prototype.
    double m_colorLo[3] = {0, 0, 0}, m_colorHi[3] = {255, 255, 255};
};

bool CompressedVectorReader::describe(XMLElement* points, int64_t& recordCount,
                                      uint64_t& fileOffset) {
    recordCount = 0;
    fileOffset = 0;
    if (!points->Attribute("recordCount") ||
        !parseInt(points->Attribute("recordCount"), recordCount) || recordCount < 0)
        return m_diag.fail("points have no valid recordCount");
    int64_t off = 0;
    if (!points->Attribute("fileOffset") || !parseInt(points->Attribute("fileOffset"), off) ||
        off < 0)
        return m_diag.fail("points have no valid fileOffset");
    fileOffset = uint64_t(off);
    XMLElement* prototype = child(points, "prototype");
    if (!prototype || typeOf(prototype) != "Structure")
        return m_diag.fail("points have no prototype");
    if (!collectFields(prototype, "", m_fields, m_diag, 0)) return false;
    if (m_fields.empty()) return m_diag.fail("the points prototype has no fields");
    std::fill(std::begin(m_roleField), std::end(m_roleField), -1);
    // When a name occurs twice the later field wins, here and in emit(), where it decodes over the
    // earlier one's values.
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].role != Role::Other) m_roleField[int(m_fields[i].role)] = int(i);
    auto has = [&](Role r) { return m_roleField[int(r)] >= 0; };
    bool cartesian = has(Role::X) && has(Role::Y) && has(Role::Z);
    // Cartesian coordinates win when a scan has both kinds, which saves the conversion.
    m_spherical = !cartesian && has(Role::Range) && has(Role::Azimuth) && has(Role::Elevation);
    if (!cartesian && !m_spherical)
        return m_diag.fail("points have neither cartesian nor spherical coordinates");
    return true;
}

bool CompressedVectorReader::read(XMLElement* scan, XMLElement* points, ScanData& out) {
    int64_t recordCount = 0;
    uint64_t fileOffset = 0;
    if (!describe(points, recordCount, fileOffset)) return false;
    auto has = [&](Role r) { return m_roleField[int(r)] >= 0; };
    // A scan without records succeeds with no points, before its section is looked at.
    if (recordCount == 0) return true;

    // Section header: id 1, 7 reserved bytes, logical length, data and index offsets.
    uint64_t start;
    if (!m_pages.physicalToLogical(fileOffset, start))
        return m_diag.fail("compressed vector offset is outside the file");
    uint8_t header[32];
    if (!m_pages.read(start, header, sizeof header)) return m_diag.fail(m_pages.error());
    uint64_t sectionLength, dataOffset;
    std::memcpy(&sectionLength, header + 8, 8);
    std::memcpy(&dataOffset, header + 16, 8);
    if (header[0] != 1) return m_diag.fail("invalid compressed vector section header");
    // start lies inside the file, so the subtraction cannot wrap, and the same check bounds end
    // for the reads that follow.
    if (sectionLength < 32 || sectionLength > m_pages.logicalLength() - start)
        return m_diag.fail("invalid compressed vector section length");
    uint64_t end = start + sectionLength;
    uint64_t pos;
    // The header gives a physical offset, while pos and end are logical. The data must begin
    // behind the 32 header bytes and before the section's end.
    if (!m_pages.physicalToLogical(dataOffset, pos) || pos < start + 32 || pos >= end)
        return m_diag.fail("invalid compressed vector data offset");

    // At least a byte per record: constant fields take no bits, yet a record count beyond the
    // data must not size the arrays.
    uint64_t bitsPerRecord = 0;
    for (const Field& f : m_fields) bitsPerRecord += f.bits;
    // Divided instead of multiplied, so that a huge count cannot overflow. With 1000 bytes and 40
    // bits per record at most 200 records pass; with constant fields only, at most 1000.
    if (uint64_t(recordCount) > (end - pos) * 8 / std::max<uint64_t>(bitsPerRecord, 8))
        return m_diag.fail("record count " + std::to_string(recordCount) +
                           " exceeds the compressed vector's data");

    // Intensity and colour ranges: limits of the scan, else of the prototype.
    if (has(Role::Intensity)) {
        const Field& f = m_fields[size_t(m_roleField[int(Role::Intensity)])];
        m_intensityKnown = limitsOf(scan, "intensityLimits", "intensityMinimum", "intensityMaximum",
                                    m_intensityLo, m_intensityHi);
        // The width of a range can overflow to infinity even when both ends are finite. Such a
        // range is ignored, and the values found set the scale at the end.
        if (!m_intensityKnown && f.hasRange && f.hi > f.lo && std::isfinite(f.hi - f.lo)) {
            m_intensityKnown = true;
            m_intensityLo = f.lo;
            m_intensityHi = f.hi;
        }
    }
    const Role colorRoles[3] = {Role::Red, Role::Green, Role::Blue};
    const char* colorNames[3][2] = {{"colorRedMinimum", "colorRedMaximum"},
                                    {"colorGreenMinimum", "colorGreenMaximum"},
                                    {"colorBlueMinimum", "colorBlueMaximum"}};
    // Colours need all three channels. emit() relies on this when it tests red alone.
    bool colors = has(Role::Red) && has(Role::Green) && has(Role::Blue);
    for (int c = 0; colors && c < 3; ++c) {
        const Field& f = m_fields[size_t(m_roleField[int(colorRoles[c])])];
        // Each channel falls back by itself, so one channel without scan limits does not cost the
        // others theirs.
        if (!limitsOf(scan, "colorLimits", colorNames[c][0], colorNames[c][1], m_colorLo[c],
                      m_colorHi[c])) {
            if (f.hasRange && f.hi > f.lo && std::isfinite(f.hi - f.lo)) {
                m_colorLo[c] = f.lo;
                m_colorHi[c] = f.hi;
            }
        }
    }

    size_t n = size_t(recordCount);
    // Sized for all records up front, because emit() writes by index; the excess from dropped
    // points is cut off after the loop.
    out.points.resize(3 * n);
    if (has(Role::Intensity)) out.intensities.resize(n);
    if (colors) out.colors.resize(3 * n);
    if (has(Role::NX) && has(Role::NY) && has(Role::NZ)) out.normals.resize(3 * n);
    if (has(Role::Row) && has(Role::Column)) out.rowColumn.resize(2 * n);

    uint64_t done = 0;
    while (done < uint64_t(recordCount)) {
        // Packets may cut the streams at different records. If X holds 500 values and Y holds 480,
        // then 480 records are emitted and 20 X values stay buffered.
        uint64_t ready = uint64_t(recordCount) - done;
        for (const Field& f : m_fields) ready = std::min(ready, f.available());
        if (ready > 0) {
            // The cap limits each scratch column to 65536 values however many records are ready.
            size_t chunk = size_t(std::min<uint64_t>(ready, 1 << 16));
            emit(chunk, out);
            done += chunk;
            continue;
        }
        // Checked only when no complete record is left, so records already buffered are still
        // emitted after the last packet.
        if (pos >= end)
            return m_diag.fail("compressed vector data ends after " + std::to_string(done) +
                               " of " + std::to_string(recordCount) + " records");
        if (!readPacket(pos, end)) return false;
    }
    out.points.resize(3 * m_outCount);
    if (!out.intensities.empty()) out.intensities.resize(m_outCount);
    if (!out.colors.empty()) out.colors.resize(3 * m_outCount);
    if (!out.normals.empty()) out.normals.resize(3 * m_outCount);
    if (!out.rowColumn.empty()) {
        out.rowColumn.resize(2 * m_outCount);
        // Grid size from the index bounds when they cover the indices found, else from those.
        uint32_t rows = 0, cols = 0;
        for (size_t i = 0; i < m_outCount; ++i) {
            // emit() keeps the indices below 4e9, so adding 1 cannot wrap a 32-bit value.
            rows = std::max(rows, out.rowColumn[2 * i] + 1);
            cols = std::max(cols, out.rowColumn[2 * i + 1] + 1);
        }
        double rowMax = 0, colMax = 0;
        XMLElement* bounds = child(scan, "indexBounds");
        // Bounds that are too small for the indices found are ignored. A maximum of 99 gives 100
        // rows, provided no index is above 99.
        if (numberOf(child(bounds, "rowMaximum"), rowMax) && rowMax + 1 >= rows && rowMax < 1e9)
            rows = uint32_t(rowMax + 1);
        if (numberOf(child(bounds, "columnMaximum"), colMax) && colMax + 1 >= cols && colMax < 1e9)
            cols = uint32_t(colMax + 1);
        out.gridRows = rows;
        out.gridColumns = cols;
    }

    if (!out.intensities.empty()) {
        double lo = m_intensityLo, hi = m_intensityHi;
        // Without a declared range, the smallest intensity found becomes 0 and the largest 1.
        if (!m_intensityKnown) {
            auto mm = std::minmax_element(out.intensities.begin(), out.intensities.end());
            lo = *mm.first;
            hi = *mm.second;
        }
        double span = hi - lo;
        const bool scale = span > 0 && std::isfinite(span);
        for (float& v : out.intensities) {
            // With limits 0 and 2000, a value of 500 becomes 0.25. When the span is zero or not
            // finite, the value is only clamped to 0..1.
            double t = scale ? (double(v) - lo) / span : double(v);
            v = t > 0 ? (t < 1 ? float(t) : 1.0f) : 0.0f;  // NaN gives 0
        }
    }
    return true;
}

bool CompressedVectorReader::readPacket(uint64_t& pos, uint64_t end) {
    uint8_t head[6];
    if (end - pos < 4) return m_diag.fail("truncated packet in compressed vector");
    if (!m_pages.read(pos, head, 4)) return m_diag.fail(m_pages.error());
    // Bytes 2 and 3 hold the length minus one, low byte first: 0xFF 0x03 gives 1024. The result is
    // at least 1, so pos advances with each packet and the loop in read() ends.
    uint64_t length = uint64_t(head[2] | (head[3] << 8)) + 1;
    if (length > end - pos) return m_diag.fail("packet runs past the compressed vector section");
    if (head[0] == 0 || head[0] == 2) {  // index or empty packet
        pos += length;
        return true;
    }
    if (head[0] != 1) return m_diag.fail("unknown packet type " + std::to_string(head[0]));
    m_packet.resize(length);
    if (!m_pages.read(pos, m_packet.data(), length)) return m_diag.fail(m_pages.error());
    pos += length;
    if (length < 6) return m_diag.fail("data packet too short");
    size_t count = size_t(m_packet[4] | (m_packet[5] << 8));
    // Streams are matched to fields by position alone, so another count would leave some field
    // without its data or give data to none.
    if (count != m_fields.size())
        return m_diag.fail("data packet has " + std::to_string(count) + " byte streams, expected " +
                           std::to_string(m_fields.size()));
    // The stream data follows the 6 fixed bytes and a table of 2-byte lengths; with 3 streams it
    // starts at byte 12.
    size_t at = 6 + 2 * count;
    if (at > length) return m_diag.fail("data packet too short for its byte stream table");
    for (size_t i = 0; i < count; ++i) {
        size_t n = size_t(m_packet[6 + 2 * i] | (m_packet[7 + 2 * i] << 8));
        // at never exceeds length, first by the check above and then by this one, so the
        // subtraction cannot wrap.
        if (n > length - at) return m_diag.fail("byte stream runs past its data packet");
        m_fields[i].append(m_packet.data() + at, n);
        at += n;
    }
    size_t buffered = 0;
    // Counts the bytes held by all fields. One stream running far ahead of the others would
    // otherwise pile up in memory, as records are emitted only as fast as the slowest field
    // arrives.
    for (const Field& f : m_fields) buffered += f.bytes;
    if (buffered > kMaxBufferedBytes) return m_diag.fail("byte streams are not interleaved");
    return true;
}

void CompressedVectorReader::emit(size_t n, ScanData& out) {
    // Starts at 1 to leave out Other, which has no column.
    for (int r = 1; r < int(Role::Count); ++r) {
        if (m_roleField[r] < 0) continue;
        if (m_values[r].size() < n) m_values[r].resize(n);
    }
    // Cartesian points without an invalid state go straight into the output array.
    const bool direct = !m_spherical && m_roleField[int(Role::CartesianInvalid)] < 0;
    for (Field& f : m_fields) {
        if (direct && (f.role == Role::X || f.role == Role::Y || f.role == Role::Z)) {
            // The role difference picks the slot in the point, 0 for X to 2 for Z, and stride 3
            // steps from point to point.
            f.decode(n, out.points.data() + 3 * m_outCount + (int(f.role) - int(Role::X)), 3);
            continue;
        }
        // A null target makes decode() skip the values, so that unused fields keep pace with the
        // rest.
        double* dst = f.role == Role::Other ? nullptr : m_values[int(f.role)].data();
        f.decode(n, dst);
    }
    auto values = [&](Role r) -> const double* {
        return m_roleField[int(r)] >= 0 ? m_values[int(r)].data() : nullptr;
    };
    const double* invalid = values(m_spherical ? Role::SphericalInvalid : Role::CartesianInvalid);
    const double* a = values(m_spherical ? Role::Range : Role::X);
    const double* b = values(m_spherical ? Role::Azimuth : Role::Y);
    const double* c = values(m_spherical ? Role::Elevation : Role::Z);
    const double* inten = out.intensities.empty() ? nullptr : values(Role::Intensity);
    const double* red = out.colors.empty() ? nullptr : values(Role::Red);
    // Green and blue need no test of their own, since they are read only when red is set; ny, nz
    // and column follow nx and row in the same way.
    const double* green = values(Role::Green);
    const double* blue = values(Role::Blue);
    const double* nx = out.normals.empty() ? nullptr : values(Role::NX);
    const double* ny = values(Role::NY);
    const double* nz = values(Role::NZ);
    const double* row = out.rowColumn.empty() ? nullptr : values(Role::Row);
    const double* column = values(Role::Column);
    double* pts = out.points.data();
    size_t j = m_outCount;
    double cscale[3], clo[3];
    for (int k = 0; k < 3; ++k) {
        double span = m_colorHi[k] - m_colorLo[k];
        // A 16-bit channel from 0 to 65535 gets the factor 1/257, which takes 32896 to 128.
        cscale[k] = span > 0 ? 255.0 / span : 1.0;
        clo[k] = m_colorLo[k];
    }
    // 8-bit integer colours need no scaling (the prototype keeps them in 0..255).
    bool identityColors = red != nullptr;
    for (Role r : {Role::Red, Role::Green, Role::Blue}) {
        if (!red) break;
        const Field& f = m_fields[size_t(m_roleField[int(r)])];
        int k = int(r) - int(Role::Red);
        // All three channels must qualify, as the loop below picks one path for the whole point.
        identityColors = identityColors && f.kind == Field::Integer && f.minimum >= 0 &&
                         f.maximum <= 255 && clo[k] == 0 && cscale[k] == 1;
    }
    for (size_t i = 0; i < n; ++i) {
        // Output is indexed by j and input by i, so dropped records leave no gaps and the arrays
        // stay parallel.
        if (invalid && invalid[i] != 0) continue;  // 1: direction only, 2: no return
        double* p = pts + 3 * j;
        if (direct) {
            // already in place
        } else if (m_spherical) {
            // Elevation is measured from the xy plane: range 10 with both angles 0 gives (10, 0,
            // 0), and an elevation of a quarter turn gives (0, 0, 10).
            double r = a[i], az = b[i], el = c[i];
            double ce = std::cos(el);
            p[0] = r * ce * std::cos(az);
            p[1] = r * ce * std::sin(az);
            p[2] = r * std::sin(el);
        } else {
            p[0] = a[i];
            p[1] = b[i];
            p[2] = c[i];
        }
        if (inten) out.intensities[j] = toFloat(inten[i]);
        if (red && identityColors) {
            // The stored width can exceed the declared maximum: a range of 100 to 255 takes 8
            // bits, so raw 255 decodes to 355 and must be capped before the cast.
            out.colors[3 * j] = static_cast<uint8_t>(std::min(red[i], 255.0));
            out.colors[3 * j + 1] = static_cast<uint8_t>(std::min(green[i], 255.0));
            out.colors[3 * j + 2] = static_cast<uint8_t>(std::min(blue[i], 255.0));
        } else if (red) {
            const double* ch[3] = {red, green, blue};
            for (int k = 0; k < 3; ++k) {
                double v = (ch[k][i] - clo[k]) * cscale[k] + 0.5;
                out.colors[3 * j + k] = toByte(v - 0.5);
            }
        }
        if (nx) {
            out.normals[3 * j] = toFloat(nx[i]);
            out.normals[3 * j + 1] = toFloat(ny[i]);
            out.normals[3 * j + 2] = toFloat(nz[i]);
        }
        if (row) {
            double r = row[i], c = column[i];
            // Negative, huge and NaN values become 0, because converting them to an unsigned
            // integer would be undefined.
            out.rowColumn[2 * j] = r >= 0 && r < 4e9 ? uint32_t(r) : 0;
            out.rowColumn[2 * j + 1] = c >= 0 && c < 4e9 ? uint32_t(c) : 0;
        }
        ++j;
    }
    m_outCount = j;
}

// Writes the panorama of image2D entries tied to the scan's guid out of the file.
void extractImage(E57Pages& pages, XMLElement* root, XMLElement* scan, unsigned scanIndex,
                  const std::string& folder, ScanData& out, Diagnostics& diag) {
    // An empty folder name turns the extraction off. The problems met below are only warnings, so
    // the points already read are kept.
    if (folder.empty()) return;
    std::string guid = stringOf(child(scan, "guid"));
    XMLElement* images = child(root, "images2D");
    if (!images || guid.empty()) return;
    for (XMLElement* img = images->FirstChildElement(); img; img = img->NextSiblingElement()) {
        // The first image that matches the guid and has a blob ends the search, whether or not it
        // can be written.
        if (stringOf(child(img, "associatedData3DGuid")) != guid) continue;
        XMLElement* rep = child(img, "sphericalRepresentation");
        if (!rep) rep = child(img, "cylindricalRepresentation");
        if (!rep) continue;
        const char* ext = "jpg";
        XMLElement* blob = child(rep, "jpegImage");
        if (!blob) {
            blob = child(rep, "pngImage");
            ext = "png";
        }
        if (!blob) continue;
        int64_t offset = -1, length = -1;
        if (!parseInt(blob->Attribute("fileOffset"), offset) ||
            !parseInt(blob->Attribute("length"), length) || offset < 0 || length <= 0) {
            diag.warn("image blob of scan " + std::to_string(scanIndex) + " is invalid");
            return;
        }
        uint64_t start;
        uint8_t header[16];
        // Like the points, a blob is a section whose XML offset is physical; its 16-byte header
        // must begin with 0.
        if (!pages.physicalToLogical(uint64_t(offset), start) || !pages.read(start, header, 16) ||
            header[0] != 0) {
            diag.warn("image blob of scan " + std::to_string(scanIndex) + " has no valid header");
            return;
        }
        uint64_t sectionLength;
        std::memcpy(&sectionLength, header + 8, 8);
        // The order matters: sectionLength is known to be at least 16 before 16 is taken off.
        if (sectionLength < 16 || uint64_t(length) > sectionLength - 16 ||
            sectionLength > pages.logicalLength() - start) {
            diag.warn("image blob of scan " + std::to_string(scanIndex) + " has an invalid length");
            return;
        }
        // Named by our own counter, never by anything the file holds, and created new: the
        // folder is private, but an existing entry is never replaced or followed.
        static std::atomic<unsigned long> s_imageCounter{0};
        std::string imagePath;
        std::string error;
        int fd = -1;
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            imagePath = (std::filesystem::u8path(folder) /
                         ("panorama" + std::to_string(++s_imageCounter) + "." + ext))
                            .u8string();
            fd = TolvPlatform::createExclusiveFile(imagePath, &error);
            // Only a name already taken is worth the next counter value; other errors would come
            // back at each attempt.
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            diag.warn("cannot write the panorama to '" + imagePath + "': " + error);
            return;
        }
        // A new file of our own: written in place, removed again on any failure.
        std::vector<uint8_t> chunk(1 << 20);
        // Copied through a 1 MiB buffer, so the size of the image does not decide the memory used.
        uint64_t at = start + 16, left = uint64_t(length);
        bool ok = true;
        while (ok && left > 0) {
            size_t n = size_t(std::min<uint64_t>(left, chunk.size()));
            if (!pages.read(at, chunk.data(), n)) {
                error = pages.error();
                ok = false;
                break;
            }
            for (size_t done = 0; ok && done < n;) {
                const ssize_t w = ::write(fd, chunk.data() + done, n - done);
                // An interrupted write has written nothing and is simply repeated.
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    // A write of 0 bytes sets no errno, so it is reported as a full disk instead
                    // of looping forever.
                    error = std::strerror(w < 0 ? errno : ENOSPC);
                    ok = false;
                }
                done += w > 0 ? size_t(w) : 0;
            }
            at += n;
            left -= n;
        }
        // Closing can reveal a delayed write error, so the image counts as written only after it.
        // An earlier error keeps its own message.
        if (::close(fd) != 0 && ok) {
            error = std::strerror(errno);
            ok = false;
        }
        if (ok) {
            out.imagePath = imagePath;
        } else {
            ::unlink(imagePath.c_str());
            diag.warn("panorama of scan " + std::to_string(scanIndex) + " not extracted: " + error);
        }
        return;
    }
}

// The file's XML section parsed into doc, with its e57Root and the scans of its data3D;
// false with the reason when the header, a page of the section or the XML is broken.
bool readStructure(E57Pages& pages, tinyxml2::XMLDocument& doc, XMLElement*& root,
                   std::vector<XMLElement*>& scans, Diagnostics& diag) {
    // open() has to come before readXml(), which uses the header and page size it loads.
    if (!pages.open()) return diag.fail(pages.error());
    std::vector<char> xml;
    if (!pages.readXml(xml)) return diag.fail(pages.error());
    if (doc.Parse(xml.data(), xml.size()) != tinyxml2::XML_SUCCESS)
        return diag.fail(std::string("the XML section is invalid: ") + doc.ErrorStr());
    root = doc.RootElement();
    if (!root || localName(root->Name()) != "e57Root")
        return diag.fail("the XML section has no e57Root");
    XMLElement* data3D = child(root, "data3D");
    for (XMLElement* c = data3D ? data3D->FirstChildElement() : nullptr; c;
         c = c->NextSiblingElement())
        scans.push_back(c);
    return true;
}

}  // namespace

// Returns the number of scans and lists the unreadable ones in empty, which must come in empty:
// its size is compared with the scan count, and its entries are paired with reasons by index.
int E57Reader::probe(const std::string& path, std::vector<unsigned>& empty, Diagnostics& diag) {
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    E57Pages pages(file);
    tinyxml2::XMLDocument doc;
    XMLElement* root = nullptr;
    std::vector<XMLElement*> scans;
    if (!readStructure(pages, doc, root, scans, diag)) return 0;
    if (scans.empty()) return diag.fail("the file holds no scans");
    // The count is returned as an int and must fit one.
    if (scans.size() > size_t(std::numeric_limits<int>::max()))
        return diag.fail("the file holds too many scans");
    // Readable when one scan describes points; otherwise the first scan's reason. Every
    // scan counts, so that each keeps its number in the file.
    std::vector<std::string> reasons;
    for (size_t i = 0; i < scans.size(); ++i) {
        // Each scan reports into its own Diagnostics, because its failure is only a warning when
        // another scan can be read.
        Diagnostics scanDiag(nullptr, path);
        XMLElement* points = child(scans[i], "points");
        int64_t count = 0;
        uint64_t offset = 0;
        if (!points || typeOf(points) != "CompressedVector")
            scanDiag.fail("scan " + std::to_string(i) + " has no points");
        else if (!CompressedVectorReader(pages, scanDiag).describe(points, count, offset))
            ;  // its reason is in scanDiag
        else if (count > 0)
            continue;
        else
            scanDiag.fail("scan " + std::to_string(i) + " has no points");
        empty.push_back(unsigned(i));
        reasons.push_back(scanDiag.lastFailure());
    }
    if (empty.size() == scans.size()) {
        const std::string reason = reasons.front();
        // The whole file is refused, so no single scan is reported as empty.
        empty.clear();
        return diag.fail(reason.empty() ? "the file holds no points" : reason);
    }
    for (size_t k = 0; k < empty.size(); ++k) {
        const std::string scan = "scan " + std::to_string(empty[k]);
        // Avoids naming the scan twice: "scan 3 has no points" stays as it is, and another reason
        // gets "scan 3: " in front. The blank in the comparison keeps "scan 1" from matching "scan
        // 12".
        diag.warn(reasons[k].compare(0, scan.size() + 1, scan + " ") == 0 ? reasons[k]
                                                                           : scan + ": " + reasons[k]);
    }
    return int(scans.size());
}

bool E57Reader::read(const std::string& path, unsigned scanIndex, const std::string& imageFolder,
                     ScanData& out, Diagnostics& diag) {
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    // Keeps a reference to file, which is why file is declared first and destroyed last.
    E57Pages pages(file);
    tinyxml2::XMLDocument doc;
    XMLElement* root = nullptr;
    std::vector<XMLElement*> scans;
    if (!readStructure(pages, doc, root, scans, diag)) return false;
    out.clear();
    // Set before the checks, so the caller learns the number of scans even when the index is out
    // of range.
    out.scanCount = unsigned(scans.size());
    if (scans.empty()) return diag.fail("the file holds no scans");
    if (scanIndex >= scans.size()) return diag.failScanIndex(scanIndex, scans.size());
    XMLElement* scan = scans[scanIndex];
    XMLElement* points = child(scan, "points");
    if (!points || typeOf(points) != "CompressedVector")
        return diag.fail("scan " + std::to_string(scanIndex) + " has no points");
    poseOf(scan, out);
    out.scannerAtOrigin = !out.hasPose;
    CompressedVectorReader reader(pages, diag);
    if (!reader.read(scan, points, out)) {
        // Pose and partly filled arrays are discarded on failure, and only the scan count
        // survives.
        unsigned count = out.scanCount;
        out.clear();
        out.scanCount = count;
        return false;
    }
    // Comes last, so that no image is written for a scan whose points could not be read.
    extractImage(pages, root, scan, scanIndex, imageFolder, out, diag);
    return true;
}

}  // namespace TolvIO
