#pragma once

#include "app/workspace/pairing.h"
#include "gui/multiicp/scanpairgraph.h"

#include <Eigen/Core>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

// How much the scans of one group overlap, estimated on small decimated clouds in project
// coordinates, for proposing pairings between scans that no alignment has connected yet.
// The table of a group of n scans holds n(n-1)/2 overlaps in the packed order of
// ScanPairGraph; NaN means "not computed".
namespace ScanOverlaps {

// The most points a scan keeps for the estimate.
constexpr int kMaxDecimatedPoints = 10000;
// Overlaps below this are no candidates for a pairing.
constexpr double kMinCandidateOverlap = 0.01;

// Points per scan for a "Workspace"/"DecimatedPointCloudMaxVertices" value: at most
// 10000 (a negative value counts as a huge one) and at least 1.
int decimatedPointCount(int setting);

// A table of n scans, every entry NaN.
std::vector<double> emptyTable(std::uint64_t scanCount);

// The cloud's main points (3 x N, cloud frame under its own transform) reduced to `count`
// points, then placed by the scan's transform.
Eigen::MatrixXd decimatedProjectPoints(const Eigen::MatrixXd& cloudPoints,
                                       const Eigen::Matrix4d& scanTransform, int count);

// Fills the entries of every pair of scans in different components that are still NaN. Each
// decimated point is labelled with the scan outside its own component that holds the point
// nearest to it (the first of the component order on ties); the overlap of w and c is the
// number of c's points labelled w plus w's points labelled c, over both point counts. A scan
// without points labels nothing and is nobody's label: its pairs get 0. Runs on the OpenMP
// team; any thread.
void computeOverlapTable(const std::vector<Eigen::MatrixXd>& decimated,
                         const std::vector<ScanPairGraph::Component>& components,
                         std::vector<double>& table);

// The pairs whose overlap is at least kMinCandidateOverlap, lower index as the fixed scan.
std::map<Pairing, double> overlapCandidates(const std::vector<double>& table,
                                            std::uint64_t scanCount);

}  // namespace ScanOverlaps

// The spanning forest of greatest total overlap over the candidates (Kruskal on costs
// -overlap); each kept pair as {lower index, higher index}. Among pairs of exactly equal
// overlap the choice is unspecified.
std::set<Pairing> selectSpanningPairings(const std::map<Pairing, double>& candidates);
