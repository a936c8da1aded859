// LEMON comes first and alone: qhull's and X11's True/False macros break its headers.
#include <lemon/kruskal.h>
#include <lemon/list_graph.h>

#include "gui/multiicp/scanoverlaps.h"

#include <algorithm>
#include <utility>
#include <vector>

std::set<Pairing> selectSpanningPairings(const std::map<Pairing, double>& candidates) {
    lemon::ListGraph graph;
    // One node per scan that occurs, added in ascending scan order.
    std::map<std::int32_t, lemon::ListGraph::Node> nodes;
    for (const auto& [pairing, overlap] : candidates) {
        (void)overlap;
        nodes.emplace(pairing.fixed, lemon::INVALID);
        nodes.emplace(pairing.moving, lemon::INVALID);
    }
    for (auto& [scan, node] : nodes) {
        (void)scan;
        node = graph.addNode();
    }
    lemon::ListGraph::EdgeMap<double> cost(graph);
    std::vector<std::pair<lemon::ListGraph::Edge, Pairing>> edges;
    edges.reserve(candidates.size());
    for (const auto& [pairing, overlap] : candidates) {
        const lemon::ListGraph::Edge edge =
            graph.addEdge(nodes[pairing.fixed], nodes[pairing.moving]);
        cost[edge] = -overlap;  // the least total cost is the greatest total overlap
        edges.emplace_back(edge, pairing);
    }
    lemon::ListGraph::EdgeMap<bool> kept(graph, false);
    lemon::kruskal(graph, cost, kept);

    std::set<Pairing> selected;
    for (const auto& [edge, pairing] : edges)
        if (kept[edge])
            selected.insert(
                {std::min(pairing.fixed, pairing.moving), std::max(pairing.fixed, pairing.moving)});
    return selected;
}
