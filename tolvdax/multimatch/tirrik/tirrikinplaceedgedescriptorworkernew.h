#pragma once

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

namespace TolvDax {

// The raw 128-float edge descriptor of one keypoint orientation: the four oriented kernels'
// absolute responses over the disc of radius r, binned by kernel and sign (8), ring (4) and
// sector (4) with linear interpolation between rings and sectors. Adds into its row of the
// descriptor image (zeroed by the pipeline).
class TirrikInPlaceEdgeDescriptorWorkerNew : public TolvCore::WorkerThread {
public:
    TirrikInPlaceEdgeDescriptorWorkerNew(
        const QuibImage<int>* windowOffsets, const QuibImage<int>* dataIndices,
        const QuibImage<float>* dataBuffer, const QuibImage<float>* orientedKernels,
        const QuibImage<float>* keypointTable, const QuibImage<float>* orientationImage,
        QuibImage<float>* descriptorImage, int keypoint, int orientation);
    void run() override;

private:
    const QuibImage<int>* mWindowOffsets;  // inputs: read only
    const QuibImage<int>* mDataIndices;
    const QuibImage<float>* mDataBuffer;
    const QuibImage<float>* mOrientedKernels;
    const QuibImage<float>* mKeypointTable;
    const QuibImage<float>* mOrientationImage;
    QuibImage<float>* mDescriptorImage;  // this worker writes its own 128 floats only
    int mKeypoint;
    int mOrientation;
};

}  // namespace TolvDax
