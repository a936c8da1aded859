#pragma once

#include <utility>
#include <vector>

namespace TolvDax {
class FeaturePointFrame;
}

using FrameList = std::vector<TolvDax::FeaturePointFrame*>;
using FrameMatch = std::pair<TolvDax::FeaturePointFrame*, TolvDax::FeaturePointFrame*>;

// How many frames from the front of each list (both in order of decreasing response) take
// part in matching: the list with the weaker tail is cut at maxKeypoints - 1 frames and the
// other at the same response. A maxKeypoints of 0 or less means 50000.
std::pair<int, int> selectKeypointRanges(const FrameList& a, const FrameList& b, int maxKeypoints);

// Mutual best matches of the two lists' descriptors within each cluster, with a ratio score
// per match (the smaller of the two directions' second-to-best distance ratios). Appends to
// matches and scores. With preemptiveNeighbours above 0, clusters of B larger than that are
// first narrowed to that many candidates per frame of A by signature distance.
void matchDescriptorsCpu(const FrameList& a, const FrameList& b, std::vector<FrameMatch>& matches,
                         std::vector<float>& scores, int preemptiveNeighbours, int maxKeypoints);
