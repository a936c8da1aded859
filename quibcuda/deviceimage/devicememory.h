#pragma once

// Raw device allocations on the calling thread's current device. A refused allocation
// throws device_memory_exception: "<runtime text> (device alloc failed) [<requested bytes>]
// [<free bytes>]".

#include "platform/cudart/cudart.h"

#include <cstddef>
#include <stdexcept>
#include <string>

class device_memory_exception : public std::runtime_error {
public:
    explicit device_memory_exception(const std::string& message) : std::runtime_error(message) {}
};

void* allocateDeviceBuffer(size_t bytes);
// rows of at least rowBytes each; the row pitch in bytes goes to *pitch.
void* allocateDeviceBufferPitched(size_t rowBytes, size_t rows, size_t* pitch);
// cudaFree of a non-null pointer; the result is not examined.
void deviceFree(void* pointer);

// A failed copy between host and device images: clears the runtime's error and throws
// std::runtime_error with its text (an upload or download is never half a success).
[[noreturn]] void throwDeviceCopyError(cudaError_t error);
