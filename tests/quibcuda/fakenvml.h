#pragma once

/* A stand-in for the NVIDIA Management Library, built by the tests as a shared library and
   loaded through the NVML path override. The tests set it up through fakeNvmlSetup. */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FakeNvmlDevice {
    unsigned int domain, bus, device;
    unsigned long long total, free;
    unsigned int fanSpeed, temperature, utilization, slowdown, shutdown;
} FakeNvmlDevice;

typedef void (*FakeNvmlSetupFn)(const FakeNvmlDevice* devices, int count, int initStatus,
                                int shutdownStatus);
typedef int (*FakeNvmlCallsFn)(void);

#ifdef __cplusplus
}
#endif
