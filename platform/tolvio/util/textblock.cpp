#include "platform/tolvio/util/textblock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace TolvIO {
namespace {

constexpr size_t kBlockSize = 1 << 20;
// Room kept for one line: a line holds at most a dozen numbers of at most 65 characters.
constexpr size_t kLineRoom = 4096;
constexpr size_t kNumberRoom = 64;

constexpr double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
constexpr uint64_t kIntPow10[] = {1ull,
                                  10ull,
                                  100ull,
                                  1000ull,
                                  10000ull,
                                  100000ull,
                                  1000000ull,
                                  10000000ull,
                                  100000000ull,
                                  1000000000ull,
                                  10000000000ull,
                                  100000000000ull,
                                  1000000000000ull,
                                  10000000000000ull,
                                  100000000000000ull,
                                  1000000000000000ull,
                                  10000000000000000ull,
                                  100000000000000000ull};
// Scaled values below this are exact integers in a double.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "80818283848586878889909192939495969798990";

// Writes exactly `width` digits of v (leading zeros included) ending at `end`.
void digitsBackwards(char* end, uint64_t v, int width) {
    while (width >= 2) {
        const unsigned pair = unsigned(v % 100);
        v /= 100;
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * pair, 2);
        width -= 2;
    }
    if (width == 1) *--end = char('0' + v % 10);
}

int digitCount(uint64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

}  // namespace

TextBlock::TextBlock(OutputFile& out) : m_out(out), m_block(kBlockSize + kLineRoom) {
    m_p = m_block.data();
    m_flushAt = m_block.data() + kBlockSize;
}

bool TextBlock::writtenAsZero(double v, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    return std::fabs(v) * kPow10[decimals] < 0.5;
}

void TextBlock::number(double v, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    const double a = std::fabs(v) * kPow10[decimals];
    if (a < kExactLimit) {  // also false for NaN and infinities
        // The value in units of the last decimal, rounded half away from zero.
        const uint64_t units = uint64_t(a + 0.5);
        const uint64_t whole = units / kIntPow10[decimals];
        const uint64_t fraction = units % kIntPow10[decimals];
        if (v < 0 && units != 0) *m_p++ = '-';
        const int wholeDigits = digitCount(whole);
        m_p += wholeDigits;
        digitsBackwards(m_p, whole, wholeDigits);
        if (decimals > 0) {
            *m_p++ = '.';
            m_p += decimals;
            digitsBackwards(m_p, fraction, decimals);
        }
    } else {
        auto r = std::to_chars(m_p, m_p + kNumberRoom, v, std::chars_format::fixed, decimals);
        if (r.ec != std::errc()) r = std::to_chars(m_p, m_p + kNumberRoom, v);
        m_p = r.ptr;
    }
    *m_p++ = ' ';
}

void TextBlock::integer(int v) {
    m_p = std::to_chars(m_p, m_p + 16, v).ptr;
    *m_p++ = ' ';
}

void TextBlock::endLine() {
    if (m_p > m_block.data() && m_p[-1] == ' ') --m_p;
    *m_p++ = '\n';
    if (m_p >= m_flushAt) flush();
}

void TextBlock::flush() {
    if (m_p > m_block.data()) m_out.write(m_block.data(), size_t(m_p - m_block.data()));
    m_p = m_block.data();
}

int TextBlock::decimalsFor(const double* scale) {
    const double s = std::min({scale[0], scale[1], scale[2]});
    if (!(s > 0) || !std::isfinite(s)) return 6;
    return std::clamp(int(std::ceil(-std::log10(s) - 1e-9)), 0, 12);
}

}  // namespace TolvIO
