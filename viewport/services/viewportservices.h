#pragma once

#include "tolvcore/memory/smartpointer.h"

#include <cstdint>
#include <string>

namespace TolvCore {
class ProgressBar;
}
namespace TolvOmbrin {
class StereoPointCloud;
}

// What the viewport takes from the rest of the program: native point clouds through the
// point-cloud cache, the project accuracy, the progress window and settings. The installed
// object (by default one that reaches the running Application) answers on the GUI thread.
class ViewportServices {
public:
    virtual ~ViewportServices();

    // The cloud of a native file holding at least min(n, total) points, stored points first
    // (n = 0: as cached or as stored; n = UINT32_MAX: complete). Throws on unreadable files
    // and when the cache cannot hold the request.
    virtual TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadPointCloud(
        const std::string& path, uint32_t n) = 0;
    // Whether the cache holds the file with at least n points (UINT32_MAX: complete).
    virtual bool containsPointCloud(const std::string& path, uint32_t n) = 0;
    // Stored points of a native file, plus its dense points with flag 2. Throws
    // std::invalid_argument "invalid file" for a file that is not a native point cloud.
    virtual uint32_t readPointCount(const std::string& path, int flags) = 0;

    // The project accuracy (a length in project units).
    virtual double accuracy();
    // The application's progress window, or null when there is none.
    virtual TolvCore::ProgressBar* progressBar();
    // Settings as the application stores them, or the fallback without a settings store.
    virtual int settingInt(const std::string& category, const std::string& key, int fallback);
    virtual double settingDouble(const std::string& category, const std::string& key,
                                 double fallback);

    // The installed services; install(nullptr) goes back to the application's.
    static ViewportServices& current();
    static void install(ViewportServices* services);  // not owned
};

// Shows the progress window for its scope and closes it on the way out, also when an
// exception passes. Does nothing without a progress window.
class ViewportProgress {
public:
    explicit ViewportProgress(const std::string& title);
    ~ViewportProgress();
    ViewportProgress(const ViewportProgress&) = delete;
    ViewportProgress& operator=(const ViewportProgress&) = delete;

    void resetTicks(unsigned count, const std::string& text);
    void update(const std::string& text);

private:
    TolvCore::ProgressBar* mBar;  // not owned
};
