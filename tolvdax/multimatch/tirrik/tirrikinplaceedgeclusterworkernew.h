#pragma once

#include <cstdint>

#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/threads/workerthread.h"

namespace TolvDax {

// Normalises one raw descriptor (per ring area, unit length, clipped at 0.2, unit length
// again; an all-zero or non-finite one is logged and zeroed) and gives it its cluster
// number: 0 in mode 0, the dominant edge bin in mode 1, bin + 8 sector + 32 ring of the
// dominant bin's strongest element in mode 2.
class TirrikInPlaceEdgeClusterWorkerNew : public TolvCore::WorkerThread {
public:
    TirrikInPlaceEdgeClusterWorkerNew(const QuibImage<float>* keypointTable,
                                      QuibImage<float>* descriptorImage,
                                      QuibImage<int16_t>* clusterImage, int clusterMode,
                                      int keypoint, int orientation);
    void run() override;

    // The steps on one descriptor of 128 floats; returns the cluster number (0 .. 127).
    static int normaliseAndCluster(float* descriptor, int radius, int clusterMode);

private:
    const QuibImage<float>* mKeypointTable;  // read only
    QuibImage<float>* mDescriptorImage;      // this worker changes its own 128 floats only
    QuibImage<int16_t>* mClusterImage;       // and its own element
    int mClusterMode;
    int mKeypoint;
    int mOrientation;
};

}  // namespace TolvDax
