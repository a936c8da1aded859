// The native point-cloud file (".kcl") and the point-cloud cache:
// - save and load of a cloud of 10^5 main and 2 x 10^7 dense points (about 383 MB), next to a
//   plain fwrite / fread of the same number of bytes in the same run;
// - loads under a point budget of N + K for K = 0, 10^6 and everything;
// - the point count of that file (it must not read the dense block);
// - cache hits and misses that evict, with 8 threads asking at once.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/cache/pointcloudcache.h"
#include "tolvcore/memory/smartpointer.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/threads/threading.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"

namespace {

namespace fs = std::filesystem;
using TolvOmbrin::OmbrinContainer;
using TolvOmbrin::StereoPointCloud;

const int kMain = 100000;
const int kDense = 20000000;

fs::path folder() {
    static const fs::path f = [] {
        const fs::path p =
            fs::temp_directory_path() / ("tolv_bench_kcl_" + std::to_string(getpid()));
        fs::create_directories(p);
        return p;
    }();
    return f;
}

// A cloud of n main and m dense points; dense point i has parent i % n.
TolvCore::SmartPointer<StereoPointCloud> makeCloud(int n, int m) {
    TolvCore::SmartPointer<StereoPointCloud> cloud(new StereoPointCloud);
    cloud->name = "scan";
    std::mt19937 engine(1);
    std::uniform_real_distribution<float> unit(-500.0f, 500.0f);
    cloud->points.resize(3, n);
    for (int i = 0; i < n; ++i)
        for (int r = 0; r < 3; ++r) cloud->points(r, i) = unit(engine);
    cloud->normals = Eigen::MatrixXf::Zero(3, n);
    cloud->colours = StereoPointCloud::ColourMatrix::Constant(3, n, 100);
    cloud->densePoints = Eigen::MatrixXf::Random(3, m) * 500.0f;
    cloud->denseColours = StereoPointCloud::ColourMatrix::Constant(3, m, 7);
    cloud->denseParents.resize(size_t(m));
    for (int i = 0; i < m; ++i) cloud->denseParents[size_t(i)] = uint32_t(i % n);
    cloud->pointSpacing = 1.0;
    return cloud;
}

OmbrinContainer& bigContainer() {
    static OmbrinContainer* container = [] {
        TolvCore::initList().runAll();
        auto* c = new OmbrinContainer;
        c->addStereoPointCloud(makeCloud(kMain, kDense));
        return c;
    }();
    return *container;
}

// The big file, written once.
const std::string& bigFile() {
    static const std::string path = [] {
        const std::string p = (folder() / "big.kcl").string();
        bigContainer().saveFile(p);
        return p;
    }();
    return path;
}

uint64_t bigFileSize() {
    return uint64_t(fs::file_size(bigFile()));
}

// --- Save ---

void BM_KclSaveFile(benchmark::State& state) {
    OmbrinContainer& container = bigContainer();
    const std::string path = (folder() / "saved.kcl").string();
    for (auto _ : state) {
        if (!container.saveFile(path)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

void BM_KclSaveStreamNoSync(benchmark::State& state) {
    OmbrinContainer& container = bigContainer();
    const std::string path = (folder() / "stream.kcl").string();
    for (auto _ : state) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!container.save(out)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(path)));
}

// The anchor: the same number of bytes with fwrite, with and without the final sync.
void fwriteAnchor(benchmark::State& state, bool sync) {
    const uint64_t size = bigFileSize();
    const std::vector<char> bytes(static_cast<size_t>(size), 'x');
    const std::string path = (folder() / "anchor.bin").string();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fflush(f);
        if (sync) ::fsync(fileno(f));
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}
void BM_FwriteSyncAnchor(benchmark::State& state) {
    fwriteAnchor(state, true);
}
void BM_FwriteAnchor(benchmark::State& state) {
    fwriteAnchor(state, false);
}

// --- Load ---

void BM_KclLoad(benchmark::State& state) {
    const std::string& path = bigFile();
    // The budget is N + K; -1 stands for everything.
    const int budget = state.range(0) < 0 ? 2147483647 : int(kMain + state.range(0));
    for (auto _ : state) {
        OmbrinContainer container;
        if (!container.loadFile(path, budget)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(container.stereoPointClouds[0]->densePoints.data());
        state.counters["dense"] = double(container.stereoPointClouds[0]->densePoints.cols());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bigFileSize()));
}

void BM_FreadAnchor(benchmark::State& state) {
    const std::string& path = bigFile();
    const uint64_t size = bigFileSize();
    for (auto _ : state) {
        std::vector<char> bytes(static_cast<size_t>(size));
        std::FILE* f = std::fopen(path.c_str(), "rb");
        const size_t read = std::fread(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(bytes.data());
        if (read != size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

void BM_PointCount(benchmark::State& state) {
    const std::string& path = bigFile();
    for (auto _ : state) benchmark::DoNotOptimize(readPointCloudPointCount(path, 3));
}

// --- Load of 2 x 10^7 main points (no dense block) ---
// The same number of points as the big file, all stored as main points, in random order in
// a box: with no spacing stored (as the engine's writer and older writers leave it) the
// reader computes the spacing, otherwise it only reads. Anchor: BM_KclLoad/-1, the dense
// block of the same number of points. Thread counts 1 and all.

const std::string& mainPointsFile(bool spacingStored) {
    static std::string paths[2];
    std::string& p = paths[spacingStored ? 1 : 0];
    if (p.empty()) {
        TolvCore::initList().runAll();
        TolvCore::SmartPointer<StereoPointCloud> cloud(new StereoPointCloud);
        cloud->name = "scan";
        std::mt19937 engine(2);
        std::uniform_real_distribution<float> unit(-500.0f, 500.0f);
        const int n = kMain + kDense;
        cloud->points.resize(3, n);
        for (int i = 0; i < n; ++i)
            cloud->points.col(i) << unit(engine), unit(engine), 0.2f * unit(engine);
        cloud->normals = Eigen::MatrixXf::Zero(3, n);
        cloud->colours = StereoPointCloud::ColourMatrix::Constant(3, n, 100);
        cloud->pointSpacing = spacingStored ? 0.05 : 0.0;
        OmbrinContainer c;
        c.addStereoPointCloud(cloud);
        p = (folder() / (spacingStored ? "mainspaced.kcl" : "main.kcl")).string();
        c.saveFile(p);
    }
    return p;
}

// Resident-set peak since the last reset, in MB.
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

void BM_KclLoadMainPoints(benchmark::State& state) {
    const std::string& path = mainPointsFile(state.range(0) != 0);
    const int threads = int(state.range(1));
    TolvCore::setNumberOfThreads(threads);
    double peak = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        const double before = peakMegabytes();
        state.ResumeTiming();
        OmbrinContainer container;
        if (!container.loadFile(path, 2147483647)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(container.stereoPointClouds[0]->points.data());
        state.PauseTiming();
        peak = peakMegabytes() - before;
        state.counters["spacing"] = container.stereoPointClouds[0]->pointSpacing;
        state.ResumeTiming();
    }
    state.counters["peak_extra_MB"] = peak;
    state.counters["threads"] = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(0);
}

// --- Cache, 8 threads ---

const std::vector<std::string>& smallFiles() {
    static const std::vector<std::string> paths = [] {
        TolvCore::initList().runAll();
        std::vector<std::string> p;
        for (int i = 0; i < 4; ++i) {
            OmbrinContainer c;
            c.addStereoPointCloud(makeCloud(10000, 100000));
            p.push_back((folder() / ("small" + std::to_string(i) + ".kcl")).string());
            c.saveFile(p.back());
        }
        return p;
    }();
    return paths;
}

PointCloudCache& hitCache() {
    static PointCloudCache cache(0);
    return cache;
}

void BM_CacheHit(benchmark::State& state) {
    const std::string& path = smallFiles()[0];
    if (state.thread_index() == 0) hitCache().load(path, -1);
    for (auto _ : state) benchmark::DoNotOptimize(hitCache().load(path, 110000).get());
}

// Room for the dense points of one file only: every request for another file misses and
// drops the dense points of the one before.
PointCloudCache& missCache() {
    static PointCloudCache cache(PointCloudCache::costOf(110000, 10000) + 1000);
    return cache;
}

void BM_CacheMissEvict(benchmark::State& state) {
    const auto& paths = smallFiles();
    size_t i = size_t(state.thread_index());
    for (auto _ : state) {
        benchmark::DoNotOptimize(missCache().load(paths[i % paths.size()], 110000).get());
        ++i;
    }
}

}  // namespace

BENCHMARK(BM_KclSaveFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FwriteSyncAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KclSaveStreamNoSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FwriteAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_KclLoad)->Arg(-1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_FreadAnchor)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_KclLoad)->Arg(0)->Arg(1000000)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KclLoadMainPoints)
    ->ArgNames({"spacingStored", "threads"})
    ->ArgsProduct({{0}, {1, 0}})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_PointCount)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheHit)->Threads(8)->UseRealTime();
BENCHMARK(BM_CacheMissEvict)->Threads(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::error_code ec;
    fs::remove_all(folder(), ec);
    return 0;
}
