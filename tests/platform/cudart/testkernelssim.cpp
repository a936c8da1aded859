// The test kernels, compiled by the host compiler against the simulator.
#include "testkernels.cu"
