// Group export through the scan writer: a group of TOLV_BENCH_POINTS points (2*10^7 by
// default) in four native scans, already held by the point-cloud cache, exported to LAS and
// to binary PLY (colours, and normals for PLY), one file for the group ("merge") or one per
// scan. Counters: points per second, and in merge mode the peak memory added during the
// export as a ratio of the merged arrays handed to the writer (points 24 B, colours 3 B,
// normals 12 B per point). The anchor is writerAlone: the same writer writing the same
// merged arrays, prepared beforehand, in the same run; the export cannot beat it.
// As for bench_scanio, TMPDIR=/dev/shm keeps the disk's sync out of the figures.
//   TMPDIR=/dev/shm build/bench/bench/bench_export
//
// The native ".kdv" export of one group of converted scans, one station and four (a
// scanner's sweep of a room, TOLV_BENCH_NATIVE_POINTS points, 155 000 by default, or the
// scan file TOLV_BENCH_NATIVE_SCAN names, converted with the default settings: its main and
// dense points and its bubble view as the program makes them), against the anchor of the
// binary PLY export of the same group in the same run. Run these alone with
//   TMPDIR=/dev/shm build/release/bench/bench_export --benchmark_filter=exportConverted

#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cache/pointcloudcache.h"
#include "app/conversion/scanconversion.h"
#include "bench/peakmemory.h"
#include "bench/roomscan.h"
#include "gui/export/exportoptions.h"
#include "gui/export/exportservices.h"
#include "gui/export/nativegroupexport.h"
#include "gui/export/writergroupexport.h"
#include "platform/tolvio/meshwriter.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvmvs/src/tolvombrin/container/ombrincontainer.h"
#include "tolvmvs/src/tolvombrin/scan/scansgroup.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

namespace {

namespace fs = std::filesystem;

constexpr int kScans = 4;

int64_t pointCount() {
    const char* env = std::getenv("TOLV_BENCH_POINTS");
    return env ? int64_t(std::strtoll(env, nullptr, 10)) : int64_t(20000000);
}

fs::path benchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / "tolv_bench_export";
}

using BenchMemory::resetPeak;
using BenchMemory::statusField;

// Four scans of a 100 m site, 2 % main points, each placed by its own rotation and shift.
struct Site {
    PointCloudCache cache{0};
    TolvOmbrin::ScansGroup group{"Bench"};
    ExportServices services;
    int64_t points = 0;

    Site() {
        TolvCore::initList().runAll();
        const fs::path folder = benchFolder();
        fs::remove_all(folder);
        fs::create_directories(folder);
        services.cache = &cache;
        services.producerName = "TVK Lumarin";
        std::mt19937 engine(7);
        std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
        const int64_t perScan = pointCount() / kScans;
        for (int s = 0; s < kScans; ++s) {
            TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> cloud(
                new TolvOmbrin::StereoPointCloud);
            const int64_t n = perScan / 50, m = perScan - n;
            cloud->transform = Eigen::MatrixXd::Identity(4, 4);
            cloud->transform.topLeftCorner(3, 3) *= 0.1;
            cloud->points.resize(3, n);
            cloud->normals.resize(3, n);
            cloud->colours.resize(3, n);
            for (int64_t i = 0; i < n; ++i) {
                for (int r = 0; r < 3; ++r) {
                    cloud->points(r, i) = coordinate(engine);
                    cloud->colours(r, i) = uint8_t(engine());
                }
                cloud->normals(0, i) = 0.0f;
                cloud->normals(1, i) = 0.6f;
                cloud->normals(2, i) = 0.8f;
            }
            cloud->densePoints.resize(3, m);
            cloud->denseColours.resize(3, m);
            cloud->denseParents.resize(size_t(m));
            for (int64_t i = 0; i < m; ++i) {
                for (int r = 0; r < 3; ++r) {
                    cloud->densePoints(r, i) = coordinate(engine);
                    cloud->denseColours(r, i) = uint8_t(engine());
                }
                cloud->denseParents[size_t(i)] = uint32_t(i % n);
            }
            cloud->pointSpacing = 0.01;
            TolvOmbrin::OmbrinContainer container;
            container.stereoPointClouds.push_back(cloud);
            const std::string path = (folder / ("scan" + std::to_string(s) + ".kcl")).u8string();
            if (!container.saveFile(path)) throw std::runtime_error("cannot write " + path);

            auto scan = std::make_shared<TolvOmbrin::Scan>(&group, path, s);
            scan->transform = Eigen::Matrix4d::Identity();
            scan->transform.topLeftCorner<3, 3>() =
                Eigen::AngleAxisd(0.5 * s, Eigen::Vector3d::UnitZ()).toRotationMatrix();
            scan->transform.topRightCorner<3, 1>() = Eigen::Vector3d(630000 + 20 * s, 840000, 400);
            group.addScan(scan);
            cache.load(path, -1);  // warm: a project being worked on holds its clouds
            points += n + m;
        }
    }
};

