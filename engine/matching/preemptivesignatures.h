#pragma once

#include <cstdint>
#include <vector>

namespace TolvDax {
class FeaturePointFrame;
}

// 128-bit random-hyperplane signatures of keypoint descriptors, compared by Hamming distance
// before any full descriptor product. Comparing them needs the processor's population count
// (SSE4.2), which is tested at run time.
namespace PreemptiveSignatures {

// The process's hyperplane table: 16384 normal draws (mean 0, deviation 1) by the polar
// method from a 32-bit Mersenne Twister with its default seed 5489, built once under a lock
// by the first caller and never changed afterwards. 16-byte aligned.
const float* hyperplaneTable();

// Whether the processor has SSE4.2 (CPUID leaf 1, ECX bit 20). A test may put another
// answer in place; a null function restores the processor's own.
bool processorHasSse42();
void setSse42Check(bool (*check)());

// Hamming distance of two 16-byte signatures: the population count of their exclusive-or
// in two 64-bit halves. The POPCNT form runs only when processorHasSse42() says so; the
// portable form gives the same count.
int signatureDistance(const uint8_t* a, const uint8_t* b);
int signatureDistancePortable(const uint8_t* a, const uint8_t* b);

}  // namespace PreemptiveSignatures

// Fills the signature of every frame of one scan's keypoint list. False without SSE4.2
// (after a warning line), for fewer than two frames or a null entry; an exception of one
// frame leaves after the loop.
bool computePreemptiveSignatures(const std::vector<TolvDax::FeaturePointFrame*>& keypoints);
