#include "platform/tolvio/formats/e57writer.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/tolvio/formats/e57pages.h"
#include "platform/tolvio/util/crc32c.h"
#include "platform/tolvio/util/orderedblocks.h"
#include "platform/tolvio/util/outputfile.h"
#include "platform/tolvio/util/pointbounds.h"

namespace TolvIO {
namespace {

constexpr uint64_t kPageSize = 1024;
constexpr uint64_t kPayload = kPageSize - 4;

// Cuts a logical byte stream into checksummed pages, gathered in blocks of pages handed to
// the output file in one write each.
class PageWriter {
public:
    static constexpr size_t kOutputBuffer = 128 << 10;  // smaller than a block

    explicit PageWriter(OutputFile& out) : m_out(out) { m_block.resize(kBlockPages * kPageSize); }

    void write(const void* data, size_t n) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        while (n > 0) {
            size_t k = std::min<size_t>(n, kPayload - m_fill);
            std::memcpy(m_block.data() + m_pageAt + m_fill, p, k);
            m_fill += k;
            m_logical += k;
            p += k;
            n -= k;
            if (m_fill == kPayload) nextPage();
        }
    }
    void zeros(size_t n) {
        static const uint8_t z[256] = {};
        while (n > 0) {
            size_t k = std::min<size_t>(n, sizeof z);
            write(z, k);
            n -= k;
        }
    }
    // Pads the current page with zeros and hands every finished page to the file.
    void finishPage() {
        if (m_fill > 0) zeros(kPayload - m_fill);
        flush();
    }
    uint64_t logical() const { return m_logical; }
    static uint64_t physical(uint64_t logical) {
        return logical / kPayload * kPageSize + logical % kPayload;
    }
    static void seal(uint8_t* page) {
        uint32_t c = crc32c(page, kPayload);
        page[kPayload] = uint8_t(c >> 24);
        page[kPayload + 1] = uint8_t(c >> 16);
        page[kPayload + 2] = uint8_t(c >> 8);
        page[kPayload + 3] = uint8_t(c);
    }

private:
    // Blocks stay in the processor's cache and go from there straight to the file (they
    // are larger than the output file's buffer, see write()).
    static constexpr size_t kBlockPages = 256;

    void nextPage() {
        seal(m_block.data() + m_pageAt);
        m_pageAt += kPageSize;
        m_fill = 0;
        if (m_pageAt == m_block.size()) flush();
    }
    void flush() {
        if (m_pageAt > 0) m_out.write(m_block.data(), m_pageAt);
        m_pageAt = 0;
    }

    OutputFile& m_out;
    std::vector<uint8_t> m_block;
    size_t m_pageAt = 0;  // start of the page being filled in the block
    size_t m_fill = 0;    // bytes in that page
    uint64_t m_logical = 0;
};

std::string guid() {
    std::random_device rd;
    std::mt19937_64 rng((uint64_t(rd()) << 32) ^ rd());
    uint64_t a = rng(), b = rng();
    char buf[48];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%04X-%012llX}", uint32_t(a >> 32),
                  unsigned((a >> 16) & 0xFFFF), unsigned(a & 0xFFFF), unsigned(b >> 48),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return buf;
}

