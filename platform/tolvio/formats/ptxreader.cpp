/*
 * Reads PTX text by walking its scans from the start, since a scan's position is known only after
 * the lines before it have been passed. Both entry points loop over readHeader, take columns times
 * rows as the number of point lines, and check it against the file size before relying on it. One
 * parses the requested scan into ScanData and skips the others; the other skips nearly everything
 * and reports how many scans there are. The LineReader's position is the shared state, so each
 * scan's lines must be used up exactly before the next header is read.
 */
#include "platform/tolvio/formats/ptxreader.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/tolvio/util/binaryfile.h"
#include "platform/tolvio/util/linereader.h"

namespace TolvIO {
namespace {

// Filled by readHeader; the pose has no initial value, so use it only after that returned true.
struct PtxHeader {
    uint64_t columns = 0;
    uint64_t rows = 0;
    double pose[16];
};

// Reads one scan header; `ended` is set when the file ends cleanly before it.
bool readHeader(LineReader& lines, PtxHeader& h, bool& ended, Diagnostics& diag) {
    std::string_view line;
    ended = false;
    double v[5];
    // Skip blank lines between scans.
    do {
        if (!lines.next(line)) {
            // next() also fails on an overlong line or a read error; only a plain end of file
            // counts as a clean finish, which returns false without a message.
            ended = !lines.tooLong() && !lines.ioError();
            return ended ? false : diag.fail("cannot read the file");
        }
    } while (parseNumbers(line, v, 4) == 0);
    uint64_t dims[2];
    for (int k = 0; k < 2; ++k) {
        // The skip loop above has already fetched the first dimension's line, so only the second
        // needs a new one.
        if (k == 1 && !lines.next(line)) return diag.fail("truncated scan header");
        // Written as !(v >= 0) so that NaN is refused too. The limit of 1e9 keeps columns * rows
        // within 1e18, which fits in 64 bits, and lets each dimension fit the 32-bit grid sizes.
        if (parseNumbers(line, v, 1) != 1 || !(v[0] >= 0) || v[0] > 1e9 || v[0] != std::floor(v[0]))
            return diag.fail("line " + std::to_string(lines.lineNumber()) +
                             ": invalid scan dimension");
        dims[k] = uint64_t(v[0]);
    }
    h.columns = dims[0];
    h.rows = dims[1];
    for (int k = 0; k < 4; ++k) {  // scanner position and axes; the matrix below repeats them
        if (!lines.next(line) || parseNumbers(line, v, 3) != 3)
            return diag.fail("line " + std::to_string(lines.lineNumber()) +
                             ": invalid scanner position or axis");
    }
    for (int k = 0; k < 4; ++k) {
        if (!lines.next(line) || parseNumbers(line, v, 4) != 4)
            return diag.fail("line " + std::to_string(lines.lineNumber()) +
                             ": invalid transformation matrix");
        // Line k fills elements 4k to 4k + 3, so the matrix is stored column by column and the
        // last line, the translation, lands in pose[12] to pose[14].
        for (int j = 0; j < 4; ++j) h.pose[4 * k + j] = v[j];
    }
    return true;
}

}  // namespace

// Goes on to the end of the file after the wanted scan, to count the scans, so a damaged later
// scan also makes the call fail. On failure `out` may be partly filled. A requested scan without
// points succeeds with empty arrays.
bool PtxReader::read(const std::string& path, unsigned scanIndex, ScanData& out,
                     Diagnostics& diag) {
    out.clear();
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    file.adviseSequential();
    LineReader lines(file);
    unsigned scan = 0;
    bool found = false;
    while (true) {
        PtxHeader h;
        bool ended = false;
        if (!readHeader(lines, h, ended, diag)) {
            if (!ended) return false;
            break;
        }
        // Checked before any array is sized, so a wrong header cannot ask for huge memory: a file
        // of 6000 bytes may claim at most 1000 points.
        uint64_t count = h.columns * h.rows;
        // A point line holds at least "0 0 0\n".
        if (count > file.size() / 6)
            return diag.fail("scan " + std::to_string(scan) + " claims " + std::to_string(count) +
                             " points, more than the file can hold");
        if (scan != scanIndex) {
            if (!lines.skipLines(count))
                return diag.fail("scan " + std::to_string(scan) + " is truncated");
            ++scan;
            continue;
        }
        found = true;
        std::copy(h.pose, h.pose + 16, out.pose);
        out.hasPose = true;
        // Sized for every line; no-returns leave the tail unused and it is cut at the end.
        out.points.resize(3 * count);
        out.intensities.resize(count);
        out.rowColumn.resize(2 * count);
        out.gridRows = uint32_t(h.rows);
        out.gridColumns = uint32_t(h.columns);
        std::string_view line;
        bool colors = false;
        size_t kept = 0;
        uint32_t row = 0, column = 0;  // points run column by column, `rows` points each
        for (uint64_t i = 0; i < count; ++i) {
            if (!lines.next(line))
                return diag.fail("scan " + std::to_string(scan) + " ends after " +
                                 std::to_string(i) + " of " + std::to_string(count) + " points");
            double v[7];
            int n = parseNumbers(line, v, 7);
            if (n < 3 || n > 7)
                return diag.fail("line " + std::to_string(lines.lineNumber()) + ": invalid point");
            if (!colors && (n == 7 || n == 6)) {
                // Any line may be the first with a colour (no-returns often have none);
                // points kept before it are black.
                colors = true;
                out.colors.resize(3 * count);
                std::fill(out.colors.begin(), out.colors.begin() + 3 * kept, uint8_t(0));
            }
            const uint32_t r = row, c = column;
            if (++row == h.rows) {
                row = 0;
                ++column;
            }
            if (v[0] == 0 && v[1] == 0 && v[2] == 0) continue;  // no return
            double* p = out.points.data() + 3 * kept;
            p[0] = v[0];
            p[1] = v[1];
            p[2] = v[2];
            out.rowColumn[2 * kept] = r;
            out.rowColumn[2 * kept + 1] = c;
            // Four values are x y z intensity, six are x y z r g b, seven hold both; three or five
            // give coordinates only. Intensity is then 0.
            out.intensities[kept] = n == 4 || n == 7 ? toFloat(v[3]) : 0.0f;
            if (colors) {
                // Once colours have begun, a line without them is stored as black, so the array
                // keeps one entry per kept point.
                const double* rgb = n == 7 ? v + 4 : n == 6 ? v + 3 : nullptr;
                for (int k = 0; k < 3; ++k) {
                    double x = rgb ? rgb[k] : 0;
                    out.colors[3 * kept + k] = toByte(x);
                }
            }
            ++kept;
        }
        out.points.resize(3 * kept);
        out.intensities.resize(kept);
        out.rowColumn.resize(2 * kept);
        if (colors) out.colors.resize(3 * kept);
        // From here `scan` is past scanIndex, so the remaining scans are only skipped and `out` is
        // filled once.
        ++scan;
    }
    out.scanCount = scan;
    if (scan == 0) return diag.fail("the file holds no scans");
    if (!found) return diag.failScanIndex(scanIndex, scan);
    // Done after the cut, so the unused tail cannot affect the minimum and maximum. Values from
    // 100 to 300 turn 150 into 0.25.
    normaliseIntensities(out.intensities);
    return true;
}

// `empty` is appended to and its size is later compared with the scan count, so it must come in
// empty. Point lines after the first are not parsed, so read() can still fail on a file accepted
// here.
int PtxReader::probe(const std::string& path, std::vector<unsigned>& empty, Diagnostics& diag) {
    BinaryFile file;
    if (!file.open(path)) return diag.fail("cannot open the file: " + file.error());
    file.adviseSequential();
    LineReader lines(file);
    unsigned scans = 0;
    bool checked = false;
    while (true) {
        PtxHeader h;
        bool ended = false;
        if (!readHeader(lines, h, ended, diag)) {
            if (!ended) return 0;
            break;
        }
        const uint64_t count = h.columns * h.rows;
        if (count > file.size() / 6)
            return diag.fail("scan " + std::to_string(scans) + " claims " +
                             std::to_string(count) + " points, more than the file can hold");
        // The count is returned as an int, so it stops before it could exceed that range.
        if (scans == std::numeric_limits<int>::max())
            return diag.fail("the file holds too many scans");
        if (count == 0) empty.push_back(scans);
        uint64_t skip = count;
        if (!checked && count > 0) {
            // The first point line tells whether this is a PTX file at all.
            checked = true;
            std::string_view line;
            double v[7];
            if (!lines.next(line))
                return diag.fail("scan " + std::to_string(scans) + " ends after 0 of " +
                                 std::to_string(count) + " points");
            const int n = parseNumbers(line, v, 7);
            if (n < 3 || n > 7)
                return diag.fail("line " + std::to_string(lines.lineNumber()) + ": invalid point");
            // The checked line is already consumed; of 10 point lines, 9 are left to skip.
            --skip;
        }
        if (!lines.skipLines(skip))
            return diag.fail("scan " + std::to_string(scans) + " is truncated");
        ++scans;
    }
    if (scans == 0) return diag.fail("the file holds no scans");
    // Every scan being empty is a failure, and the list is cleared so that it names scans only
    // when some other scan has points.
    if (empty.size() == scans) {
        empty.clear();
        return diag.fail("the file holds no points");
    }
    for (unsigned scan : empty) diag.warn("scan " + std::to_string(scan) + " has no points");
    return int(scans);
}

}  // namespace TolvIO
