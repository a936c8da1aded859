#pragma once

#include <vector>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

namespace TolvDax {

// Up to four dominant edge orientations of one keypoint: a 36-bin histogram of the probe
// kernels' gradient directions around it, weighted by magnitude and a Gaussian, smoothed,
// then its peaks above 80 % of the highest, strongest first. Writes row `keypoint` of the
// five planes of the orientation image.
class TirrikInPlaceEdgeOrientationWorkerNew : public TolvCore::WorkerThread {
public:
    TirrikInPlaceEdgeOrientationWorkerNew(const std::vector<QuibImage<float>>* octaves,
                                          const QuibImage<float>* filterBank,
                                          const QuibImage<float>* keypointTable,
                                          QuibImage<float>* orientationImage, int keypoint);
    void run() override;

    // The orientation histogram step on its own: peaks of a 36-bin smoothed histogram,
    // highest first, written to angles; returns their count (at most 4).
    static int findPeaks(const float histogram[36], float angles[4]);

private:
    const std::vector<QuibImage<float>>* mOctaves;  // host stacks; read only
    const QuibImage<float>* mFilterBank;
    const QuibImage<float>* mKeypointTable;
    QuibImage<float>* mOrientationImage;  // this worker writes row mKeypoint only
    int mKeypoint;
};

}  // namespace TolvDax
