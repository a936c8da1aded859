#pragma once

#include <cstdint>
#include <vector>

#include "engine/matching/descriptormatching.h"

// Mutual best matches of the first countA frames of a and countB frames of b, as
// matchDescriptorsCpu finds them, with the best-two search run on the current CUDA device
// once in each direction per cluster. Appends to matches and scores (score: the smaller of
// the two directions' second-to-best distance ratios). Returns true on success (countB
// below 2 gives no matches); false when a frame is missing or the device answered an index
// outside its range. Device errors are thrown.
bool matchDescriptorsCuda(const FrameList& a, const FrameList& b, std::vector<FrameMatch>& matches,
                          std::vector<float>& scores, int countA, int countB);

// For each query of a cluster (0 to 127) that holds at least two queries and two train
// descriptors: the best and second squared distances to that cluster's train descriptors
// and their positions in the train list. Queries of other clusters keep what the arrays
// held. False for a length other than 64, 128 or 256.
bool matchClustersCuda(int length, const float* query, const uint8_t* queryClusters, int queryCount,
                       const float* train, const uint8_t* trainClusters, int trainCount,
                       float* bestDistance, float* secondDistance, int* bestIndex,
                       int* secondIndex);
