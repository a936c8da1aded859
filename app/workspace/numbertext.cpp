#include "app/workspace/numbertext.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace NumberText {

namespace {

locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

}  // namespace

std::string formatDouble(double value) {
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

bool parseDouble(const char* text, double* value) {
    if (!text) return false;
    char* end = nullptr;
    const double v = strtod_l(text, &end, cLocale());
    if (end == text) return false;
    *value = v;
    return true;
}

bool parseInt(const char* text, int* value) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll_l(text, &end, 10, cLocale());
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool parseUnsigned(const char* text, uint32_t* value) {
    if (!text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = strtoull_l(text, &end, 10, cLocale());
    if (end == text || errno == ERANGE || v > UINT32_MAX) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

uint64_t parseId(const std::string& text) {
    try {
        return std::stoull(text, nullptr, 10);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoull argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoull argument out of range");
    }
}

}  // namespace NumberText
