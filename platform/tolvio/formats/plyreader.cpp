/*
 * Reads the vertices of a PLY file, ASCII or binary in either byte order, into ScanData.
 * parseHeader() builds the list of elements, checkVertices() maps vertex properties to roles and
 * bounds the count, and prepare() sizes the output. readAscii() or readBinary() then fills it,
 * through store() or directly from the record bytes where the types already match, and finish()
 * settles what depends on the whole file, such as the range of float colours. Each step uses
 * members set by the one before, so the order is fixed and a parser serves a single call of run()
 * or probe().
 */
#include "platform/tolvio/formats/plyreader.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "platform/tolvio/util/binaryfile.h"
#include "platform/tolvio/util/linereader.h"

namespace TolvIO {
namespace {

// None marks both an unknown type name and, as a count type, a property that is not a list.
enum class Type { None, Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

// Accepts the plain C names and the sized names as synonyms. The match is exact, and anything else
// gives None, which parseHeader() turns into an error.
Type typeOf(const std::string& t) {
    if (t == "char" || t == "int8") return Type::Int8;
    if (t == "uchar" || t == "uint8") return Type::UInt8;
    if (t == "short" || t == "int16") return Type::Int16;
    if (t == "ushort" || t == "uint16") return Type::UInt16;
    if (t == "int" || t == "int32") return Type::Int32;
    if (t == "uint" || t == "uint32") return Type::UInt32;
    if (t == "float" || t == "float32") return Type::Float32;
    if (t == "double" || t == "float64") return Type::Float64;
    return Type::None;
}

size_t sizeOf(Type t) {
    switch (t) {
        case Type::Int8:
        case Type::UInt8:
            return 1;
        case Type::Int16:
        case Type::UInt16:
            return 2;
        case Type::Int32:
        case Type::UInt32:
        case Type::Float32:
            return 4;
        case Type::Float64:
            return 8;
        default:
            return 0;
    }
}

// None counts as an integer here, so callers that may hold None have to test for it separately, as
// parseHeader() does for list counts.
bool isInteger(Type t) {
    return t != Type::Float32 && t != Type::Float64;
}

// Divisor that brings an integer intensity to at most 1: a UInt8 value of 51 becomes 51 / 255 =
// 0.2. Float types are not scaled by it.
double maxOf(Type t) {
    switch (t) {
        case Type::Int8:
            return 127;
        case Type::UInt8:
            return 255;
        case Type::Int16:
            return 32767;
        case Type::UInt16:
            return 65535;
        case Type::Int32:
            return 2147483647.0;
        case Type::UInt32:
            return 4294967295.0;
        default:
            return 1;
    }
}

// Goes through a byte buffer because record fields have no alignment. With `swap` the bytes are
// reversed first: 01 02 in a big-endian file becomes 02 01, which a little-endian host reads as
// 258.
template <typename T>
T load(const uint8_t* p, bool swap) {
    uint8_t b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if (swap)
        for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// A double holds every one of these types exactly, 32-bit integers included, so one return type
// serves coordinates, colours and list lengths alike.
double loadAs(Type t, const uint8_t* p, bool swap) {
    switch (t) {
        case Type::Int8:
            return double(int8_t(*p));
        case Type::UInt8:
            return double(*p);
        case Type::Int16:
            return double(load<int16_t>(p, swap));
        case Type::UInt16:
            return double(load<uint16_t>(p, swap));
        case Type::Int32:
            return double(load<int32_t>(p, swap));
        case Type::UInt32:
            return double(load<uint32_t>(p, swap));
        case Type::Float32:
            return double(load<float>(p, swap));
        case Type::Float64:
            return load<double>(p, swap);
        default:
            return 0;
    }
}

// For a list property, `type` is the type of the items and `countType` that of the length stored
// before them.
struct Property {
    std::string name;
    Type type = Type::None;
    Type countType = Type::None;  // list properties: type of the count
};

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
    bool hasList() const {
        for (const Property& p : properties)
            if (p.countType != Type::None) return true;
        return false;
    }
    // Bytes of one binary record, valid as a stride only without lists: a list property adds the
    // size of a single item here, whatever its length. readBinary() therefore tests hasList()
    // before it steps by this size.
    size_t recordSize() const {
        size_t s = 0;
        for (const Property& p : properties) s += sizeOf(p.type);
        return s;
    }
};

// The order matters: X + k, NX + k and R + k are used to step through the three members of a
// group, so each group must stay contiguous and in this sequence. RoleCount sizes the arrays
// indexed by role.
enum Role { X, Y, Z, NX, NY, NZ, R, G, B, I, RoleCount };

// Several spellings lead to the same role, compared case-sensitively. A name without a role gives
// -1; its property is not stored, but it still takes up its place in the record.
int roleOf(const std::string& n) {
    static const std::pair<const char*, int> table[] = {{"x", X},
                                                        {"y", Y},
                                                        {"z", Z},
                                                        {"nx", NX},
                                                        {"ny", NY},
                                                        {"nz", NZ},
                                                        {"normal_x", NX},
                                                        {"normal_y", NY},
                                                        {"normal_z", NZ},
                                                        {"red", R},
                                                        {"green", G},
                                                        {"blue", B},
                                                        {"r", R},
                                                        {"g", G},
                                                        {"b", B},
                                                        {"diffuse_red", R},
                                                        {"diffuse_green", G},
                                                        {"diffuse_blue", B},
                                                        {"intensity", I},
                                                        {"scalar_intensity", I},
                                                        {"reflectance", I}};
    for (const auto& r : table)
        if (n == r.first) return r.second;
    return -1;
}

// Carriage returns count as separators, so header lines ending in CR LF yield the same words as
// those ending in LF. A blank line gives an empty vector.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> w;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) ++p;
        size_t q = p;
        while (q < line.size() && line[q] != ' ' && line[q] != '\t' && line[q] != '\r') ++q;
        if (q > p) w.emplace_back(line.substr(p, q - p));
        p = q;
    }
    return w;
}

// Keeps references to the file and the diagnostics, so both must outlive it. parseHeader() appends
// to m_elements without clearing it, which is why each file gets a new parser.
class PlyParser {
public:
    PlyParser(const BinaryFile& file, Diagnostics& diag) : m_file(file), m_diag(diag) {}
    bool run(ScanData& out);
    // The header alone: it must be whole, name x, y and z and declare vertices that fit.
    bool probe();

private:
    bool parseHeader();
    bool checkVertices();
    bool readAscii(ScanData& out);
    bool readBinary(ScanData& out);
    void store(const double* value, uint64_t i, ScanData& out);
    bool prepare(ScanData& out);
    void finish(ScanData& out);

