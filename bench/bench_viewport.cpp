// The 3D viewport: point-budget refresh, chunk loading from a warm cache, point picking at
// 1, 2 and 8 threads, frame time under Xvfb/llvmpipe, the tools' hover step and bubble-view
// thumbnails. Benchmarks that start Ogre need an X display (run under xvfb-run -a -s
// "-screen 0 1280x1024x24") and skip without one; they run from the build folder, where
// "LumarinMaterials" lies.
//
// Anchors in the same run: the refresh that fills the chunks (against the refresh that
// changes nothing), a plain interleaving copy of the same points (against loadChunk), one
// thread (against 2 and 8), an empty scene (against the frame at the point limit and the
// tools' hover step), reading the full panorama (against making its thumbnail), and the
// clipping update after a gizmo drag over 1M points (against the same over 10M).

#include <benchmark/benchmark.h>

#include "app/application/application.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "bench/viewportbenchsupport.h"
#include "gui/alignment/clippingbox.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"
#include "viewport/maths/bubbleviewimage.h"
#include "viewport/maths/pointpicking.h"
#include "viewport/ogre/ogremanager.h"
#include "viewport/renderobjects/scanrenderobject.h"
#include "viewport/scene/scene.h"
#include "viewport/services/viewportservices.h"
#include "viewport/tools/boundingboxrenderobject.h"
#include "viewport/tools/transformsrendertool.h"

#include <OGRE/OgreCamera.h>
#include <OGRE/OgreRenderWindow.h>
#include <OGRE/OgreRoot.h>
#include <OGRE/OgreSceneNode.h>
#include <OGRE/OgreViewport.h>

#include <QUndoStack>
#include <QWidget>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

namespace {

using ViewportBench::MemoryClouds;

// A scanner-like cloud: rings of points on a room-sized sphere, coloured, with normals.
TolvOmbrin::StereoPointCloud* makeCloud(uint32_t n, unsigned seed) {
    TolvOmbrin::StereoPointCloud* cloud = ViewportBench::ringCloud(n, seed, 2000, 8.0f);
    for (uint32_t i = 0; i < n; ++i) {
        cloud->colours(0, i) = uint8_t(i);
        cloud->colours(1, i) = uint8_t(i >> 8);
        cloud->colours(2, i) = 200;
    }
    return cloud;
}

struct Engine {
    MemoryClouds clouds;
    OgreManager* manager = nullptr;
    QWidget* host = nullptr;
    Ogre::RenderWindow* window = nullptr;
};

// The Ogre engine on an 800 x 600 window, made once; null without an X display.
Engine* engine() {
    static Engine* made = []() -> Engine* {
        auto* e = new Engine;
        e->manager = ViewportBench::startOgre("bench_viewport", e->clouds);
        if (!e->manager) return nullptr;
        e->window = ViewportBench::openHostWindow(e->manager, e->host);
        return e;
    }();
    return made;
}

// A scene of `scans` scans of `points` stored points each, limits from the defaults.
struct BenchScene {
    BenchScene(Engine* e, const std::string& name, int scans, uint32_t points) : engine(e) {
        scene = new Scene(e->manager->root(), name);
        e->manager->addScene(scene);
        group = std::make_shared<TolvOmbrin::ScansGroup>();
        Ogre::SceneNode* node = scene->createGroupNode(group.get());
        for (int k = 0; k < scans; ++k) {
            const std::string path = "/bench/" + name + "_" + std::to_string(k) + ".kcl";
            if (!e->clouds.clouds.count(path))
                e->clouds.clouds[path] = makeCloud(points, unsigned(k));
            auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, k);
            scan->poseTransform = Eigen::Matrix4d::Identity();
            group->addScan(scan);
            objects.push_back(scene->addScanRenderObject(node, scan.get()));
        }
    }
    ~BenchScene() {
        engine->window->removeAllViewports();
        engine->manager->destroyScene(scene->name());
    }
    Engine* engine;
    Scene* scene;
    std::shared_ptr<TolvOmbrin::ScansGroup> group;
    std::vector<ScanRenderObject*> objects;
};

// 20 scans x 2M points at the default limit of 20M points: the first refresh fills the
// chunks (anchor), the following ones change nothing and must touch no chunk.
void BM_RefreshFill_20x2M(benchmark::State& state) {
    NEED_ENGINE(e);
    std::unique_ptr<BenchScene> s;
    for (auto _ : state) {
        state.PauseTiming();
        s.reset();  // the previous scene goes outside the timing
        s = std::make_unique<BenchScene>(e, "Fill", 20, 2000000);
        s->scene->pointsLimit = 20000000;
        state.ResumeTiming();
        s->scene->refreshRenderObjects();
    }
}
BENCHMARK(BM_RefreshFill_20x2M)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_RefreshNoChange_20x2M(benchmark::State& state) {
    NEED_ENGINE(e);
    BenchScene s(e, "Fill", 20, 2000000);
    s.scene->pointsLimit = 20000000;
    s.scene->refreshRenderObjects();
    std::vector<const void*> before;
    for (ScanRenderObject* o : s.objects)
        for (Ogre::ManualObject* c : o->chunkObjects())
            before.push_back(c->getSections().empty() ? nullptr : c->getSections()[0]);
    for (auto _ : state) s.scene->refreshRenderObjects();
    size_t k = 0, touched = 0, filled = 0;
    for (ScanRenderObject* o : s.objects)
        for (Ogre::ManualObject* c : o->chunkObjects()) {
            const void* now = c->getSections().empty() ? nullptr : c->getSections()[0];
            touched += now != before[k++];
            filled += now != nullptr;
        }
    state.counters["chunks_touched"] = double(touched);
    state.counters["chunks_filled"] = double(filled);
}
BENCHMARK(BM_RefreshNoChange_20x2M)->Unit(benchmark::kMillisecond)->UseRealTime();

