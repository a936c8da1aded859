/*
 * Gathers one load snapshot from /proc, statvfs, CUDA and NVML and formats it as a log line. A
 * repeating timer drives the logging: each timeout collects a snapshot on a task thread, waits for
 * it and logs it. The timer itself holds the enabled state and the interval, so there are no
 * separate fields to keep in step. The CPU sampler carries its readings from one collection to the
 * next, so a direct call to collectSystemInfo() also shortens the interval that the next log line
 * measures.
 */
#include "app/systeminfo/systeminfoworkflow.h"

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/systeminfo/cpusampler.h"
#include "platform/cudart/cudart.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "tolvcore/utils/log.h"
#include "tolvcore/utils/memorystatus.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>

#include <sys/statvfs.h>

namespace {

constexpr int kMbShift = 20;

// A "Key:   1234 kB" value of a /proc file, in bytes; false when absent.
bool readKilobytes(const char* file, const char* key, std::uint64_t* bytes) {
    std::ifstream in(file);
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line)) {
        // The colon must follow the key directly, so a key that is only the beginning of a longer
        // name does not match. strtoull then skips the padding and stops before "kB": "VmSwap:
        // 12 kB" gives 12288 bytes.
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') {
            *bytes = std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024ULL;
            return true;
        }
    }
    return false;
}

// An empty whole gives 0 instead of a division by zero.
double percentOf(std::uint64_t part, std::uint64_t whole) {
    return whole ? double(part) / double(whole) * 100.0 : 0.0;
}

void collectMemory(SystemInfo& info) {
    std::uint64_t rssAnon = 0, swap = 0;
    // Without RssAnon the process figure stays 0, even if swap was read; without VmSwap, swap
    // simply counts as 0.
    const bool haveRss = readKilobytes("/proc/self/status", "RssAnon", &rssAnon);
    readKilobytes("/proc/self/status", "VmSwap", &swap);
    if (haveRss) info.processPrivateMB = (rssAnon + swap) >> kMbShift;

    std::uint64_t available = 0, total = 0;
    // The process size set above survives this return, but its percentage needs the physical total
    // and stays 0.
    if (!TolvCore::getMemoryStatus(&available, &total) || total == 0) return;
    info.physAvailMB = available >> kMbShift;
    info.physTotalMB = total >> kMbShift;
    info.processMemoryPercent = percentOf(info.processPrivateMB, info.physTotalMB);
    // The percentages use the values already cut to whole MB: 16384 MB total with 4096 MB
    // available is 75 % used.
    info.physUsedPercent = percentOf(info.physTotalMB - info.physAvailMB, info.physTotalMB);
    std::uint64_t swapTotal = 0, swapFree = 0;
    readKilobytes("/proc/meminfo", "SwapTotal", &swapTotal);
    readKilobytes("/proc/meminfo", "SwapFree", &swapFree);
    info.virtualAvailMB = (available + swapFree) >> kMbShift;
    info.virtualTotalMB = (total + swapTotal) >> kMbShift;
}

void collectDisk(SystemInfo& info) {
    // The volume of the folder that holds the temporary folder.
    const QString folder = QFileInfo(QDir::tempPath()).absolutePath();
    struct statvfs fs {};
    if (statvfs(folder.toLocal8Bit().constData(), &fs) != 0) return;
    // f_blocks and f_bavail count in units of f_frsize; f_bsize stands in only when that is 0.
    const std::uint64_t block = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
    // f_bavail leaves out blocks reserved for the superuser, so those count as used below. The
    // 64-bit cast comes before the multiplication to keep large volumes from overflowing a
    // narrower type.
    info.diskFreeMB = (std::uint64_t(fs.f_bavail) * block) >> kMbShift;
    info.diskTotalMB = (std::uint64_t(fs.f_blocks) * block) >> kMbShift;
    if (info.diskTotalMB >= info.diskFreeMB)
        info.diskUsedPercent = percentOf(info.diskTotalMB - info.diskFreeMB, info.diskTotalMB);
}

void collectGpus(SystemInfo& info) {
    int devices = 0;
    // A failed count is treated as no devices, so the GPU list stays empty and NVML is not
    // touched.
    if (cudaGetDeviceCount(&devices) != cudaSuccess || devices < 0) devices = 0;
    if (devices == 0) return;
    NvmlUtils::instance();
    for (int d = 0; d < devices; ++d) {
        GpuStatus gpu;
        int freeMb = 0, totalMb = 0;
        // Each reading stands alone: one that fails leaves its flag clear and its value 0, and the
        // others are still tried. 6000 MB free of 8000 MB gives 25 % used.
        if (NvmlUtils::getMemoryInfo(d, &freeMb, &totalMb, true) && totalMb > 0) {
            gpu.flags |= GpuStatus::MemoryValid;
            gpu.memoryFreeMB = freeMb;
            gpu.memoryTotalMB = totalMb;
            gpu.memoryUsedPercent = double(totalMb - freeMb) / double(totalMb) * 100.0;
        }
        float value = 0.0f;
        if (NvmlUtils::getUtilizationRates(d, &value)) {
            gpu.flags |= GpuStatus::UtilisationValid;
            gpu.utilisationPercent = value;
        }
        if (NvmlUtils::getFanSpeed(d, &value)) {
            gpu.flags |= GpuStatus::FanValid;
            gpu.fanPercent = value;
        }
        float shutdown = 0.0f, slowdown = 0.0f;
        // The flag needs the temperature and both thresholds to be readable, though only the
        // shutdown threshold enters the result: 45 degrees with shutdown at 90 gives 50 %. The
        // last test guards the division.
        if (NvmlUtils::getTemperature(d, &value) &&
            NvmlUtils::getTemperatureThreshold(d, 0, &shutdown) &&
            NvmlUtils::getTemperatureThreshold(d, 1, &slowdown) && shutdown > 0.0f) {
            gpu.flags |= GpuStatus::TemperatureValid;
            gpu.temperaturePercent = double(value) / double(shutdown) * 100.0;
        }
        // Added even when no reading succeeded, so that the index in the list remains the device
        // number.
        info.gpus.push_back(gpu);
    }
}

}  // namespace

