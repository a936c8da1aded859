#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace TolvCore {

// Random choices of the registration code are spelled out here rather than left to the
// standard distributions, whose algorithms differ between libraries: with the same seed
// the same list comes out on every platform, run and thread count. The engine itself,
// std::mt19937, is fixed bit for bit by the C++ standard.

// A uniform draw from 0 ... m - 1 (m >= 1): one 32-bit output v is accepted as v mod m
// unless it falls into the incomplete top bucket of the 32-bit range, which is drawn again.
inline std::uint32_t uniformDraw(std::mt19937& engine, std::uint32_t m) {
    const std::uint32_t top = 0xFFFFFFFFu;
    for (;;) {
        const std::uint32_t v = static_cast<std::uint32_t>(engine());
        if (v / m < top / m || top % m == m - 1) return v % m;
    }
}

// The same draw over 64 bits (two outputs, high word first) for ranges beyond 2^32.
inline std::uint64_t uniformDraw64(std::mt19937& engine, std::uint64_t m) {
    const std::uint64_t top = ~std::uint64_t(0);
    for (;;) {
        const std::uint64_t high = static_cast<std::uint32_t>(engine());
        const std::uint64_t v = (high << 32) | static_cast<std::uint32_t>(engine());
        if (v / m < top / m || top % m == m - 1) return v % m;
    }
}

// Forward Fisher-Yates shuffle driven by a fresh MT19937 engine seeded with `seed`: for
// each position p from 1 to n - 1, draw r from 0 ... p and swap entries p and r.
template <typename Entry>
void shuffleWithSeed(std::vector<Entry>& list, std::uint32_t seed) {
    std::mt19937 engine(seed);
    const std::size_t n = list.size();
    for (std::size_t p = 1; p < n; ++p) {
        const std::size_t r = p < 0xFFFFFFFFu
                                  ? uniformDraw(engine, static_cast<std::uint32_t>(p + 1))
                                  : static_cast<std::size_t>(uniformDraw64(engine, p + 1));
        if (r != p) std::swap(list[p], list[r]);
    }
}

}  // namespace TolvCore
