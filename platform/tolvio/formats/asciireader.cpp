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
    // Seven columns: i r g b or r g b alpha. Column 3 is kept in the intensities and columns
    // 4 to 6 in the normals until every line is in.
    bool sevenUndecided = false;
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
            if (pts) {
                c.i = 3, c.r = 4, c.g = 5, c.b = 6;
            } else {
                c.i = 3, c.nx = 4, c.ny = 5, c.nz = 6;
                c.sevenUndecided = true;
            }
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

// The separators of a file, from its first line of numbers. Commas separate numbers only
// when that line has commas and no semicolons, and no comma-separated field holds two
// numbers: "1,5;2,25" and "1,5 2,25" may be written with decimal commas, which are refused
// rather than guessed.
bool separatorsOf(std::string_view line, Separators& seps, std::string& problem) {
    const char* decimalComma =
        "numbers may be written with decimal commas, which are not supported; write '.' as "
        "the decimal mark";
    if (line.find(',') == std::string_view::npos) {
        seps = Separators::NoCommas;
        return true;
    }
    if (line.find(';') != std::string_view::npos) {
        problem = decimalComma;
        return false;
    }
    size_t p = 0;
    while (p <= line.size()) {
        size_t q = line.find(',', p);
        if (q == std::string_view::npos) q = line.size();
        std::string_view field = line.substr(p, q - p);
        size_t a = field.find_first_not_of(" \t\r");
        if (a != std::string_view::npos) {
            size_t b = field.find_last_not_of(" \t\r");
            if (field.substr(a, b - a + 1).find_first_of(" \t") != std::string_view::npos) {
                problem = decimalComma;
                return false;
            }
        }
        p = q + 1;
    }
    seps = Separators::Any;
    return true;
}

// Whether the values v[k], v[k + stride], ... are all whole numbers from 0 to 255, and
// whether they are all equal.
void byteColumn(const float* v, size_t count, size_t stride, bool& bytes, bool& constant) {
    bytes = true;
    constant = true;
    for (size_t i = 0; i < count; ++i) {
        float x = v[i * stride];
        if (!(x >= 0 && x <= 255 && x == std::floor(x))) bytes = false;
        if (x != v[0]) constant = false;
    }
}

// The layout of a text file's lines, fixed by its first lines as they come: the separators
// by the first line of numbers, the columns by a header line naming them or by the count of
// numbers on the first point line. The reader and the readability check both read lines
// through it, so a file the check passes is read with the layout the check saw.
class LineLayout {
public:
    enum class Kind { Point, Skip };

    explicit LineLayout(bool pts) : pts_(pts) {}

