#pragma once

#include <string>

namespace TolvCore {
class Settings;
}

// The keypoint detector's parameters, read once per image from the engine's settings and
// copied whole into the image's keypoint set.
struct TirrikSettings {
    float inputBlur = 0.5f;              // blur assumed present in the input image
    float detectionThreshold = 0.0001f;  // response threshold of extrema and refinement
    float edgeThreshold = 10.0f;         // principal-curvature ratio limit
    float kernelRadiusFactor = 2.0f;     // Gaussian half-width in sigmas
    float levelExponent = 0.25f;         // log2 of the sigma ratio of consecutive levels
    int levelsPerOctave = 4;             // detection levels of every octave but the last
    int octaveCount = 6;
    int levelsInLastOctave = 4;
    int maxKeypoints = 50000;  // keypoint cap, always above 0
    int clusterMode = 1;       // "MatchingBreakup"

    // Sigma of detection level `level` of `octave` in input-image pixels (also stored in
    // sigma) and, in increment, the sigma that blurs the previous level into it, in octave
    // pixels. Level -1 is the seed blurred from the input image's own blur.
    double levelSigma(int octave, int level, double& increment, double& sigma) const;
};

// The detector parameters from the integer settings of the category ("Drevantis"): the
// octave layout from "KeypointNumberOfLevels" and "KeypointNumberOfLevelsPerOctave", the cap
// from "MaxKeypointsPerImage" (50000 when 0 or below), the cluster mode from
// "MatchingBreakup".
TirrikSettings readTirrikSettings(TolvCore::Settings& settings, const std::string& category);
