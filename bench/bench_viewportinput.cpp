// Clicks in the 3D view: the Pivot controller's press, which samples the visible scans
// under the cursor (10 scans of 5M points), and the constraint click, which picks on whole
// clouds (3 scans of 10M points), with its memory. Needs an X display (run under xvfb-run
// -a -s "-screen 0 1280x1024x24") and skips without one; runs from the build folder, where
// "LumarinMaterials" lies.
//
// Anchors in the same run: the same press with the FreeLook controller (no pick: the cost
// of the event path alone) and, for the constraint click, one samplePoints along the same
// ray (what the Pivot press pays on that scene).

#include <benchmark/benchmark.h>

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "bench/peakmemory.h"
#include "bench/viewportbenchsupport.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/camera/camerastylecontroller.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/scene/scene.h"
#include "viewport/services/viewportservices.h"
#include "viewport/widgets/constraintsrenderwidget.h"
#include "viewport/widgets/renderwidget.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreSceneNode.h>

#include <QMouseEvent>
#include <QUndoStack>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

using ViewportBench::MemoryClouds;

// A scanner-like cloud: rings on a room-sized sphere around the scanner, with normals; each
// seed a little farther out and in its own grey.
TolvOmbrin::StereoPointCloud* makeCloud(uint32_t n, unsigned seed) {
    TolvOmbrin::StereoPointCloud* cloud =
        ViewportBench::ringCloud(n, seed, 4000, 8.0f + 0.3f * float(seed));
    cloud->colours.setConstant(uint8_t(100 + seed));
    return cloud;
}

// Resident memory of the process, in MiB.
double residentMiB() {
    return double(BenchMemory::statusField("VmRSS:")) / (1024.0 * 1024.0);
}

struct Engine {
    MemoryClouds clouds;
    OgreManager* manager = nullptr;
};

Engine* engine() {
    static Engine* made = []() -> Engine* {
        auto* e = new Engine;
        e->manager = ViewportBench::startOgre("bench_viewportinput", e->clouds);
        return e->manager ? e : nullptr;
    }();
    return made;
}

// A render widget of type W (800 x 600) on a scene of `scans` scans of `points` points,
// the camera inside the scans looking at their wall.
template <class W>
struct View {
    View(Engine* e, W* w, const std::string& name, int scans, uint32_t points)
        : engine(e), widget(w) {
        widget->resize(800, 600);
        widget->show();
        QCoreApplication::processEvents();
        widget->createRenderWindow();
        OgreManager::createMaterials();
        scene = new Scene(e->manager->root(), name);
        e->manager->addScene(scene);
        group = std::make_shared<TolvOmbrin::ScansGroup>();
        Ogre::SceneNode* node = scene->createGroupNode(group.get());
        for (int k = 0; k < scans; ++k) {
            const std::string path = "/bench/" + name + "_" + std::to_string(k) + ".kcl";
            e->clouds.clouds[path] = makeCloud(points, unsigned(k));
            auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, k);
            scan->poseTransform = Eigen::Matrix4d::Identity();
            group->addScan(scan);
            scene->addScanRenderObject(node, scan.get());
        }
        scene->pointsLimit = 20000000;
        scene->refreshRenderObjects();
        widget->setScene(scene);
        QCoreApplication::processEvents();
        // Camera at the scanners, looking level along world +Y at the wall.
        Ogre::SceneNode* own = scene->camera()->getParentSceneNode();
        own->setPosition(Ogre::Vector3::ZERO);
        own->setOrientation(Ogre::Quaternion::IDENTITY);
        widget->cameraPilot().controller()->syncFromCamera();
    }
    ~View() {
        widget->setScene(nullptr);
        delete widget;
        engine->manager->destroyScene(scene->name());
        for (int k = 0; k < int(group->scans.size()); ++k)
            engine->clouds.clouds.erase(group->scans[size_t(k)]->filePath);
    }
    void press(QPoint at) {
        QMouseEvent down(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &up);
    }
    Engine* engine;
    W* widget;
    Scene* scene = nullptr;
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
};

std::unique_ptr<View<RenderWidget>> gPressView;

View<RenderWidget>* pressView(Engine* e) {
    if (!gPressView)
        gPressView = std::make_unique<View<RenderWidget>>(
            e, new RenderWidget(QStringLiteral("BenchPressWidget")), "Press", 10, 5000000);
    return gPressView.get();
}

// A press in the view: with the Pivot controller it samples the scans under the cursor.
void BM_PivotPress_10x5M(benchmark::State& state) {
    NEED_ENGINE(e);
    View<RenderWidget>* view = pressView(e);
    const int type = int(state.range(0));
    view->widget->setCameraControllerType(type);
    int i = 0;
    for (auto _ : state) {
        view->press(QPoint(300 + (i % 7) * 30, 250 + (i % 5) * 20));
        ++i;
    }
    state.SetLabel(type == CameraPilot::Pivot ? "Pivot (samplePoints)" : "FreeLook (anchor)");
}
BENCHMARK(BM_PivotPress_10x5M)
    ->Arg(CameraPilot::FreeLook)
    ->Arg(CameraPilot::Pivot)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->UseRealTime();

void BM_DropPressView(benchmark::State& state) {
    for (auto _ : state) gPressView.reset();
}
BENCHMARK(BM_DropPressView)->Iterations(1);

std::unique_ptr<View<ConstraintsRenderWidget>> gPickView;

View<ConstraintsRenderWidget>* pickView(Engine* e) {
    if (!gPickView)
        gPickView = std::make_unique<View<ConstraintsRenderWidget>>(
            e, new ConstraintsRenderWidget(0, QStringLiteral("BenchPickWidget")), "Pick", 3,
            10000000);
    return gPickView.get();
}

// A click in a constraint view: pickPoints on every visible scan's whole cloud; each click
// places a constraint point (an undo command). Memory: the resident set sampled every
// millisecond during the clicks, its highest value above the one before them.
void BM_ConstraintClick_3x10M(benchmark::State& state) {
    NEED_ENGINE(e);
    View<ConstraintsRenderWidget>* view = pickView(e);
    const double before = residentMiB();
    std::atomic<bool> sampling{true};
    std::atomic<double> highest{before};
    std::thread sampler([&] {
        while (sampling) {
            const double now = residentMiB();
            if (now > highest) highest = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    int i = 0;
    for (auto _ : state) {
        view->press(QPoint(300 + (i % 7) * 30, 250 + (i % 5) * 20));
        ++i;
    }
    sampling = false;
    sampler.join();
    state.counters["peak_above_MiB"] = highest - before;
    state.counters["rss_after_MiB"] = residentMiB() - before;
    state.counters["rss_MiB"] = before;
    Application::instance()->undoStack()->clear();
    Application::instance()->workspaceDocument()->clear();
}
BENCHMARK(BM_ConstraintClick_3x10M)->Unit(benchmark::kMillisecond)->MinTime(5.0)->UseRealTime();

// Anchor: one samplePoints along the centre ray of the same scene.
void BM_SamplePoints_3x10M(benchmark::State& state) {
    NEED_ENGINE(e);
    View<ConstraintsRenderWidget>* view = pickView(e);
    const Ogre::Ray ray = view->scene->camera()->getCameraToViewportRay(0.5f, 0.5f);
    size_t found = 0;
    for (auto _ : state) found += view->scene->samplePoints(ray).size();
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_SamplePoints_3x10M)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

// The views go before the program ends, while Qt and Ogre still run.
void BM_DropPickView(benchmark::State& state) {
    for (auto _ : state) gPickView.reset();
}
BENCHMARK(BM_DropPickView)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