// loadChunk of 10M points from the warm cache, and the anchor: the same points, normals and
// colours interleaved into a plain vertex array.
void BM_LoadChunks_10M(benchmark::State& state) {
    NEED_ENGINE(e);
    BenchScene s(e, "Load", 1, 10000000);
    ScanRenderObject* o = s.objects[0];
    for (auto _ : state) {
        for (int i = 0; i < o->chunkCount(); ++i) {
            o->clearChunk(i);
            o->loadChunk(i);
        }
    }
    state.counters["points_per_s"] =
        benchmark::Counter(1e7 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoadChunks_10M)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InterleaveCopy_10M(benchmark::State& state) {
    static TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud = makeCloud(10000000, 0);
    std::vector<float> vertices(size_t(10000000) * 7);
    for (auto _ : state) {
        const auto& c = *cloud;
        for (Eigen::Index j = 0; j < c.points.cols(); ++j) {
            float* v = vertices.data() + 7 * j;
            v[0] = c.points(0, j), v[1] = c.points(1, j), v[2] = c.points(2, j);
            v[3] = c.normals(0, j), v[4] = c.normals(1, j), v[5] = c.normals(2, j);
            const uint8_t* rgb = c.colours.data() + 3 * j;
            const uint32_t packed =
                0xFF000000u | uint32_t(rgb[2]) << 16 | uint32_t(rgb[1]) << 8 | rgb[0];
            std::memcpy(v + 6, &packed, 4);
        }
        benchmark::DoNotOptimize(vertices.data());
    }
    state.counters["points_per_s"] =
        benchmark::Counter(1e7 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterleaveCopy_10M)->Unit(benchmark::kMillisecond)->UseRealTime();

// pickPointNearLine: 1M points (what samplePoints searches at most) and 20M points (a full
// pickPoints of a large scan, with normals), at 1, 2 and 8 threads.
void BM_PickPointNearLine(benchmark::State& state) {
    const uint32_t n = uint32_t(state.range(0));
    static std::map<uint32_t, TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>> clouds;
    if (!clouds.count(n)) clouds[n] = makeCloud(n, 1);
    const auto& c = *clouds[n];
    const bool exact = n > 1000000;
    const Eigen::MatrixXf none;
    const Eigen::Vector3f a(0, 0, 0), b(0.6f, 0.3f, 0.2f);
    int picked = -1;
    for (auto _ : state) {
        picked =
            exact ? pickPointNearLine(c.points, c.normals, a, b, 0.02f, 0.06f, 180.0f,
                                      int(state.range(1)))
                  : pickPointNearLine(c.points, none, a, b, 0.5f, 3.0f, 0.0f, int(state.range(1)));
        benchmark::DoNotOptimize(picked);
    }
    state.counters["threads"] = double(state.range(1));
    state.counters["hit"] = picked >= 0 ? 1 : 0;
}
BENCHMARK(BM_PickPointNearLine)
    ->ArgsProduct({{1000000, 20000000}, {1, 2, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One frame of 800 x 600 at the default point limit (20M points drawn of 20 scans x 1M), and
// the empty scene as the anchor.
void frame(benchmark::State& state, int scans) {
    NEED_ENGINE(e);
    BenchScene s(e, "Frame", scans, 1000000);
    s.scene->pointsLimit = 20000000;
    s.scene->refreshRenderObjects();
    e->window->removeAllViewports();
    e->window->addViewport(s.scene->camera());
    s.scene->camera()->setAspectRatio(800.0f / 600.0f);
    s.scene->camera()->getParentSceneNode()->setPosition(0, 0, 0);
    Scene::lookAt(s.scene->camera(), Ogre::Vector3(0, 0, -1));
    Ogre::Root::getSingleton().renderOneFrame();
    for (auto _ : state) Ogre::Root::getSingleton().renderOneFrame();
    size_t drawn = 0;
    for (ScanRenderObject* o : s.objects)
        for (int i = 0; i < int(o->chunkObjects().size()); ++i) drawn += o->chunkPointCount(i);
    state.counters["points_drawn"] = double(drawn);
}
void BM_FrameEmpty(benchmark::State& state) {
    frame(state, 0);
}
void BM_FrameAtDefaultLimit(benchmark::State& state) {
    frame(state, 20);
}
BENCHMARK(BM_FrameEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameAtDefaultLimit)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// One hover step of the interactive tools per mouse movement: the gizmo's (every handle
// rebuilt, three rings each tested against a freshly built 3000-vertex torus) and the
// bounding box's (part under the mouse, hover, whole rebuild). Goal: under 4 ms, so hovering
// keeps the display rate; the empty frame above is the anchor of the same run.
void BM_GizmoHoverStep(benchmark::State& state) {
    NEED_ENGINE(e);
    BenchScene s(e, "Gizmo", 0, 0);
    TransformsRenderTool tool(s.scene->groupNode(s.group.get()), "TransformTools",
                              Ogre::Vector3::ZERO);
    tool.initialise(s.scene->sceneManager());
    // Misses every handle: all scale handles and arrows, then all three rings are tested.
    MouseRay miss;
    miss.ray = Ogre::Ray(Ogre::Vector3(0.3f, 0.4f, 50), Ogre::Vector3(0, 0, -1));
    for (auto _ : state) benchmark::DoNotOptimize(tool.hoverPart(miss));
    tool.deinitialise();
}
BENCHMARK(BM_GizmoHoverStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BoundingBoxHoverStep(benchmark::State& state) {
    NEED_ENGINE(e);
    BenchScene s(e, "BoxHover", 0, 0);
    auto box = std::make_unique<BoundingBoxRenderObject>();
    Ogre::SceneManager* manager = s.scene->sceneManager();
    box->create(manager, manager->getRootSceneNode());
    box->enabledTools = 7;
    box->resetHandles();
    box->update(true);
    const Ogre::Ray ray(Ogre::Vector3(0.3f, 0.4f, 50), Ogre::Vector3(0, 0, -1));
    for (auto _ : state) box->updateHover(ray, box->partUnderRay(ray));
    box->destroy(manager);
}
BENCHMARK(BM_BoundingBoxHoverStep)->Unit(benchmark::kMillisecond)->UseRealTime();

// The end of a gizmo drag in the transform-tools window: the moving group takes its new
// place and its scans get the scene's clipping box again. The box is tested on the GPU in
// the scene's frame, so the update sets a few constants per scan and must not grow with the
// point count: 1M points (anchor) against 10M in the same run.
void BM_ClippingAfterGizmoDrag(benchmark::State& state) {
    NEED_ENGINE(e);
    const uint32_t points = uint32_t(state.range(0));
    BenchScene s(e, "Clipping" + std::to_string(points), 1, points);
    s.scene->pointsLimit = 0;
    s.scene->refreshRenderObjects();
    s.scene->clippingBoxCenter = Ogre::Vector3(1, 2, 0);
    s.scene->clippingBoxSize = Ogre::Vector3(6, 6, 3);
    s.scene->clippingBoxOrientation = Ogre::Quaternion::IDENTITY;
    for (ScanRenderObject* object : s.objects) {
        object->clippingEnabled = true;
        object->updateMaterial();
    }
    TransformsRenderTool tool(s.scene->groupNode(s.group.get()), "TransformTools",
                              Eigen::Vector3d(0, 0, 0));
    tool.initialise(s.scene->sceneManager());
    QObject::connect(&tool, &TransformsRenderTool::translationFinished,
                     [&] { applySceneClippingBox(*s.scene, s.group.get()); });
    // The drag itself moved the group's nodes (the gizmo's own cost); what follows its end
    // is timed: the moving scans take the scene's box again.
    Eigen::Matrix4d own = Eigen::Matrix4d::Identity();
    own.block<3, 1>(0, 3) = Eigen::Vector3d(0.5, -0.25, 0.1);
    tool.setOwnTransform(own);
    for (auto _ : state) emit tool.translationFinished();
    tool.deinitialise();
    state.counters["points"] = double(points);
}
BENCHMARK(BM_ClippingAfterGizmoDrag)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// A 10000 x 5000 RGB bubble view on disk: reading it (anchor) and making its thumbnail.
const std::string& panoramaFile() {
    static const std::string path = [] {
        const std::string p =
            (std::filesystem::temp_directory_path() / "bench_viewport_panorama.qbx").string();
        QuibImage<float> image(10000, 5000, 1, 3, -1.0f);
        for (uint64_t i = 0; i < image.elementCount(); ++i) image.data()[i] = float((i * 7) % 256);
        saveQbxImage(image, p);
        return p;
    }();
    return path;
}

void BM_ReadPanorama_10000x5000(benchmark::State& state) {
    const std::string& path = panoramaFile();
    for (auto _ : state) {
        QuibImage<float> image(path);
        benchmark::DoNotOptimize(image.data());
    }
}
BENCHMARK(BM_ReadPanorama_10000x5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Thumbnail_10000x5000(benchmark::State& state) {
    const std::string& path = panoramaFile();
    for (auto _ : state) {
        QuibImage<float> thumbnail = makeBubbleViewThumbnail(QuibImage<float>(path));
        benchmark::DoNotOptimize(thumbnail.data());
    }
}
BENCHMARK(BM_Thumbnail_10000x5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
