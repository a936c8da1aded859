/*
 * Computes the checksum with the SSE4.2 instruction where the processor has it, else with a byte
 * table. Both helpers take and return the raw register; crc32c() does the inversion before and
 * after, so the two give equal results.
 */
#include "platform/tolvio/util/crc32c.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace TolvIO {
namespace {

std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Bits leave at the low end, so the polynomial constant is in reflected bit order.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[i] = c;
    }
    return t;
}

uint32_t crcTable(uint32_t crc, const uint8_t* p, size_t n) {
    static const std::array<uint32_t, 256> table = makeTable();
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t crcHardware(uint32_t crc, const uint8_t* p, size_t n) {
    uint64_t c = crc;
    while (n >= 8) {
        uint64_t w;
        // memcpy allows p to have any alignment.
        std::memcpy(&w, p, 8);
        c = _mm_crc32_u64(c, w);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = static_cast<uint32_t>(c);
    while (n-- > 0) c32 = _mm_crc32_u8(c32, *p++);
    return c32;
}
#endif

}  // namespace

uint32_t crc32c(const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
    static const bool hardware = __builtin_cpu_supports("sse4.2");
    if (hardware) return ~crcHardware(0xFFFFFFFFu, p, n);
#endif
    // With n = 0 the register stays 0xFFFFFFFF and the result is 0.
    return ~crcTable(0xFFFFFFFFu, p, n);
}

}  // namespace TolvIO
