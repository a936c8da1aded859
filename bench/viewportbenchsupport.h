#pragma once

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/services/viewportservices.h"

#include <Eigen/Core>
#include <QCoreApplication>
#include <QUndoStack>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>

// What the viewport benchmarks share: clouds held in memory (the warm point-cloud cache) and
// scanner-like clouds made on the spot.
namespace ViewportBench {

class MemoryClouds : public ViewportServices {
public:
    TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> loadPointCloud(const std::string& path,
                                                                        uint32_t) override {
        return clouds.at(path);
    }
    bool containsPointCloud(const std::string& path, uint32_t) override {
        return clouds.count(path) > 0;
    }
    uint32_t readPointCount(const std::string& path, int flags) override {
        const auto& c = *clouds.at(path);
        return uint32_t(c.points.cols()) + ((flags & 2) ? uint32_t(c.densePoints.cols()) : 0u);
    }
    std::map<std::string, TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>> clouds;
};

// The program's services for an Ogre benchmark, once per process: the Application (settings
// in memory, a document, an undo stack) on the xcb platform, `clouds` standing in for the
// point-cloud cache, and the Ogre manager, run from the build folder where
// "LumarinMaterials" lies. Null without an X display.
inline OgreManager* startOgre(const char* programName, MemoryClouds& clouds) {
    if (!std::getenv("DISPLAY")) return nullptr;
    if (!std::filesystem::exists("LumarinMaterials")) {
        const auto exe = std::filesystem::read_symlink("/proc/self/exe");
        std::filesystem::current_path(exe.parent_path().parent_path());
    }
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    auto* app = new Application(argc, argv);
    app->setSettings(new Settings(false, true));
    app->setWorkspaceDocument(new WorkspaceDocument);
    app->setUndoStack(new QUndoStack);
    ViewportServices::install(&clouds);
    return new OgreManager();
}

// An 800 x 600 native widget with its render window (the first one holds the shared GL
// context), and the shared materials.
inline Ogre::RenderWindow* openHostWindow(OgreManager* manager, QWidget*& host) {
    host = new QWidget();
    host->setObjectName("BenchRenderWidget");
    host->setAttribute(Qt::WA_NativeWindow);
    host->resize(800, 600);
    host->show();
    QCoreApplication::processEvents();
    Ogre::RenderWindow* window = manager->createRenderWindow(host);
    OgreManager::createMaterials();
    return window;
}

// Rings of n points on a sphere of the given radius around the scanner (a room's walls seen
// from inside), `columns` points a ring, 1 cm of noise, normals toward the scanner. The
// colours are sized, and left to the caller.
inline TolvOmbrin::StereoPointCloud* ringCloud(uint32_t n, unsigned seed, uint32_t columns,
                                               float radius) {
    auto* cloud = new TolvOmbrin::StereoPointCloud();
    cloud->transform = Eigen::MatrixXd::Identity(4, 4);
    cloud->points.resize(3, n);
    cloud->normals.resize(3, n);
    cloud->colours.resize(3, n);
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (uint32_t i = 0; i < n; ++i) {
        const float theta =
            float(M_PI) * (float(i / columns) + 0.5f) / float((n + columns - 1) / columns);
        const float phi = 2.0f * float(M_PI) * float(i % columns) / float(columns);
        const float d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                            std::cos(theta)};
        const float r = radius + noise(random);
        for (int k = 0; k < 3; ++k) {
            cloud->points(k, i) = d[k] * r;
            cloud->normals(k, i) = -d[k];
        }
    }
    return cloud;
}

}  // namespace ViewportBench

// Inside a benchmark: the file's engine() as `e`, or the benchmark skips without a display.
#define NEED_ENGINE(e)                                           \
    Engine* e = engine();                                        \
    if (!e) {                                                    \
        state.SkipWithError("no X display: run under xvfb-run"); \
        return;                                                  \
    }
