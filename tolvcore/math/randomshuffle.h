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
//
// The draws do not depend on the entries, so they are made a block ahead of the swaps and
// the entries a swap will need are fetched while earlier swaps run: a list larger than the
// cache otherwise waits for memory on nearly every swap. Draws and swaps are the plain
// loop's, in its order. A run of n entries from `list` on.
template <typename Entry>
void shuffleWithSeed(Entry* list, std::size_t n, std::uint32_t seed) {
    std::mt19937 engine(seed);
    constexpr std::size_t kBlock = 512;
    constexpr std::size_t kAhead = 16;
    std::size_t draws[kBlock];
    for (std::size_t start = 1; start < n; start += kBlock) {
        const std::size_t count = n - start < kBlock ? n - start : kBlock;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = start + i;
            draws[i] = p < 0xFFFFFFFFu ? uniformDraw(engine, static_cast<std::uint32_t>(p + 1))
                                       : static_cast<std::size_t>(uniformDraw64(engine, p + 1));
        }
        for (std::size_t i = 0; i < count && i < kAhead; ++i) __builtin_prefetch(&list[draws[i]]);
        for (std::size_t i = 0; i < count; ++i) {
            if (i + kAhead < count) __builtin_prefetch(&list[draws[i + kAhead]]);
            const std::size_t p = start + i, r = draws[i];
            if (r != p) std::swap(list[p], list[r]);
        }
    }
}

// The same shuffle of a whole list.
template <typename Entry>
void shuffleWithSeed(std::vector<Entry>& list, std::uint32_t seed) {
    shuffleWithSeed(list.data(), list.size(), seed);
}

}  // namespace TolvCore
