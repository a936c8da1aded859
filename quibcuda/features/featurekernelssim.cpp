// The simulator build compiles the kernel source with the host compiler.
#if defined(TOLV_CUDA_SIMULATOR)
#include "quibcuda/features/featurekernels.cu"
#endif
