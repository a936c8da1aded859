#include "tolvdax/features/featurepointframe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TOLV_HAVE_X86 1
#else
#define TOLV_HAVE_X86 0
#endif

#include "tolvcore/utils/log.h"

namespace TolvDax {

namespace {

template <typename T>
T* allocateAligned(size_t bytes) {
    void* block = std::aligned_alloc(16, bytes);
    if (!block) throw std::bad_alloc();
    std::memset(block, 0, bytes);
    return static_cast<T*>(block);
}

// The products of one group of four summed as the SSE4.1 dot product does.
inline float groupSum(const float* a, const float* b) {
    const float p0 = a[0] * b[0], p1 = a[1] * b[1], p2 = a[2] * b[2], p3 = a[3] * b[3];
    return (p0 + p1) + (p2 + p3);
}

#if TOLV_HAVE_X86
__attribute__((target("sse4.1"))) float dotProductSse41(const float* a, const float* b) {
    float sum = 0.0f;
    for (int g = 0; g < FeaturePointFrame::kDescriptorLength; g += 16) {
        // The dot products of four groups land in one lane each (result masks 1, 2, 4, 8),
        // off the chain of additions, which then runs in ascending order as in the other
        // paths.
        const __m128 d0 = _mm_dp_ps(_mm_load_ps(a + g), _mm_load_ps(b + g), 0xF1);
        const __m128 d1 = _mm_dp_ps(_mm_load_ps(a + g + 4), _mm_load_ps(b + g + 4), 0xF2);
        const __m128 d2 = _mm_dp_ps(_mm_load_ps(a + g + 8), _mm_load_ps(b + g + 8), 0xF4);
        const __m128 d3 = _mm_dp_ps(_mm_load_ps(a + g + 12), _mm_load_ps(b + g + 12), 0xF8);
        alignas(16) float groups[4];
        _mm_store_ps(groups, _mm_or_ps(_mm_or_ps(d0, d1), _mm_or_ps(d2, d3)));
        sum += groups[0];
        sum += groups[1];
        sum += groups[2];
        sum += groups[3];
    }
    return sum;
}

__attribute__((target("sse3"))) float dotProductSse3(const float* a, const float* b) {
    float sum = 0.0f;
    for (int g = 0; g < FeaturePointFrame::kDescriptorLength; g += 16) {
        // Four groups at once: two rounds of horizontal additions give, lane by lane, the
        // group sums (p0 + p1) + (p2 + p3) of groups g .. g + 3; they are then added to the
        // running sum one after another, in ascending order, as the other paths do.
        const __m128 m0 = _mm_mul_ps(_mm_load_ps(a + g), _mm_load_ps(b + g));
        const __m128 m1 = _mm_mul_ps(_mm_load_ps(a + g + 4), _mm_load_ps(b + g + 4));
        const __m128 m2 = _mm_mul_ps(_mm_load_ps(a + g + 8), _mm_load_ps(b + g + 8));
        const __m128 m3 = _mm_mul_ps(_mm_load_ps(a + g + 12), _mm_load_ps(b + g + 12));
        alignas(16) float groups[4];
        _mm_store_ps(groups, _mm_hadd_ps(_mm_hadd_ps(m0, m1), _mm_hadd_ps(m2, m3)));
        sum += groups[0];
        sum += groups[1];
        sum += groups[2];
        sum += groups[3];
    }
    return sum;
}
#endif

bool supportsSse41() {
#if TOLV_HAVE_X86
    static const bool supported = __builtin_cpu_supports("sse4.1");
    return supported;
#else
    return false;
#endif
}

bool supportsSse3() {
#if TOLV_HAVE_X86
    static const bool supported = __builtin_cpu_supports("sse3");
    return supported;
#else
    return false;
#endif
}

}  // namespace

FeaturePointFrame::FeaturePointFrame(void* owner_, float x_, float y_, float scale_,
                                     float orientation_, const float* source, float response_,
                                     uint8_t detectorValue_, int32_t sourceNumber_, int32_t index_)
    : owner(owner_),
      x(x_),
      y(y_),
      scale(scale_),
      orientation(orientation_),
      response(response_),
      detectorValue(detectorValue_),
      sourceNumber(sourceNumber_),
      index(index_),
      descriptor(allocateAligned<float>(kDescriptorLength * sizeof(float))),
      signature(nullptr) {
    try {
        signature = allocateAligned<uint8_t>(kSignatureBytes);
    } catch (...) {
        std::free(descriptor);
        throw;
    }
    if (source) std::memcpy(descriptor, source, kDescriptorLength * sizeof(float));
}

FeaturePointFrame::~FeaturePointFrame() {
    for (FeaturePointFrame* other : conjugates)
        if (other && other != this) other->conjugates.remove(this);
    std::free(descriptor);
    std::free(signature);
}

void FeaturePointFrame::addConjugate(FeaturePointFrame* other) {
    if (other == this) {
        TOLV_LOG(0, "Warning: adding the same keypoint as conjiugate");
        return;
    }
    conjugates.push_front(other);
}

float FeaturePointFrame::dotProduct(const float* a, const float* b) {
    float sum = 0.0f;
    for (int g = 0; g < kDescriptorLength; g += 4) sum += groupSum(a + g, b + g);
    return sum;
}

void FeaturePointFrame::computeSignature(const float* hyperplanes) {
    computeSignature(hyperplanes, true);
}

void FeaturePointFrame::computeSignature(const float* hyperplanes, bool allowSse) {
    uint8_t bits[kSignatureBytes] = {};
    const bool fast = allowSse && supportsSse41();
    for (int i = 0; i < kDescriptorLength; ++i) {
        const float* plane = hyperplanes + 32 * i;
#if TOLV_HAVE_X86
        // The table rows start at multiples of 32 floats but the table itself need not be
        // aligned: the SSE path copies a row first.
        float d;
        if (fast) {
            alignas(16) float row[kDescriptorLength];
            std::memcpy(row, plane, sizeof row);
            d = dotProductSse41(descriptor, row);
        } else {
            d = dotProduct(descriptor, plane);
        }
#else
        (void)fast;
        const float d = dotProduct(descriptor, plane);
#endif
        if (d > 0.0f) bits[i / 8] |= uint8_t(1u << (i % 8));
    }
    for (int k = 0; k < kSignatureBytes; ++k) signature[k] = bits[kSignatureBytes - 1 - k];
}

float FeaturePointFrame::descriptorSimilarityScalar(const float* a, const float* b) {
    return std::min(dotProduct(a, b), 1.0f);
}

float FeaturePointFrame::descriptorSimilarityDotProduct(const float* a, const float* b) {
#if TOLV_HAVE_X86
    if (supportsSse41()) return std::min(dotProductSse41(a, b), 1.0f);
#endif
    return descriptorSimilarityScalar(a, b);
}

float FeaturePointFrame::descriptorSimilarityMultiplyAdd(const float* a, const float* b) {
#if TOLV_HAVE_X86
    if (supportsSse3()) return std::min(dotProductSse3(a, b), 1.0f);
#endif
    return descriptorSimilarityScalar(a, b);
}

float FeaturePointFrame::descriptorSimilarity(const FeaturePointFrame& a,
                                              const FeaturePointFrame& b) {
    // The multiply-and-add path measured fastest (bench_camera); all paths agree bit for bit.
    return descriptorSimilarityMultiplyAdd(a.descriptor, b.descriptor);
}

bool FeaturePointFrame::hasSse41() {
    return supportsSse41();
}

bool FeaturePointFrame::hasSse3() {
    return supportsSse3();
}

}  // namespace TolvDax
