#include "platform/tolvio/formats/textwriter.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/tolvio/util/fileformat.h"
#include "platform/tolvio/util/outputfile.h"

namespace TolvIO {
namespace {

class LineBuilder {
public:
    void number(double v, int decimals) {
        auto r =
            std::to_chars(m_p, m_buf + sizeof m_buf - 2, v, std::chars_format::fixed, decimals);
        if (r.ec != std::errc()) r = std::to_chars(m_p, m_buf + sizeof m_buf - 2, v);
        m_p = r.ptr;
        *m_p++ = ' ';
    }
    void integer(int v) {
        m_p = std::to_chars(m_p, m_buf + sizeof m_buf - 2, v).ptr;
        *m_p++ = ' ';
    }
    void end(OutputFile& out) {
        if (m_p > m_buf) --m_p;  // drop the last blank
        *m_p++ = '\n';
        out.write(m_buf, size_t(m_p - m_buf));
        m_p = m_buf;
    }

private:
    char m_buf[1024];
    char* m_p = m_buf;
};

int decimalsFor(const double* scale) {
    double s = std::min({scale[0], scale[1], scale[2]});
    if (!(s > 0) || !std::isfinite(s)) return 6;
    return std::clamp(int(std::ceil(-std::log10(s) - 1e-9)), 0, 12);
}

}  // namespace

bool TextWriter::write(const std::string& path, const WriteData& d, Diagnostics& diag) {
    const FileFormat format = formatOf(path);
    OutputFile out(diag);
    if (!out.open(path)) return false;
    const int dec = decimalsFor(d.scale);
    LineBuilder line;
    const size_t n = d.count;
    if (format == FileFormat::Ptx) {
        // One column of n rows; the pose lines are the matrix columns.
        out.write("1\n" + std::to_string(n) + "\n");
        const double* m = d.pose;
        double rows[4][3] = {
            {m[12], m[13], m[14]}, {m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
        for (auto& r : rows) {
            for (double v : r) line.number(v, 9);
            line.end(out);
        }
        for (int c = 0; c < 4; ++c) {
            for (int k = 0; k < 4; ++k) line.number(m[4 * c + k], 9);
            line.end(out);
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
    for (size_t i = 0; i < n && out.ok(); ++i) {
        const double* p = d.points + 3 * i;
        for (int k = 0; k < 3; ++k) line.number(p[k], dec);
        const uint8_t* c = d.colors ? d.colors + 3 * i : nullptr;
        float inten = d.intensities ? d.intensities[i] : 0.5f;
        switch (format) {
            case FileFormat::Ptx:
                line.number(inten, 6);
                if (c)
                    for (int k = 0; k < 3; ++k) line.integer(c[k]);
                break;
            case FileFormat::Pts:
                // PTS intensities run from -2048 to 2047.
                if (d.intensities || c) line.integer(int(std::lround(inten * 4095.0f - 2048.0f)));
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
        line.end(out);
    }
    return out.commit();
}

}  // namespace TolvIO
