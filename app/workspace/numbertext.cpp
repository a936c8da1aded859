/*
 * Writes and reads numbers without regard to the process locale: std::to_chars uses none, and the
 * strto functions get an explicit "C" locale. The readers share one pattern: reject null, parse,
 * require that only white space follows, then check the range. The caller's value is written only
 * on Ok, so a default set beforehand survives a failure.
 */
#include "app/workspace/numbertext.h"

#include <cerrno>
#include <cmath>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <locale.h>

namespace NumberText {

namespace {

// Created on first use and kept for the life of the process.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string formatDouble(double value) {
    char buffer[64];
    // The longest result has 24 characters (sign, 17 digits, point, "e-308"), so the buffer cannot
    // run out. 0.1 is written as 0.10000000000000001.
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

namespace {

bool onlySpaceFrom(const char* end) {
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    return *end == '\0';
}

// strtoull accepts a minus and wraps the result, turning "-1" into the largest value without an
// error, so the sign has to be looked for in the text.
bool startsWithMinus(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') ++text;
    return *text == '-';
}

// An unsigned decimal number up to `max`.
Reading readUnsignedUpTo(const char* text, unsigned long long max, unsigned long long* value) {
    if (!text) return Reading::NotANumber;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    const unsigned long long v = strtoull_l(text, &end, 10, cLocale());
    // Checked before the range, so an oversized number with trailing letters is NotANumber.
    if (end == text || !onlySpaceFrom(end)) return Reading::NotANumber;
    if (errno == ERANGE || startsWithMinus(text) || v > max) return Reading::OutOfRange;
    *value = v;
    return Reading::Ok;
}

}  // namespace

Reading readDouble(const char* text, double* value) {
    if (!text) return Reading::NotANumber;
    char* end = nullptr;
    const double v = strtod_l(text, &end, cLocale());
    if (end == text || !onlySpaceFrom(end)) return Reading::NotANumber;
    // Also catches overflow: "1e999" parses as infinity.
    if (!std::isfinite(v)) return Reading::NotFinite;
    *value = v;
    return Reading::Ok;
}

Reading readInt(const char* text, int* value) {
    if (!text) return Reading::NotANumber;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll_l(text, &end, 10, cLocale());
    if (end == text || !onlySpaceFrom(end)) return Reading::NotANumber;
    // ERANGE covers numbers too large even for long long; 2147483648 fits there but exceeds
    // INT_MAX.
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return Reading::OutOfRange;
    *value = static_cast<int>(v);
    return Reading::Ok;
}

Reading readUnsigned(const char* text, uint32_t* value) {
    unsigned long long v = 0;
    const Reading r = readUnsignedUpTo(text, UINT32_MAX, &v);
    if (r == Reading::Ok) *value = static_cast<uint32_t>(v);
    return r;
}

Reading readId(const char* text, uint64_t* value) {
    unsigned long long v = 0;
    // The limit is the full 64-bit range, so overflow shows up through ERANGE.
    const Reading r = readUnsignedUpTo(text, UINT64_MAX, &v);
    if (r == Reading::Ok) *value = static_cast<uint64_t>(v);
    return r;
}

}  // namespace NumberText
