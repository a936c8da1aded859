#pragma once

#include <Eigen/Core>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"

struct DrevantisGroupLink;

namespace TolvOmbrin {

// The engine's copy of a project group: its name and index, its scans (every one a
// DrevantisScan owned through the list) and the candidate merges it takes part in.
class DrevantisScansGroup : public ScansGroup {
public:
    DrevantisScansGroup(const std::string& name, int index);

    // 1 / n for the n conjugate links from this group's keypoints into the other group's
    // scans when n > 2; the largest double (not mergeable) otherwise, and for a group
    // without scans.
    double linkCost(const DrevantisScansGroup& other) const;

    // (this group's scan, the other's scan) for every pair linked by at least one
    // conjugate, the pair with the most links first (equal counts in scan order).
    std::vector<std::pair<int, int>> matchedScanPairs(const DrevantisScansGroup& other) const;

    // Fits the rigid transform that carries the other group's linked points onto this
    // group's, applies it to the other group's scans and appends them behind this group's
    // scans; returns the transform. Needs at least 3 links (a finite linkCost). The logged
    // residual, a length, is followed by lengthUnit.
    Eigen::Matrix4d merge(DrevantisScansGroup& other, const std::string& lengthUnit = {});

    // Whether the scan is one of this group's.
    bool holds(const Scan* scan) const;

    std::set<DrevantisGroupLink*> links;  // not owned: the merge graph owns the links
    int index = -1;                       // the project group's index
};

}  // namespace TolvOmbrin
