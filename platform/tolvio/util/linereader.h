#pragma once
// Reads a text file in large blocks and hands out its lines without copying them. Line ends
// may be LF or CRLF; the CR is dropped.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tolvio/util/binaryfile.h"

namespace TolvIO {

class LineReader {
public:
    // Lines longer than maxLine make next() fail with tooLong() set. The file is read in
    // blocks of `block` bytes (8 MiB when 0), at least twice maxLine.
    explicit LineReader(const BinaryFile& file, uint64_t start = 0, size_t maxLine = 1 << 20,
                        size_t block = 0);

    // False at the end of the file or on an error (see tooLong(), ioError()).
    bool next(std::string_view& line);
    // Skips n lines; false when the file ends first.
    bool skipLines(uint64_t n);
    uint64_t lineNumber() const { return m_lineNumber; }
    bool tooLong() const { return m_tooLong; }
    bool ioError() const { return m_ioError; }

private:
    bool refill();

    const BinaryFile& m_file;
    uint64_t m_fileOffset;
    size_t m_maxLine;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    uint64_t m_lineNumber = 0;
    bool m_eof = false;
    bool m_tooLong = false;
    bool m_ioError = false;
};

// What separates the numbers of a line: blanks, tabs and semicolons always, and commas
// unless a file's layout says otherwise (text with decimal commas).
enum class Separators { Any, NoCommas };

inline bool isSeparator(char c, Separators s = Separators::Any) {
    return c == ' ' || c == '\t' || c == ';' || c == '\r' || (c == ',' && s == Separators::Any);
}

// Plain decimals ("-12.345") with at most 19 digits whose mantissa fits a double exactly:
// mantissa / 10^decimals is then correctly rounded, as std::from_chars would give it. Other
// forms (exponents, long mantissas, nan, inf) return false and go to std::from_chars.
inline bool fastDecimal(const char*& p, const char* end, double& value,
                        Separators seps = Separators::Any) {
    static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* s = p;
    bool negative = false;
    if (s < end && (*s == '-' || *s == '+')) negative = *s++ == '-';
    uint64_t m = 0;
    int digits = 0, decimals = 0;
    while (s < end && unsigned(*s - '0') < 10) {
        m = m * 10 + unsigned(*s++ - '0');
        ++digits;
    }
    if (s < end && *s == '.') {
        ++s;
        while (s < end && unsigned(*s - '0') < 10) {
            m = m * 10 + unsigned(*s++ - '0');
            ++digits;
            ++decimals;
        }
    }
    if (digits == 0 || digits > 19 || decimals > 22 || m > (uint64_t(1) << 53)) return false;
    if (s < end && !isSeparator(*s, seps)) return false;
    double v = decimals ? double(m) / kPow10[decimals] : double(m);  // integers skip the divide
    value = negative ? -v : v;
    p = s;
    return true;
}

// Parses the next number of a line (by default separated by blanks, tabs, commas and
// semicolons).
inline bool nextNumber(const char*& p, const char* end, double& value,
                       Separators seps = Separators::Any) {
    while (p < end && isSeparator(*p, seps)) ++p;
    if (fastDecimal(p, end, value, seps)) return true;
    if (p < end && *p == '+') ++p;
    auto r = std::from_chars(p, end, value);
    if (r.ec != std::errc()) return false;
    p = r.ptr;
    return p == end || isSeparator(*p, seps);
}

// Reads up to `maxCount` numbers of a line; returns how many, or -1 when a token is not a number.
inline int parseNumbers(std::string_view line, double* values, int maxCount,
                        Separators seps = Separators::Any) {
    const char* p = line.data();
    const char* end = p + line.size();
    int n = 0;
    while (true) {
        while (p < end && isSeparator(*p, seps)) ++p;
        if (p == end) return n;
        if (n == maxCount) return n + 1;  // more columns than wanted
        if (!nextNumber(p, end, values[n], seps)) return -1;
        ++n;
    }
}

}  // namespace TolvIO
