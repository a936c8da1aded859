/*
 * Forwards the viewport's requests to the running Application and answers with defaults where that
 * has nothing to ask. The base class already serves accuracy, progress window and settings, so a
 * replacement passed to install has to implement just the three point-cloud methods. Callers go
 * through current(), and ViewportProgress looks up its window there once, at construction.
 */
#include "viewport/services/viewportservices.h"

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/progress/progressbar.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/threads/progressbar.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace {

int cachePoints(uint32_t n) {
    // Clamping keeps large counts from turning negative in the cast, where they could be taken for
    // the special -1: 3000000000 becomes 2147483647.
    return n == UINT32_MAX ? -1 : int(std::min<uint32_t>(n, uint32_t(INT32_MAX)));
}

PointCloudCache& applicationCache() {
    Application* app = Application::instance();
    // Loading has no fallback value, so a missing cache is an error here; containsPointCloud
    // answers false instead.
    if (!app || !app->pointCloudCache()) throw std::runtime_error("no point-cloud cache");
    return *app->pointCloudCache();
}

// The running Application's point-cloud cache. The cache counts points as int: all bits
// set (UINT32_MAX) arrives as -1, the complete cloud.
class ApplicationViewportServices : public ViewportServices {
public:
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadPointCloud(const std::string& path,
                                                                        uint32_t n) override {
        return applicationCache().load(path, cachePoints(n));
    }
    bool containsPointCloud(const std::string& path, uint32_t n) override {
        Application* app = Application::instance();
        return app && app->pointCloudCache() &&
               app->pointCloudCache()->contains(path, cachePoints(n));
    }
    uint32_t readPointCount(const std::string& path, int flags) override {
        return readPointCloudPointCount(path, flags);
    }
};

// Null selects the application's services. An installed object must stay alive until install is
// called again, since only its address is kept.
ViewportServices* installed = nullptr;

}  // namespace

ViewportServices::~ViewportServices() = default;

double ViewportServices::accuracy() {
    Application* app = Application::instance();
    if (app && app->workspaceDocument()) return app->workspaceDocument()->accuracy();
    return 0.02;
}

TolvCore::ProgressBar* ViewportServices::progressBar() {
    // The application's progress window, once the shell has made it.
    Application* app = Application::instance();
    return app ? app->progressBar() : nullptr;
}

int ViewportServices::settingInt(const std::string& category, const std::string& key,
                                 int fallback) {
    Application* app = Application::instance();
    if (!app || !app->settings()) return fallback;
    // The fallback covers a missing settings store only; it is not passed on, so a key absent from
    // the store is answered by the store itself.
    return app->settings()->getInt(category, key);
}

double ViewportServices::settingDouble(const std::string& category, const std::string& key,
                                       double fallback) {
    Application* app = Application::instance();
    if (!app || !app->settings()) return fallback;
    return app->settings()->getDouble(category, key);
}

ViewportServices& ViewportServices::current() {
    static ApplicationViewportServices application;
    return installed ? *installed : application;
}

void ViewportServices::install(ViewportServices* services) {
    installed = services;
}

ViewportProgress::ViewportProgress(const std::string& title)
    : mBar(ViewportServices::current().progressBar()) {
    if (mBar) mBar->start(title.c_str(), false, false);
}

ViewportProgress::~ViewportProgress() {
    if (mBar) mBar->finish();
}

void ViewportProgress::resetTicks(unsigned count, const std::string& text) {
    if (mBar) mBar->resetTicks(count, text.c_str());
}

void ViewportProgress::update(const std::string& text) {
    if (mBar) mBar->update(text.c_str());
}
