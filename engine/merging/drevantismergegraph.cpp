/*
 * Merges groups pair by pair, working through links sorted by cost. The constructor makes a link
 * for each pair and extractGeometry prices them; a link with a usable cost is then held both by
 * the walk's vector v and by the link sets of its two groups. Each merge absorbs the second group
 * into the first, hands on its neighbours, reprices the first group's links and leaves the
 * absorbed group's old links in v as dead. Links still alive at the end are deleted by the
 * destructor through the groups' sets.
 */
#include "engine/merging/drevantismergegraph.h"

#include <algorithm>
#include <cfloat>

#include "engine/merging/drevantisgrouplink.h"
#include "engine/records/drevantisscansgroup.h"
#include "engine/run/drevantisengine.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvcore/threads/threading.h"

namespace {

using TolvOmbrin::DrevantisScansGroup;

// 2^-23: a recomputed link must be cheaper than the best by more than this to count.
constexpr double kCostTolerance = 1.1920928955078125e-07;

DrevantisScansGroup* otherGroup(const DrevantisGroupLink* link, const DrevantisScansGroup* group) {
    return link->first == group ? link->second : link->first;
}

void sortByCost(std::vector<DrevantisGroupLink*>& v) {
    std::stable_sort(
        v.begin(), v.end(),
        [](const DrevantisGroupLink* a, const DrevantisGroupLink* b) { return a->cost < b->cost; });
}

// Deletes the dead links of v from position `from` on (they are in no group's set any more)
// and drops them from v.
void discardDeadLinks(std::vector<DrevantisGroupLink*>& v, size_t from) {
    size_t out = from;
    for (size_t i = from; i < v.size(); ++i) {
        if (v[i]->dead())
            delete v[i];
        else
            v[out++] = v[i];
    }
    v.resize(out);
}

}  // namespace

DrevantisMergeGraph::DrevantisMergeGraph(DrevantisEngine& engineIn)
    : groups(engineIn.groups), bestCost(DBL_MAX), engine(&engineIn) {
    for (size_t i = 0; i < groups.size(); ++i)
        for (size_t j = i + 1; j < groups.size(); ++j) {
            DrevantisGroupLink* link = new DrevantisGroupLink;
            link->first = groups[i].get();
            link->second = groups[j].get();
            links.push_back(link);
        }
}

DrevantisMergeGraph::~DrevantisMergeGraph() {
    for (const auto& group : groups) {
        while (!group->links.empty()) {
            DrevantisGroupLink* link = *group->links.begin();
            group->links.erase(group->links.begin());
            // The link sits in both groups' sets; taking it out of the other one keeps it from
            // being deleted twice.
            if (DrevantisScansGroup* other = otherGroup(link, group.get()))
                other->links.erase(link);
            delete link;
        }
    }
    // Links that were never priced are in no group's set.
    for (DrevantisGroupLink* link : links) delete link;
}

void extractGeometry(DrevantisMergeGraph& graph, TolvCore::ProgressBar* progress) {
    if (progress) progress->resetTicks(unsigned(graph.groups.size()), "Extracting geometry...");

    std::vector<DrevantisGroupLink*> v;
    while (!graph.links.empty()) {
        DrevantisGroupLink* link = graph.links.back();
        graph.links.pop_back();
        link->cost = link->first->linkCost(*link->second);
        if (link->cost < DBL_MAX) {
            v.push_back(link);
            link->first->links.insert(link);
            link->second->links.insert(link);
        } else {
            delete link;
        }
    }
    sortByCost(v);

    double best = graph.bestCost;
    size_t c = 0;
    while (!v.empty()) {
        if (TolvCore::readFlag(&graph.engine->aborted)) {
            // Live links stay in their groups' sets for the destructor; dead ones are reachable
            // only from v and must be freed here.
            discardDeadLinks(v, c);
            break;
        }
        // When best is still graph.bestCost, no repricing since the last sort gave a usable cost;
        // only then does a link at or above the threshold end the walk.
        if (c >= v.size() || (v[c]->cost >= graph.costThreshold && best == graph.bestCost)) {
            discardDeadLinks(v, c);
            break;
        }
        if (v[c]->dead()) {
            delete v[c];
            ++c;
            continue;
        }
        // A repriced link may now be as cheap as this one or cheaper, so the order is stale: with
        // best at 1.2, a link of 1.5 forces a new sort, while one of 1.0 is merged directly. The
        // entries before c are already deleted and must be erased before the sort reads them.
        if (v[c]->cost > best - kCostTolerance) {
            v.erase(v.begin(), v.begin() + std::ptrdiff_t(c));
            discardDeadLinks(v, 0);
            sortByCost(v);
            best = graph.bestCost;
            c = 0;
            continue;
        }

        DrevantisGroupLink* link = v[c];
        DrevantisScansGroup* f = link->first;
        DrevantisScansGroup* m = link->second;
        DrevantisGroupMerge record;
        record.movingGroupIndex = m->index;
        record.fixedGroupIndex = f->index;
        record.scanPairs = f->matchedScanPairs(*m);
        const Eigen::Matrix4d t = f->merge(*m, graph.engine->lengthUnit);
        std::copy(t.data(), t.data() + 16, record.transform.begin());
        graph.merges.push_back(std::move(record));

        m->links.erase(link);
        f->links.erase(link);

        // Groups linked to m but not yet to f get a link to f: with A-B and B-C, merging B into A
        // replaces B-C by A-C. This must come before the next loop, which nulls the ends that
        // otherGroup reads.
        for (DrevantisGroupLink* j : m->links) {
            DrevantisScansGroup* x = otherGroup(j, m);
            const bool shared = std::any_of(
                f->links.begin(), f->links.end(),
                [x](const DrevantisGroupLink* k) { return k->first == x || k->second == x; });
            if (shared || x == f) continue;
            DrevantisGroupLink* added = new DrevantisGroupLink;
            added->first = f;
            added->second = x;
            f->links.insert(added);
            x->links.insert(added);
            v.push_back(added);
        }
        for (DrevantisGroupLink* j : m->links) {
            otherGroup(j, m)->links.erase(j);
            j->first = nullptr;
            j->second = nullptr;
        }
        m->links.clear();
        // The merge changed f, so its links are priced again; v keeps its old order until the walk
        // meets a link that is not clearly cheaper than best.
        for (DrevantisGroupLink* k : f->links) {
            k->cost = k->first->linkCost(*k->second);
            best = std::min(best, k->cost);
        }

        delete link;
        ++c;
        if (progress) progress->update("Merging Scans...");
    }
}
