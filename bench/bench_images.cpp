// Image operations on 10000 x 5000 float panoramas and the synthetic bubble view from 20M
// coloured points. Image benchmarks take the thread count as their argument (0 = all
// hardware threads); "sec_per_MP" is the time per megapixel of the source image.

#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "quibcuda/blur/quibimageblurrer.h"
#include "quibcuda/quibimage/quibimage.h"
#include "quibcuda/resize/quibimagehalfresizer.h"
#include "quibcuda/warp/quibimagewarper.h"
#include "quibcuda/warp/quibimagewarperlut.h"
#include "tolvcore/threads/threading.h"
#include "tolvmvs/src/tolvombrin/bubbleview/syntheticbubbleview.h"

namespace {

// 50 megapixels; with one float channel, the pixel values alone take 200 MB.
constexpr uint32_t kWidth = 10000;
constexpr uint32_t kHeight = 5000;

// A smooth panorama with a few undefined patches, built once.
const QuibImage<float>& panorama() {
    // Built on the first call and shared read-only afterwards. The benchmarks fetch it before
    // their loops, so building it is not timed.
    static const QuibImage<float> image = [] {
        QuibImage<float> p(kWidth, kHeight, 1, 1, -1.0f);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                // The image is split into cells of 400 x 400 pixels. Where the cell indices add up
                // to a multiple of 7, the left 100 columns are a hole: at y = 2400 (cell 6), x =
                // 450 (cell 1, offset 50) is undefined, while x = 550 (offset 150) is not. Defined
                // values stay between 28 and 228, so they cannot be mistaken for -1.
                const bool hole = ((x / 400) + (y / 400)) % 7 == 0 && (x % 400) < 100;
                *p.at(x, y, 0, 0) =
                    hole ? -1.0f : 128.0f + 100.0f * std::sin(x * 0.01f) * std::cos(y * 0.013f);
            }
        return p;
    }();
    return image;
}

// A slight scale, shear and shift with a weak perspective term. The origin goes to (40, -25); at x
// = 10000 the divisor is 1 + 1e-6 * 10000 = 1.01, so the perspective changes coordinates there by
// about 1 %.
Eigen::MatrixXd mildHomography() {
    Eigen::MatrixXd H = Eigen::MatrixXd::Identity(3, 3);
    H(0, 0) = 0.98;
    H(0, 1) = 0.05;
    H(0, 2) = 40.0;
    H(1, 0) = -0.04;
    H(1, 1) = 1.01;
    H(1, 2) = -25.0;
    H(2, 0) = 1e-6;
    return H;
}

// Needs a benchmark registered with an Arg. The count is not restored afterwards, so each
// benchmark here has to set its own before its loop.
void setThreads(benchmark::State& state) {
    TolvCore::setNumberOfThreads(int(state.range(0)));
    state.counters["threads"] = TolvCore::numberOfThreads();
}

