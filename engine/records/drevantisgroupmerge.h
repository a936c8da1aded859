#pragma once

#include <array>
#include <utility>
#include <vector>

// One merge of the automatic registration: the moving group's scans, in their current pose,
// are carried onto the fixed group by transform (applied by left multiplication) and then
// appended behind the fixed group's scans. Merges are cumulative: a later record sees the
// groups as the earlier ones left them.
struct DrevantisGroupMerge {
    int movingGroupIndex = -1;
    int fixedGroupIndex = -1;
    // Rigid 4 x 4 transform stored column by column; last row (0, 0, 0, 1).
    std::array<double, 16> transform{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    // (scan index in the fixed group, scan index in the moving group), the pair sharing the
    // most matched keypoints first; indices as the two groups stood just before the merge.
    std::vector<std::pair<int, int>> scanPairs;
};