SystemInfoWorkflow::SystemInfoWorkflow(QObject* parent)
    : QObject(parent), sampler(std::make_shared<CpuSampler>()), updateTimer(new QTimer(this)) {
    updateTimer->setSingleShot(false);
    connect(updateTimer, &QTimer::timeout, this, &SystemInfoWorkflow::onUpdateTimerTimeout);

    Application* app = Application::instance();
    Settings* settings = app ? app->settings() : nullptr;
    if (settings) {
        // Interval and unit are set before logging is enabled, so the timer starts with the
        // configured interval. Without settings the timer stays stopped.
        setLogInterval(settings->getInt("System", "SystemInfoLogInterval"));
        // A stored value other than 1 falls back to megabytes.
        setLogUnit(Unit(settings->getInt("System", "SystemInfoLogUnit") == 1 ? 1 : 0));
        setLogEnabled(settings->getBool("System", "SystemInfoLogEnabled"));
    }
}

SystemInfoWorkflow::~SystemInfoWorkflow() = default;

SystemInfo SystemInfoWorkflow::collectSystemInfo() {
    std::shared_ptr<CpuSampler> cpu = sampler;
    // The task holds its own reference to the sampler and uses nothing else of this object. get()
    // blocks until it ends and rethrows its exception; because the caller waits, calls from one
    // thread cannot overlap in the sampler.
    auto task = std::async(std::launch::async, [cpu] {
        SystemInfo info;
        collectMemory(info);
        cpu->sample(info);
        collectDisk(info);
        collectGpus(info);
        return info;
    });
    return task.get();
}

QString SystemInfoWorkflow::logLine(const SystemInfo& info, Unit unit) {
    const bool gb = unit == Gigabytes;
    const QString unitText = gb ? QStringLiteral("GB") : QStringLiteral("MB");
    // Shifting by 10 divides MB by 1024 and rounds down, so 1535 MB prints as 1 GB. Used space is
    // subtracted before the shift, so printed used and free can add up to less than the total.
    const int shift = gb ? 10 : 0;
    // The template has no %7: QString::arg fills the lowest placeholder left, so the
    // seventh argument lands in %8.
    return QStringLiteral(
               "SysInfo | Cpu: %1 %; Disk (U/T): %2/%3 %9 (%4 %9 free, %10 % used); Memory "
               "(U/T): %5/%6 %9 (%8 %9 free, %11 % used)")
        .arg(info.totalCpuPercent, 0, 'f', 2)
        .arg(qulonglong((info.diskTotalMB - info.diskFreeMB) >> shift))
        .arg(qulonglong(info.diskTotalMB >> shift))
        .arg(qulonglong(info.diskFreeMB >> shift))
        .arg(qulonglong(info.processPrivateMB >> shift))
        .arg(qulonglong(info.physTotalMB >> shift))
        .arg(qulonglong(info.physAvailMB >> shift))
        .arg(unitText)
        .arg(info.diskUsedPercent, 0, 'f', 2)
        .arg(info.processMemoryPercent, 0, 'f', 2);
}

// 500 becomes 2000, while 1000 and also 0 pass unchanged.
int SystemInfoWorkflow::effectiveInterval(int milliseconds) {
    return (milliseconds >= 1 && milliseconds <= 999) ? 2000 : milliseconds;
}

bool SystemInfoWorkflow::isLogEnabled() const {
    return updateTimer->isActive();
}

// The interval in effect, not the one asked for: after a request for 500 this gives 2000.
int SystemInfoWorkflow::logInterval() const {
    return updateTimer->interval();
}

// Enabling while the timer already runs restarts its current interval.
void SystemInfoWorkflow::setLogEnabled(bool enabled) {
    if (enabled)
        updateTimer->start();
    else
        updateTimer->stop();
}

void SystemInfoWorkflow::setLogInterval(int milliseconds) {
    // Setting the interval of a running timer restarts its countdown, so a request equal to the
    // current interval is skipped.
    if (milliseconds != updateTimer->interval())
        updateTimer->setInterval(effectiveInterval(milliseconds));
}

void SystemInfoWorkflow::setLogUnit(SystemInfoWorkflow::Unit newUnit) {
    unit = newUnit;
}

void SystemInfoWorkflow::onUpdateTimerTimeout() {
    // Qt does not support exceptions that leave a slot through the event loop, so a failed
    // collection is logged here and the timer goes on.
    try {
        const SystemInfo info = collectSystemInfo();
        TOLV_LOG(3, logLine(info, unit).toStdString());
    } catch (const std::exception& e) {
        TOLV_LOG(1, "System information unavailable: " << e.what());
    }
}
