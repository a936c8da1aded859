/*
 * Builds one line of text about a CUDA device, adding each NVML field only when its query
 * succeeds, so a query that reports failure merely shortens the line.
 */
#include "quibcuda/cuda/cudadevicestate.h"

#include "quibcuda/nvml/nvmlutils.h"

#include "platform/cudart/cudart.h"

#include <iomanip>
#include <sstream>

CudaDeviceState::CudaDeviceState(int device) {
    std::ostringstream s;
    // The classic locale keeps the decimal point a dot and the digits ungrouped, whatever the
    // global locale is.
    s.imbue(std::locale::classic());
    s << std::fixed << std::showpoint << std::setprecision(1);

    std::string name = "unknown";
    int count = 0;
    cudaDeviceProp prop;
    if (cudaGetDeviceCount(&count) == cudaSuccess && device >= 0 && device < count &&
        cudaGetDeviceProperties(&prop, device) == cudaSuccess)
        name = prop.name;
    s << "ID = " << device << " [" << name << "]  ";

    int freeMb = 0;
    int totalMb = 0;
    if (NvmlUtils::getMemoryInfo(device, &freeMb, &totalMb, true))
        s << "Memory = " << freeMb << "/" << totalMb << "  ";
    float usage = 0.0f;
    if (NvmlUtils::getUtilizationRates(device, &usage)) s << "Usage = " << usage << "%  ";
    float temperature = 0.0f;
    float slowdown = 0.0f;
    float shutdown = 0.0f;
    // Both thresholds must be readable too, or the temperature is left out; a reading looks like
    // 45.0 [90.0 / 95.0].
    if (NvmlUtils::getTemperature(device, &temperature) &&
        NvmlUtils::getTemperatureThreshold(device, 1, &slowdown) &&
        NvmlUtils::getTemperatureThreshold(device, 0, &shutdown))
        s << "Temperature = " << temperature << " [" << slowdown << " / " << shutdown << "]  ";
    float fan = 0.0f;
    if (NvmlUtils::getFanSpeed(device, &fan)) s << "Fan speed = " << fan << "%  ";
    mText = s.str();
}
