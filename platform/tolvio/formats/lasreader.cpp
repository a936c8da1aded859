/*
 * Reads the points of an uncompressed LAS file into ScanData: coordinates as doubles, intensities
 * scaled to 0..1 and 8-bit colours. readHeader() checks the header against the file size, and both
 * entry points go through it. probe() stops there, while read() goes on to clamp the declared
 * count to the records the file holds, size the output and convert the records chunk by chunk.
 * Whether intensities and colours use 8 or 16 bits is known only from the largest value seen, so
 * intensities are scaled after the loop and 8-bit colours need a second pass over the file.
 */
#include "platform/tolvio/formats/lasreader.h"

#include <cmath>
#include <cstring>

#include "platform/tolvio/util/binaryfile.h"

namespace TolvIO {
namespace {

// Copies the bytes instead of casting the pointer, because fields such as the record length at
// offset 105 are not aligned for their type. No bytes are swapped, so the host must be
// little-endian like the format.
template <typename T>
T at(const uint8_t* p, size_t offset) {
    T v;
    std::memcpy(&v, p + offset, sizeof(T));
    return v;
}

// Size of each point format's fields and where its RGB starts (0: none).
const uint16_t kMinRecord[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
// Each nonzero offset plus the 6 bytes of three 16-bit channels stays within the minimum record of
// its format, for example 20 + 6 = 26 for format 2.
const uint16_t kRgbOffset[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};

// What the public header block says of the points, checked against the file.
struct LasHeader {
    uint16_t headerSize = 0;
    uint32_t pointOffset = 0;
    uint32_t vlrCount = 0;
    unsigned format = 0;
    uint16_t recordLength = 0;
    uint64_t count = 0;  // as declared
    double scale[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
};

// Fills `header` field by field as the checks pass, so its content is complete only when this
// returns true. A count of 0 is accepted here; probe() refuses it, while read() succeeds with
// empty output.
bool readHeader(const BinaryFile& file, LasHeader& header, Diagnostics& diag) {
    uint8_t h[375] = {};
    // The buffer has the size of a 1.4 header, but older files may be shorter than that; bytes the
    // file does not have stay zero.
    if (!file.read(0, h, std::min<uint64_t>(sizeof h, file.size())) || file.size() < 227)
        return diag.fail("the file is too short for a LAS header");
    if (std::memcmp(h, "LASF", 4) != 0) return diag.fail("the file has no LAS signature");
    const unsigned major = h[24], minor = h[25];
    if (major != 1 || minor > 4)
        return diag.fail("unsupported LAS version " + std::to_string(major) + "." +
                         std::to_string(minor));
    header.headerSize = at<uint16_t>(h, 94);
    header.pointOffset = at<uint32_t>(h, 96);
    header.vlrCount = at<uint32_t>(h, 100);
    const uint8_t formatByte = h[104];
    header.recordLength = at<uint16_t>(h, 105);
    // The header must reach the minimum of its own version, which for 1.4 guarantees that the
    // 64-bit count at offset 247 was really read from the file.
    const uint16_t minHeader = minor >= 4 ? 375 : minor == 3 ? 235 : 227;
    if (header.headerSize < minHeader || header.headerSize > file.size())
        return diag.fail("invalid header size " + std::to_string(header.headerSize));
    if (header.pointOffset < header.headerSize || header.pointOffset > file.size())
        return diag.fail("invalid offset to the point data " + std::to_string(header.pointOffset));
    if (formatByte & 0xC0) return diag.fail("compressed (LAZ) point data is not supported");
    header.format = formatByte;
    if (header.format > 10)
        return diag.fail("unknown point format " + std::to_string(header.format));
    // read() takes fields at fixed offsets in each record and relies on this bound. It also keeps
    // the divisor of the record counts nonzero. Longer records are accepted, and their extra bytes
    // are stepped over.
    if (header.recordLength < kMinRecord[header.format])
        return diag.fail("point record length " + std::to_string(header.recordLength) +
                         " is too short for point format " + std::to_string(header.format));
    header.count = at<uint32_t>(h, 107);
    if (minor >= 4) {
        uint64_t count14 = at<uint64_t>(h, 247);
        // A 1.4 file may leave the 64-bit count at 0, and then the 32-bit count at offset 107
        // stands.
        if (count14 != 0) header.count = count14;
    }
    for (int k = 0; k < 3; ++k) {
        header.scale[k] = at<double>(h, 131 + 8 * k);
        header.offset[k] = at<double>(h, 155 + 8 * k);
        if (!std::isfinite(header.scale[k]) || header.scale[k] == 0 ||
            !std::isfinite(header.offset[k]))
            return diag.fail("invalid scale or offset");
    }
    // Files whose header counts more points than they hold are common (some writers count a
    // record they never wrote): the records that are there are read.
    const uint64_t held = (file.size() - header.pointOffset) / header.recordLength;
    if (header.count > 0 && held == 0)
        return diag.fail("the header declares " + std::to_string(header.count) +
                         " points, the file holds none");
    return true;
}

}  // namespace

bool LasReader::probe(const std::string& path, Diagnostics& diag) {
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    LasHeader header;
    if (!readHeader(file, header, diag)) return false;
    if (header.count == 0) return diag.fail("the file holds no points");
    return true;
}

bool LasReader::read(const std::string& path, unsigned scanIndex, ScanData& out,
                     Diagnostics& diag) {
    // Cleared before any check, so a refused scan index or header leaves no points of an earlier
    // read behind.
    out.clear();
    if (scanIndex != 0) return diag.failScanIndex(scanIndex, 1);
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    LasHeader header;
    if (!readHeader(file, header, diag)) return false;
    const uint16_t headerSize = header.headerSize;
    const uint32_t pointOffset = header.pointOffset;
    const uint32_t vlrCount = header.vlrCount;
    const unsigned format = header.format;
    const uint16_t recordLength = header.recordLength;
    uint64_t count = header.count;
    const double* scale = header.scale;
    const double* offset = header.offset;
    // The variable-length records are not needed for the points; a count that does not fit
    // before the point data is only reported.
    uint64_t vlrPos = headerSize;
    // Each record is a 54-byte header, with the length of its data at offset 20, followed by that
    // data. The walk stops at the first record that does not fit, so an absurd count costs no more
    // than the bytes before the points.
    for (uint32_t i = 0; i < vlrCount; ++i) {
        uint16_t len;
        if (vlrPos + 54 > pointOffset || !file.read(vlrPos + 20, &len, 2) ||
            vlrPos + 54 + len > pointOffset) {
            diag.warn("the header's " + std::to_string(vlrCount) +
                      " variable-length records do not fit before the point data");
            break;
        }
        vlrPos += 54 + uint64_t(len);
    }
    // More points declared than held: the records that are there are read, with a warning.
    const uint64_t room = file.size() - pointOffset;
    // Dividing avoids the overflow that count * recordLength could have. With 1000 bytes of room
    // and 26-byte records 38 are held, so a declared 40 becomes 38. This must come before the
    // vectors are sized from the count.
    if (count > room / recordLength) {
        const uint64_t held = room / recordLength;
        diag.warn("the header declares " + std::to_string(count) + " points, the file holds " +
                  std::to_string(held) + "; reading those");
        count = held;
    }

    out.points.resize(3 * count);
    out.intensities.resize(count);
    const unsigned rgb = kRgbOffset[format];
    if (rgb) out.colors.resize(3 * count);
    file.adviseSequential();
    // Whole records up to 4 MiB, for example 161319 of 26 bytes. The lower bound of 1 matters for
    // a count of 0.
    const size_t chunkRecords =
        size_t(std::max<uint64_t>(1, std::min<uint64_t>(count, (4 << 20) / recordLength)));
    std::vector<uint8_t> chunk(chunkRecords * recordLength);
    uint16_t maxIntensity = 0, maxColor = 0;
    double* p = out.points.data();
    float* in = out.intensities.data();
    uint8_t* c = out.colors.data();
    for (uint64_t first = 0; first < count; first += chunkRecords) {
        size_t n = size_t(std::min<uint64_t>(chunkRecords, count - first));
        if (!file.read(pointOffset + first * recordLength, chunk.data(), n * recordLength))
            return diag.fail("cannot read the point data");
        const uint8_t* rec = chunk.data();
        for (size_t i = 0; i < n; ++i, rec += recordLength) {
            p[0] = at<int32_t>(rec, 0) * scale[0] + offset[0];
            p[1] = at<int32_t>(rec, 4) * scale[1] + offset[1];
            p[2] = at<int32_t>(rec, 8) * scale[2] + offset[2];
            p += 3;
            uint16_t v = at<uint16_t>(rec, 12);
            maxIntensity = std::max(maxIntensity, v);
            *in++ = float(v);
            if (rgb) {
                uint16_t r = at<uint16_t>(rec, rgb), g = at<uint16_t>(rec, rgb + 2),
                         b = at<uint16_t>(rec, rgb + 4);
                maxColor = std::max<uint16_t>(maxColor, std::max(r, std::max(g, b)));
                // The high byte is right for 16-bit channels. If the file turns out to hold 8-bit
                // values these bytes are all 0 and the second pass below replaces them.
                c[0] = uint8_t(r >> 8);
                c[1] = uint8_t(g >> 8);
                c[2] = uint8_t(b >> 8);
                c += 3;
            }
        }
    }
    // Every record has an intensity field; a file whose intensities are all 0 has none (the
    // format cannot tell them apart). Intensities and colours are 16-bit by the format, but
    // many writers store 8-bit values.
    if (maxIntensity == 0) {
        out.intensities = BigVector<float>();
    } else {
        // The largest value of the whole file picks the divisor: with a maximum of 200, a stored
        // 51 becomes 0.2, while with a maximum of 4000 it is divided by 65535.
        const float div = maxIntensity <= 255 ? 255.0f : 65535.0f;
        for (float& v : out.intensities) v /= div;
    }
    // No channel exceeded 255, so the low bytes hold the colours. They were not kept in the first
    // pass, hence the records are read again, in the same chunks.
    if (rgb && maxColor <= 255 && count > 0) {
        c = out.colors.data();
        for (uint64_t first = 0; first < count; first += chunkRecords) {
            size_t n = size_t(std::min<uint64_t>(chunkRecords, count - first));
            if (!file.read(pointOffset + first * recordLength, chunk.data(), n * recordLength))
                return diag.fail("cannot read the point data");
            const uint8_t* rec = chunk.data();
            for (size_t i = 0; i < n; ++i, rec += recordLength, c += 3)
                for (int k = 0; k < 3; ++k) c[k] = uint8_t(at<uint16_t>(rec, rgb + 2 * k));
        }
    }
    return true;
}

}  // namespace TolvIO