    // One line: a Point with its `n` numbers in `v`, or a line to Skip (blank, comment, the
    // PTS point count, the header). False with the reason in `problem` for anything else.
    bool take(std::string_view line, uint64_t number, Kind& kind, int& n, double* v,
              std::string& problem) {
        kind = Kind::Skip;
        auto fail = [&](const std::string& why) {
            problem = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        n = parseNumbers(line, v, kMaxColumns, seps_);
        if (n == 0) return true;
        if (n >= 3 && !sepsKnown_) {  // a first line of one number is a PTS count
            std::string why;
            if (!separatorsOf(line, seps_, why)) return fail(why);
            sepsKnown_ = true;
            n = parseNumbers(line, v, kMaxColumns, seps_);
        }
        if (n < 0) {
            if (!known_ && points_ == 0 && parseHeader(line, cols_)) {
                known_ = true;
                named_ = true;
                return true;
            }
            if (line[0] == '#' || (line.size() > 1 && line[0] == '/' && line[1] == '/'))
                return true;
            if (sepsKnown_ && seps_ == Separators::NoCommas &&
                line.find(',') != std::string_view::npos)
                return fail(
                    "not a number (decimal commas are not supported; write '.' as the decimal "
                    "mark)");
            return fail("not a point (a line of numbers such as 'x y z')");
        }
        if (n == 1) return true;  // PTS point count
        if (n > kMaxColumns) return fail("too many columns");
        if (!known_) {
            if (!columnsFromCount(n, v, pts_, cols_))
                return fail(std::to_string(n) + " columns, expected 3, 4, 6, 7, 9 or 10");
            known_ = true;
        }
        if (n < cols_.needed())
            return fail(std::to_string(n) + " columns, expected " +
                        std::to_string(cols_.needed()));
        kind = Kind::Point;
        ++points_;
        return true;
    }

    const Columns& columns() const { return cols_; }
    // Whether a header line named the columns.
    bool named() const { return named_; }

private:
    bool pts_;
    Columns cols_;
    bool known_ = false;
    bool named_ = false;
    Separators seps_ = Separators::Any;
    bool sepsKnown_ = false;
    uint64_t points_ = 0;
};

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
    LineLayout layout(pts);
    const Columns& cols = layout.columns();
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
        LineLayout::Kind kind;
        int n;
        std::string problem;
        if (!layout.take(line, lines.lineNumber(), kind, n, v, problem)) return diag.fail(problem);
        if (kind == LineLayout::Kind::Skip) continue;
        if (kept == capacity) grow(kept == 0 ? guess : std::max<size_t>(capacity * 2, 4096));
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
    if (pts && !layout.named() && !out.intensities.empty()) {
        // PTS intensities run from -2048 to 2047.
        bool signedRange = true;
        for (float x : out.intensities)
            if (x < -2048 || x > 2047) signedRange = false;
        if (signedRange)
            for (float& x : out.intensities) x = (x + 2048.0f) / 4095.0f;
    }
    if (cols.sevenUndecided) {
        // x y z i r g b (8-bit colours in columns 4 to 6) or x y z r g b a (8-bit colours in
        // columns 3 to 5, an 8-bit alpha in 6): the one the values allow; when both do, an
        // alpha column holding one value throughout (and a column 3 that varies) decides.
        const size_t count = out.intensities.size();
        bool b3, c3, b4, c4, b5, c5, b6, c6;
        byteColumn(out.intensities.data(), count, 1, b3, c3);
        byteColumn(out.normals.data(), count, 3, b4, c4);
        byteColumn(out.normals.data() + 1, count, 3, b5, c5);
        byteColumn(out.normals.data() + 2, count, 3, b6, c6);
        const bool irgb = b4 && b5 && b6;
        const bool rgba = b3 && b4 && b5 && b6;
        bool alpha;
        if (irgb && rgba && c6 && !c3)
            alpha = true;
        else if (irgb && !rgba)
            alpha = false;
        else if (irgb)
            return diag.fail(
                "7 columns that may be 'x y z intensity r g b' or 'x y z r g b alpha'; start "
                "the file with a header line such as '//X Y Z Intensity R G B' or "
                "'//X Y Z R G B A'");
        else
            return diag.fail(
                "7 columns that are neither 'x y z intensity r g b' nor 'x y z r g b alpha' "
                "with colours from 0 to 255; start the file with a header line naming them");
        out.colors.resize(3 * count);
        for (size_t i = 0; i < count; ++i) {
            const float* rest = out.normals.data() + 3 * i;
            uint8_t* c = out.colors.data() + 3 * i;
            if (alpha) {
                c[0] = uint8_t(out.intensities[i]);
                c[1] = uint8_t(rest[0]);
                c[2] = uint8_t(rest[1]);
            } else {
                c[0] = uint8_t(rest[0]);
                c[1] = uint8_t(rest[1]);
                c[2] = uint8_t(rest[2]);
            }
        }
        out.normals = BigVector<float>();
        if (alpha) out.intensities = BigVector<float>();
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

bool AsciiReader::probe(const std::string& path, FileFormat format, Diagnostics& diag) {
    // The first lines decide, as they do for read(): its layout is fixed by them.
    constexpr int kPointLines = 16;
    constexpr uint64_t kLines = 1000;
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    if (file.size() == 0) return diag.fail("the file is empty");
    const bool pts = format == FileFormat::Pts;
    // Small blocks: only the first lines are wanted, of files that may be large.
    LineReader lines(file, 0, 1 << 16, 1 << 17);
    std::string_view line;
    LineLayout layout(pts);
    double v[kMaxColumns];
    int points = 0;
    while (points < kPointLines && lines.next(line)) {
        if (points == 0 && lines.lineNumber() > kLines)
            return diag.fail("no point in the first " + std::to_string(kLines) + " lines");
        LineLayout::Kind kind;
        int n;
        std::string problem;
        if (!layout.take(line, lines.lineNumber(), kind, n, v, problem)) return diag.fail(problem);
        if (kind == LineLayout::Kind::Skip) continue;
        // Both layouts of seven unnamed columns hold colours in columns 4 to 6.
        if (layout.columns().sevenUndecided && !looksLikeColor(v + 4))
            return diag.fail(
                "7 columns that are neither 'x y z intensity r g b' nor 'x y z r g b alpha' "
                "with colours from 0 to 255; start the file with a header line naming them");
        ++points;
    }
    if (lines.tooLong())
        return diag.fail("line " + std::to_string(lines.lineNumber() + 1) + " is too long");
    if (lines.ioError()) return diag.fail("cannot read the file");
    return points > 0 || diag.fail("the file holds no points");
}

}  // namespace TolvIO
