/*
 * Connects the group exports to the application's point-cloud cache, the writer library and the
 * progress display. fromApplication() fills in the cache, the display and the producer name and
 * leaves createWriter empty, so newWriter() falls back to the library's own writer. The progress
 * calls pass their text on to the display when there is one.
 */
#include "gui/export/exportservices.h"

#include <QCoreApplication>

#include <stdexcept>

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/conversion/conversiondriver.h"
#include "app/progress/progressbar.h"
#include "app/scanfiles/scanlogstream.h"
#include "platform/tolvio/meshwriter.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"

namespace {

// The writer library logs through a plain stream: one for the whole process.
ScanLogStream& writerLog() {
    // Built on first use and kept until the process ends, so the stream outlives each writer that
    // logs to it while the program runs.
    static ScanLogStream stream(1);
    return stream;
}

}  // namespace

ExportServices ExportServices::fromApplication() {
    ExportServices services;
    Application* app = Application::instance();
    // Without an Application both pointers stay null: isCached() then answers false and
    // loadCloud() throws, while the progress calls do nothing.
    services.cache = app ? app->pointCloudCache() : nullptr;
    services.progress = app ? app->progressBar() : nullptr;
    services.producerName = QCoreApplication::applicationName().toStdString();
    return services;
}

TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> ExportServices::loadCloud(
    const TolvOmbrin::Scan& scan) const {
    if (!cache) throw std::logic_error("no point-cloud cache");
    // The -1 asks for every point. isCached() passes the same value, so that its answer is about
    // the cloud that this call would load.
    return cache->load(scan.filePath, -1);
}

bool ExportServices::isCached(const TolvOmbrin::Scan& scan) const {
    return cache && cache->contains(scan.filePath, -1);
}

uint32_t ExportServices::pointCount(const TolvOmbrin::Scan& scan) const {
    return readPointCloudPointCount(scan.filePath, 3);
}

TolvIO::IMeshWriter* ExportServices::newWriter() const {
    if (createWriter) return createWriter();
    return TolvIO::CreateMeshWriter(static_cast<std::ostream*>(&writerLog()));
}

void ExportServices::resetTicks(unsigned count, const std::string& text) const {
    if (progress) progress->resetTicks(count, text.c_str());
}

void ExportServices::tick(const std::string& text) const {
    if (progress) progress->update(text.c_str());
}

void ExportServices::resetGlobalTicks(unsigned count, const std::string& text) const {
    if (progress) progress->resetGlobalTicks(count, text.c_str());
}

void ExportServices::tickGlobal(const std::string& text) const {
    if (progress) progress->updateGlobal(text.c_str());
}
