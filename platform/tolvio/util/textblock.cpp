#include "platform/tolvio/util/textblock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace TolvIO {
namespace {

// Small enough to stay in the processor's cache, larger than TextBlock::kOutputBuffer.
constexpr size_t kBlockSize = size_t(256) << 10;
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

// Digits of v < 10^18.
int digitCount(uint64_t v) {
    int n = 1;
    while (n < 18 && v >= kIntPow10[n]) ++n;
    return n;
}

// The text of v < 1000 followed by a blank, in the low bytes of a word (memory order of a
// little-endian processor, as every 8-byte move of this file).
constexpr uint32_t smallIntegerText(unsigned v) {
    const int digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
    uint32_t text = 0x20202020u;  // blanks
    for (int k = digits - 1; k >= 0; --k, v /= 10) {
        text &= ~(0xFFu << (8 * k));
        text |= uint32_t('0' + v % 10) << (8 * k);
    }
    return text;
}

}  // namespace

// Built at compile time, so it is ready before any static object could write text.
constexpr std::array<uint32_t, 1000> TextBlock::kSmallIntegerText = [] {
    std::array<uint32_t, 1000> t{};
    for (unsigned v = 0; v < 1000; ++v) t[v] = smallIntegerText(v);
    return t;
}();

TextBlock::TextBlock(OutputFile& out) : m_out(&out), m_block(kBlockSize + kLineRoom) {
    m_p = m_block.data();
    m_flushAt = m_block.data() + kBlockSize;
}

TextBlock::TextBlock(std::vector<char>& text) : m_text(&text), m_block(kBlockSize + kLineRoom) {
    m_p = m_block.data();
    m_flushAt = m_block.data() + kBlockSize;
}

void TextBlock::anyNumber(double v, int decimals) {
    decimals = std::clamp(decimals, 0, 17);
    const double a = std::fabs(v) * kPow10[decimals];
    if (a < kExactLimit && decimals <= 15) {  // also false for NaN and infinities
        // The value in units of the last decimal, rounded half away from zero, as 16
        // zero-padded digits held in registers; the whole part and the decimals are stored
        // with one 16-byte move each.
        const uint64_t units = uint64_t(a + 0.5);
        const uint64_t high = eightDigits(uint32_t(units / 100000000u));
        const uint64_t low = eightDigits(uint32_t(units % 100000000u));
        const unsigned __int128 all = (static_cast<unsigned __int128>(low) << 64) | high;
        // Leading zero digits: the low bytes of `high`, then of `low`, that hold '0'.
        const uint64_t zeros = 0x3030303030303030ull;
        const int leading = (high ^ zeros) != 0  ? __builtin_ctzll(high ^ zeros) / 8
                            : (low ^ zeros) != 0 ? 8 + __builtin_ctzll(low ^ zeros) / 8
                                                 : 15;
        const int digits = std::max(16 - leading, decimals + 1);
        if (v < 0 && units != 0) *m_p++ = '-';
        const unsigned __int128 whole = all >> (8 * (16 - digits));
        std::memcpy(m_p, &whole, 16);
        m_p += digits - decimals;
        if (decimals > 0) {
            *m_p++ = '.';
            const unsigned __int128 fraction = all >> (8 * (16 - decimals));
            std::memcpy(m_p, &fraction, 16);
            m_p += decimals;
        }
    } else {
        auto r = std::to_chars(m_p, m_p + kNumberRoom, v, std::chars_format::fixed, decimals);
        if (r.ec != std::errc()) r = std::to_chars(m_p, m_p + kNumberRoom, v);
        m_p = r.ptr;
    }
    *m_p++ = ' ';
}

void TextBlock::anyInteger(int v) {
    uint64_t u = uint64_t(v < 0 ? -int64_t(v) : int64_t(v));
    if (v < 0) *m_p++ = '-';
    const int digits = digitCount(u);
    digitsBackwards(m_p + digits, u, digits);
    m_p += digits;
    *m_p++ = ' ';
}

void TextBlock::flush() {
    if (m_p > m_block.data()) {
        if (m_out)
            m_out->write(m_block.data(), size_t(m_p - m_block.data()));
        else
            m_text->insert(m_text->end(), m_block.data(), m_p);
    }
    m_p = m_block.data();
}

int TextBlock::decimalsFor(const double* scale) {
    const double s = std::min({scale[0], scale[1], scale[2]});
    if (!(s > 0) || !std::isfinite(s)) return 6;
    return std::clamp(int(std::ceil(-std::log10(s) - 1e-9)), 0, 12);
}

}  // namespace TolvIO
