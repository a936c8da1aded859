#pragma once

#include "platform/cudart/cudart.h"

// Launches the probe that writes the architecture of the running device code
// (major * 100 + minor * 10) into the 4-byte device buffer, on the current device, one block
// of one thread. Returns the launch's error.
cudaError_t launchRuntimeCapabilitiesKernel(int* buffer);
