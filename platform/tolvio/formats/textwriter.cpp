#include "platform/tolvio/formats/textwriter.h"

#include <cmath>

#include "platform/tolvio/util/fileformat.h"
#include "platform/tolvio/util/outputfile.h"
#include "platform/tolvio/util/textblock.h"

namespace TolvIO {
namespace {

// PTS intensities run from -2048 to 2047: std::lround of the scaled value, without the
// library call for finite values (half away from zero, exact in double arithmetic).
inline int ptsIntensity(float intensity) {
    const float x = intensity * 4095.0f - 2048.0f;
    if (!(std::fabs(x) < 1e9f)) return int(std::lround(x));  // NaN and infinities as before
    return int(double(x) + std::copysign(0.5, double(x)));
}

}  // namespace

bool TextWriter::write(const std::string& path, const WriteData& d, Diagnostics& diag) {
    const FileFormat format = formatOf(path);
    OutputFile out(diag, TextBlock::kOutputBuffer);
    if (!out.open(path)) return false;
    const int dec = TextBlock::decimalsFor(d.scale);
    TextBlock head(out);
    const size_t n = d.count;
    if (format == FileFormat::Ptx) {
        // One column of n rows; the pose lines are the matrix columns.
        out.write("1\n" + std::to_string(n) + "\n");
        const double* m = d.pose;
        double rows[4][3] = {
            {m[12], m[13], m[14]}, {m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
        for (auto& r : rows) {
            for (double v : r) head.number(v, 9);
            head.endLine();
        }
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 4; ++k) head.number(m[4 * c + k], 9);
            head.endLine();
        }
    } else if (format == FileFormat::Pts) {
        out.write(std::to_string(n) + "\n");
    } else if (format == FileFormat::Txt) {
        std::string header = "//X Y Z";
        if (d.colors) header += " R G B";
        if (d.normals) header += " Nx Ny Nz";
        if (d.intensities) header += " Intensity";
        out.write(header + "\n");
    }
    // PTX readers take "0 0 0" for a scanner's no-return, so a real point that would be
    // written as zeros is written one unit of the last decimal away from the origin, on x.
    const double unit = std::pow(10.0, -dec);
    head.flush();
    writeLines(out, n, [&](TextBlock& line, size_t i) {
        const double* p = d.points + 3 * i;
        if (format == FileFormat::Ptx && TextBlock::writtenAsZero(p[0], dec) &&
            TextBlock::writtenAsZero(p[1], dec) && TextBlock::writtenAsZero(p[2], dec)) {
            line.number(unit, dec);
            line.number(0, dec);
            line.number(0, dec);
        } else {
            for (int k = 0; k < 3; ++k) line.number(p[k], dec);
        }
        const uint8_t* c = d.colors ? d.colors + 3 * i : nullptr;
        float inten = d.intensities ? d.intensities[i] : 0.5f;
        switch (format) {
            case FileFormat::Ptx:
                line.number(inten, 6);
                if (c)
                    for (int k = 0; k < 3; ++k) line.integer(c[k]);
                break;
            case FileFormat::Pts:
                if (d.intensities || c) line.integer(ptsIntensity(inten));
                if (c)
                    for (int k = 0; k < 3; ++k) line.integer(c[k]);
                break;
            default:
                if (c)
                    for (int k = 0; k < 3; ++k) line.integer(c[k]);
                if (d.normals)
                    for (int k = 0; k < 3; ++k) line.number(d.normals[3 * i + k], 6);
                if (d.intensities && format == FileFormat::Txt) line.number(inten, 6);
                break;
        }
        line.endLine();
    });
    return out.commit();
}

}  // namespace TolvIO
