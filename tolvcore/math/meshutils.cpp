#include "tolvcore/math/meshutils.h"

#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace TolvCore {

namespace {

// A coordinate as an unsigned key whose order is the comparison the merge promises: the
// order of the numbers, 0 and -0 one key, every NaN one key after all numbers (NaNs tie
// with each other when sorting; they never merge).
constexpr std::uint32_t kNaNKey = 0xFFFFFFFFu;

inline std::uint32_t orderKey(float value) {
    if (std::isnan(value)) return kNaNKey;
    if (value == 0.0f) value = 0.0f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

// One vertex in sort order: its three keys, then its column (equal vertices keep their
// column order, so the first of a run is the lowest column).
struct SortKey {
    std::uint32_t x, y, z;
    std::int32_t column;
    bool operator<(const SortKey& o) const {
        if (x != o.x) return x < o.x;
        if (y != o.y) return y < o.y;
        if (z != o.z) return z < o.z;
        return column < o.column;
    }
    bool samePlace(const SortKey& o) const { return x == o.x && y == o.y && z == o.z; }
    bool hasNaN() const { return x == kNaNKey || y == kNaNKey || z == kNaNKey; }
};

// The keys are distributed into buckets by the top bits of x (a bucket holds a contiguous
// range of the order, and equal vertices share one), then every bucket is sorted on its own:
// the sort runs on the whole team without a second array of keys.
constexpr int kBucketBits = 16;
constexpr std::size_t kBuckets = std::size_t(1) << kBucketBits;
constexpr Eigen::Index kParallelMinimum = 1 << 16;

inline std::size_t bucketOf(std::uint32_t x) {
    return std::size_t(x >> (32 - kBucketBits));
}

}  // namespace

void mergeDuplicateVertices(const Eigen::MatrixXf& vertices, std::vector<int>& vertexMap,
                            Eigen::MatrixXf& distinct) {
    const Eigen::Index n = vertices.cols();
    const bool valid = n > 0 && vertices.rows() == 3;
    TOLV_ASSERT(valid, "Invalid input");
    if (!valid) {
        vertexMap.resize(static_cast<std::size_t>(n));
        std::iota(vertexMap.begin(), vertexMap.end(), 0);
        distinct = vertices;
        return;
    }

    const int threads = n >= kParallelMinimum ? std::max(1, numberOfThreads()) : 1;
    std::vector<SortKey> keys(static_cast<std::size_t>(n));
    // Per bucket: where it starts in `keys`, and (later) its first distinct vertex.
    std::vector<std::size_t> bucketStart(kBuckets + 1, 0);
    std::vector<std::size_t> firstDistinct(kBuckets + 1, 0);
    {
        // Each thread counts and then places its own share of the columns; a thread's slots
        // in a bucket follow those of the threads before it.
        std::vector<std::size_t> slots(kBuckets * std::size_t(threads), 0);
        const float* data = vertices.data();
        TOLV_TSAN_RELEASE(&keys);
#pragma omp parallel num_threads(threads)
        {
            TOLV_TSAN_ACQUIRE(&keys);
#pragma omp for schedule(static)
            for (int t = 0; t < threads; ++t) {
                std::size_t* count = slots.data() + kBuckets * std::size_t(t);
                const Eigen::Index begin = n * t / threads, end = n * (t + 1) / threads;
                for (Eigen::Index i = begin; i < end; ++i) ++count[bucketOf(orderKey(data[3 * i]))];
            }
#pragma omp single
            {
                std::size_t at = 0;
                for (std::size_t b = 0; b < kBuckets; ++b) {
                    bucketStart[b] = at;
                    for (int t = 0; t < threads; ++t) {
                        std::size_t& slot = slots[kBuckets * std::size_t(t) + b];
                        const std::size_t count = slot;
                        slot = at;
                        at += count;
                    }
                }
                bucketStart[kBuckets] = at;
            }
#pragma omp for schedule(static)
            for (int t = 0; t < threads; ++t) {
                std::size_t* next = slots.data() + kBuckets * std::size_t(t);
                const Eigen::Index begin = n * t / threads, end = n * (t + 1) / threads;
                for (Eigen::Index i = begin; i < end; ++i) {
                    const float* p = data + 3 * i;
                    const SortKey key{orderKey(p[0]), orderKey(p[1]), orderKey(p[2]),
                                      std::int32_t(i)};
                    keys[next[bucketOf(key.x)]++] = key;
                }
            }
            // Buckets differ wildly in size: handed out one at a time.
#pragma omp for schedule(dynamic, 1)
            for (std::int64_t b = 0; b < std::int64_t(kBuckets); ++b) {
                const auto first = keys.begin() + std::ptrdiff_t(bucketStart[size_t(b)]);
                const auto last = keys.begin() + std::ptrdiff_t(bucketStart[size_t(b) + 1]);
                if (last - first > 1) std::sort(first, last);
                // A vertex starts a distinct one when it is the first of its bucket, differs
                // from the one before, or has a NaN coordinate (NaN equals nothing).
                std::size_t starts = 0;
                for (auto k = first; k != last; ++k)
                    if (k == first || !k->samePlace(*(k - 1)) || k->hasNaN()) ++starts;
                firstDistinct[size_t(b)] = starts;
            }
            TOLV_TSAN_RELEASE(&keys);
        }
        TOLV_TSAN_ACQUIRE(&keys);
    }
    std::size_t count = 0;
    for (std::size_t b = 0; b <= kBuckets; ++b) {
        const std::size_t starts = firstDistinct[b];
        firstDistinct[b] = count;
        count += starts;
    }

    // The map, and per distinct vertex its first (lowest) column; the keys then go before
    // the distinct vertices are allocated, so the two never take room at once.
    vertexMap.assign(static_cast<std::size_t>(n), 0);
    std::vector<std::int32_t> source(count);
    TOLV_TSAN_RELEASE(&keys);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&keys);
#pragma omp for schedule(dynamic, 64)
        for (std::int64_t b = 0; b < std::int64_t(kBuckets); ++b) {
            const auto first = keys.begin() + std::ptrdiff_t(bucketStart[size_t(b)]);
            const auto last = keys.begin() + std::ptrdiff_t(bucketStart[size_t(b) + 1]);
            std::size_t id = firstDistinct[size_t(b)];
            for (auto k = first; k != last; ++k) {
                if (k == first || !k->samePlace(*(k - 1)) || k->hasNaN()) source[id++] = k->column;
                vertexMap[size_t(k->column)] = int(id - 1);
            }
        }
        TOLV_TSAN_RELEASE(&keys);
    }
    TOLV_TSAN_ACQUIRE(&keys);
    std::vector<SortKey>().swap(keys);

    // Copied bit for bit from the first vertex of each run.
    distinct.resize(3, Eigen::Index(count));
    TOLV_TSAN_RELEASE(&distinct);
#pragma omp parallel num_threads(threads)
    {
        TOLV_TSAN_ACQUIRE(&distinct);
#pragma omp for schedule(static)
        for (std::int64_t d = 0; d < std::int64_t(count); ++d)
            distinct.col(Eigen::Index(d)) = vertices.col(source[size_t(d)]);
        TOLV_TSAN_RELEASE(&distinct);
    }
    TOLV_TSAN_ACQUIRE(&distinct);
}

}  // namespace TolvCore
