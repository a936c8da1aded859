/*
 * Gathers the device addresses and sizes needed by the window kernels into one record and builds
 * the per-octave arrays it points to. Only those four arrays are owned and freed here. The
 * offsets, indices, buffer, keypoints and octave pixels are raw pointers into the caller's images,
 * which must stay allocated while the record is in use.
 */
#include "tolvdax/multimatch/tirrik/tirrikdescriptorsdata.h"

#include <stdexcept>

#include "quibcuda/cuda/cudautils.h"

namespace {

// One device array of the values, copied over one entry at a time.
template <typename T>
T* deviceArrayOf(const std::vector<T>& values) {
    T* array = static_cast<T*>(safeCudaMalloc(values.size() * sizeof(T)));
    // Nobody else knows the array until it is returned, so a failed copy has to free it here.
    try {
        for (size_t i = 0; i < values.size(); ++i)
            safeCudaMemcpyToDevice(array + i, &values[i], sizeof(T));
    } catch (...) {
        (void)cudaFree(array);
        throw;
    }
    return array;
}

}  // namespace

TirrikDescriptorsData::TirrikDescriptorsData(const QuibDeviceImage<int>& offsets,
                                             const QuibDeviceImage<int>& indices,
                                             const QuibDeviceImage<float>& buffer,
                                             const QuibDeviceImage<float>& keypoints,
                                             const std::vector<QuibDeviceImage<float>>& octaves)
    : parameters() {
    // Checked before any allocation, so this exception leaves nothing to release.
    if (buffer.mWidth != indices.mWidth) throw std::runtime_error("data parameters error");
    std::vector<float*> data;
    std::vector<uint32_t> widths, heights, pitches;
    for (const QuibDeviceImage<float>& octave : octaves) {
        data.push_back(octave.mData);
        widths.push_back(octave.mWidth);
        heights.push_back(octave.mHeight);
        // Converts the row pitch from bytes to floats: 512 bytes become 128.
        pitches.push_back(octave.mPitch / 4);
    }
    parameters.offsets = offsets.mData;
    parameters.indices = indices.mData;
    parameters.buffer = buffer.mData;
    parameters.keypoints = keypoints.mData;
    parameters.keypointCount = int32_t(keypoints.mHeight);
    parameters.dataSize = int32_t(indices.mWidth);
    if (octaves.empty()) return;
    try {
        parameters.octaveData = deviceArrayOf(data);
        parameters.octaveWidths = deviceArrayOf(widths);
        parameters.octaveHeights = deviceArrayOf(heights);
        parameters.octavePitches = deviceArrayOf(pitches);
    } catch (...) {
        // The destructor does not run when the constructor throws, so arrays made before the
        // failure are freed here. Those not reached are still null from the initialisation of
        // parameters, and cudaFree ignores null.
        release();
        throw;
    }
}

TirrikDescriptorsData::~TirrikDescriptorsData() {
    release();
}

void TirrikDescriptorsData::release() {
    (void)cudaFree(parameters.octaveData);
    (void)cudaFree(parameters.octaveWidths);
    (void)cudaFree(parameters.octaveHeights);
    (void)cudaFree(parameters.octavePitches);
    // Cleared so that a second call cannot free the same arrays again.
    parameters.octaveData = nullptr;
    parameters.octaveWidths = nullptr;
    parameters.octaveHeights = nullptr;
    parameters.octavePitches = nullptr;
}
