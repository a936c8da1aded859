// Scan conversion end to end: a 2*10^7-point scan (PTX and E57, written by our writer)
// converted at 1 thread and at all threads, with the time of each stage and the peak memory
// of a conversion (a child process each, so earlier runs do not count); four scans
// converted at once against one; and how many progress reports per second the progress
// window absorbs from a job that reports 10^6 steps, against the same job reporting nowhere;
// and one conversion while another process keeps 2 or 4 cores busy against a quiet one in
// the same loop; and counting the scans of a two-cloud PTX file against converting them.
//
// TOLV_BENCH_POINTS overrides the point count (default 20000000).

#include "app/conversion/scanconversion.h"
#include "app/jobs/runinworkerthread.h"
#include "app/progress/progressbar.h"
#include "bench/competingload.h"
#include "bench/peakmemory.h"
#include "bench/roomscan.h"
#include "platform/posix/safefile.h"
#include "platform/tolvio/meshreader.h"
#include "platform/tolvio/meshwriter.h"
#include "tolvmvs/src/tolvombrin/bubbleview/syntheticbubbleview.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/threads/threadpool.h"

#include <QApplication>

#include <Eigen/Core>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

int64_t pointCount() {
    const char* v = std::getenv("TOLV_BENCH_POINTS");
    return v && *v ? std::atoll(v) : 20000000;
}

int allThreads() {
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// Points of the same room sweep, without intensities (so with another draw of the jitter).
Eigen::Matrix3Xd scannerGrid(int64_t count) {
    Eigen::Matrix3Xd points(3, count);
    std::mt19937 random(7);
    const int64_t rows = TolvBench::sweepRows(count);
    const int64_t columns = (count + rows - 1) / rows;
    for (int64_t i = 0; i < count; ++i)
        points.col(i) = TolvBench::roomWallPoint(i, rows, columns, random);
    return points;
}

// A scanner-like scan of a room (see roomscan.h).
bool writeScan(const std::string& path, int64_t count) {
    return TolvBench::writeRoomScan(path, count);
}

const std::string& folder() {
    static const std::string f = TolvPlatform::privateTemporaryFolder() + "conversion/";
    return f;
}

// The big scans, written once per process.
const std::string& bigScan(int format) {
    static std::string paths[2];
    std::string& p = paths[format];
    if (p.empty()) {
        fs::create_directories(folder());
        p = folder() + (format == 0 ? "big.ptx" : "big.e57");
        if (!fs::exists(p) && !writeScan(p, pointCount())) std::abort();
    }
    return p;
}

// FNV-1a of a file's bytes: equal counters before and after a change mean the stored
// cloud (or bubble view) did not change.
uint64_t fileChecksum(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    uint64_t h = 1469598103934665603ull;
    while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            h = (h ^ uint64_t(static_cast<unsigned char>(block[size_t(i)]))) * 1099511628211ull;
    }
    return h;
}

ConversionSettings defaults() {
    return ConversionSettings();
}

