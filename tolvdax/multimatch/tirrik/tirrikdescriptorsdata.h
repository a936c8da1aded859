#pragma once

#include <vector>

#include "quibcuda/deviceimage/quibdeviceimage.h"
#include "quibcuda/features/featurekernels.h"

// The record of the two window-gathering kernels together with the per-octave arrays it
// points to (data pointer, width, height, pitch in floats of every octave stack), which
// live on the current device as long as this object.
class TirrikDescriptorsData {
public:
    // Throws std::runtime_error("data parameters error") when the value buffer and the
    // owner buffer differ in width, and the allocation and copy exceptions of the device.
    TirrikDescriptorsData(const QuibDeviceImage<int>& offsets, const QuibDeviceImage<int>& indices,
                          const QuibDeviceImage<float>& buffer,
                          const QuibDeviceImage<float>& keypoints,
                          const std::vector<QuibDeviceImage<float>>& octaves);
    ~TirrikDescriptorsData();
    TirrikDescriptorsData(const TirrikDescriptorsData&) = delete;
    TirrikDescriptorsData& operator=(const TirrikDescriptorsData&) = delete;

    TirrikDescriptorsDataParameters parameters;

private:
    void release();
};