std::string num(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string floatElement(const char* name, double v) {
    return std::string("<") + name + " type=\"Float\">" + num(v) + "</" + name + ">";
}

std::string cdata(const std::string& s) {
    std::string r = "<![CDATA[";
    size_t p = 0, q;
    while ((q = s.find("]]>", p)) != std::string::npos) {  // split a terminator in the text
        r += s.substr(p, q - p) + "]]]]><![CDATA[>";
        p = q + 3;
    }
    return r + s.substr(p) + "]]>";
}

// Unit quaternion (w, x, y, z) of the rotation part of a column-major 4 x 4 matrix.
void quaternionOf(const double* m, double q[4]) {
    double r00 = m[0], r11 = m[5], r22 = m[10];
    double r01 = m[4], r02 = m[8], r10 = m[1], r12 = m[9], r20 = m[2], r21 = m[6];
    double t = r00 + r11 + r22;
    if (t > 0) {
        double s = std::sqrt(t + 1) * 2;
        q[0] = s / 4;
        q[1] = (r21 - r12) / s;
        q[2] = (r02 - r20) / s;
        q[3] = (r10 - r01) / s;
    } else if (r00 > r11 && r00 > r22) {
        double s = std::sqrt(1 + r00 - r11 - r22) * 2;
        q[0] = (r21 - r12) / s;
        q[1] = s / 4;
        q[2] = (r01 + r10) / s;
        q[3] = (r02 + r20) / s;
    } else if (r11 > r22) {
        double s = std::sqrt(1 + r11 - r00 - r22) * 2;
        q[0] = (r02 - r20) / s;
        q[1] = (r01 + r10) / s;
        q[2] = s / 4;
        q[3] = (r12 + r21) / s;
    } else {
        double s = std::sqrt(1 + r22 - r00 - r11) * 2;
        q[0] = (r10 - r01) / s;
        q[1] = (r02 + r20) / s;
        q[2] = (r12 + r21) / s;
        q[3] = s / 4;
    }
    double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (int k = 0; k < 4; ++k) q[k] /= n;
}

// Writes one scan's compressed-vector section into the pages and appends the scan's data3D
// child to `x`.
bool writeScan(PageWriter& pages, OutputFile& out, const WriteData& d, std::string& x) {
    // Coordinates as scaled integers (offset = origin, the given scale) when every one fits
    // in 56 bits; else as doubles. Bounds in the same pass.
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    int64_t rawMin[3] = {0, 0, 0}, rawMax[3] = {0, 0, 0};
    unsigned bits[3] = {64, 64, 64};
    bool scaled = true;
    for (int k = 0; k < 3; ++k)
        scaled =
            scaled && d.scale[k] > 0 && std::isfinite(d.scale[k]) && std::isfinite(d.origin[k]);
    // A NaN or infinity keeps the coordinates as doubles.
    const bool finite = finitePointBounds(d.points, d.count, lo, hi);
    if (!finite)
        for (size_t i = 0; i < d.count; ++i)
            for (int k = 0; k < 3; ++k) {
                double v = d.points[3 * i + k];
                if (i == 0 || v < lo[k]) lo[k] = v;
                if (i == 0 || v > hi[k]) hi[k] = v;
            }
    scaled = scaled && finite;
    for (int k = 0; k < 3 && scaled && d.count > 0; ++k) {
        double a = std::round((lo[k] - d.origin[k]) / d.scale[k]);
        double b = std::round((hi[k] - d.origin[k]) / d.scale[k]);
        if (!(a >= -4e15 && b <= 4e15)) {  // also false for NaN
            scaled = false;
            break;
        }
        rawMin[k] = int64_t(a);
        rawMax[k] = int64_t(b);
        uint64_t range = uint64_t(rawMax[k] - rawMin[k]);
        bits[k] = 0;
        while (bits[k] < 64 && (range >> bits[k]) != 0) ++bits[k];
    }
    if (d.count == 0) scaled = false;
    if (!scaled) bits[0] = bits[1] = bits[2] = 64;

    // Fields of a record, each its own byte stream: x y z, normals and intensity (single),
    // colours (8-bit integers). Packets hold a multiple of 8 records, so every bit-packed
    // stream ends on a whole byte in each packet.
    const size_t nstreams = 3 + (d.normals ? 3 : 0) + (d.intensities ? 1 : 0) + (d.colors ? 3 : 0);
    const size_t otherBytes = (d.normals ? 12 : 0) + (d.intensities ? 4 : 0) + (d.colors ? 3 : 0);
    // A record of at least one byte: readers bound a record count by the bytes of the data
    // (constant coordinates alone would take no bits at all), so x's range is widened.
    if (scaled && bits[0] + bits[1] + bits[2] + 8 * otherBytes < 8) {
        bits[0] += unsigned(8 - (bits[0] + bits[1] + bits[2]));
        rawMax[0] = rawMin[0] + int64_t((uint64_t(1) << bits[0]) - 1);
    }
    const size_t recordBits = bits[0] + bits[1] + bits[2] + 8 * otherBytes;
    const size_t headerBytes = 6 + 2 * nstreams;
    const size_t perPacket =
        recordBits == 0
            ? 2048
            : std::min<size_t>((65536 - headerBytes - 3 - 8 * 3) * 8 / recordBits / 8 * 8, 2048);
    auto packetLength = [&](size_t records) {
        size_t bytes = headerBytes + records * otherBytes;
        for (int k = 0; k < 3; ++k) bytes += (records * bits[k] + 7) / 8;
        return (bytes + 3) / 4 * 4;
    };
    const size_t fullPackets = d.count / perPacket, rest = d.count % perPacket;
    // An empty cloud still gets one (empty) data packet, so the section's data offset points
    // at a data packet as readers expect.
    const uint64_t dataBytes = uint64_t(fullPackets) * packetLength(perPacket) +
                               (rest || d.count == 0 ? packetLength(rest) : 0);

    // Compressed vector section header.
    const uint64_t sectionLogical = pages.logical();
    uint8_t section[32] = {};
    section[0] = 1;
    uint64_t sectionLength = 32 + dataBytes;
    uint64_t dataPhysical = PageWriter::physical(sectionLogical + 32);
    std::memcpy(section + 8, &sectionLength, 8);
    std::memcpy(section + 16, &dataPhysical, 8);
    pages.write(section, sizeof section);

    // Builds the packet of records [first, first + n) at `packet`, which has room for its
    // length and 16 more bytes; returns the length.
    auto buildPacket = [&](size_t first, size_t n, uint8_t* packet) {
        size_t length = packetLength(n);
        // Every byte of the streams is written below; the header's reserved byte and the
        // padding after the streams are zeroed.
        std::memset(packet, 0, headerBytes);
        packet[0] = 1;
        uint16_t lm1 = uint16_t(length - 1), ns = uint16_t(nstreams);
        std::memcpy(&packet[2], &lm1, 2);
        std::memcpy(&packet[4], &ns, 2);
        size_t at = headerBytes, s = 0;
        auto stream = [&](size_t bytes) {
            uint16_t b = uint16_t(bytes);
            std::memcpy(&packet[6 + 2 * s++], &b, 2);
            uint8_t* p = &packet[at];
            at += bytes;
            return p;
        };
        for (int k = 0; k < 3; ++k) {
            if (!scaled) {
                uint8_t* p = stream(8 * n);
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(p + 8 * i, &d.points[3 * (first + i) + k], 8);
                continue;
            }
            uint8_t* p = stream((n * bits[k] + 7) / 8);
            const double inv = 1 / d.scale[k], origin = d.origin[k];
            const int64_t lowest = rawMin[k], highest = rawMax[k];
            const unsigned width = bits[k];  // at most 53: the range is under 8e15
            const double* __restrict src = d.points + 3 * first + k;
            // Bits gather in `pending` and whole bytes leave it with one 8-byte store: the
            // bytes past the stream's end that a store touches belong to streams written
            // later or to the packet's 16 spare bytes.
            auto value = [&](size_t i) {
                // Rounded half away from zero (std::round) without a library call or a
                // branch on the sign: every value lies within +-4e15 units here.
                const double x = (src[3 * i] - origin) * inv;
                const int64_t raw = int64_t(x + std::copysign(0.5, x));
                return uint64_t(std::clamp(raw, lowest, highest) - lowest);
            };
            uint64_t pending = 0;
            unsigned held = 0;
            auto append = [&](uint64_t v, unsigned bits) {  // held + bits stays under 64
                pending |= v << held;
                held += bits;
                std::memcpy(p, &pending, 8);
                p += held >> 3;
                pending >>= held & ~7u;
                held &= 7;
            };
            size_t i = 0;
            // Two values at a time when both fit beside the bits still held: the chain of
            // shifts from one value to the next is the loop's critical path.
            if (2 * width <= 56)
                for (; i + 1 < n; i += 2) append(value(i) | value(i + 1) << width, 2 * width);
            for (; i < n; ++i) append(value(i), width);
            std::memcpy(p, &pending, 8);
        }
        if (d.normals)
            for (int k = 0; k < 3; ++k) {
                uint8_t* p = stream(4 * n);
                for (size_t i = 0; i < n; ++i)
                    std::memcpy(p + 4 * i, &d.normals[3 * (first + i) + k], 4);
            }
        if (d.intensities) {
            uint8_t* p = stream(4 * n);
            for (size_t i = 0; i < n; ++i) {
                float v = std::clamp(d.intensities[first + i], 0.0f, 1.0f);
                std::memcpy(p + 4 * i, &v, 4);
            }
        }
        if (d.colors)
            for (int k = 0; k < 3; ++k) {
                uint8_t* p = stream(n);
                for (size_t i = 0; i < n; ++i) p[i] = d.colors[3 * (first + i) + k];
            }
        std::memset(packet + at, 0, length + 16 - at);
        return length;
    };
    if (d.count == 0) {
        std::vector<uint8_t> packet(packetLength(0) + 16);
        pages.write(packet.data(), buildPacket(0, 0, packet.data()));
    }
    // Packets are built a run at a time on all threads and written in order.
    constexpr size_t kPacketsPerBlock = 32;
    convertBlocksInOrder<std::vector<uint8_t>>(
        d.count, perPacket * kPacketsPerBlock, writerThreads(),
        [&](size_t first, size_t n, std::vector<uint8_t>& block) {
            block.resize(kPacketsPerBlock * (packetLength(perPacket) + 16));
            size_t at = 0;
            for (size_t done = 0; done < n; done += perPacket)
                at += buildPacket(first + done, std::min(perPacket, n - done), block.data() + at);
            block.resize(at);
        },
        [&](size_t, size_t, const std::vector<uint8_t>& block) {
            pages.write(block.data(), block.size());
            return out.ok();
        });

    x += "<vectorChild type=\"Structure\">\n";
    x += "<guid type=\"String\">" + cdata(guid()) + "</guid>\n";
    x += "<name type=\"String\">" + cdata("Scan") + "</name>\n";
    if (!d.producer.empty())
        x += "<description type=\"String\">" + cdata("Written by " + d.producer) +
             "</description>\n";
    if (d.hasPose) {
        double q[4];
        quaternionOf(d.pose, q);
        x += "<pose type=\"Structure\">\n<rotation type=\"Structure\">" + floatElement("w", q[0]) +
             floatElement("x", q[1]) + floatElement("y", q[2]) + floatElement("z", q[3]) +
             "</rotation>\n<translation type=\"Structure\">" + floatElement("x", d.pose[12]) +
             floatElement("y", d.pose[13]) + floatElement("z", d.pose[14]) +
             "</translation>\n</pose>\n";
    }
    if (d.count > 0) {
        x += "<cartesianBounds type=\"Structure\">" + floatElement("xMinimum", lo[0]) +
             floatElement("xMaximum", hi[0]) + floatElement("yMinimum", lo[1]) +
             floatElement("yMaximum", hi[1]) + floatElement("zMinimum", lo[2]) +
             floatElement("zMaximum", hi[2]) + "</cartesianBounds>\n";
    }
    if (d.intensities)
        x += "<intensityLimits type=\"Structure\">" + floatElement("intensityMinimum", 0) +
             floatElement("intensityMaximum", 1) + "</intensityLimits>\n";
    if (d.colors) {
        x += "<colorLimits type=\"Structure\">";
        for (const char* c : {"Red", "Green", "Blue"})
            x += std::string("<color") + c + "Minimum type=\"Integer\">0</color" + c +
                 "Minimum><color" + c + "Maximum type=\"Integer\">255</color" + c + "Maximum>";
        x += "</colorLimits>\n";
    }
    x += "<points type=\"CompressedVector\" fileOffset=\"" +
         std::to_string(PageWriter::physical(sectionLogical)) + "\" recordCount=\"" +
         std::to_string(d.count) + "\">\n<prototype type=\"Structure\">\n";
    for (int k = 0; k < 3; ++k) {
        const char* c = k == 0 ? "X" : k == 1 ? "Y" : "Z";
        if (scaled)
            x += std::string("<cartesian") + c + " type=\"ScaledInteger\" minimum=\"" +
                 std::to_string(rawMin[k]) + "\" maximum=\"" + std::to_string(rawMax[k]) +
                 "\" scale=\"" + num(d.scale[k]) + "\" offset=\"" + num(d.origin[k]) + "\"/>\n";
        else
            x += std::string("<cartesian") + c + " type=\"Float\" precision=\"double\"/>\n";
    }
    if (d.normals)
        for (const char* c : {"X", "Y", "Z"})
            x += std::string("<nor:normal") + c +
                 " type=\"Float\" precision=\"single\" minimum=\"-1\" maximum=\"1\"/>\n";
    if (d.intensities)
        x += "<intensity type=\"Float\" precision=\"single\" minimum=\"0\" maximum=\"1\"/>\n";
    if (d.colors)
        for (const char* c : {"Red", "Green", "Blue"})
            x += std::string("<color") + c + " type=\"Integer\" minimum=\"0\" maximum=\"255\"/>\n";
    x += "</prototype>\n<codecs type=\"Vector\" allowHeterogeneousChildren=\"1\"/>\n</points>\n";
    x += "</vectorChild>\n";
    return out.ok();
}

}  // namespace