void perMegapixel(benchmark::State& state) {
    // The invariant rate is megapixels times iterations divided by time, and kInvert turns it
    // over: 10 passes in 2 s are 50 * 10 / 2 = 250 MP/s, reported as 0.004. The source size is
    // used even where the output is smaller.
    state.counters["sec_per_MP"] = benchmark::Counter(
        double(kWidth) * kHeight / 1e6,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline of the same run: a deep copy of the panorama into a new buffer (one read, one
// write, the page faults of a new image), against which the operations compare.
void BM_CloneBaseline(benchmark::State& state) {
    const QuibImage<float>& source = panorama();
    setThreads(state);
    for (auto _ : state) {
        QuibImage<float> out = source.clone();
        benchmark::DoNotOptimize(out.mPixels);
    }
    perMegapixel(state);
}

void BM_HomographyWarp(benchmark::State& state) {
    const QuibImage<float>& source = panorama();
    const Eigen::MatrixXd H = mildHomography();
    setThreads(state);
    for (auto _ : state) {
        QuibImage<float> out = QuibImageWarper::warp(source, H, kWidth, kHeight);
        benchmark::DoNotOptimize(out.mPixels);
    }
    perMegapixel(state);
}

void BM_LutWarp(benchmark::State& state) {
    const QuibImage<float>& source = panorama();
    setThreads(state);
    // The table is made once outside the loop, so the timing covers applying it but not creating
    // it.
    const QuibImage<float> lut = createWarpLut(mildHomography(), kWidth, kHeight);
    for (auto _ : state) {
        QuibImage<float> out = warpImageWithLut(source, lut, kWidth, kHeight, true, false);
        benchmark::DoNotOptimize(out.mPixels);
    }
    perMegapixel(state);
}

void BM_Resize(benchmark::State& state) {
    const QuibImage<float>& source = panorama();
    setThreads(state);
    for (auto _ : state) {
        // A factor of 0.75 on both sides, giving 28.1 megapixels from 50.
        QuibImage<float> out = resizeImage(source, 7500, 3750, true);
        benchmark::DoNotOptimize(out.mPixels);
    }
    perMegapixel(state);
}

void BM_Halving(benchmark::State& state) {
    const QuibImage<float>& source = panorama();
    setThreads(state);
    for (auto _ : state) {
        QuibImage<float> out = QuibImageHalfResizer::resize(source);
        benchmark::DoNotOptimize(out.mPixels);
    }
    perMegapixel(state);
}

void BM_SeparableBlur11(benchmark::State& state) {
    const QuibImage<float>& source = panorama();
    const QuibImage<float> kernel = QuibImageBlurrer::createKernel(11, 10.0f);
    setThreads(state);
    for (auto _ : state) {
        QuibImage<float> out = QuibImageBlurrer::blur(source, kernel);
        benchmark::DoNotOptimize(out.mPixels);
    }
    perMegapixel(state);
}

// Resident memory from /proc/self/status ("VmRSS" or the peak "VmHWM"), in MiB.
double residentMiB(const char* key) {
    // The + 1 skips one more character after the key: the blank behind the colon for "VmRSS:", or
    // the colon itself for "VmRSS". stod ignores further blanks, and the kB figure is divided into
    // MiB. Without a matching line the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size() + 1)) / 1024.0;
    return 0.0;
}

void resetPeakResident() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// A scanner-like cloud: 5000 x 4000 directions on an azimuth / elevation grid, ranges of a
// 12 x 8 x 4 m room around the scanner, colours from position.
struct Scan {
    // One column per point; a point and its colour share the same column index.
    Eigen::Matrix3Xd points;
    ColourMatrix colours;
};

const Scan& scan20M() {
    static const Scan scan = [] {
        const int columns = 5000, rows = 4000;
        Scan s;
        s.points.resize(3, Eigen::Index(columns) * rows);
        s.colours.resize(3, Eigen::Index(columns) * rows);
#pragma omp parallel for num_threads(int(std::thread::hardware_concurrency()))
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < columns; ++c) {
                const double azimuth = -M_PI + 2.0 * M_PI * (c + 0.5) / columns;
                // Polar angles run from about 0.15 to 2.95 rad, which leaves a cap without points
                // around each pole.
                const double polar = 0.15 + 2.8 * (r + 0.5) / rows;
                const Eigen::Vector3d d(std::sin(polar) * std::cos(azimuth),
                                        std::sin(polar) * std::sin(azimuth), std::cos(polar));
                // The distance along d to the nearest wall, floor or ceiling, with the scanner 2.5
                // m below the ceiling and 1.5 m above the floor. For d = (1, 0, 0) the candidates
                // are 6, 4e9 and 1.5e9, so t = 6. The 1e-9 floor prevents a division by zero.
                const double t = std::min(
                    {6.0 / std::max(std::abs(d.x()), 1e-9), 4.0 / std::max(std::abs(d.y()), 1e-9),
                     (d.z() > 0 ? 2.5 : 1.5) / std::max(std::abs(d.z()), 1e-9)});
                // Each pair (r, c) has its own column, so the parallel rows write without locking
                // and the result does not depend on the thread count.
                const Eigen::Index i = Eigen::Index(r) * columns + c;
                // This offset is the scanner position and must equal the translation of the pose
                // in BM_SyntheticBubbleView20M, or the view would not be taken from the scanner.
                s.points.col(i) = t * d + Eigen::Vector3d(100.0, 200.0, 10.0);
                s.colours(0, i) = static_cast<unsigned char>(int(40 * t) % 256);
                s.colours(1, i) = static_cast<unsigned char>(c % 256);
                s.colours(2, i) = static_cast<unsigned char>(r % 256);
            }
        return s;
    }();
    return scan;
}

// Argument: 0 = the import's way (width from projectToBubbleView with minimum width 2000),
// otherwise the width itself (height = width / 2).
void BM_SyntheticBubbleView20M(benchmark::State& state) {
    const Scan& scan = scan20M();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topRightCorner<3, 1>() = Eigen::Vector3d(100.0, 200.0, 10.0);
    TolvCore::setNumberOfThreads(0);
    // Read after scan20M() has built the cloud, so the cloud counts towards peak_MiB but not
    // towards extra_peak_MiB.
    const double before = residentMiB("VmRSS:");
    resetPeakResident();
    uint32_t width = 0;
    for (auto _ : state) {
        // With argument 0 the width search runs inside the timed loop and is part of the result;
        // with 16000 it is skipped and the view is 16000 x 8000.
        width = state.range(0) == 0 ? projectToBubbleView(scan.points, pose, 2000, 8)
                                    : uint32_t(state.range(0));
        QuibImage<float> view =
            createSyntheticBubbleView(width, width / 2, scan.points, scan.colours, pose);
        benchmark::DoNotOptimize(view.mPixels);
    }
    state.counters["width"] = width;
    state.counters["peak_MiB"] = residentMiB("VmHWM:");
    state.counters["extra_peak_MiB"] = residentMiB("VmHWM:") - before;
}

}  // namespace

BENCHMARK(BM_CloneBaseline)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HomographyWarp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LutWarp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resize)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Halving)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SeparableBlur11)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
// The iteration count is fixed at one, so the library does not repeat the pass over 20M points to
// reach its minimum time.
BENCHMARK(BM_SyntheticBubbleView20M)
    ->Arg(0)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
