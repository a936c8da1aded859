// Benchmarks of the stereo point cloud: dense reindexing, normal estimation and the
// converter constructor, each beside an anchor measured in the same run (the nearest-point
// or k-nearest-point queries that the operation cannot avoid, and the subsampling alone).

#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/nanoflann/subsampling.h"
#include "tolvcore/threads/threading.h"
#include "tolvmvs/src/tolvombrin/normals/smoothnormalestimator.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <nanoflann.hpp>
#include <time.h>

namespace {

using TolvOmbrin::StereoPointCloud;

// Times point-cloud operations and their anchors on synthetic surfaces that are generated once and
// kept in function statics, so generation stays outside the timed loops. A thread argument of 0
// stands for every hardware thread. Cases that go through TolvCore set its thread count before the
// loop and pass 0 again at the end, so one case's setting does not carry into the next. Where a
// cloud is built, its checksum is reported as a counter, so a speed change can be told apart from
// a change of result.
int allThreads() {
    return int(std::thread::hardware_concurrency());
}

// A wavy surface with a little noise, 100 x 100 units, in random order.
const Eigen::MatrixXf& surface(int n, std::uint32_t seed) {
    // References into a std::map stay valid when other keys are inserted, so a caller can hold the
    // main and the dense surface at the same time.
    static std::map<std::pair<int, std::uint32_t>, Eigen::MatrixXf> cache;
    // A new key yields an empty matrix with 0 columns, which is what triggers the fill below;
    // later calls find n columns and return at once.
    Eigen::MatrixXf& m = cache[{n, seed}];
    if (m.cols() != n) {
        std::mt19937_64 engine(seed);
        std::uniform_real_distribution<float> u(0.0f, 100.0f), noise(-0.01f, 0.01f);
        m.resize(3, n);
        for (int j = 0; j < n; ++j) {
            // x is drawn before y and the noise last, so a seed gives the same points in each run
            // with the same standard library. Changing the order of the draws changes every
            // checksum.
            const float x = u(engine), y = u(engine);
            m.col(j) << x, y, 3.0f * std::sin(0.1f * x) * std::cos(0.07f * y) + noise(engine);
        }
    }
    return m;
}

// CPU time of the whole process, every thread, in seconds: on a shared machine the wall
// time of a many-threaded run depends on how much of the machine the others leave.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Resident-set peak of the process since the last reset, in bytes.
uint64_t peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The label takes 6 characters, and stoull skips the blanks after it and stops before the
    // unit. A line with 2048 kB therefore returns 2048 * 1024 = 2097152 bytes.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    // Reached when the status file cannot be opened or has no such line; callers then see a peak
    // of 0.
    return 0;
}

