#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "quibcuda/deviceimage/quibdeviceimage.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tolvdax/multimatch/tirrik/scalespaceoctave.h"
#include "tolvdax/multimatch/tirrik/tirriksettings.h"

namespace TolvDax {
class BitMask;
}
struct TirrikKeypoint;

// One image's keypoint extraction: the Gaussian scale space and its keypoints, then their
// orientations, descriptors and clusters. Made empty by the extractor job, filled by one
// detection, described once, then read and destroyed by the job. One thread at a time.
class TirrikKeypointSet {
public:
    TirrikKeypointSet() = default;
    ~TirrikKeypointSet();
    TirrikKeypointSet(const TirrikKeypointSet&) = delete;
    TirrikKeypointSet& operator=(const TirrikKeypointSet&) = delete;

    // Detection on the host: rebuilds the octaves, appends the refined keypoints, sorts them
    // by decreasing response (then scale, x, y ascending) and keeps maxKeypoints. Octaves
    // narrower or lower than 3 pixels hold no extremum and are not built. Failures throw.
    void detectCpu(QuibImage<float> image, const TolvDax::BitMask& mask);
    // The same detection on the calling thread's CUDA device: image is the prepared image
    // (one plane, one channel, pitched) there. The octaves are device stacks; every new
    // response plane and extremum mask comes to the host for the refinement. Failures throw.
    void detectGpu(QuibDeviceImage<float> image, const TolvDax::BitMask& mask);

    // Orientations, descriptors and clusters of every keypoint, on the host when deviceId is
    // below 0. Batches shrink after a failure (b -> b / 2 + 1, eight attempts); the eighth
    // failure leaves as std::exception. Releases the octaves when done.
    void computeDescriptors(int deviceId);

    void allocateOctavesCpu(int width, int height, int octaveCount, int levelsPerOctave,
                            int levelsInLastOctave);
    // dst = src blurred by the increment sigma of (octave, level), separably.
    void blurLevelCpu(const QuibImage<float>& src, QuibImage<float>& scratch, QuibImage<float>& dst,
                      int octave, int level) const;
    // dst = 3x3 Laplacian of src times the squared level sigma in input-image pixels.
    void laplacianLevelCpu(const QuibImage<float>& src, QuibImage<float>& dst, int octave,
                           int level) const;

    void allocateOctavesGpu(int width, int height, int octaveCount, int levelsPerOctave,
                            int levelsInLastOctave);
    void blurLevelGpu(const QuibDeviceImage<float>& src, QuibDeviceImage<float>& scratch,
                      QuibDeviceImage<float>& dst, int octave, int level) const;
    void laplacianLevelGpu(const QuibDeviceImage<float>& src, QuibDeviceImage<float>& dst,
                           int octave, int level) const;

    // Half-width of the Gaussian that blurs into (octave, level): ceil(float(increment) x
    // kernelRadiusFactor), at least 1.
    int blurRadius(int octave, int level) const;

    std::vector<TirrikKeypoint*> keypoints;  // owned
    TirrikSettings settings;
    std::vector<ScaleSpaceOctave> octaves;
    int32_t verbosity = 0;

    // Called before every descriptor batch with (first keypoint, count); a test uses it to
    // make a batch fail.
    std::function<void(int, int)> beforeDescriptorBatch;

    // Sorts by decreasing response (equal responses: smaller scale, then x, then y first)
    // and destroys the keypoints beyond maxKeypoints.
    void sortAndCap();
};
