#pragma once

#include <cstdint>
#include <forward_list>

namespace TolvDax {

// One keypoint of an image: position, scale, orientation (degrees) and response, a
// 128-float descriptor, a 128-bit signature for the quick pre-selection of matches, and the
// keypoints of other images found to show the same scene point (its conjugates). Made by the
// automatic registration engine while it extracts features; not persistent.
//
// computeSignature may run for many keypoints at once (each writes only its own signature);
// addConjugate and the destructor change other keypoints' lists and are serialised by the
// engine.
class FeaturePointFrame {
public:
    static constexpr int kDescriptorLength = 128;
    static constexpr int kSignatureBytes = 16;
    // The hyperplane table must hold at least this many floats (hyperplane i starts at 32 i).
    static constexpr int kMinimumHyperplaneTableSize = 32 * 127 + 128;

    // descriptor: 128 floats to copy, or none for an all-zero descriptor.
    FeaturePointFrame(void* owner, float x, float y, float scale, float orientation,
                      const float* descriptor, float response, uint8_t detectorValue,
                      int32_t sourceNumber, int32_t index);
    // Leaves the conjugate lists of the other keypoints without this one.
    virtual ~FeaturePointFrame();
    FeaturePointFrame(const FeaturePointFrame&) = delete;
    FeaturePointFrame& operator=(const FeaturePointFrame&) = delete;

    // Puts the other keypoint at the front of the conjugates; itself is refused with a
    // warning line. Not made symmetric here.
    void addConjugate(FeaturePointFrame* other);

    // Bit i of the signature is set when the descriptor's dot product with hyperplane i (the
    // 128 floats from table[32 i]) is above 0. Bits are gathered least significant first into
    // 16 bytes, stored in reverse: signature[0] holds bits 120..127, signature[15] bits 0..7.
    void computeSignature(const float* hyperplanes);
    // The same on the scalar path alone (allowSse false); both paths give the same bits.
    void computeSignature(const float* hyperplanes, bool allowSse);

    // min(a . b, 1) in single precision: 32 groups of four products, each group summed as
    // (p0 + p1) + (p2 + p3), the groups added in ascending order. Takes an SSE path chosen at
    // run time when the processor has it; every path gives the same value.
    static float descriptorSimilarity(const FeaturePointFrame& a, const FeaturePointFrame& b);
    // The paths one by one (the SSE ones only when the processor supports them).
    static float descriptorSimilarityScalar(const float* a, const float* b);
    static float descriptorSimilarityDotProduct(const float* a, const float* b);   // SSE4.1
    static float descriptorSimilarityMultiplyAdd(const float* a, const float* b);  // SSE3
    static bool hasSse41();
    static bool hasSse3();

    // The dot product of 128 floats in the grouping above (no cap), by the scalar path.
    static float dotProduct(const float* a, const float* b);

    void* owner;           // the engine's image record that lists this keypoint; not owned
    void* link = nullptr;  // set by the engine
    float x;
    float y;
    std::forward_list<FeaturePointFrame*> conjugates;  // newest first; may repeat
    float scale;
    float orientation;  // degrees
    float response;
    uint16_t reserved16 = 0;
    uint8_t reserved8 = 0;
    uint8_t detectorValue;
    int32_t sourceNumber;
    int32_t index;       // position in the owner's list at creation
    float* descriptor;   // 128 floats, 16-byte aligned, owned
    uint8_t* signature;  // 16 bytes, 16-byte aligned, owned
};

}  // namespace TolvDax
