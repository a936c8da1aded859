/*
 * Has each keypoint frame compute a signature from one shared table of normal draws, and measures
 * how far two 16-byte signatures differ by counting their unequal bits. The first caller that asks
 * for the table builds it under a lock; its pointer is then published through an atomic, so later
 * calls skip the lock. computePreemptiveSignatures tests the processor first, then the list, and
 * fetches the table before its parallel loop, where the threads share it through a const pointer.
 */
#include "engine/matching/preemptivesignatures.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "tolvcore/threads/mutex.h"
#include "tolvcore/threads/ompthreadexception.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/features/featurepointframe.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace PreemptiveSignatures {

namespace {

constexpr int kTableSize = 16384;

// The polar method on float uniforms u = draw / 2^32; each accepted pair gives two values.
class PolarNormal {
public:
    explicit PolarNormal(std::mt19937& engine) : mEngine(engine) {}
    float next() {
        if (mHaveSpare) {
            mHaveSpare = false;
            return mSpare;
        }
        float x, y, s;
        // A pair on or outside the unit circle is drawn again, and so is the exact centre, since s
        // = 0 would put log(0) and a division by zero into the factor. A draw near 2^32 rounds to
        // 1.0f in uniform(), which makes that coordinate 1 and s at least 1, so it is rejected
        // here as well.
        do {
            x = 2.0f * uniform() - 1.0f;
            y = 2.0f * uniform() - 1.0f;
            s = x * x + y * y;
        } while (s >= 1.0f || s == 0.0f);
        const float factor = std::sqrt(-2.0f * std::log(s) / s);
        mSpare = y * factor;
        mHaveSpare = true;
        return x * factor;
    }

private:
    float uniform() { return float(double(mEngine()) / 4294967296.0); }
    std::mt19937& mEngine;
    float mSpare = 0.0f;
    bool mHaveSpare = false;
};

struct AlignedDelete {
    void operator()(float* p) const { std::free(p); }
};

TolvCore::Mutex& tableLock() {
    static TolvCore::Mutex lock;
    return lock;
}
std::unique_ptr<float, AlignedDelete>& tableStorage() {
    static std::unique_ptr<float, AlignedDelete> table;
    return table;
}
std::atomic<const float*> publishedTable{nullptr};

bool cpuidHasSse42() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    return (ecx & (1u << 20)) != 0;
#else
    return false;
#endif
}

std::atomic<bool (*)()> sse42Check{nullptr};

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("sse4.2,popcnt"))) int distancePopcnt(const uint8_t* a, const uint8_t* b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    return int(__builtin_popcountll(a0 ^ b0) + __builtin_popcountll(a1 ^ b1));
}
#endif

}  // namespace

const float* hyperplaneTable() {
    if (const float* table = publishedTable.load(std::memory_order_acquire)) return table;
    TolvCore::MutexLocker locker(tableLock());
    if (!tableStorage()) {
        // The size, 16384 * 4 = 65536 bytes, is a multiple of the alignment, as aligned_alloc
        // asks.
        float* data = static_cast<float*>(std::aligned_alloc(16, kTableSize * sizeof(float)));
        if (!data) throw std::bad_alloc();
        std::unique_ptr<float, AlignedDelete> table(data);
        std::mt19937 engine;  // default seed 5489
        PolarNormal normal(engine);
        for (int i = 0; i < kTableSize; ++i) data[i] = normal.next();
        tableStorage() = std::move(table);
        // Stored only after the last value is written; the release pairs with the acquire load at
        // the top, so a thread that sees the pointer also sees the filled table.
        publishedTable.store(tableStorage().get(), std::memory_order_release);
    }
    return tableStorage().get();
}

bool processorHasSse42() {
    bool (*check)() = sse42Check.load(std::memory_order_acquire);
    return check ? check() : cpuidHasSse42();
}

void setSse42Check(bool (*check)()) {
    sse42Check.store(check, std::memory_order_release);
}

int signatureDistancePortable(const uint8_t* a, const uint8_t* b) {
    int count = 0;
    for (int i = 0; i < 16; ++i) {
        unsigned v = unsigned(a[i] ^ b[i]);
        while (v) {
            // Clears the lowest set bit, so the loop runs once per differing bit: 1100 becomes
            // 1000, then 0, for a count of 2.
            v &= v - 1;
            ++count;
        }
    }
    return count;
}

int signatureDistance(const uint8_t* a, const uint8_t* b) {
#if defined(__x86_64__) || defined(__i386__)
    if (processorHasSse42()) return distancePopcnt(a, b);
#endif
    return signatureDistancePortable(a, b);
}

}  // namespace PreemptiveSignatures

bool computePreemptiveSignatures(const std::vector<TolvDax::FeaturePointFrame*>& keypoints) {
    if (!PreemptiveSignatures::processorHasSse42()) {
        TOLV_LOG(0, "Warning: SSE4.2 not found. Preemptive match will not be used.");
        return false;
    }
    if (keypoints.size() < 2) return false;
    for (const TolvDax::FeaturePointFrame* frame : keypoints)
        if (!frame) return false;
    // Fetched outside the loop, so a failed allocation raises here and not inside the parallel
    // region.
    const float* table = PreemptiveSignatures::hyperplaneTable();
    TolvCore::OMPThreadException carrier(nullptr, nullptr);
    const long n = long(keypoints.size());
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    for (long i = 0; i < n; ++i) {
        // An OpenMP loop cannot be left with break, so once an exception is held the remaining
        // iterations pass without work.
        if (carrier.hasException()) continue;
        carrier.run([&] { keypoints[size_t(i)]->computeSignature(table); });
    }
    carrier.rethrow();
    return true;
}