bool E57Writer::write(const std::string& path, const WriteData& d, Diagnostics& diag) {
    return write(path, std::vector<const WriteData*>{&d}, diag);
}

bool E57Writer::write(const std::string& path, const std::vector<const WriteData*>& scans,
                      Diagnostics& diag) {
    OutputFile out(diag, PageWriter::kOutputBuffer);
    if (!out.open(path)) return false;
    PageWriter pages(out);
    pages.zeros(kPayload);  // header page, rewritten at the end

    std::string children;
    bool normals = false;
    for (const WriteData* d : scans) {
        if (!writeScan(pages, out, *d, children)) return false;
        normals = normals || d->normals;
    }

    // XML section.
    std::string x;
    x.reserve(4096 + children.size());
    x += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<e57Root type=\"Structure\" xmlns=\"http://www.astm.org/COMMIT/E57/2010-e57-v1.0\"";
    if (normals) x += " xmlns:nor=\"http://www.libe57.org/E57_NOR_surface_normals.txt\"";
    x += ">\n<formatName type=\"String\">" + cdata("ASTM E57 3D Imaging Data File") +
         "</formatName>\n";
    x += "<guid type=\"String\">" + cdata(guid()) + "</guid>\n";
    x += "<versionMajor type=\"Integer\">1</versionMajor>\n<versionMinor "
         "type=\"Integer\">0</versionMinor>\n";
    x += "<e57LibraryVersion type=\"String\">" + cdata("TolvIO") + "</e57LibraryVersion>\n";
    x += "<coordinateMetadata type=\"String\"/>\n";
    x += "<data3D type=\"Vector\" allowHeterogeneousChildren=\"1\">\n";
    x += children;
    x += "</data3D>\n<images2D type=\"Vector\" allowHeterogeneousChildren=\"1\"/>\n";
    x += "</e57Root>\n";

    const uint64_t xmlLogical = pages.logical();
    pages.write(x.data(), x.size());
    pages.finishPage();

    E57Header header{};
    std::memcpy(header.signature, "ASTM-E57", 8);
    header.majorVersion = 1;
    header.minorVersion = 0;
    header.filePhysicalLength = pages.logical() / kPayload * kPageSize;
    header.xmlPhysicalOffset = PageWriter::physical(xmlLogical);
    header.xmlLogicalLength = x.size();
    header.pageSize = kPageSize;
    uint8_t first[kPageSize] = {};
    std::memcpy(first, &header, sizeof header);
    PageWriter::seal(first);
    out.writeAt(0, first, sizeof first);
    return out.commit();
}

}  // namespace TolvIO
