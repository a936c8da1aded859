// The registration windows under Xvfb/llvmpipe: from choosing a group whose scan holds 10M
// points to the first frame drawn in the merge-using-constraints window (the load from the
// warm cache, the render object, the chunks, the deferred camera fit and one frame).
//
// Anchor, measured in the same run: the same scan drawn in a bare scene on a bare render
// window (render object, chunks, one frame), with nothing of the window around it. Run
// from the build folder (where "LumarinMaterials" lies) under
// xvfb-run -a -s "-screen 0 1280x1024x24"; without a display the benchmarks skip.

#include <benchmark/benchmark.h>

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "bench/viewportbenchsupport.h"
#include "gui/registration/mergeusingconstraintsmainwindow.h"
#include "gui/widgets/scanselectionwidget.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreViewport.h>

#include <QCoreApplication>
#include <QUndoStack>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

constexpr uint32_t kPoints = 10000000;
const char* const kPath = "/bench/scan10M.kcl";

struct Engine {
    ViewportBench::MemoryClouds clouds;
    OgreManager* manager = nullptr;
    QWidget* host = nullptr;
    Ogre::RenderWindow* window = nullptr;
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
};

// The engine, a project of one group holding the 10M-point scan, its cloud in memory.
Engine* engine() {
    static Engine* made = []() -> Engine* {
        auto* e = new Engine;
        e->manager = ViewportBench::startOgre("bench_registrationwindows", e->clouds);
        if (!e->manager) return nullptr;
        e->window = ViewportBench::openHostWindow(e->manager, e->host);

        TolvOmbrin::StereoPointCloud* cloud = ViewportBench::ringCloud(kPoints, 1, 4000, 8.0f);
        cloud->colours.setConstant(180);
        e->clouds.clouds[kPath] = cloud;
        e->group = std::make_shared<TolvOmbrin::ScansGroup>("Station");
        auto scan = std::make_shared<TolvOmbrin::Scan>(e->group.get(), kPath, 0);
        scan->transform.setIdentity();
        scan->poseTransform.setIdentity();
        e->group->addScan(scan);
        Application::instance()->workspaceDocument()->insertGroup(0, e->group);
        return e;
    }();
    return made;
}

void drainDeferredSteps() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

size_t drawnPoints(Scene* scene, TolvOmbrin::Scan* scan) {
    size_t drawn = 0;
    if (ScanRenderObject* o = scene ? scene->findScanRenderObject(scan) : nullptr)
        for (int i = 0; i < o->chunkCount(); ++i) drawn += o->chunkPointCount(i);
    return drawn;
}

// Choosing the group in the fixed selector until its view has drawn a frame.
void BM_ConstraintsWindowSelectionToFirstFrame_10M(benchmark::State& state) {
    NEED_ENGINE(e);
    TolvOmbrin::Scan* scan = e->group->scans[0].get();
    MergeUsingConstraintsMainWindow window;
    window.setCloudLoader([e](TolvOmbrin::Scan* s) { return e->clouds.clouds.at(s->filePath); });
    window.resize(1000, 700);
    window.show();
    drainDeferredSteps();
    ScanSelectionWidget* selector = window.scanSelector(RegistrationRole::FIXED);
    Scene* scene = window.scene(RegistrationRole::FIXED);
    size_t drawn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        selector->setCurrentGroup(nullptr);
        drainDeferredSteps();
        state.ResumeTiming();
        selector->setCurrentGroup(e->group.get());
        drainDeferredSteps();
        Ogre::Root::getSingleton().renderOneFrame();
        state.PauseTiming();
        drawn = drawnPoints(scene, scan);
        state.ResumeTiming();
    }
    state.counters["points_drawn"] = double(drawn);
    window.close();
}
BENCHMARK(BM_ConstraintsWindowSelectionToFirstFrame_10M)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Anchor: the same scan in a bare scene on a bare render window.
void BM_BareSceneFirstFrame_10M(benchmark::State& state) {
    NEED_ENGINE(e);
    TolvOmbrin::Scan* scan = e->group->scans[0].get();
    size_t drawn = 0;
    for (auto _ : state) {
        auto* scene = new Scene(e->manager->root(), "BareFirstFrame");
        e->manager->addScene(scene);
        Ogre::SceneNode* node = scene->createGroupNode(e->group.get());
        scene->addScanRenderObject(node, scan);
        scene->refreshRenderObjects();
        e->window->removeAllViewports();
        e->window->addViewport(scene->camera());
        scene->camera()->setAspectRatio(800.0f / 600.0f);
        Ogre::Root::getSingleton().renderOneFrame();
        state.PauseTiming();
        drawn = drawnPoints(scene, scan);
        e->window->removeAllViewports();
        e->manager->destroyScene("BareFirstFrame");
        state.ResumeTiming();
    }
    state.counters["points_drawn"] = double(drawn);
}
BENCHMARK(BM_BareSceneFirstFrame_10M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
