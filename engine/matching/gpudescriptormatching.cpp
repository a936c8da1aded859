/*
 * Finds mutual best descriptor matches with the nearest-two search done on the CUDA device.
 * Descriptors and cluster ids are copied out of the frames into flat arrays, and the per-cluster
 * search runs twice with the roles of query and train swapped. The search packs each cluster into
 * its own block, calls the device and turns the answers back into list positions. The final loop
 * keeps pairs that agree in both directions and gives up on an index out of range.
 */
#include "engine/matching/gpudescriptormatching.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "quibcuda/features/featurekernels.h"
#include "tolvdax/features/featurepointframe.h"

namespace {

constexpr int kClusters = 128;
constexpr int kLength = 128;

// The query side of one search direction: per frame of the range, the two nearest
// distances and their positions in the other range.
struct Nearest {
    // The zero start matters: a frame whose cluster the search skips keeps 0 as both best and
    // second index, and the match loop drops it because the two are equal.
    explicit Nearest(int n)
        : best(size_t(n), 0.0f),
          second(size_t(n), 0.0f),
          bestIndex(size_t(n), 0),
          secondIndex(size_t(n), 0) {}
    std::vector<float> best, second;
    std::vector<int> bestIndex, secondIndex;
};

// Descriptors of the first `count` frames, one after another, and their cluster ids.
void gather(const FrameList& list, int count, std::vector<float>& descriptors,
            std::vector<uint8_t>& clusters) {
    // Row i of the block is frame i, so an index from the search can be used directly on the list.
    descriptors.resize(size_t(count) * kLength);
    clusters.resize(size_t(count));
    for (int i = 0; i < count; ++i) {
        std::memcpy(descriptors.data() + size_t(i) * kLength, list[size_t(i)]->descriptor,
                    kLength * sizeof(float));
        clusters[size_t(i)] = uint8_t(list[size_t(i)]->detectorValue % kClusters);
    }
}

// second / best; a best distance of 0 makes the ratio unbounded.
float ratio(const Nearest& n, int i) {
    // Best 0.1 and second 0.3 give 3. The caller takes the minimum with the other direction's
    // ratio, so an infinite value here counts only when both are infinite.
    const float best = n.best[size_t(i)];
    return best > 0.0f ? n.second[size_t(i)] / best : std::numeric_limits<float>::infinity();
}

}  // namespace

bool matchClustersCuda(int length, const float* query, const uint8_t* queryClusters, int queryCount,
                       const float* train, const uint8_t* trainClusters, int trainCount,
                       float* bestDistance, float* secondDistance, int* bestIndex,
                       int* secondIndex) {
    if (length != 64 && length != 128 && length != 256) return false;
    // Each bucket holds list positions, which later turn a place in the packed block back into a
    // place in the full list.
    std::vector<std::vector<int>> queries(kClusters), trains(kClusters);
    for (int i = 0; i < queryCount; ++i) queries[queryClusters[i] % kClusters].push_back(i);
    for (int j = 0; j < trainCount; ++j) trains[trainClusters[j] % kClusters].push_back(j);
    std::vector<float> q, t;
    std::vector<float> best, second;
    std::vector<int> bi, si;
    for (int c = 0; c < kClusters; ++c) {
        const std::vector<int>& inQ = queries[size_t(c)];
        const std::vector<int>& inT = trains[size_t(c)];
        if (inQ.size() < 2 || inT.size() < 2) continue;
        q.resize(inQ.size() * size_t(length));
        t.resize(inT.size() * size_t(length));
        for (size_t k = 0; k < inQ.size(); ++k)
            std::memcpy(&q[k * size_t(length)], query + size_t(inQ[k]) * size_t(length),
                        size_t(length) * sizeof(float));
        for (size_t k = 0; k < inT.size(); ++k)
            std::memcpy(&t[k * size_t(length)], train + size_t(inT[k]) * size_t(length),
                        size_t(length) * sizeof(float));
        best.resize(inQ.size());
        second.resize(inQ.size());
        bi.resize(inQ.size());
        si.resize(inQ.size());
        MatchDescriptorsBest2Cuda(length, q.data(), int(inQ.size()), t.data(), int(inT.size()),
                                  best.data(), second.data(), bi.data(), si.data());
        // Back to positions in the whole train range; -1 (no candidate) stays.
        for (size_t k = 0; k < inQ.size(); ++k) {
            const int i = inQ[k];
            bestDistance[i] = best[k];
            secondDistance[i] = second[k];
            // With inT holding 3, 8 and 20, an answer of 1 becomes 8. An answer past the block
            // becomes trainCount, one more than the last valid position, so that the caller's
            // range check can see it.
            bestIndex[i] = bi[k] >= 0 && size_t(bi[k]) < inT.size() ? inT[size_t(bi[k])]
                                                                    : (bi[k] < 0 ? -1 : trainCount);
            secondIndex[i] = si[k] >= 0 && size_t(si[k]) < inT.size()
                                 ? inT[size_t(si[k])]
                                 : (si[k] < 0 ? -1 : trainCount);
        }
    }
    return true;
}

