#pragma once

#include <string>

// The one-line state of a CUDA device written before a CUDA error is reported: identity,
// then memory, usage, temperature and fan speed where NVML can tell them.
class CudaDeviceState {
public:
    explicit CudaDeviceState(int device);
    const std::string& text() const { return mText; }

private:
    std::string mText;
};
