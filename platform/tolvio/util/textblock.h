#pragma once
// Lines of numbers for the text formats (PTX, PTS, XYZ, TXT and ASCII PLY), built in a large
// block and handed to the output file in big writes. Numbers are written in fixed notation
// with a given count of decimals, the way every text writer of the library writes them.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/tolvio/util/orderedblocks.h"
#include "platform/tolvio/util/outputfile.h"

namespace TolvIO {

class TextBlock {
public:
    // The buffer size for the output file a TextBlock writes to: smaller than a block, so
    // blocks go from the processor's cache straight to the file without another copy.
    static constexpr size_t kOutputBuffer = size_t(64) << 10;

    explicit TextBlock(OutputFile& out);
    // Lines appended to `text` (in memory) instead of a file.
    explicit TextBlock(std::vector<char>& text);

    // Appends v with `decimals` decimals (0..17), then a blank. Values too large for fixed
    // notation fall back to the shortest form that reads back exactly.
    void number(double v, int decimals) {
        if (!shortNumber(v, decimals)) anyNumber(v, decimals);
    }
    void integer(int v) {
        // Colour channels, small counts and PTS intensities: a sign, then one 4-byte move
        // (and a last digit for 1000..9999), without a branch on the count of digits.
        const unsigned magnitude = v < 0 ? 0u - unsigned(v) : unsigned(v);
        char* p = m_p;
        *p = '-';
        p += v < 0;
        if (magnitude < 1000) {
            std::memcpy(p, &kSmallIntegerText[magnitude], 4);
            m_p = p + 2 + (magnitude >= 10) + (magnitude >= 100);
        } else if (magnitude < 10000) {
            std::memcpy(p, &kSmallIntegerText[magnitude / 10], 4);
            p[3] = char('0' + magnitude % 10);
            p[4] = ' ';
            m_p = p + 5;
        } else {
            anyInteger(v);
        }
    }
    // Ends the line (its last blank becomes the line feed) and writes the block out when it
    // is nearly full.
    void endLine() {
        if (m_p > m_block.data() && m_p[-1] == ' ') --m_p;
        *m_p++ = '\n';
        if (m_p >= m_flushAt) flush();
    }
    // Writes out what the block holds.
    void flush();

    // Decimals that keep the smallest of three per-axis resolutions (6 when none is given).
    static int decimalsFor(const double* scale);
    // True when number(v, decimals) writes a zero.
    static bool writtenAsZero(double v, int decimals) {
        return std::fabs(v) * kScale[decimals < 0 ? 0 : decimals > 17 ? 17 : decimals] < 0.5;
    }

private:
    // The common case of number(), inline in the writers' loops: at most 8 decimals and 8
    // digits before the point, each side built as 8 zero-padded digits in one register and
    // stored with one 8-byte move. False, with nothing written, for any other value.
    bool shortNumber(double v, int decimals) {
        if (unsigned(decimals) > 8) return false;
        const double a = std::fabs(v) * kScale[decimals];
        if (!(a < kExactLimit)) return false;  // also false for NaN and infinities
        const uint64_t units = uint64_t(a + 0.5);
        const uint64_t whole = wholeOf(units, decimals);
        if (whole >= 100000000u) return false;
        char* p = m_p;
        if (v < 0 && units != 0) *p++ = '-';
        const uint64_t w = eightDigits(uint32_t(whole));
        const uint64_t significant = w ^ 0x3030303030303030ull;
        const int leading = significant != 0 ? __builtin_ctzll(significant) / 8 : 7;
        const uint64_t wholeText = w >> (8 * leading);
        std::memcpy(p, &wholeText, 8);
        p += 8 - leading;
        if (decimals > 0) {
            *p++ = '.';
            const uint64_t fraction =
                eightDigits(uint32_t(units - whole * kUnit[decimals])) >> (8 * (8 - decimals));
            std::memcpy(p, &fraction, 8);
            p += decimals;
        }
        *p++ = ' ';
        m_p = p;
        return true;
    }
    void anyNumber(double v, int decimals);
    void anyInteger(int v);

    // u / 10^d for d in 0..8, each a division by a constant (a multiplication).
    static uint64_t wholeOf(uint64_t u, int d) {
        switch (d) {
            case 0:
                return u;
            case 1:
                return u / 10u;
            case 2:
                return u / 100u;
            case 3:
                return u / 1000u;
            case 4:
                return u / 10000u;
            case 5:
                return u / 100000u;
            case 6:
                return u / 1000000u;
            case 7:
                return u / 10000000u;
            default:
                return u / 100000000u;
        }
    }
    // The eight digits of v < 10^8, zero-padded, as characters in memory order (the first
    // digit in the lowest byte): the two 4-digit halves, then their hundreds, then their
    // tens, split in parallel lanes of one 64-bit word.
    static uint64_t eightDigits(uint32_t v) {
        const uint64_t merged = uint64_t(v / 10000) | (uint64_t(v % 10000) << 32);
        const uint64_t hundreds = ((merged * 10486) >> 20) & 0x0000007F0000007Full;
        const uint64_t pairs = hundreds | ((merged - hundreds * 100) << 16);
        const uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
        const uint64_t digits = tens | ((pairs - tens * 10) << 8);
        return digits + 0x3030303030303030ull;
    }

    // Values scaled to units below this are rounded by adding 0.5 exactly, and the scaling
    // adds at most an eighth of a unit; larger ones go to std::to_chars.
    static constexpr double kExactLimit = 1125899906842624.0;  // 2^50
    static constexpr double kScale[18] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                          1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
    static constexpr uint64_t kUnit[9] = {1,      10,      100,      1000,     10000,
                                          100000, 1000000, 10000000, 100000000};
    // The text of 0..999 followed by a blank, in the low bytes (memory order).
    static const std::array<uint32_t, 1000> kSmallIntegerText;  // defined constexpr

    OutputFile* m_out = nullptr;
    std::vector<char>* m_text = nullptr;
    std::vector<char> m_block;
    char* m_p;
    char* m_flushAt;  // past this, endLine() writes the block out
};

// Writes the lines of records 0 .. count - 1 to `out`, line(block, i) appending record i's
// line (ended with endLine) to a TextBlock. With more than one thread the records are
// formatted in blocks on all of them and the file gets the same bytes in the same order.
template <class Line>
void writeLines(OutputFile& out, size_t count, Line&& line) {
    const int threads = writerThreads();
    if (threads < 2) {
        TextBlock block(out);
        for (size_t i = 0; i < count && out.ok(); ++i) line(block, i);
        block.flush();
        return;
    }
    constexpr size_t kLinesPerBlock = 8192;
    convertBlocksInOrder<std::vector<char>>(
        count, kLinesPerBlock, threads,
        [&](size_t first, size_t n, std::vector<char>& text) {
            text.clear();
            TextBlock block(text);
            for (size_t i = first; i < first + n; ++i) line(block, i);
            block.flush();
        },
        [&](size_t, size_t, const std::vector<char>& text) {
            out.write(text.data(), text.size());
            return out.ok();
        });
}

}  // namespace TolvIO