void resetPeakResident() {
    // On Linux, writing 5 here lowers the recorded peak to the present resident size. The
    // temporary stream is flushed and closed at the end of the statement, so the reset has been
    // written on return.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Every array the ".kcl" record and dense block store, and the frame and spacing: equal
// counters before and after a change mean the stored cloud did not change.
uint64_t cloudChecksum(const StereoPointCloud& cloud) {
    uint64_t h = 1469598103934665603ull;
    // Each byte is xored in and then multiplied, in the manner of FNV-1a, so the result depends on
    // the order of the bytes and of the mix calls. The unsigned product wraps by definition.
    auto mix = [&h](const void* data, size_t bytes) {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    // The factors are element widths in bytes: 8 for the transform, 4 for coordinates and parents,
    // none for the one-byte colours. They must follow if a field changes its type.
    mix(cloud.transform.data(), size_t(cloud.transform.size()) * 8);
    mix(cloud.points.data(), size_t(cloud.points.size()) * 4);
    mix(cloud.normals.data(), size_t(cloud.normals.size()) * 4);
    mix(cloud.colours.data(), size_t(cloud.colours.size()));
    mix(cloud.densePoints.data(), size_t(cloud.densePoints.size()) * 4);
    mix(cloud.denseColours.data(), size_t(cloud.denseColours.size()));
    mix(cloud.denseParents.data(), cloud.denseParents.size() * 4);
    mix(&cloud.pointSpacing, 8);
    return h;
}

// --- Reindex: N = 10^5 main points, M = 10^7 dense points ---

void BM_Reindex(benchmark::State& state) {
    const int threads = state.range(0) ? int(state.range(0)) : allThreads();
    TolvCore::setNumberOfThreads(threads);
    const Eigen::MatrixXf& main = surface(100000, 1);
    const Eigen::MatrixXf& dense = surface(10000000, 2);
    uint64_t sum = 0;
    for (auto _ : state) {
        // Copying the inputs is kept out of the time, and each pass gets a new cloud, so reindex()
        // never starts from its own earlier result.
        state.PauseTiming();
        StereoPointCloud cloud;
        cloud.points = main;
        cloud.densePoints = dense;
        cloud.denseColours = StereoPointCloud::ColourMatrix::Constant(3, dense.cols(), 7);
        state.ResumeTiming();
        cloud.reindex();
        state.PauseTiming();
        sum = cloudChecksum(cloud);
        // The timer must run again before the pass ends, because the library stops it itself after
        // the last one. Freeing the cloud at the closing brace is therefore timed.
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    // Counters are doubles, which hold integers exactly only up to 2^53, so the low 32 bits are
    // reported instead of a rounded 64-bit value.
    state.counters["checksum_low32"] = double(sum & 0xFFFFFFFFu);
    TolvCore::setNumberOfThreads(0);
}
// One pass is enough for work of this length. UseRealTime reports wall time, since the default CPU
// time covers the main thread and would miss the OpenMP workers.
BENCHMARK(BM_Reindex)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Anchor: the tree over the main points and one nearest query per dense point.
void BM_ReindexAnchorNearest(benchmark::State& state) {
    const int threads = state.range(0) ? int(state.range(0)) : allThreads();
    TolvCore::setNumberOfThreads(threads);
    const Eigen::MatrixXf& main = surface(100000, 1);
    const Eigen::MatrixXf& dense = surface(10000000, 2);
    std::vector<uint32_t> nearest(size_t(dense.cols()));
    for (auto _ : state) {
        const TolvCore::NFPointCloud<float> tree(main, 10);
        const int64_t m = dense.cols();
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
        {
            // The result buffers belong to one thread and are reused for its whole share, so
            // queries share nothing and do not allocate these buffers again.
            std::vector<float> d(1);
            std::vector<uint64_t> idx(1);
#pragma omp for schedule(static)
            for (int64_t j = 0; j < m; ++j) {
                TolvCore::computeKNN(tree, dense.col(j).data(), d, idx, 1, 0.0f);
                // Each j is handled by one thread, so the writes need no lock. The index fits 32
                // bits because the tree holds 100000 points.
                nearest[size_t(j)] = uint32_t(idx[0]);
            }
        }
        benchmark::DoNotOptimize(nearest.data());
    }
    state.counters["threads"] = threads;
    TolvCore::setNumberOfThreads(0);
}
BENCHMARK(BM_ReindexAnchorNearest)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Normal estimation: {10^5, 10^7} points x k {5, 10} x {1, all} threads ---

void BM_NormalEstimation(benchmark::State& state) {
    const int n = int(state.range(0)), k = int(state.range(1));
    const int threads = state.range(2) ? int(state.range(2)) : allThreads();
    TolvCore::setNumberOfThreads(threads);
    const Eigen::MatrixXf& points = surface(n, 3);
    // Read after surface() has returned, so a first-time generation does not count towards cpu_s.
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        TolvOmbrin::SmoothNormalEstimator estimator(points);
        estimator.compute(0, k, Eigen::MatrixXf());
        benchmark::DoNotOptimize(estimator.normals.data());
    }
    state.counters["threads"] = threads;
    state.counters["cpu_s"] = processSeconds() - cpuStart;
    TolvCore::setNumberOfThreads(0);
}

// Anchor: nanoflann used directly, the way its examples do: its tree over the matrix and
// one k-nearest query per point, in the points' order.
struct DirectAdaptor {
    // Only a reference is held: the matrix must outlive the adaptor and the tree built on it. Here
    // it lives in the static cache of surface().
    const Eigen::MatrixXf& m;
    size_t kdtree_get_point_count() const { return size_t(m.cols()); }
    // Eigen stores columns one after another, so point i starts at element 3 * i; coordinate 1 of
    // point 2 is element 7.
    float kdtree_get_pt(size_t i, size_t d) const { return m.data()[i * 3 + d]; }
    template <class B>
    bool kdtree_get_bbox(B&) const {
        // False tells nanoflann to compute the bounding box from the points itself.
        return false;
    }
};
using DirectTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<float, DirectAdaptor>,
                                        DirectAdaptor, 3, size_t>;

void BM_NormalEstimationAnchorNanoflann(benchmark::State& state) {
    const int n = int(state.range(0)), k = int(state.range(1));
    const int threads = state.range(2) ? int(state.range(2)) : allThreads();
    const Eigen::MatrixXf& points = surface(n, 3);
    const DirectAdaptor adaptor{points};
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        // Building the tree is inside the timed loop, as in the other normal benchmarks. The 10 is
        // the largest number of points in a leaf.
        const DirectTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        double total = 0.0;
#pragma omp parallel num_threads(threads) reduction(+ : total)
        {
            std::vector<float> d(static_cast<size_t>(k));
            std::vector<size_t> idx(static_cast<size_t>(k));
#pragma omp for schedule(static)
            for (int64_t j = 0; j < n; ++j) {
                nanoflann::KNNResultSet<float> result(static_cast<size_t>(k));
                // init() points the result set at this thread's buffers and clears the count and
                // worst distance, so it has to come before each search.
                result.init(idx.data(), d.data());
                tree.findNeighbors(result, points.col(j).data(), nanoflann::SearchParams(32, 0.0f));
                // Hits are sorted by distance, so entry k - 1 is the farthest. The query point is
                // itself in the tree, so k = 5 yields the point and four neighbours. Summing the
                // distances keeps the searches from being optimised away.
                total += d[size_t(k - 1)];
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["threads"] = threads;
    state.counters["cpu_s"] = processSeconds() - cpuStart;
}

// Anchor: our tree and the k-nearest queries alone, in the points' order.
void BM_NormalEstimationAnchorKNN(benchmark::State& state) {
    const int n = int(state.range(0)), k = int(state.range(1));
    const int threads = state.range(2) ? int(state.range(2)) : allThreads();
    TolvCore::setNumberOfThreads(threads);
    const Eigen::MatrixXf& points = surface(n, 3);
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        const TolvCore::NFPointCloud<float> tree(points, 10);
        double total = 0.0;
#pragma omp parallel num_threads(TolvCore::numberOfThreads()) reduction(+ : total)
        {
            std::vector<float> d(static_cast<size_t>(k));
            std::vector<uint64_t> idx(static_cast<size_t>(k));
#pragma omp for schedule(static)
            for (int64_t j = 0; j < n; ++j) {
                TolvCore::computeKNN(tree, points.col(j).data(), d, idx, k, 0.0f);
                total += d[size_t(k - 1)];
            }
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["threads"] = threads;
    state.counters["cpu_s"] = processSeconds() - cpuStart;
    TolvCore::setNumberOfThreads(0);
}

// Registers 2 * 2 * 2 = 8 rows. The order n, k, threads must match range(0), range(1) and range(2)
// in the three benchmarks that use it.
void normalArguments(benchmark::internal::Benchmark* b) {
    for (int n : {100000, 10000000})
        for (int k : {5, 10})
            for (int threads : {1, 0}) b->Args({n, k, threads});
}
BENCHMARK(BM_NormalEstimation)
    ->Apply(normalArguments)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_NormalEstimationAnchorKNN)
    ->Apply(normalArguments)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_NormalEstimationAnchorNanoflann)
    ->Apply(normalArguments)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// --- Converter constructor: K = 2 * 10^7 input points, 10^5 (the conversion's default) or
// 10^6 main points; the surface in random order, or in the order a scanner lists its points
// (sweeping columns), where neighbouring points follow each other ---

const int kConverterInput = 20000000;

const Eigen::MatrixXd& converterInput(bool scanOrder) {
    static Eigen::MatrixXd points[2];
    Eigen::MatrixXd& p = points[scanOrder ? 1 : 0];
    // True on the first call for each order. A filled matrix takes 3 * 20000000 * 8 bytes = 480 MB
    // and stays until the process ends.
    if (p.cols() != kConverterInput) {
        const Eigen::MatrixXf& s = surface(kConverterInput, 4);
        p = s.cast<double>();
        if (scanOrder) {
            // Columns of 1/4000 of the width, bottom to top in each.
            std::vector<int64_t> order(static_cast<size_t>(kConverterInput));
            for (int64_t j = 0; j < kConverterInput; ++j) order[size_t(j)] = j;
            // Indices are sorted instead of points. Width 100 times 40 gives 4000 columns: x =
            // 12.34 becomes 493.6 and falls in column 493, where the lower y comes first.
            std::sort(order.begin(), order.end(), [&s](int64_t a, int64_t b) {
                const int ca = int(s(0, a) * 40.0f), cb = int(s(0, b) * 40.0f);
                return ca != cb ? ca < cb : s(1, a) < s(1, b);
            });
            // Reads from s, not from p, because permuting p in place would overwrite columns that
            // are still needed.
            for (int64_t j = 0; j < kConverterInput; ++j)
                p.col(j) = s.col(order[size_t(j)]).cast<double>();
        }
        // Added after sorting, which works on the unshifted floats, and only when filling, so it
        // is applied once. Near 4000000 a float has steps of 0.25, which would destroy the
        // surface's detail; the input is double for that reason.
        p.row(0).array() += 4.0e6;  // a projected easting
    }
    return p;
}

void BM_ConverterConstructor(benchmark::State& state) {
    const uint32_t mainPoints = uint32_t(state.range(0));
    const bool scanOrder = state.range(1) != 0;
    const int threads = state.range(2) ? int(state.range(2)) : allThreads();
    TolvCore::setNumberOfThreads(threads);
    const Eigen::MatrixXd& input = converterInput(scanOrder);
    const StereoPointCloud::ColourMatrix colours =
        StereoPointCloud::ColourMatrix::Constant(3, input.cols(), 90);
    // Three components of 0.57735 give a normal of unit length.
    const Eigen::MatrixXf normals = Eigen::MatrixXf::Constant(3, input.cols(), 0.57735f);
    double peakBytes = 0.0, arrayBytes = 0.0;
    uint64_t sum = 0;
    const double cpuStart = processSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        // Reset first, then read: the baseline then includes the inputs already in memory, and the
        // later difference is what the constructor added at its highest point.
        resetPeakResident();
        const uint64_t before = peakResident();
        state.ResumeTiming();
        StereoPointCloud cloud(input, colours, normals, mainPoints, StereoPointCloud::CameraList());
        state.PauseTiming();
        peakBytes = double(peakResident() - before);
        const double n = double(cloud.points.cols()), m = double(cloud.densePoints.cols());
        // Bytes per main point are 12 for position, 12 for normal and 3 for colour; per dense
        // point 12, 3 and 4 for the parent index. With 100000 main and 10000000 dense points that
        // is 2.7 MB + 190 MB = 192.7 MB.
        arrayBytes = n * (12 + 12 + 3) + m * (12 + 3 + 4);
        sum = cloudChecksum(cloud);
        state.ResumeTiming();
    }
    state.counters["threads"] = threads;
    // PauseTiming does not stop this clock, so the figure also covers the checksum.
    state.counters["cpu_s"] = processSeconds() - cpuStart;
    state.counters["peak_extra_MB"] = peakBytes / 1e6;
    state.counters["cloud_arrays_MB"] = arrayBytes / 1e6;
    // A ratio near 1 means the constructor needed little beyond the arrays it keeps. The test
    // avoids dividing by zero when the cloud is empty.
    state.counters["peak_ratio"] = arrayBytes > 0 ? peakBytes / arrayBytes : 0.0;
    state.counters["checksum_low32"] = double(sum & 0xFFFFFFFFu);
    TolvCore::setNumberOfThreads(0);
}
BENCHMARK(BM_ConverterConstructor)
    ->ArgsProduct({{100000, 1000000}, {0, 1}, {1, 0}})
    ->ArgNames({"main", "scan_order", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Anchor: the subsampling that chooses the main points, alone.
void BM_ConverterAnchorSubsampling(benchmark::State& state) {
    // The thread count is argument 1 here, not 2, because this benchmark has no scan-order
    // argument.
    const int threads = state.range(1) ? int(state.range(1)) : allThreads();
    TolvCore::setNumberOfThreads(threads);
    const Eigen::MatrixXd& input = converterInput(false);
    for (auto _ : state) {
        TolvCore::SampledPoints<double> chosen;
        TolvCore::subsamplePointCloudNormalized(chosen, input, int(state.range(0)));
        benchmark::DoNotOptimize(chosen.points.data());
    }
    state.counters["threads"] = threads;
    TolvCore::setNumberOfThreads(0);
}
BENCHMARK(BM_ConverterAnchorSubsampling)
    ->ArgsProduct({{100000, 1000000}, {1, 0}})
    ->ArgNames({"main", "threads"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