bool matchDescriptorsCuda(const FrameList& a, const FrameList& b, std::vector<FrameMatch>& matches,
                          std::vector<float>& scores, int countA, int countB) {
    if (countB < 2) return true;
    countA = std::min(countA, int(a.size()));
    countB = std::min(countB, int(b.size()));
    // Checked before gather, which reads each descriptor without a test of its own.
    for (int i = 0; i < countA; ++i)
        if (!a[size_t(i)] || !a[size_t(i)]->descriptor) return false;
    for (int j = 0; j < countB; ++j)
        if (!b[size_t(j)] || !b[size_t(j)]->descriptor) return false;
    std::vector<float> descriptorsA, descriptorsB;
    std::vector<uint8_t> clustersA, clustersB;
    gather(a, countA, descriptorsA, clustersA);
    gather(b, countB, descriptorsB, clustersB);
    Nearest fromA(countA), fromB(countB);
    if (!matchClustersCuda(kLength, descriptorsA.data(), clustersA.data(), countA,
                           descriptorsB.data(), clustersB.data(), countB, fromA.best.data(),
                           fromA.second.data(), fromA.bestIndex.data(), fromA.secondIndex.data()))
        return false;
    // Same data with the roles swapped: fromB is indexed by position in b and holds positions in
    // a.
    if (!matchClustersCuda(kLength, descriptorsB.data(), clustersB.data(), countB,
                           descriptorsA.data(), clustersA.data(), countA, fromB.best.data(),
                           fromB.second.data(), fromB.bestIndex.data(), fromB.secondIndex.data()))
        return false;

    matches.reserve(matches.size() + size_t(countA));
    scores.reserve(scores.size() + size_t(countA));
    // -1 is a search without a candidate (every dot product not a number): no match.
    auto valid = [](int index, int count) { return index >= -1 && index < count; };
    for (int i = 0; i < countA; ++i) {
        const int J = fromA.bestIndex[size_t(i)];
        const int K = fromA.secondIndex[size_t(i)];
        // Both indices are checked before J is used to look up fromB. Pairs of earlier frames may
        // already have been appended when false is returned, so the output of a failed call is not
        // a complete result.
        if (!valid(J, countB) || !valid(K, countB)) return false;
        if (J < 0) continue;
        const int c = fromB.bestIndex[size_t(J)];
        const int l = fromB.secondIndex[size_t(J)];
        if (!valid(c, countA) || !valid(l, countA)) return false;
        // If c differs from i, the frame at J prefers another partner. Equal best and second
        // indices are how a frame from a skipped cluster shows up.
        if (c != i || J == K || c == l) continue;
        matches.emplace_back(a[size_t(i)], b[size_t(J)]);
        scores.push_back(std::min(ratio(fromA, i), ratio(fromB, J)));
    }
    return true;
}
