#pragma once

#include "tolvcore/nanoflann/nanoflanneigen.h"

#include <Eigen/Core>

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace TolvCore {

// Nearest-neighbour searches of many points are fastest in the order of a space-filling
// curve: consecutive queries walk the same branches of the kd-tree and find their points in
// cache. The pairwise ICP and the bundle adjustment search this way.

// The columns of a 3 x N point set in the order of a Morton curve over a 1024^3 grid on the
// bounding box of its finite points (a stable sort: equal cells keep column order; points
// with NaN coordinates fall in cell 0). The same on any number of threads.
std::vector<int> spaceFillingCurveOrder(const Eigen::MatrixXd& points);

// Searches hand the curve out in chunks of this many points: stretches of the curve are
// compact parts of space, and a thread the system takes away holds up no more than its own.
constexpr int kCurveSearchChunk = 2048;

// The tree position recorded for a query that matched nothing (NaN coordinates).
constexpr std::uint32_t kNoCurveMatch = UINT32_MAX;

// The squared distance from `query` to its nearest point of `tree`, and that point's tree
// position in `position`. When `position` holds a match of an earlier search (not
// kNoCurveMatch), the search starts from that point's distance as a bound (widened far beyond
// any rounding of the search's cell distances) and so prunes more; the point found is the
// very one a search without a bound finds, ties included (the first met at the least
// distance). A query with NaN coordinates finds nothing: DBL_MAX, and kNoCurveMatch.
inline double nearestFromPrevious(const NFPointCloud<double>& tree, const double* query,
                                  std::uint32_t& position) {
    double bound = DBL_MAX;
    if (position != kNoCurveMatch) {
        const double d = tree.squaredDistanceAt(query, position);
        const double widened = d + d * 1e-9 + DBL_MIN;
        if (widened < DBL_MAX) bound = widened;
    }
    std::size_t at = SIZE_MAX;
    double distance = tree.nearestWithin(query, bound, at);
    if (at == SIZE_MAX && bound < DBL_MAX) distance = tree.nearestWithin(query, DBL_MAX, at);
    position = at == SIZE_MAX ? kNoCurveMatch : static_cast<std::uint32_t>(at);
    return at == SIZE_MAX ? DBL_MAX : distance;
}

}  // namespace TolvCore