Site& site() {
    static Site s;
    return s;
}

ExportOptions optionsFor(bool ply, bool merge) {
    ExportOptions options;
    options.mergeScans = options.decimate = merge;
    options.decimation = 4000;  // no thinning: every point is written
    options.colors = true;
    options.normals = options.binary = ply;
    return options;
}

int64_t mergedBytesPerPoint(bool ply) {
    return 24 + 3 + (ply ? 12 : 0);
}

void exportGroup(benchmark::State& state, const char* extension, bool merge) {
    Site& s = site();
    const bool ply = std::string(extension) == ".ply";
    const ExportOptions options = optionsFor(ply, merge);
    const QString out = QString::fromStdString((benchFolder() / "out").u8string());
    double peakRatio = 0.0;
    for (auto _ : state) {
        const WriterExportTarget target =
            WriterExportTarget::plan(out, "Bench", merge, extension, &s.group);
        const int64_t before = statusField("VmRSS:");
        resetPeak();
        if (target.exportGroup(options, s.services) != 0) state.SkipWithError("export failed");
        const int64_t added = statusField("VmHWM:") - before;
        peakRatio = double(added) / double(s.points * mergedBytesPerPoint(ply));
    }
    state.counters["points/s"] = benchmark::Counter(double(s.points) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    if (merge) state.counters["peak/merged"] = peakRatio;
}

// The anchor: the writer alone on the merged arrays.
void writerAlone(benchmark::State& state, const char* extension) {
    Site& s = site();
    const bool ply = std::string(extension) == ".ply";
    const ExportOptions options = optionsFor(ply, true);
    WriterPointArrays arrays;
    arrays.allocate(s.points, options.colors, options.normals);
    int64_t at = 0;
    for (const auto& scan : s.group.scans)
        at = arrays.place(*s.services.loadCloud(*scan), scan->transform, at);
    const std::string path = (benchFolder() / (std::string("alone") + extension)).u8string();
    for (auto _ : state)
        if (!writePointArrays(arrays, options, s.services, path))
            state.SkipWithError("write failed");
    state.counters["points/s"] = benchmark::Counter(double(s.points) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

// The export's own share in merge mode: the merged arrays allocated and filled from the
// cached clouds, without the writer.
void placeAlone(benchmark::State& state, bool ply) {
    Site& s = site();
    const ExportOptions options = optionsFor(ply, true);
    for (auto _ : state) {
        WriterPointArrays arrays;
        arrays.allocate(s.points, options.colors, options.normals);
        int64_t at = 0;
        for (const auto& scan : s.group.scans)
            at = arrays.place(*s.services.loadCloud(*scan), scan->transform, at);
        benchmark::DoNotOptimize(arrays.points.data());
    }
    state.counters["points/s"] = benchmark::Counter(double(s.points) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

int64_t nativePointCount() {
    const char* env = std::getenv("TOLV_BENCH_NATIVE_POINTS");
    return env ? int64_t(std::strtoll(env, nullptr, 10)) : int64_t(155000);
}

// The room scan a scanner would hand over (see roomscan.h).
void writeRoomScan(const std::string& path, int64_t count) {
    if (!TolvBench::writeRoomScan(path, count)) throw std::runtime_error("cannot write " + path);
}

// One group of `stations` converted scans (the same scan file converted once per station,
// each placed on its own), their clouds held by the cache.
struct ConvertedSite {
    PointCloudCache cache{0};
    TolvOmbrin::ScansGroup group{"Station"};
    ExportServices services;
    int64_t points = 0;

    explicit ConvertedSite(int stations) {
        TolvCore::initList().runAll();
        const fs::path folder = benchFolder() / ("native" + std::to_string(stations));
        fs::remove_all(folder);
        fs::create_directories(folder);
        services.cache = &cache;
        services.producerName = "TVK Lumarin";
        std::string raw = (folder / "station.ptx").u8string();
        if (const char* given = std::getenv("TOLV_BENCH_NATIVE_SCAN"))
            raw = given;
        else
            writeRoomScan(raw, nativePointCount());
        for (int s = 0; s < stations; ++s) {
            const ConvertedScan converted =
                convertScanFile(raw, 0, (folder / "project").u8string(), ConversionSettings());
            auto scan = std::make_shared<TolvOmbrin::Scan>(&group, converted.filePath, s);
            scan->bubbleViewFilePath = converted.bubbleViewFilePath;
            scan->poseTransform = converted.poseTransform;
            scan->transform = Eigen::Matrix4d::Identity();
            scan->transform.topLeftCorner<3, 3>() =
                Eigen::AngleAxisd(0.3 + 0.5 * s, Eigen::Vector3d::UnitZ()).toRotationMatrix();
            scan->transform.topRightCorner<3, 1>() = Eigen::Vector3d(630000 + 20 * s, 840000, 400);
            group.addScan(scan);
            const auto cloud = cache.load(converted.filePath, -1);
            points += cloud->points.cols() + cloud->densePoints.cols();
        }
    }
};

ConvertedSite& convertedSite(int stations) {
    static std::map<int, std::unique_ptr<ConvertedSite>> sites;
    std::unique_ptr<ConvertedSite>& site = sites[stations];
    if (!site) site.reset(new ConvertedSite(stations));
    return *site;
}

// The export of the converted group as the dialog runs it with its defaults: ".kdv" per
// scan, or binary PLY with colours and normals per scan (the anchor).
void exportConverted(benchmark::State& state, bool native, int stations) {
    ConvertedSite& s = convertedSite(stations);
    ExportOptions options;
    options.colors = options.normals = options.binary = !native;
    const QString out = QString::fromStdString(
        (benchFolder() / ("native" + std::to_string(stations)) / "out").u8string());
    for (auto _ : state) {
        int8_t result = -1;
        if (native)
            result = NativeExportTarget::plan(out, "Station", ".kdv", &s.group)
                         .exportGroup(options, s.services);
        else
            result = WriterExportTarget::plan(out, "Station", false, ".ply", &s.group)
                         .exportGroup(options, s.services);
        if (result != 0) state.SkipWithError("export failed");
    }
    state.counters["points"] = double(s.points);
    state.counters["points/s"] = benchmark::Counter(double(s.points) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(exportConverted, ply_anchor_1_station, false, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(exportConverted, kdv_1_station, true, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(exportConverted, ply_anchor_4_stations, false, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(exportConverted, kdv_4_stations, true, 4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_CAPTURE(placeAlone, las, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(placeAlone, ply, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(writerAlone, las, ".las")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(exportGroup, las_merge, ".las", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(exportGroup, las_per_scan, ".las", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(writerAlone, ply_binary, ".ply")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(exportGroup, ply_binary_merge, ".ply", true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(exportGroup, ply_binary_per_scan, ".ply", false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
