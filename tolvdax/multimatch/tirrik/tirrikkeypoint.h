#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"

// One scale-space keypoint: made by the refinement of an extremum, given up to four
// orientations with one descriptor and one cluster number each by the descriptor pipeline.
// Owned by its keypoint set; freed with destroy().
struct TirrikKeypoint {
    float x = 0.0f;  // column in pixels of the image given to the pyramid
    float y = 0.0f;  // row in those pixels
    int32_t orientationCount = 0;
    float orientations[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // radians in [0, 2 pi]
    float scale = 0.0f;                                // sigma in input-image pixels
    float response = 0.0f;                             // |interpolated response|
    float level = 0.0f;                                // levelIndex plus the sub-level offset
    int32_t descriptorLength = 0;
    float* descriptors[4] = {nullptr, nullptr, nullptr, nullptr};  // owned, one per orientation
    int32_t levelIndex = 0;                                        // plane of the octave stack
    int32_t octave = 0;
    uint8_t clusters[4] = {0, 0, 0, 0};

    // Refines the extremum at (x, y) of octave `octave` in the response ring (three planes,
    // `centre` mod 3 the detection level) in place: two passes of a quadratic fit over
    // position and level, then the contrast, edge and drift tests. False rejects it.
    bool refine(const QuibImage<float>& ring, int levelIndex, int centre, float detectionThreshold,
                float edgeThreshold, float levelExponent);

    // Frees the descriptor buffers of the current orientations and keeps the angles.
    void setOrientations(int count, const float* angles);
    // 128 floats for each current orientation.
    void allocateDescriptors();

    // Frees the first orientationCount descriptor buffers, then the record.
    static void destroy(TirrikKeypoint* keypoint);
};
