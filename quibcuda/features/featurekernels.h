#pragma once

// The feature kernels of the automatic registration: the scale-space extremum search, the
// two window-gathering steps and the edge-descriptor accumulation of the Tirrik pipeline,
// and the brute-force best-two descriptor search. Each launcher works on the calling
// thread's current device, returns after the device has finished, and throws
// std::runtime_error on a CUDA error (the device-memory exceptions on refused memory).

#include "quibcuda/deviceimage/quibdeviceimage.h"

#include <cstdint>

// The 1 where pixel (x, y) of the centre plane of a three-plane ring (planes ringLevel + 2,
// ringLevel and ringLevel + 1, modulo 3) is a strict extremum of its 26 neighbours with a
// magnitude of at least 0.8 x threshold, 0 elsewhere and on the outermost rows and columns.
// A mask with data (one plane, one channel, 1 where the search is allowed) is read at
// (x * scaleX + 0.5, y * scaleY + 0.5), truncated; pixels mapped outside it are skipped.
// The result is a linear one-channel char image of the stack's width and height.
QuibDeviceImage<char> FindLocalMaximaCuda(QuibDeviceImage<float> stack, QuibDeviceImage<char> mask,
                                          float scaleX, float scaleY, float threshold,
                                          int ringLevel);

// The window data of one descriptor batch. Keypoint k (a row of 6 floats: x, y, scale,
// radius, plane, octave) owns the s x s elements from offsets[k] on, s = 2 r + 3 for
// r = trunc(radius); a negative offset means no window.
struct TirrikDescriptorsDataParameters {
    int* offsets;             // per keypoint: first window element, or -1
    int* indices;             // per element: the owning keypoint, -1 on or beyond the border
    float* buffer;            // per element: the pixel value, -1 outside the image
    float* keypoints;         // keypointCount rows of 6 floats
    float** octaveData;       // per octave: the device stack's plane 0
    uint32_t* octaveWidths;   // per octave
    uint32_t* octaveHeights;  // per octave
    uint32_t* octavePitches;  // per octave: row pitch in floats
    int32_t keypointCount;
    int32_t dataSize;  // window elements
};

// The accumulation of one chunk of window elements of keypoints with groupOrientations
// orientations each. indices and buffer point at the chunk's first element.
struct TirrikDescriptorsCalculatorParameters {
    int* offsets;
    int* indices;
    float* buffer;
    float* kernels;       // 3 x 3 filters: ((k * maxOrientations + o) * edgeBins / 2 + q) * 9
    float* keypoints;     // rows of 6 floats
    float* orientations;  // keypointCount columns: row 0 the count, row 1 + o the angles
    float* descriptors;   // 128 floats per (orientation o, keypoint k) at (o * n + k) * 128
    int32_t edgeBins;     // 8
    int32_t rings;        // 4
    int32_t sectors;      // 4
    int32_t keypointCount;
    int32_t maxOrientations;    // 4
    int32_t groupOrientations;  // 1 to 4
    int32_t chunkLength;
    int32_t chunkStart;
    int64_t textureOffset;  // written by the launcher
};

// Fills the window buffers: owners first (every element starts as -1), then values, owners
// on the image border becoming -1.
void LaunchTirrikDescriptorsData(TirrikDescriptorsDataParameters parameters);

// Adds the chunk's contributions to the descriptors (atomic float additions, so the last
// bits may differ from run to run). The chunk's values are read through a texture; window
// neighbours outside the chunk are read from the buffer itself.
void LaunchTirrikDescriptorsCalculator(TirrikDescriptorsCalculatorParameters parameters);

// For each of the countA rows of a (length floats each, unit length expected), the largest
// and second-largest dot product with the countB rows of b, turned into the squared
// distance 2 - 2 dot, and their row indices in b (second: 2e38 and -1 when b has one row).
// A dot product that is not a number counts as no match. length is 32, 64, 128 or 256,
// countB from 1 to 262144 and countA at most 262144 (std::invalid_argument otherwise);
// countA 0 computes nothing. The outputs have countA entries.
void MatchDescriptorsBest2Cuda(int length, const float* a, int countA, const float* b, int countB,
                               float* bestDistance, float* secondDistance, int* bestIndex,
                               int* secondIndex);