    const BinaryFile& m_file;
    Diagnostics& m_diag;
    std::vector<Element> m_elements;
    // Index of the vertex element in m_elements, and so also the number of elements whose data
    // comes before the vertices; size_t(-1) until one is found.
    size_t m_vertex = size_t(-1);
    int m_format = 0;  // 0 ascii, 1 little endian, 2 big endian
    uint64_t m_dataStart = 0;
    // Index of the vertex property that fills each role, or -1. This array and m_roleType are not
    // initialised until checkVertices() runs.
    int m_roleProperty[RoleCount];
    Type m_roleType[RoleCount];
    bool m_colors = false, m_normals = false, m_intensity = false;
    // Float colour channels as read: whether they run 0..1 or 0..255 is decided for the
    // whole file once all are in.
    BigVector<float> m_floatColors;
};

// Reads at most the first 1 MiB and takes it line by line up to end_header. The binary data that
// follows may be in the same buffer, but it is not looked at, since the loop leaves at end_header.
bool PlyParser::parseHeader() {
    constexpr size_t kMaxHeader = 1 << 20;
    size_t n = size_t(std::min<uint64_t>(m_file.size(), kMaxHeader));
    std::string head(n, '\0');
    if (!m_file.read(0, head.data(), n)) return m_diag.fail("cannot read the header");
    if (head.compare(0, 3, "ply") != 0) return m_diag.fail("not a PLY file");
    size_t pos = 0;
    bool formatSeen = false;
    while (true) {
        size_t nl = head.find('\n', pos);
        // Also reached when end_header is the last line without a newline, or when the header is
        // longer than the part that was read.
        if (nl == std::string::npos) return m_diag.fail("the header has no end_header line");
        std::vector<std::string> w = words(std::string_view(head).substr(pos, nl - pos));
        pos = nl + 1;
        if (w.empty() || w[0] == "comment" || w[0] == "obj_info" || w[0] == "ply") continue;
        if (w[0] == "end_header") break;
        if (w[0] == "format" && w.size() >= 2) {
            formatSeen = true;
            if (w[1] == "ascii")
                m_format = 0;
            else if (w[1] == "binary_little_endian")
                m_format = 1;
            else if (w[1] == "binary_big_endian")
                m_format = 2;
            else
                return m_diag.fail("unknown format '" + w[1] + "'");
        } else if (w[0] == "element" && w.size() == 3) {
            Element e;
            e.name = w[1];
            char* end = nullptr;
            unsigned long long c = std::strtoull(w[2].c_str(), &end, 10);
            // strtoull stops at the first non-digit, so text left over as in 12a is refused here.
            // It also accepts a minus sign and wraps -1 to the largest 64-bit value, hence the
            // separate test of the first character.
            if (*end != '\0' || w[2][0] == '-')
                return m_diag.fail("invalid count of element '" + w[1] + "'");
            e.count = c;
            m_elements.push_back(std::move(e));
        } else if (w[0] == "property" && !m_elements.empty()) {
            Property p;
            // A list line has five words, as in property list uchar int vertex_indices: the length
            // type, the item type and the name. The length must be an integer type, because
            // readBinary() computes a byte count from it.
            if (w.size() == 5 && w[1] == "list") {
                p.countType = typeOf(w[2]);
                p.type = typeOf(w[3]);
                p.name = w[4];
                if (p.countType == Type::None || !isInteger(p.countType) || p.type == Type::None)
                    return m_diag.fail("invalid list property '" + p.name + "'");
            } else if (w.size() == 3) {
                p.type = typeOf(w[1]);
                p.name = w[2];
                if (p.type == Type::None)
                    return m_diag.fail("property '" + w[2] + "' has the unknown type '" + w[1] +
                                       "'");
            } else {
                return m_diag.fail("invalid property line");
            }
            // A property belongs to the element declared last, and its position in the vector is
            // its position in the record.
            m_elements.back().properties.push_back(p);
        } else {
            return m_diag.fail("invalid header line '" + w[0] + "'");
        }
    }
    if (!formatSeen) return m_diag.fail("the header has no format line");
    // The data begins at the byte after the newline of end_header.
    m_dataStart = pos;
    // There is no break, so of several elements named vertex the last one is used and the earlier
    // ones are skipped like other elements.
    for (size_t i = 0; i < m_elements.size(); ++i)
        if (m_elements[i].name == "vertex") m_vertex = i;
    if (m_vertex == size_t(-1)) return m_diag.fail("the file has no vertex element");
    return true;
}

// Needs m_vertex and m_dataStart from parseHeader(). It allocates nothing for the points, which
// lets probe() share it with prepare().
bool PlyParser::checkVertices() {
    const Element& v = m_elements[m_vertex];
    for (int r = 0; r < RoleCount; ++r) {
        m_roleProperty[r] = -1;
        m_roleType[r] = Type::None;
    }
    for (size_t i = 0; i < v.properties.size(); ++i) {
        int r = roleOf(v.properties[i].name);
        // The first property with a given role wins, so with both red and diffuse_red in the
        // header the earlier one is used. List properties never fill a role.
        if (r >= 0 && v.properties[i].countType == Type::None && m_roleProperty[r] < 0) {
            m_roleProperty[r] = int(i);
            m_roleType[r] = v.properties[i].type;
        }
    }
    if (m_roleProperty[X] < 0 || m_roleProperty[Y] < 0 || m_roleProperty[Z] < 0)
        return m_diag.fail("the vertices have no x, y and z");
    // Colours and normals count only as complete triples; a file with red and green but no blue is
    // read without colours.
    m_colors = m_roleProperty[R] >= 0 && m_roleProperty[G] >= 0 && m_roleProperty[B] >= 0;
    m_normals = m_roleProperty[NX] >= 0 && m_roleProperty[NY] >= 0 && m_roleProperty[NZ] >= 0;
    m_intensity = m_roleProperty[I] >= 0;
    // Every vertex takes at least its fixed-size bytes (binary) or two characters per value.
    uint64_t minRecord =
        m_format == 0 ? 2 * v.properties.size() : std::max<size_t>(1, v.recordSize());
    uint64_t room = m_file.size() - std::min(m_file.size(), m_dataStart);
    // Dividing avoids overflow with a huge declared count. Since prepare() allocates after this
    // test, its vectors stay in proportion to the file size. With three binary floats a record is
    // 12 bytes, so 1200 bytes of data allow at most 100 vertices.
    if (v.count > room / minRecord)
        return m_diag.fail(std::to_string(v.count) + " vertices cannot fit in the file");
    return true;
}

bool PlyParser::prepare(ScanData& out) {
    if (!checkVertices()) return false;
    const Element& v = m_elements[m_vertex];
    out.points.resize(3 * v.count);
    if (m_colors) out.colors.resize(3 * v.count);
    // One float channel is enough to need the buffer, which then has slots for all three. It stays
    // empty when the colours are all integers, and finish() takes that as the sign that nothing is
    // left to scale.
    if (m_colors &&
        !(isInteger(m_roleType[R]) && isInteger(m_roleType[G]) && isInteger(m_roleType[B])))
        m_floatColors.resize(3 * v.count);
    if (m_normals) out.normals.resize(3 * v.count);
    if (m_intensity) out.intensities.resize(v.count);
    return true;
}

// `value` is indexed by Role, not by the order of properties in the file. The vectors must already
// have been sized by prepare(), as vertex i is written in place.
void PlyParser::store(const double* value, uint64_t i, ScanData& out) {
    double* p = out.points.data() + 3 * i;
    p[0] = value[X];
    p[1] = value[Y];
    p[2] = value[Z];
    if (m_normals) {
        float* n = out.normals.data() + 3 * i;
        n[0] = toFloat(value[NX]);
        n[1] = toFloat(value[NY]);
        n[2] = toFloat(value[NZ]);
    }
    if (m_colors) {
        uint8_t* c = out.colors.data() + 3 * i;
        for (int k = 0; k < 3; ++k) {
            Type t = m_roleType[R + k];
            double x = value[R + k];
            if (!isInteger(t)) {
                m_floatColors[3 * i + k] = toFloat(x);  // scaled in finish()
                continue;
            }
            // Brings the 16-bit range to 8 bits, since 65535 / 257 = 255. Other integer types are
            // passed on unscaled.
            if (t == Type::UInt16 || t == Type::Int16) x /= 257.0;
            c[k] = toByte(x);
        }
    }
    if (m_intensity) {
        Type t = m_roleType[I];
        out.intensities[i] = toFloat(isInteger(t) ? value[I] / maxOf(t) : value[I]);
    }
}

bool PlyParser::readAscii(ScanData& out) {
    LineReader lines(m_file, m_dataStart);
    std::string_view line;
    // Elements before the vertices: one record per line.
    for (size_t e = 0; e < m_vertex; ++e)
        if (!lines.skipLines(m_elements[e].count))
            return m_diag.fail("element '" + m_elements[e].name + "' is truncated");
    const Element& v = m_elements[m_vertex];
    const size_t nprop = v.properties.size();
    if (v.hasList()) return m_diag.fail("list properties in ASCII vertices are not supported");
    std::vector<double> values(nprop + 1);
    // Roles without a property stay 0; store() does not read them unless the flag of their group
    // is set.
    double role[RoleCount] = {};
    for (uint64_t i = 0; i < v.count; ++i) {
        if (!lines.next(line))
            return m_diag.fail("the file ends after " + std::to_string(i) + " of " +
                               std::to_string(v.count) + " vertices");
        int n = parseNumbers(line, values.data(), int(nprop));
        // A line with too few values or an unreadable one ends the read, since later values could
        // not be matched to their properties.
        if (n != int(nprop))
            return m_diag.fail(
                "vertex " + std::to_string(i) + " has " +
                (n < 0 ? std::string("an invalid value") : std::to_string(n) + " values") +
                ", the header declares " + std::to_string(nprop));
        for (int r = 0; r < RoleCount; ++r)
            if (m_roleProperty[r] >= 0) role[r] = values[size_t(m_roleProperty[r])];
        store(role, i, out);
    }
    return true;
}

bool PlyParser::readBinary(ScanData& out) {
    // Only big-endian files are swapped, which presumes a little-endian host.
    const bool swap = m_format == 2;
    uint64_t pos = m_dataStart;
    // Skip elements before the vertices.
    for (size_t e = 0; e < m_vertex; ++e) {
        const Element& el = m_elements[e];
        if (!el.hasList()) {
            // The product may wrap for a huge count, but the division in the next test refuses
            // such a count before the value is used.
            uint64_t bytes = el.count * el.recordSize();
            if (el.recordSize() != 0 && el.count > (m_file.size() - pos) / el.recordSize())
                return m_diag.fail("element '" + el.name + "' runs past the end of the file");
            pos += bytes;
            continue;
        }
        // Records with lists vary in length, so they are walked one property at a time, reading
        // just the lengths. A uchar length of 3 with int items advances by 1 + 3 * 4 = 13 bytes.
        for (uint64_t i = 0; i < el.count; ++i)
            for (const Property& p : el.properties) {
                if (p.countType == Type::None) {
                    pos += sizeOf(p.type);
                    continue;
                }
                uint8_t b[8];
                if (!m_file.read(pos, b, sizeOf(p.countType)))
                    return m_diag.fail("element '" + el.name + "' runs past the end of the file");
                double c = loadAs(p.countType, b, swap);
                // Signed length types can hold a negative number, which must not reach the
                // conversion to uint64_t below.
                if (c < 0) return m_diag.fail("negative list length");
                pos += sizeOf(p.countType) + uint64_t(c) * sizeOf(p.type);
                if (pos > m_file.size())
                    return m_diag.fail("element '" + el.name + "' runs past the end of the file");
            }
    }
    const Element& v = m_elements[m_vertex];
    if (v.hasList()) return m_diag.fail("list properties in binary vertices are not supported");
    const size_t stride = v.recordSize();
    size_t offset[RoleCount] = {};
    for (int r = 0; r < RoleCount; ++r) {
        if (m_roleProperty[r] < 0) continue;
        size_t o = 0;
        // Sums the sizes of the properties before this one, whether they have a role or not: after
        // float x, y and z, red lies at offset 12.
        for (int k = 0; k < m_roleProperty[r]; ++k) o += sizeOf(v.properties[size_t(k)].type);
        offset[r] = o;
    }
    // checkVertices() measured the room from the start of the data; this repeats the test from
    // where the vertices really begin, after the skipped elements. The stride is not 0, because x,
    // y and z are present with known types.
    if (v.count > (m_file.size() - std::min(pos, m_file.size())) / stride)
        return m_diag.fail("the file ends before its " + std::to_string(v.count) + " vertices");
    // Blocks small enough to stay in the processor's cache between the read and the
    // conversion.
    const size_t chunkRecords =
        size_t(std::max<uint64_t>(1, std::min<uint64_t>(v.count, (256 << 10) / stride)));
    // Holds whole records within 256 KiB, for example 17476 records of 15 bytes. A record larger
    // than that still gets a chunk of one.
    std::vector<uint8_t> chunk(chunkRecords * stride);
    double role[RoleCount] = {};
    // The direct copies need the file's bytes to be in host order already, and one floating-point
    // type shared by x, y and z, so that a single flag picks the copy.
    const bool fastXyz = !swap && m_roleType[X] == m_roleType[Y] &&
                         m_roleType[Y] == m_roleType[Z] &&
                         (m_roleType[X] == Type::Float32 || m_roleType[X] == Type::Float64);
    const bool fastLayout =
        fastXyz &&
        (!m_colors || (m_roleType[R] == Type::UInt8 && m_roleType[G] == Type::UInt8 &&
                       m_roleType[B] == Type::UInt8)) &&
        (!m_normals || (m_roleType[NX] == Type::Float32 && m_roleType[NY] == Type::Float32 &&
                        m_roleType[NZ] == Type::Float32)) &&
        (!m_intensity || m_roleType[I] == Type::Float32);
    for (uint64_t first = 0; first < v.count; first += chunkRecords) {
        size_t n = size_t(std::min<uint64_t>(chunkRecords, v.count - first));
        if (!m_file.read(pos, chunk.data(), n * stride))
            return m_diag.fail("cannot read vertex data");
        pos += n * stride;
        const uint8_t* rec = chunk.data();
        // Coordinates alone: the shortest loop, without tests for optional fields. Other
        // properties in the record do no harm, as the offsets and the stride account for them.
        if (fastXyz && !m_colors && !m_normals && !m_intensity) {
            double* p = out.points.data() + 3 * first;
            const bool f32 = m_roleType[X] == Type::Float32;
            for (size_t i = 0; i < n; ++i, rec += stride, p += 3) {
                for (int k = 0; k < 3; ++k) {
                    if (f32) {
                        float f;
                        std::memcpy(&f, rec + offset[X + k], 4);
                        p[k] = f;
                    } else {
                        std::memcpy(p + k, rec + offset[X + k], 8);
                    }
                }
            }
            continue;
        }
        // Reached with at least one of colours, normals and intensity present; the pointers of the
        // absent ones are null and their copies are skipped. UInt8 colours need no scaling, so
        // m_floatColors is empty on this path.
        if (fastLayout) {
            // Native types: copy the fields without conversion through double.
            const bool f32 = m_roleType[X] == Type::Float32;
            double* p = out.points.data() + 3 * first;
            uint8_t* c = m_colors ? out.colors.data() + 3 * first : nullptr;
            float* nrm = m_normals ? out.normals.data() + 3 * first : nullptr;
            float* in = m_intensity ? out.intensities.data() + first : nullptr;
            for (size_t i = 0; i < n; ++i, rec += stride) {
                for (int k = 0; k < 3; ++k) {
                    if (f32) {
                        float f;
                        std::memcpy(&f, rec + offset[X + k], 4);
                        p[3 * i + k] = f;
                    } else {
                        std::memcpy(p + 3 * i + k, rec + offset[X + k], 8);
                    }
                }
                if (c)
                    for (int k = 0; k < 3; ++k) c[3 * i + k] = rec[offset[R + k]];
                if (nrm)
                    for (int k = 0; k < 3; ++k)
                        std::memcpy(nrm + 3 * i + k, rec + offset[NX + k], 4);
                if (in) std::memcpy(in + i, rec + offset[I], 4);
            }
            continue;
        }
        // General path for the rest: big-endian files, integer or mixed coordinate types, and
        // fields that need scaling. Each role is widened to double and store() converts it.
        for (size_t i = 0; i < n; ++i, rec += stride) {
            for (int r = 0; r < RoleCount; ++r)
                if (m_roleProperty[r] >= 0) role[r] = loadAs(m_roleType[r], rec + offset[r], swap);
            store(role, first + i, out);
        }
    }
    return true;
}

// Runs once, after the last vertex, because the range of float colours cannot be told from a part
// of the file.
void PlyParser::finish(ScanData& out) {
    if (!m_floatColors.empty()) {
        // Float colours are 0..1 when no value of any float channel exceeds 1, else 0..255.
        bool unit = true;
        for (int k = 0; k < 3 && unit; ++k) {
            // Integer channels were already written to out.colors by store() and their slots in
            // m_floatColors were never filled, so they must not take part in the decision or be
            // written again.
            if (isInteger(m_roleType[R + k])) continue;
            for (size_t i = size_t(k); i < m_floatColors.size(); i += 3)
                if (m_floatColors[i] > 1.0f) {
                    unit = false;
                    break;
                }
        }
        // One value above 1 in any float channel sets the scale for all of them: with 0.5 and 200
        // in the file the values are used as they are, whereas with a maximum of 0.8 that value
        // becomes 0.8 * 255 = 204.
        const double scale = unit ? 255.0 : 1.0;
        for (int k = 0; k < 3; ++k) {
            if (isInteger(m_roleType[R + k])) continue;
            for (size_t i = size_t(k); i < m_floatColors.size(); i += 3)
                out.colors[i] = toByte(double(m_floatColors[i]) * scale);
        }
        m_floatColors = BigVector<float>();
    }
    normaliseIntensities(out.intensities);
}

bool PlyParser::probe() {
    // The order is required, as checkVertices() indexes m_elements with the m_vertex that
    // parseHeader() found.
    if (!parseHeader() || !checkVertices()) return false;
    // run() has no such test: a header with zero vertices gives success and no points there.
    if (m_elements[m_vertex].count == 0) return m_diag.fail("the file holds no points");
    return true;
}

bool PlyParser::run(ScanData& out) {
    if (!parseHeader() || !prepare(out)) return false;
    bool ok = m_format == 0 ? readAscii(out) : readBinary(out);
    // Skipped after a failed read, when part of the vertices may never have been stored.
    if (ok) finish(out);
    return ok;
}

}  // namespace

bool PlyReader::probe(const std::string& path, Diagnostics& diag) {
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    return PlyParser(file, diag).probe();
}

// A PLY file counts as a single scan, so index 0 is the one accepted.
bool PlyReader::read(const std::string& path, unsigned scanIndex, ScanData& out,
                     Diagnostics& diag) {
    out.clear();
    if (scanIndex != 0) return diag.failScanIndex(scanIndex, 1);
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    PlyParser parser(file, diag);
    if (!parser.run(out)) {
        // Drops the vectors that prepare() sized and a failed read left partly filled, so the
        // caller gets either the whole cloud or an empty one.
        out.clear();
        return false;
    }
    return true;
}

}  // namespace TolvIO