void BM_ConvertScan(benchmark::State& state) {
    const std::string& scan = bigScan(int(state.range(0)));
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    TolvCore::setNumberOfThreads(threads);
    for (auto _ : state) {
        const ConvertedScan r = convertScanFile(scan, 0, folder() + "project", defaults());
        state.PauseTiming();
        const ConversionStageTimes& t = lastConversionStageTimes();
        state.counters["read_s"] = t.read;
        state.counters["cloud_s"] = t.cloud;
        state.counters["normals_s"] = t.normals;
        state.counters["box_s"] = t.boundingBox;
        state.counters["bubble_s"] = t.bubbleView;
        state.counters["write_s"] = t.writeCloud + t.write;
        state.counters["kcl_checksum_low32"] = double(fileChecksum(r.filePath) & 0xFFFFFFFFu);
        state.counters["qbx_checksum_low32"] =
            double(fileChecksum(r.bubbleViewFilePath) & 0xFFFFFFFFu);
        fs::remove(r.filePath);
        fs::remove(r.bubbleViewFilePath);
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    state.counters["points"] = double(pointCount());
}
BENCHMARK(BM_ConvertScan)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"e57", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A PTX file of two clouds, half of the points each, written by our writer cloud by cloud
// and joined, once per process.
const std::string& twoCloudPtx() {
    static std::string path;
    if (path.empty()) {
        fs::create_directories(folder());
        path = folder() + "two.ptx";
        if (!fs::exists(path)) {
            const std::string part = folder() + "half.ptx";
            std::ofstream out(path, std::ios::binary);
            for (int k = 0; k < 2; ++k) {
                if (!writeScan(part, pointCount() / 2)) std::abort();
                std::ifstream in(part, std::ios::binary);
                out << in.rdbuf();
            }
            fs::remove(part);
            if (!out.flush()) std::abort();
        }
    }
    return path;
}

// Counting the scans of a 2*10^7-point, two-cloud PTX file (what the file dialogs and the
// group creation ask: headers read, point lines skipped) against converting both of its
// scans, in the same loop on the same (cached) file. The time reported is the count's;
// counters: count_s, convert_s and count_over_convert.
void BM_CountPtxScans(benchmark::State& state) {
    const std::string& scan = twoCloudPtx();
    TolvCore::setNumberOfThreads(allThreads());
    std::unique_ptr<TolvIO::IMeshReader> reader(TolvIO::CreateMeshReader(nullptr));
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int scans = reader->canRead(scan.c_str());
        const double count =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (scans != 2) std::abort();
        state.PauseTiming();
        const auto convertStart = std::chrono::steady_clock::now();
        for (uint32_t i = 0; i < 2; ++i) {
            const ConvertedScan r = convertScanFile(scan, i, folder() + "project", defaults());
            fs::remove(r.filePath);
            fs::remove(r.bubbleViewFilePath);
        }
        const double convert =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - convertStart)
                .count();
        state.counters["count_s"] = count;
        state.counters["convert_s"] = convert;
        state.counters["count_over_convert"] = count / convert;
        state.ResumeTiming();
    }
    state.counters["points"] = double(pointCount());
    state.counters["file_MB"] = double(fs::file_size(scan)) / 1e6;
}
BENCHMARK(BM_CountPtxScans)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// One conversion of the big E57 scan at all threads while another process keeps the
// argument's number of threads busy, against a quiet conversion of it just before in the same
// loop; the busy threads start after the quiet conversion and stop after the loaded one. The
// time reported is the loaded conversion's. Counters: quiet_s, loaded_s, loaded_over_quiet,
// the same ratio for each stage (<stage>_ratio), and loadavg, the machine's one-minute load
// average before the loaded conversion (other programs included), to tell how quiet "quiet"
// was.
void BM_ConvertScanUnderLoad(benchmark::State& state) {
    const std::string& scan = bigScan(1);
    TolvCore::setNumberOfThreads(allThreads());
    const int kTimed = 6;
    const char* const names[kTimed] = {"read", "cloud", "normals", "box", "bubble", "write"};
    auto stages = [](const ConversionStageTimes& t, double* out) {
        const double values[kTimed] = {t.read,        t.cloud,      t.normals,
                                       t.boundingBox, t.bubbleView, t.writeCloud + t.write};
        for (int s = 0; s < kTimed; ++s) out[s] += values[s];
    };
    double quietSeconds = 0, loadedSeconds = 0, loadAverage = 0;
    double quietStages[kTimed] = {}, loadedStages[kTimed] = {};
    auto convert = [&](double* stageSums) {
        const auto start = std::chrono::steady_clock::now();
        const ConvertedScan r = convertScanFile(scan, 0, folder() + "loaded", defaults());
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stages(lastConversionStageTimes(), stageSums);
        fs::remove(r.filePath);
        fs::remove(r.bubbleViewFilePath);
        return seconds;
    };
    // The first conversion of a process pays for fresh pages: one unmeasured, once.
    static bool warm = false;
    if (!warm) {
        double ignored[kTimed] = {};
        convert(ignored);
        warm = true;
    }
    for (auto _ : state) {
        quietSeconds += convert(quietStages);
        const TolvBench::CompetingLoad load(int(state.range(0)));
        if (!load.ok()) {
            state.SkipWithError("the competing load could not be started");
            return;
        }
        loadAverage = TolvBench::loadAverage();
        const double loaded = convert(loadedStages);
        loadedSeconds += loaded;
        state.SetIterationTime(loaded);
    }
    const double n = double(state.iterations());
    state.counters["quiet_s"] = quietSeconds / n;
    state.counters["loaded_s"] = loadedSeconds / n;
    state.counters["loaded_over_quiet"] = loadedSeconds / quietSeconds;
    for (int s = 0; s < kTimed; ++s)
        state.counters[std::string(names[s]) + "_ratio"] = loadedStages[s] / quietStages[s];
    state.counters["loadavg"] = loadAverage;
    state.counters["points"] = double(pointCount());
}
BENCHMARK(BM_ConvertScanUnderLoad)
    ->Arg(2)
    ->Arg(4)
    ->ArgName("load")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

