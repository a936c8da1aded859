#pragma once

#include <vector>

#include "quibcuda/quibimage/quibimage.h"

struct TirrikKeypoint;

// The extremum mask (w x h bytes, 1 at extrema) of the centre level of a three-plane
// response ring; rows 1 .. h - 2 in parallel. maskImage may be empty (no mask); sx and sy
// map ring pixels to mask pixels.
QuibImage<char> findLocalMaximaCpu(const QuibImage<float>& ring, const QuibImage<char>& maskImage,
                                   float sx, float sy, float detectionThreshold, int centre);

// The refined keypoints of the flagged extrema (owned by the caller, in completion order).
std::vector<TirrikKeypoint*> refineLocalMaxima(const QuibImage<float>& ring,
                                               const QuibImage<char>& extremumMask, int centre,
                                               int octave, int levelIndex, float detectionThreshold,
                                               float edgeThreshold, float levelExponent);
