/*
 * Serves a handful of NVML queries from a static table of at most eight devices. fakeNvmlSetup
 * copies the table in, stores the statuses that init and shutdown will return and zeroes both call
 * counters, so it has to run before the code under test loads the library. A device handle is a
 * pointer straight into that table: a later setup changes what an old handle reads.
 */
#include "fakenvml.h"

#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static FakeNvmlDevice gDevices[8];
static int gCount;
static int gInitStatus;
static int gShutdownStatus;
static int gInitCalls;
static int gShutdownCalls;

typedef struct {
    char busId[16];
    unsigned int domain, bus, device, pciDeviceId, pciSubSystemId;
    unsigned int reserved[4];
} PciInfo; /* the first version of the record */

typedef struct {
    unsigned long long total, free, used;
} Memory;

typedef struct {
    unsigned int gpu, memory;
} Utilization;

EXPORT void fakeNvmlSetup(const FakeNvmlDevice* devices, int count, int initStatus,
                          int shutdownStatus) {
    if (count > 8) count = 8;
    if (count > 0) memcpy(gDevices, devices, sizeof(FakeNvmlDevice) * (unsigned)count);
    gCount = count;
    gInitStatus = initStatus;
    gShutdownStatus = shutdownStatus;
    gInitCalls = 0;
    gShutdownCalls = 0;
}

EXPORT int fakeNvmlInitCalls(void) {
    return gInitCalls;
}
EXPORT int fakeNvmlShutdownCalls(void) {
    return gShutdownCalls;
}

#ifndef FAKE_NVML_NO_INIT
/* With FAKE_NVML_NO_INIT defined the library exports no such symbol, so a lookup of nvmlInit
   fails. */
EXPORT int nvmlInit(void) {
    ++gInitCalls;
    return gInitStatus;
}
#endif

EXPORT int nvmlShutdown(void) {
    ++gShutdownCalls;
    return gShutdownStatus;
}

EXPORT int nvmlDeviceGetHandleByIndex(unsigned int index, FakeNvmlDevice** device) {
    /* With two devices set up, index 1 is served; index 2 gets status 2 and *device stays
       unwritten. */
    if (index >= (unsigned)gCount) return 2;
    *device = &gDevices[index];
    return 0;
}

EXPORT int nvmlDeviceGetPciInfo(FakeNvmlDevice* device, PciInfo* pci) {
    /* Fields the table has no value for, such as busId, read as zero. */
    memset(pci, 0, sizeof(*pci));
    pci->domain = device->domain;
    pci->bus = device->bus;
    pci->device = device->device;
    return 0;
}

EXPORT int nvmlDeviceGetFanSpeed(FakeNvmlDevice* device, unsigned int* speed) {
    *speed = device->fanSpeed;
    return 0;
}

EXPORT int nvmlDeviceGetTemperature(FakeNvmlDevice* device, int sensor, unsigned int* t) {
    if (sensor != 0) return 2;
    *t = device->temperature;
    return 0;
}

EXPORT int nvmlDeviceGetTemperatureThreshold(FakeNvmlDevice* device, int kind, unsigned int* t) {
    if (kind != 0 && kind != 1) return 2;
    *t = kind == 0 ? device->shutdown : device->slowdown;
    return 0;
}

EXPORT int nvmlDeviceGetUtilizationRates(FakeNvmlDevice* device, Utilization* u) {
    u->gpu = device->utilization;
    u->memory = 0;
    return 0;
}

EXPORT int nvmlDeviceGetMemoryInfo(FakeNvmlDevice* device, Memory* m) {
    m->total = device->total;
    m->free = device->free;
    /* A total of 100 with 30 free gives 70; free must not exceed total, or the unsigned result
       wraps. */
    m->used = device->total - device->free;
    return 0;
}