std::string self;

// In the order the conversion runs them: the ".kcl" is written before the bubble view.
const int kStages = 7;
const char* const kStageNames[kStages] = {"read",      "cloud",  "normals",  "box",
                                          "write_kcl", "bubble", "write_qbx"};

// Peak resident memory of one conversion, in a child process of its own; input = the
// reader's arrays (3 doubles and 1 intensity per point).
void BM_ConversionPeakMemory(benchmark::State& state) {
    const std::string& scan = bigScan(int(state.range(0)));
    double peakMiB = 0;
    for (auto _ : state) {
        const std::string command = "'" + self + "' --peak '" + scan + "' '" + folder() + "peak'";
        FILE* child = ::popen(command.c_str(), "r");
        long kib = 0;
        double stages[kStages] = {};
        if (!child || std::fscanf(child, "%ld", &kib) != 1) state.SkipWithError("child failed");
        for (int s = 0; child && s < kStages; ++s)
            if (std::fscanf(child, "%lf", &stages[s]) != 1) stages[s] = 0;
        if (child) ::pclose(child);
        peakMiB = double(kib) / 1024.0;
        for (int s = 0; s < kStages; ++s)
            state.counters[std::string(kStageNames[s]) + "_peak_MiB"] = stages[s];
    }
    const double inputMiB = double(pointCount()) * (3 * 8 + 4) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = peakMiB;
    state.counters["input_MiB"] = inputMiB;
    state.counters["peak_over_input"] = peakMiB / inputMiB;
}
BENCHMARK(BM_ConversionPeakMemory)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("e57")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Prints the process's resident peak in KiB, then the highest resident size sampled (every
// 2 ms) within each stage, in MiB, the stages told apart by their recorded durations.
int peakChild(const std::string& scan, const std::string& project) {
    TolvCore::initList().runAll();
    TolvCore::setNumberOfThreads(allThreads());
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<double, int64_t>> samples;  // seconds since the start, bytes
    std::atomic<bool> done{false};
    const Clock::time_point start = Clock::now();
    std::thread sampler([&] {
        while (!done.load()) {
            samples.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(),
                                 BenchMemory::statusField("VmRSS:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const ConvertedScan r = convertScanFile(scan, 0, project, defaults());
    done = true;
    sampler.join();
    fs::remove(r.filePath);
    fs::remove(r.bubbleViewFilePath);
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    const ConversionStageTimes& t = lastConversionStageTimes();
    const double durations[kStages] = {t.read,       t.cloud,      t.normals, t.boundingBox,
                                       t.writeCloud, t.bubbleView, t.write};
    double end = 0;
    for (int s = 0; s < kStages; ++s) {
        const double begin = end;
        end += durations[s];
        int64_t peak = 0;
        for (const auto& sample : samples)
            if (sample.first >= begin && sample.first < end) peak = std::max(peak, sample.second);
        std::printf("%.1f\n", double(peak) / (1024.0 * 1024.0));
    }
    return 0;
}

// Four scans of a tenth of the size at once (one pool job each) against one of them alone.
void BM_ParallelScans(benchmark::State& state) {
    const int scans = int(state.range(0));
    static std::vector<std::string> paths;
    if (paths.empty()) {
        fs::create_directories(folder());
        for (int i = 0; i < 4; ++i) {
            paths.push_back(folder() + "part" + std::to_string(i) + ".e57");
            if (!fs::exists(paths.back()) && !writeScan(paths.back(), pointCount() / 10))
                std::abort();
        }
    }
    TolvCore::setNumberOfThreads(allThreads());
    for (auto _ : state) {
        std::vector<ConvertedScan> results(static_cast<size_t>(scans));
        TolvCore::ThreadPool pool(1);
        for (int i = 0; i < scans; ++i)
            pool.schedule([&, i] {
                results[size_t(i)] =
                    convertScanFile(paths[size_t(i)], 0, folder() + "parallel", defaults());
            });
        pool.wait();
        state.PauseTiming();
        for (const ConvertedScan& r : results) {
            fs::remove(r.filePath);
            fs::remove(r.bubbleViewFilePath);
        }
        state.ResumeTiming();
    }
    state.counters["scans"] = scans;
}
BENCHMARK(BM_ParallelScans)
    ->Arg(1)
    ->Arg(4)
    ->ArgName("scans")
    ->Iterations(2)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// ---- Synthetic bubble-view size --------------------------------------------------------

// The width the conversion chose before it was bounded by the points (the anchor): the
// minimum width times the factor that brings the mean count of points (copies included)
// per covered pixel to at most 1.5, capped at 8.
uint32_t unboundedWidth(const Eigen::Matrix3Xd& points, const Eigen::Matrix4d& pose, int minWidth) {
    const uint32_t width = uint32_t(std::max(minWidth, 2)), height = width / 2;
    const std::vector<uint32_t> pixels = bubbleViewPixels(width, height, points, pose);
    std::vector<int32_t> counts(size_t(width) * height, 0);
    for (uint32_t pixel : pixels)
        if (pixel != kNoBubbleViewPixel) ++counts[pixel];
    uint64_t covered = 0, landed = 0;
    for (int32_t c : counts)
        if (c > 0) {
            ++covered;
            landed += uint64_t(c);
        }
    if (covered == 0) return width;
    const double mean = double(landed) / double(covered);
    if (mean <= 1.5) return width;
    uint32_t k = 2;
    while (mean / (double(k) * k) > 1.5) ++k;
    return std::min(k, 8u) * width;
}

// The inputs of the size comparison, each with the pose the conversion gives it (a scan
// without a pose is seen from its centroid).
struct SizeInput {
    const char* name;
    Eigen::Matrix3Xd points;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

Eigen::Matrix3Xd copies(const Eigen::Matrix3Xd& points, int n) {
    Eigen::Matrix3Xd out(3, points.cols() * n);
    for (int c = 0; c < n; ++c) out.middleCols(c * points.cols(), points.cols()) = points;
    return out;
}

// An airborne tile: ground and roofs over `side` x `side` metres, `clusters` dense patches
// (trees, roofs) holding half the points.
Eigen::Matrix3Xd airborneTile(int64_t count, double side, int clusters, unsigned seed) {
    Eigen::Matrix3Xd points(3, count);
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> spread(0.0, side / 200.0);
    std::vector<Eigen::Vector2d> centres;
    for (int c = 0; c < clusters; ++c)
        centres.emplace_back(unit(random) * side, unit(random) * side);
    for (int64_t i = 0; i < count; ++i) {
        double x, y;
        if (i % 2 == 0 || centres.empty()) {
            x = unit(random) * side;
            y = unit(random) * side;
        } else {
            const Eigen::Vector2d& c = centres[size_t(i / 2) % centres.size()];
            x = c.x() + spread(random);
            y = c.y() + spread(random);
        }
        const double z = 120.0 + 4.0 * std::sin(x / 40.0) * std::cos(y / 30.0) + unit(random) * 0.3;
        points.col(i) << 500000.0 + x, 4000000.0 + y, z;
    }
    return points;
}

// A flight line's sample: points along a 100 x 4 m strip of ground.
Eigen::Matrix3Xd airborneStrip(int64_t count) {
    Eigen::Matrix3Xd points(3, count);
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int64_t i = 0; i < count; ++i)
        points.col(i) << 500000.0 + 100.0 * unit(random), 4000000.0 + 4.0 * unit(random),
            120.0 + 0.2 * unit(random);
    return points;
}

const std::vector<SizeInput>& sizeInputs() {
    static std::vector<SizeInput> inputs;
    if (!inputs.empty()) return inputs;
    Eigen::Matrix3Xd cube(3, 8);
    for (int i = 0; i < 8; ++i) cube.col(i) << (i & 1 ? 1 : -1), (i & 2 ? 1 : -1), (i & 4 ? 1 : -1);
    Eigen::Matrix3Xd pair(3, 2);
    pair << 1, -2, 0.5, 3, 0.2, -1;
    inputs.push_back({"cube_8_points_x100", copies(cube, 100)});
    inputs.push_back({"4_points", copies(pair, 2)});
    inputs.push_back({"24_points", copies(cube, 3)});
    inputs.push_back({"strip_999_points", airborneStrip(999)});
    inputs.push_back({"dense_clustered_tile_2.2M", airborneTile(2200000, 300.0, 40, 5)});
    // A terrestrial scan as the scanner lists it: the bound must keep its width.
    inputs.push_back({"scanner_grid_2M", scannerGrid(2000000)});
    for (SizeInput& input : inputs) {
        // As the conversion places a scan without a pose: at the centroid of its points.
        if (std::string(input.name) != "scanner_grid_2M")
            input.pose.topRightCorner<3, 1>() = input.points.rowwise().mean();
    }
    return inputs;
}

// Bubble-view size of each input at the default minimum width 2000: argument 0 the unbounded
// width (anchor), 1 the width the conversion chooses now; the time is that of choosing it.
void BM_SyntheticBubbleViewSize(benchmark::State& state) {
    const SizeInput& input = sizeInputs()[size_t(state.range(0))];
    const bool bounded = state.range(1) != 0;
    TolvCore::setNumberOfThreads(allThreads());
    uint32_t width = 0;
    for (auto _ : state) {
        width = bounded ? projectToBubbleView(input.points, input.pose, 2000, 8)
                        : unboundedWidth(input.points, input.pose, 2000);
        benchmark::DoNotOptimize(width);
    }
    state.SetLabel(input.name);
    const double height = double(width / 2);
    state.counters["width"] = width;
    state.counters["height"] = height;
    // The ".qbx": 4 float channels per pixel.
    state.counters["qbx_MiB"] = double(width) * height * 16.0 / (1024.0 * 1024.0);
    state.counters["points"] = double(input.points.cols());
}
BENCHMARK(BM_SyntheticBubbleViewSize)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->ArgNames({"input", "bounded"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A job reporting 10^6 steps. Anchor: the same job with no window (reports skipped).
void BM_ProgressReports(benchmark::State& state) {
    const bool withWindow = state.range(0) != 0;
    std::unique_ptr<ProgressBar> window;
    if (withWindow) window = std::make_unique<ProgressBar>(nullptr, nullptr, nullptr);
    const char* steps = std::getenv("TOLV_BENCH_STEPS");
    const int kSteps = steps && *steps ? std::atoi(steps) : 1000000;
    double jobSeconds = 0;
    for (auto _ : state) {
        jobSeconds = runInWorkerThread([&] {
            const auto start = std::chrono::steady_clock::now();
            TolvCore::ProgressBar* progress = window.get();
            if (progress) progress->start("Job", false, true);
            if (progress) progress->resetTicks(kSteps, "Steps");
            for (int i = 0; i < kSteps; ++i) {
                if (progress) progress->update("step");
                benchmark::ClobberMemory();
            }
            if (progress) progress->finish();
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        });
        // The window works through what is still queued before the job counts as shown
        // (the helper has done so already before it returned).
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    state.counters["job_s"] = jobSeconds;
    state.counters["steps"] = kSteps;
    state.counters["reports_per_s"] = benchmark::Counter(
        double(kSteps) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ProgressReports)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("window")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    TolvBench::serveCompetingLoad(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--peak") return peakChild(argv[2], argv[3]);
    self = fs::read_symlink("/proc/self/exe").string();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TolvCore::initList().runAll();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
