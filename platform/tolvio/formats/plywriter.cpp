/*
 * Writes a PLY header built from the arrays present in the WriteData, then the vertices as packed
 * binary records or as text lines. The optional arrays decide both the header's property lines and
 * the fields of each vertex, so header, record size, pack functions and text branch must keep one
 * order: coordinates, normals, colours, intensity. Binary output picks one pack function up front
 * and passes blocks to the OutputFile; each path ends by returning its commit().
 */
#include "platform/tolvio/formats/plywriter.h"

#include <cstring>
#include <vector>

#include "platform/tolvio/util/outputfile.h"
#include "platform/tolvio/util/textblock.h"

namespace TolvIO {
namespace {

// Packs points [first, first + n) as binary vertex records at `out`; returns the bytes
// written. One loop per field set, so the loop holds no test of optional fields.
template <bool kNormals, bool kColors, bool kIntensities>
size_t pack(const WriteData& d, size_t first, size_t n, uint8_t* __restrict out) {
    const uint8_t* start = out;
    const double* __restrict pts = d.points + 3 * first;
    if constexpr (!kNormals && !kColors && !kIntensities) {
        // The points already lie as consecutive x y z doubles, which is the record layout, so one
        // copy serves for all n. Bytes keep the host's order, which must be little endian to match
        // the header.
        std::memcpy(out, pts, 24 * n);
        return 24 * n;
    }
    const float* __restrict nor = kNormals ? d.normals + 3 * first : nullptr;
    const uint8_t* __restrict rgb = kColors ? d.colors + 3 * first : nullptr;
    const float* __restrict in = kIntensities ? d.intensities + first : nullptr;
    for (size_t i = 0; i < n; ++i) {
        // Copied with memcpy because three colour bytes leave later fields unaligned: with colours
        // alone, the second record starts at byte 27.
        std::memcpy(out, pts + 3 * i, 24);
        out += 24;
        if constexpr (kNormals) {
            std::memcpy(out, nor + 3 * i, 12);
            out += 12;
        }
        if constexpr (kColors) {
            std::memcpy(out, rgb + 3 * i, 3);
            out += 3;
        }
        if constexpr (kIntensities) {
            std::memcpy(out, in + i, 4);
            out += 4;
        }
    }
    return size_t(out - start);
}

using PackFunction = size_t (*)(const WriteData&, size_t, size_t, uint8_t*);

PackFunction packFor(const WriteData& d) {
    static const PackFunction table[8] = {pack<false, false, false>, pack<false, false, true>,
                                          pack<false, true, false>,  pack<false, true, true>,
                                          pack<true, false, false>,  pack<true, false, true>,
                                          pack<true, true, false>,   pack<true, true, true>};
    // The bits follow the template arguments: normals 4, colours 2, intensities 1. Normals with
    // intensities give 5, pack<true, false, true>; reordering the table breaks this.
    return table[(d.normals ? 4 : 0) + (d.colors ? 2 : 0) + (d.intensities ? 1 : 0)];
}

}  // namespace

bool PlyWriter::write(const std::string& path, const WriteData& d, Diagnostics& diag) {
    // Binary records are packed in blocks that stay in the processor's cache and go from
    // there straight to the file (larger than the output file's buffer).
    constexpr size_t kCacheBlock = size_t(256) << 10;
    OutputFile out(diag, d.binary ? kCacheBlock / 2 : TextBlock::kOutputBuffer);
    if (!out.open(path)) return false;
    std::string h = "ply\nformat ";
    h += d.binary ? "binary_little_endian 1.0\n" : "ascii 1.0\n";
    // A line break would end the comment early and turn the rest of the name into header text, so
    // such a name is left out.
    if (!d.producer.empty() && d.producer.find('\n') == std::string::npos)
        h += "comment Producer " + d.producer + "\n";
    h += "element vertex " + std::to_string(d.count) + "\n";
    h += "property double x\nproperty double y\nproperty double z\n";
    if (d.normals) h += "property float nx\nproperty float ny\nproperty float nz\n";
    if (d.colors) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (d.intensities) h += "property float intensity\n";
    h += "end_header\n";
    out.write(h);
    // Bytes per vertex, at most 24 + 12 + 3 + 4 = 43; it must equal what pack advances, or the
    // chunk buffer is sized wrongly.
    const size_t record = 24 + (d.normals ? 12 : 0) + (d.colors ? 3 : 0) + (d.intensities ? 4 : 0);
    if (d.binary) {
        // Whole records only: 262144 / 43 gives 6096 points per block with every field.
        const size_t perChunk = kCacheBlock / record;
        const PackFunction pack = packFor(d);
        // A default WriteData has null optional arrays, so it selects entry 0 of the table.
        if (pack == packFor(WriteData())) {
            // Coordinates alone: the caller's array is the file's vertex data.
            for (size_t first = 0; first < d.count && out.ok(); first += perChunk)
                out.write(d.points + 3 * first, 24 * std::min(perChunk, d.count - first));
            return out.commit();
        }
        std::vector<uint8_t> chunk(perChunk * record);
        // The last block may be shorter, hence the min; a failed output ends the loop early.
        for (size_t first = 0; first < d.count && out.ok(); first += perChunk)
            out.write(chunk.data(),
                      pack(d, first, std::min(perChunk, d.count - first), chunk.data()));
        return out.commit();
    }
    const int dec = TextBlock::decimalsFor(d.scale);
    writeLines(out, d.count, [&](TextBlock& line, size_t i) {
        for (int k = 0; k < 3; ++k) line.number(d.points[3 * i + k], dec);
        if (d.normals)
            for (int k = 0; k < 3; ++k) line.number(d.normals[3 * i + k], 6);
        if (d.colors)
            for (int k = 0; k < 3; ++k) line.integer(d.colors[3 * i + k]);
        if (d.intensities) line.number(d.intensities[i], 6);
        line.endLine();
    });
    return out.commit();
}

}  // namespace TolvIO
