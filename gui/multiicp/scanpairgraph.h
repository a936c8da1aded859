#pragma once

#include "app/workspace/pairing.h"

#include <cstdint>
#include <vector>

// Which scans of one group are paired: an undirected graph on the n scans, stored as the
// packed lower triangle (the entry of a < b at b(b-1)/2 + a; no diagonal). Lives for one
// call of a pairings page function.
class ScanPairGraph {
public:
    using Component = std::vector<std::uint64_t>;

    ScanPairGraph(std::uint64_t nodeCount, std::int32_t initialValue = 0);

    // The graph of the valid pairings among n scans; a pairing naming a scan outside the
    // group is left out. (a, b) and (b, a) are one edge.
    static ScanPairGraph fromPairings(std::uint64_t nodeCount, const PairingVector& pairings);

    std::uint64_t nodeCount() const { return m_nodeCount; }
    // Position of the pair (a, b), a != b, in the packed triangle.
    static std::uint64_t packedIndex(std::uint64_t a, std::uint64_t b);
    void connect(std::uint64_t a, std::uint64_t b);
    bool connected(std::uint64_t a, std::uint64_t b) const;

    // The connected components in ascending order of their smallest node; within one, the
    // nodes in depth-first order (neighbours visited in ascending order).
    std::vector<Component> computeComponents() const;

private:
    std::uint64_t m_nodeCount;
    std::vector<std::int32_t> m_adjacency;
};
