#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tolvcore/memory/smartpointer.h"

class PointCloudCache;

namespace TolvCore {
class ProgressBar;
}
namespace TolvIO {
class IMeshWriter;
}
namespace TolvOmbrin {
class Scan;
class StereoPointCloud;
}  // namespace TolvOmbrin

// What the group exports use of the rest of the program: the point-cloud cache, the scan
// writer, the progress display, the conversion of scans that are not native clouds yet and
// the producer name written into foreign files. fromApplication() gives the Application's;
// tests hand in their own cache, writers and converter.
struct ExportServices {
    // A new writer owned by the caller; TolvIO::CreateMeshWriter by default.
    using WriterFactory = std::function<TolvIO::IMeshWriter*()>;
    // One code per scan, 0 converted, 1 cancelled, 255 failed; ConversionDriver::convertScans
    // by default.
    using Converter = std::function<std::vector<char>(const std::vector<TolvOmbrin::Scan*>&)>;

    PointCloudCache* cache = nullptr;
    WriterFactory createWriter;
    Converter convertScans;
    TolvCore::ProgressBar* progress = nullptr;  // may be null
    std::string producerName;

    static ExportServices fromApplication();

    // Every point of the scan's native cloud, through the cache (its exceptions pass).
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadCloud(
        const TolvOmbrin::Scan& scan) const;
    // Whether the cache holds every point of the scan's cloud.
    bool isCached(const TolvOmbrin::Scan& scan) const;
    // Main and dense points of the scan's native file.
    uint32_t pointCount(const TolvOmbrin::Scan& scan) const;
    TolvIO::IMeshWriter* newWriter() const;

    // Progress calls that do nothing without a display.
    void resetTicks(unsigned count, const std::string& text) const;
    void tick(const std::string& text) const;
    void resetGlobalTicks(unsigned count, const std::string& text) const;
    void tickGlobal(const std::string& text) const;
};
