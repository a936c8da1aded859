/*
 * Stores which scans are paired in a packed triangle and splits them into connected components.
 * fromPairings fills the triangle through connect, and computeComponents walks it through
 * connected. All access goes through packedIndex, so both orders of a pair reach the same entry.
 */
#include "gui/multiicp/scanpairgraph.h"

#include <stdexcept>
#include <utility>

// Only the value 1 counts as an edge, so an initial value of 1 starts with every pair connected
// and 0 with none.
ScanPairGraph::ScanPairGraph(std::uint64_t nodeCount, std::int32_t initialValue)
    : m_nodeCount(nodeCount),
      m_adjacency(nodeCount < 2 ? 0 : size_t(nodeCount * (nodeCount - 1) / 2), initialValue) {}

ScanPairGraph ScanPairGraph::fromPairings(std::uint64_t nodeCount, const PairingVector& pairings) {
    ScanPairGraph graph(nodeCount, 0);
    // A negative index turns into a huge unsigned number and fails the range test.
    for (const Pairing& p : pairings)
        if (p.isValid() && std::uint64_t(p.fixed) < nodeCount &&
            std::uint64_t(p.moving) < nodeCount)
            graph.connect(std::uint64_t(p.fixed), std::uint64_t(p.moving));
    return graph;
}

std::uint64_t ScanPairGraph::packedIndex(std::uint64_t a, std::uint64_t b) {
    // Example: (3, 1) becomes a = 1, b = 3 and gives 3 * 2 / 2 + 1 = 4. Equal indices would hit
    // another pair's entry: (2, 2) gives 3, the place of (0, 3).
    if (a > b) std::swap(a, b);
    return b * (b - 1) / 2 + a;
}

void ScanPairGraph::connect(std::uint64_t a, std::uint64_t b) {
    // Writing an invalid pair throws, while connected merely answers false for one.
    if (a == b || a >= m_nodeCount || b >= m_nodeCount)
        throw std::out_of_range("invalid scan pair");
    m_adjacency[size_t(packedIndex(a, b))] = 1;
}

bool ScanPairGraph::connected(std::uint64_t a, std::uint64_t b) const {
    if (a == b || a >= m_nodeCount || b >= m_nodeCount) return false;
    return m_adjacency[size_t(packedIndex(a, b))] == 1;
}

// With four scans and the edges 0-2 and 2-3, the result is {0, 2, 3} and {1}; a scan without edges
// forms its own component.
std::vector<ScanPairGraph::Component> ScanPairGraph::computeComponents() const {
    std::vector<Component> components;
    std::vector<bool> visited(size_t(m_nodeCount), false);
    // The depth-first walk with an explicit stack of (node, next neighbour to try), so a
    // long chain of scans cannot exhaust the thread's stack; the visiting order is that of
    // the recursive walk.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> stack;
    for (std::uint64_t start = 0; start < m_nodeCount; ++start) {
        if (visited[size_t(start)]) continue;
        components.emplace_back();
        Component& component = components.back();
        visited[size_t(start)] = true;
        component.push_back(start);
        stack.assign(1, {start, 0});
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            while (next < m_nodeCount && (visited[size_t(next)] || !connected(node, next))) ++next;
            if (next == m_nodeCount) {
                stack.pop_back();
                continue;
            }
            // The position must advance before emplace_back, which may reallocate the stack and
            // leave node and next dangling.
            const std::uint64_t u = next++;
            visited[size_t(u)] = true;
            component.push_back(u);
            stack.emplace_back(u, 0);
        }
    }
    return components;
}
