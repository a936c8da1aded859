/*
 * Pairs up keypoints of two lists on the host. The lists are first cut to comparable response
 * levels, then split into buckets by cluster, and descriptors are compared only within the same
 * cluster. One pass over the frames of a fills the records for both directions, and a last loop
 * keeps a pair when each side names the other as its best. With preemptive narrowing on, a cheap
 * bit distance between signatures decides which descriptors get the full comparison.
 */
#include "engine/matching/descriptormatching.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/matching/lowematch.h"
#include "engine/matching/preemptivesignatures.h"
#include "tolvdax/features/featurepointframe.h"

namespace {

constexpr int kClusters = 128;
// The keypoint limit that stands for a setting of 0 or less, as in the extractor.
constexpr int kDefaultMaxKeypoints = 50000;
// 2^-23, single-precision machine epsilon.
constexpr float kEpsilon = 1.1920929e-7f;

using TolvDax::FeaturePointFrame;
using TolvDax::LoweMatch;

// The first `count` frames of the list by cluster, list order kept inside a bucket; each
// entry is a position in the list.
std::vector<std::vector<int>> bucketsByCluster(const FrameList& list, int count) {
    std::vector<std::vector<int>> buckets(kClusters);
    for (int i = 0; i < count; ++i)
        buckets[list[size_t(i)]->detectorValue % kClusters].push_back(i);
    return buckets;
}

#if defined(__x86_64__) || defined(__i386__)
// Counts the differing bits of two 16-byte signatures, 0 to 128, so the result fits the byte it is
// later stored in. The target attribute allows the popcount instruction in this function alone,
// hence the processor check before it is chosen.
__attribute__((target("sse4.2,popcnt"))) int popcountDistance(const uint8_t* a, const uint8_t* b) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, a + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, b + 8, 8);
    return int(__builtin_popcountll(a0 ^ b0) + __builtin_popcountll(a1 ^ b1));
}
#endif

// The signature distance function, chosen once per call: asking the processor for every
// pair would cost more than the distances themselves (CPUID traps under a hypervisor).
using DistanceFunction = int (*)(const uint8_t*, const uint8_t*);
DistanceFunction signatureDistanceFunction() {
#if defined(__x86_64__) || defined(__i386__)
    if (PreemptiveSignatures::processorHasSse42()) return popcountDistance;
#endif
    return PreemptiveSignatures::signatureDistancePortable;
}

float ratio(const LoweMatch& m) {
    const float denominator = std::max(kEpsilon, 1.0f - m.best);
    return std::max(0.0f, 1.0f - m.second) / denominator;
}

}  // namespace

std::pair<int, int> selectKeypointRanges(const FrameList& a, const FrameList& b, int maxKeypoints) {
    const int nA = int(a.size());
    const int nB = int(b.size());
    if (nA == 0 || nB == 0) return {nA, nB};
    const int limit = maxKeypoints > 0 ? maxKeypoints : kDefaultMaxKeypoints;
    // The response at the limit, or at the end of a shorter list. With a limit of 3, responses 9 8
    // 7 6 and 8 7 5 4 give references 7 and 5; a then keeps limit - 1 = 2 frames and b the 2
    // frames that reach 7.
    const float refA = a[size_t(std::min(nA, limit) - 1)]->response;
    const float refB = b[size_t(std::min(nB, limit) - 1)]->response;
    auto countAtLeast = [](const FrameList& list, float reference) {
        // Stops at the first weaker frame, so the count is right only for a list in decreasing
        // response.
        int n = 0;
        while (n < int(list.size()) && !(list[size_t(n)]->response < reference)) ++n;
        return n;
    };
    if (refA > refB) return {std::min(nA, limit - 1), countAtLeast(b, refA)};
    if (refA < refB) return {countAtLeast(a, refB), std::min(nB, limit - 1)};
    return {std::min(nA, limit - 1), std::min(nB, limit - 1)};
}

void matchDescriptorsCpu(const FrameList& a, const FrameList& b, std::vector<FrameMatch>& matches,
                         std::vector<float>& scores, int preemptiveNeighbours, int maxKeypoints) {
    if (b.size() < 2) return;
    const size_t reserve = std::min(a.size(), b.size());
    matches.reserve(matches.size() + reserve);
    scores.reserve(scores.size() + reserve);

    const std::pair<int, int> counts = selectKeypointRanges(a, b, maxKeypoints);
    const std::vector<std::vector<int>> bucketsA = bucketsByCluster(a, counts.first);
    const std::vector<std::vector<int>> bucketsB = bucketsByCluster(b, counts.second);
    std::vector<LoweMatch> recordsA(size_t(counts.first));
    std::vector<LoweMatch> recordsB(size_t(counts.second));

    // (distance, position in the B bucket), ordered by distance, then position.
    std::vector<std::pair<uint8_t, int>> candidates;
    const DistanceFunction distance = signatureDistanceFunction();
    for (int cluster = 0; cluster < kClusters; ++cluster) {
        const std::vector<int>& inA = bucketsA[size_t(cluster)];
        const std::vector<int>& inB = bucketsB[size_t(cluster)];
        // A ratio needs a second candidate in both directions, so a cluster with a single frame on
        // either side gives no match.
        if (inA.size() < 2 || inB.size() < 2) continue;
        // Requiring a bucket larger than the limit also keeps the partial sort's middle iterator
        // inside candidates.
        const bool preemptive =
            preemptiveNeighbours > 0 && inB.size() > size_t(preemptiveNeighbours);
        for (const int u : inA) {
            const FeaturePointFrame& frameA = *a[size_t(u)];
            LoweMatch& recordA = recordsA[size_t(u)];
            if (!preemptive) {
                for (const int w : inB) {
                    const float s = FeaturePointFrame::descriptorSimilarity(frameA, *b[size_t(w)]);
                    recordA.update(s, w);
                    recordsB[size_t(w)].update(s, u);
                }
                continue;
            }
            candidates.resize(inB.size());
            for (size_t p = 0; p < inB.size(); ++p)
                candidates[p] = {uint8_t(distance(frameA.signature, b[size_t(inB[p])]->signature)),
                                 int(p)};
            const auto keep = candidates.begin() + preemptiveNeighbours;
            std::partial_sort(candidates.begin(), keep, candidates.end());
            for (auto it = candidates.begin(); it != keep; ++it) {
                const int w = inB[size_t(it->second)];
                const float s = FeaturePointFrame::descriptorSimilarity(frameA, *b[size_t(w)]);
                recordA.update(s, w);
                // The record of w sees just those frames of a that shortlisted it, so its best can
                // differ from that of a full search.
                recordsB[size_t(w)].update(s, u);
            }
        }
    }

    for (int u = 0; u < counts.first; ++u) {
        const LoweMatch& recordA = recordsA[size_t(u)];
        const int i = recordA.index;
        // The negative test has to come first, because i is then used to look up recordsB.
        if (i < 0 || recordsB[size_t(i)].index != u) continue;
        matches.emplace_back(a[size_t(u)], b[size_t(i)]);
        scores.push_back(std::min(ratio(recordA), ratio(recordsB[size_t(i)])));
    }
}
