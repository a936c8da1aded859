#pragma once

// Error checks and device selection over the CUDA runtime. Device queries that may fail
// harmlessly answer -1, 0 or false; everything else turns a failed call into
// std::runtime_error carrying the runtime's error text.

#include "platform/cudart/cudart.h"

#include <cstddef>
#include <string>

// Nothing for cudaSuccess. Otherwise clears the runtime's last error, logs (verbose) the
// state of the current device and "*** ERROR *** (<text>)", and throws std::runtime_error.
void checkCudaError(cudaError_t error, bool verbose);

void safeCudaFree(void* pointer);
void* safeCudaMalloc(size_t bytes);
void safeCudaMemcpyToHost(void* destination, const void* source, size_t bytes);
void safeCudaMemcpyToDevice(void* destination, const void* source, size_t bytes);
// Waits for the device, then checks the last error: the end of every kernel launcher.
void safeCudaDeviceSynchronize();

// The calling thread's current device, -1 when it cannot be read.
int getCurrentCudaDevice();
// The number of devices, 0 without a driver or a device.
int getCudaDeviceCount();
// Makes the device current on the calling thread; false for an ordinal out of range or a
// refused switch. Never clears a CUDA error.
bool setCudaDevice(int device);

// The architecture of our device code on the current device (major * 100 + minor * 10), or
// 0 when the probe cannot run there. Never throws and leaves no CUDA error behind.
int queryRuntimeCapabilities();

// Ten lines about the device: name, versions, memory, limits, capabilities.
void logCudaDevice(int device);
// Logs the devices the "Cuda"/"DeviceList" text selects, or that the CPU will do the work.
void selectCudaDevices(const std::string& deviceList);
