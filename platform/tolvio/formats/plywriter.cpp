#include "platform/tolvio/formats/plywriter.h"

#include <cstring>
#include <vector>

#include "platform/tolvio/util/outputfile.h"
#include "platform/tolvio/util/textblock.h"

namespace TolvIO {

bool PlyWriter::write(const std::string& path, const WriteData& d, Diagnostics& diag) {
    OutputFile out(diag);
    if (!out.open(path)) return false;
    std::string h = "ply\nformat ";
    h += d.binary ? "binary_little_endian 1.0\n" : "ascii 1.0\n";
    if (!d.producer.empty() && d.producer.find('\n') == std::string::npos)
        h += "comment Producer " + d.producer + "\n";
    h += "element vertex " + std::to_string(d.count) + "\n";
    h += "property double x\nproperty double y\nproperty double z\n";
    if (d.normals) h += "property float nx\nproperty float ny\nproperty float nz\n";
    if (d.colors) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    if (d.intensities) h += "property float intensity\n";
    h += "end_header\n";
    out.write(h);
    const size_t record = 24 + (d.normals ? 12 : 0) + (d.colors ? 3 : 0) + (d.intensities ? 4 : 0);
    if (d.binary) {
        // Chunks larger than the output file's buffer go straight to the file.
        const size_t perChunk = (8 << 20) / record;
        std::vector<uint8_t> chunk(perChunk * record);
        for (size_t first = 0; first < d.count && out.ok(); first += perChunk) {
            size_t n = std::min(perChunk, d.count - first);
            uint8_t* p = chunk.data();
            for (size_t i = first; i < first + n; ++i) {
                std::memcpy(p, d.points + 3 * i, 24);
                p += 24;
                if (d.normals) {
                    std::memcpy(p, d.normals + 3 * i, 12);
                    p += 12;
                }
                if (d.colors) {
                    std::memcpy(p, d.colors + 3 * i, 3);
                    p += 3;
                }
                if (d.intensities) {
                    std::memcpy(p, d.intensities + i, 4);
                    p += 4;
                }
            }
            out.write(chunk.data(), size_t(p - chunk.data()));
        }
        return out.commit();
    }
    const int dec = TextBlock::decimalsFor(d.scale);
    TextBlock line(out);
    for (size_t i = 0; i < d.count && out.ok(); ++i) {
        for (int k = 0; k < 3; ++k) line.number(d.points[3 * i + k], dec);
        if (d.normals)
            for (int k = 0; k < 3; ++k) line.number(d.normals[3 * i + k], 6);
        if (d.colors)
            for (int k = 0; k < 3; ++k) line.integer(d.colors[3 * i + k]);
        if (d.intensities) line.number(d.intensities[i], 6);
        line.endLine();
    }
    line.flush();
    return out.commit();
}

}  // namespace TolvIO
