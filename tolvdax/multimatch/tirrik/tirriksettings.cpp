/*
 * Derives the detector's octave layout from integer settings, and the blur sigma of each level in
 * it. readTirrikSettings picks levelExponent to match the layout, and levelSigma builds the level
 * sigmas from it.
 */
#include "tolvdax/multimatch/tirrik/tirriksettings.h"

#include <cmath>

#include "tolvcore/settings/settings.h"

namespace {
// The sigma of level 0 before any octave scaling; a constant of the detector.
constexpr double kBaseSigma = 1.6;
}  // namespace

double TirrikSettings::levelSigma(int octave, int level, double& increment, double& sigma) const {
    const double k = std::pow(2.0, double(levelExponent));
    double s;
    if (level < 0) {
        s = kBaseSigma;
        increment = std::sqrt(kBaseSigma * kBaseSigma - double(inputBlur) * double(inputBlur));
    } else {
        s = kBaseSigma * std::pow(k, double(level + 1));
        const double previous = kBaseSigma * std::pow(k, double(level));
        // Gaussian variances add, so the step is the root of their difference: with levelExponent
        // 0.25, level 0 goes from 1.6 to 1.903 by an increment of 1.030.
        increment = std::sqrt(s * s - previous * previous);
    }
    // Each octave doubles the reported sigma, while increment stays unscaled.
    sigma = std::ldexp(s, octave);
    return sigma;
}

TirrikSettings readTirrikSettings(TolvCore::Settings& settings, const std::string& category) {
    TirrikSettings result;
    result.inputBlur = 0.5f;
    result.detectionThreshold = 0.0001f;
    result.edgeThreshold = 10.0f;
    result.kernelRadiusFactor = 2.0f;
    result.maxKeypoints = settings.getInt(category, "MaxKeypointsPerImage");
    if (result.maxKeypoints <= 0) result.maxKeypoints = 50000;
    const int perOctave = settings.getInt(category, "KeypointNumberOfLevelsPerOctave");
    const int levels = settings.getInt(category, "KeypointNumberOfLevels");
    if (perOctave > 0 && perOctave < levels) {
        result.levelsPerOctave = perOctave;
        // 10 levels at 4 per octave give 3 octaves with 2 levels in the last; 8 levels give 2 full
        // octaves.
        result.octaveCount = levels / perOctave;
        result.levelsInLastOctave = levels % perOctave;
        if (result.levelsInLastOctave == 0)
            result.levelsInLastOctave = perOctave;
        else
            ++result.octaveCount;
        result.levelExponent = 1.0f / float(perOctave);
    } else {
        result.octaveCount = 1;
        result.levelsPerOctave = result.levelsInLastOctave = levels;
        result.levelExponent = 0.25f;
    }
    result.clusterMode = settings.getInt(category, "MatchingBreakup");
    return result;
}
