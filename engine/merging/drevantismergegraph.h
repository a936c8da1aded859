#pragma once

#include <list>
#include <memory>
#include <vector>

#include "engine/records/drevantisgroupmerge.h"

class DrevantisEngine;
struct DrevantisGroupLink;
namespace TolvCore {
class ProgressBar;
}
namespace TolvOmbrin {
class DrevantisScansGroup;
}

// The group-merging stage's working state: one link per pair of engine groups, priced by
// the keypoint links between them and merged greedily, cheapest first. Runs on the run's
// thread after matching; owns its links.
class DrevantisMergeGraph {
public:
    explicit DrevantisMergeGraph(DrevantisEngine& engine);
    ~DrevantisMergeGraph();
    DrevantisMergeGraph(const DrevantisMergeGraph&) = delete;
    DrevantisMergeGraph& operator=(const DrevantisMergeGraph&) = delete;

    std::vector<std::shared_ptr<TolvOmbrin::DrevantisScansGroup>> groups;
    std::vector<DrevantisGroupMerge> merges;
    std::list<DrevantisGroupLink*> links;  // the initial links, until priced
    double bestCost;                       // the walk's "unset" best cost
    double costThreshold = 3.0;
    DrevantisEngine* engine;
};

// Merges the graph's groups greedily; stops early when the engine is aborted.
void extractGeometry(DrevantisMergeGraph& graph, TolvCore::ProgressBar* progress);
