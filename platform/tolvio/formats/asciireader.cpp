#include "platform/tolvio/formats/asciireader.h"

#include <cmath>
#include <string_view>

#include "platform/tolvio/util/binaryfile.h"
#include "platform/tolvio/util/linereader.h"

namespace TolvIO {
namespace {

constexpr int kMaxColumns = 32;

struct Columns {
    int x = -1, y = -1, z = -1, i = -1, r = -1, g = -1, b = -1, nx = -1, ny = -1, nz = -1;
    bool undecided = false;  // six columns: r g b or nx ny nz
    bool valid() const { return x >= 0 && y >= 0 && z >= 0; }
    bool colors() const { return r >= 0 && g >= 0 && b >= 0; }
    bool normals() const { return nx >= 0 && ny >= 0 && nz >= 0; }
    int needed() const {
        int m = -1;
        for (int c : {x, y, z, i, r, g, b, nx, ny, nz}) m = std::max(m, c);
        return m + 1;
    }
};

std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// Column names of a header line such as "//X Y Z R G B Nx Ny Nz" or "x,y,z,intensity".
bool parseHeader(std::string_view line, Columns& cols) {
    while (!line.empty() && (line.front() == '/' || line.front() == '#')) line.remove_prefix(1);
    Columns c;
    int index = 0;
    size_t p = 0;
    while (p < line.size()) {
        while (p < line.size() && isSeparator(line[p])) ++p;
        if (p == line.size()) break;
        size_t q = p;
        while (q < line.size() && !isSeparator(line[q])) ++q;
        std::string name = lower(line.substr(p, q - p));
        int* slot = nullptr;
        if (name == "x")
            slot = &c.x;
        else if (name == "y")
            slot = &c.y;
        else if (name == "z")
            slot = &c.z;
        else if (name == "i" || name == "intensity" || name == "scalar_intensity" ||
                 name == "reflectance")
            slot = &c.i;
        else if (name == "r" || name == "red")
            slot = &c.r;
        else if (name == "g" || name == "green")
            slot = &c.g;
        else if (name == "b" || name == "blue")
            slot = &c.b;
        else if (name == "nx")
            slot = &c.nx;
        else if (name == "ny")
            slot = &c.ny;
        else if (name == "nz")
            slot = &c.nz;
        if (slot) *slot = index;
        ++index;
        p = q;
    }
    if (!c.valid() || index > kMaxColumns) return false;
    cols = c;
    return true;
}

bool looksLikeColor(const double* v) {
    for (int k = 0; k < 3; ++k)
        if (!(v[k] >= 0 && v[k] <= 255 && v[k] == std::floor(v[k]))) return false;
    return true;
}

// Columns from the count of numbers on the first data line.
bool columnsFromCount(int n, const double* v, bool pts, Columns& c) {
    c = Columns();
    c.x = 0, c.y = 1, c.z = 2;
    switch (n) {
        case 3:
            return true;
        case 4:
            c.i = 3;
            return true;
        case 6:
            // Colours or normals: read as normals, decided once all lines are in.
            c.nx = 3, c.ny = 4, c.nz = 5;
            c.undecided = looksLikeColor(v + 3);
            return true;
        case 7:
            c.i = 3, c.r = 4, c.g = 5, c.b = 6;
            return true;
        case 9:
            c.r = 3, c.g = 4, c.b = 5, c.nx = 6, c.ny = 7, c.nz = 8;
            return true;
        case 10:
            c.r = 3, c.g = 4, c.b = 5, c.nx = 6, c.ny = 7, c.nz = 8, c.i = 9;
            return true;
        default:
            return n > 3 && !pts;  // extra columns of unknown meaning: x y z only
    }
}

}  // namespace

bool AsciiReader::read(const std::string& path, FileFormat format, unsigned scanIndex,
                       ScanData& out, Diagnostics& diag) {
    out.clear();
    if (scanIndex != 0) return diag.failScanIndex(scanIndex, 1);
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    file.adviseSequential();
    const bool pts = format == FileFormat::Pts;
    LineReader lines(file);
    std::string_view line;
    Columns cols;
    bool known = false;
    bool ptsIntensity = pts;
    // A guess of the point count from the size, so the arrays rarely grow.
    size_t guess = size_t(std::min<uint64_t>(file.size() / 24 + 16, uint64_t(1) << 32));
    double v[kMaxColumns];
    size_t kept = 0, capacity = 0;
    // Sizes the arrays the columns need (elements are not initialised).
    auto grow = [&](size_t size) {
        size = std::max(size, kept);
        out.points.resize(3 * size);
        if (cols.i >= 0) out.intensities.resize(size);
        if (cols.colors()) out.colors.resize(3 * size);
        if (cols.normals()) out.normals.resize(3 * size);
        capacity = size;
    };
    while (lines.next(line)) {
        int n = parseNumbers(line, v, kMaxColumns);
        if (n == 0) continue;
        if (n < 0) {
            if (!known && out.points.empty() && parseHeader(line, cols)) {
                known = true;
                ptsIntensity = false;
                continue;
            }
            if (line[0] == '#' || (line.size() > 1 && line[0] == '/' && line[1] == '/')) continue;
            return diag.fail("line " + std::to_string(lines.lineNumber()) + ": not a number");
        }
        if (n == 1) continue;  // PTS point count
        if (n > kMaxColumns)
            return diag.fail("line " + std::to_string(lines.lineNumber()) + ": too many columns");
        if (!known) {
            if (!columnsFromCount(n, v, pts, cols))
                return diag.fail("line " + std::to_string(lines.lineNumber()) + ": " +
                                 std::to_string(n) + " columns, expected 3, 4, 6, 7, 9 or 10");
            known = true;
            grow(guess);
        }
        if (n < cols.needed())
            return diag.fail("line " + std::to_string(lines.lineNumber()) + ": " +
                             std::to_string(n) + " columns, expected " +
                             std::to_string(cols.needed()));
        if (kept == capacity) grow(std::max<size_t>(capacity * 2, 4096));
        double* p = out.points.data() + 3 * kept;
        p[0] = v[cols.x];
        p[1] = v[cols.y];
        p[2] = v[cols.z];
        if (cols.i >= 0) out.intensities[kept] = toFloat(v[cols.i]);
        if (cols.colors()) {
            uint8_t* c = out.colors.data() + 3 * kept;
            c[0] = toByte(v[cols.r]);
            c[1] = toByte(v[cols.g]);
            c[2] = toByte(v[cols.b]);
        }
        if (cols.normals()) {
            float* q = out.normals.data() + 3 * kept;
            q[0] = toFloat(v[cols.nx]);
            q[1] = toFloat(v[cols.ny]);
            q[2] = toFloat(v[cols.nz]);
        }
        ++kept;
    }
    grow(kept);  // cut to the points read
    if (lines.tooLong())
        return diag.fail("line " + std::to_string(lines.lineNumber() + 1) + " is too long");
    if (lines.ioError()) return diag.fail("cannot read the file");
    if (ptsIntensity && !out.intensities.empty()) {
        // PTS intensities run from -2048 to 2047.
        bool signedRange = true;
        for (float x : out.intensities)
            if (x < -2048 || x > 2047) signedRange = false;
        if (signedRange)
            for (float& x : out.intensities) x = (x + 2048.0f) / 4095.0f;
    }
    if (cols.undecided) {
        // Whole numbers up to 255, not all 0 or 1, are colours; anything else normals.
        bool colours = true, aboveOne = false;
        for (float x : out.normals) {
            if (!(x >= 0 && x <= 255 && x == std::floor(x))) {
                colours = false;
                break;
            }
            aboveOne = aboveOne || x > 1;
        }
        if (colours && aboveOne) {
            out.colors.resize(out.normals.size());
            for (size_t k = 0; k < out.normals.size(); ++k) out.colors[k] = uint8_t(out.normals[k]);
            out.normals = BigVector<float>();
        }
    }
    normaliseIntensities(out.intensities);
    return true;
}

}  // namespace TolvIO
