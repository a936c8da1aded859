#pragma once

// The CUDA runtime as our host code sees it. A build with the CUDA toolkit uses the real
// runtime; every other build (the test build, and a build without the toolkit) uses the CPU
// simulator under sim/, which offers the same calls with the same error codes. Without
// configured devices the simulator answers like a machine without a driver: every call
// returns cudaErrorInsufficientDriver (35).

#if defined(TOLV_CUDA_RUNTIME) || defined(__CUDACC__)
#include <cuda_runtime.h>
#else
#include "platform/cudart/sim/cudasimruntime.h"
#endif

namespace TolvCudaRuntime {

// Whether this build talks to the real CUDA runtime (false: the simulator).
constexpr bool isRealRuntime() {
#if defined(TOLV_CUDA_RUNTIME)
    return true;
#else
    return false;
#endif
}

}  // namespace TolvCudaRuntime
