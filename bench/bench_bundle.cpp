// Cloud statistics, one Levenberg-Marquardt iteration of the bundle ICP at two shapes of
// problem, the dense LDLT of the damped normal system by size, and the whole bundle ICP
// on the ten Stanford bunny scans.
//
//   bench_bundle --benchmark_min_time=0.01
//
// Peak memory is the resident high-water mark during the run, reset before it through
// /proc/self/clear_refs and counted above the resident size at that moment ("peakMB").

#include "tests/support/randomvector.h"
#include "tolvcore/math/pointcloudstats.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/sba/icpbundleoptimizer.h"
#include "tolvcore/sba/sparselm.h"
#include "tolvcore/threads/threading.h"
#include "tests/support/bunny.h"

#include <benchmark/benchmark.h>

#include <Eigen/Cholesky>
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Scans for the line that starts with key, so callers pass the colon too. The rest of that line is
// padding, a number and a unit: stod skips the padding and stops at the unit, and the kilobyte
// value is divided by 1024, so "VmRSS: 20480 kB" gives 20. A status file that cannot be read, or a
// key that is absent, gives 0.
double statusMB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(key);
    while (std::getline(status, line))
        if (line.compare(0, length, key) == 0) return std::stod(line.substr(length)) / 1024.0;
    return 0;
}

// The resident size when the peak was reset: peaks are reported above it, so data the
// process holds from earlier benchmarks does not count.
double peakBaseMB = 0;

void resetPeakMemory() {
    // Writing 5 makes the kernel lower VmHWM to the current resident size. The stream is a
    // temporary, so it is flushed and closed at the end of this statement, before the next one
    // reads the base.
    std::ofstream("/proc/self/clear_refs") << "5";
    peakBaseMB = statusMB("VmRSS:");
}

// Meaningful only after resetPeakMemory(), which sets both the high-water mark and the base
// subtracted here.
double peakMemoryMB() {
    return statusMB("VmHWM:") - peakBaseMB;
}

int allThreads() {
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one
    // thread.
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

// A wavy surface sampled in scanner order (row by row), `count` points over a square of
// side `extent`.
Eigen::MatrixXd scanSurface(Eigen::Index count, double extent, unsigned seed) {
    // Rounded up so the grid has room for every point; the last row may be partly filled. For
    // count = 20000, side is 142: rows 0 to 139 are full and row 140 holds the remaining 120
    // points.
    const Eigen::Index side = Eigen::Index(std::ceil(std::sqrt(double(count))));
    std::mt19937 rng(seed);
    // In units of the grid step. Below half a step, so neighbours in a row stay at least 0.4 steps
    // apart and keep their scan order.
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    Eigen::MatrixXd p(3, count);
    const double step = extent / double(side);
    for (Eigen::Index i = 0; i < count; ++i) {
        const double x = (double(i % side) + jitter(rng)) * step;
        // Integer division: i / side is the row, as i % side above is the column.
        const double y = (double(i / side) + jitter(rng)) * step;
        p.col(i) << x, y, 0.05 * extent * std::sin(6 * x / extent) * std::cos(4 * y / extent);
    }
    return p;
}

// ---------------------------------------------------------------------------------------
// Cloud statistics: 2 × 5M points, one run per distance type and thread count.

struct StatsData {
    Eigen::MatrixXd a, b;
    TolvCore::PointCloudStats::ColourMatrix ca, cb;
    StatsData() {
        const Eigen::Index n = 5000000;
        a = scanSurface(n, 50.0, 1);
        b = scanSurface(n, 50.0, 2);
        // The two seeds give different jitter on the same surface, and this lifts the second cloud
        // by 0.01, a little under half the point spacing of 50 / 2237, about 0.022.
        b.row(2).array() += 0.01;
        ca.resize(3, n);
        cb.resize(3, n);
        std::mt19937 rng(3);
        for (Eigen::Index i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                ca(c, i) = std::uint8_t(rng() & 255);
                cb(c, i) = std::uint8_t(rng() & 255);
            }
    }
};

const StatsData& statsData() {
    // Built on the first call and kept until exit, so all runs share one pair of clouds and the
    // generation is paid for once. Call it before the timing loop.
    static const StatsData data;
    return data;
}

void BM_CloudStats(benchmark::State& state) {
    const int type = int(state.range(0));
    // An argument of 0 stands for all hardware threads.
    const int threads = state.range(1) == 0 ? allThreads() : int(state.range(1));
    const StatsData& d = statsData();
    TolvCore::setNumberOfThreads(threads);
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        TolvCore::PointCloudStats stats(d.a, d.b, d.ca, d.cb, 0, type);
        state.ResumeTiming();
        // compute() stands left of && so that it still runs, and is timed, after an earlier
        // failure.
        ok = stats.compute() && ok;
        benchmark::DoNotOptimize(stats.combinedDistances.data());
    }
    state.counters["threads"] = threads;
    state.counters["ok"] = ok;
    state.counters["points"] = double(d.a.cols() + d.b.cols());
}
// Six types by two thread settings make 12 runs. Wall time is reported because the CPU time of the
// main thread would not show work spread over others.
BENCHMARK(BM_CloudStats)
    ->ArgNames({"type", "threads"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------
// One LM iteration: views × points per view, each view matched against its two
// neighbours in a ring (view 0 fixed), poses 1 degree and 1 % off.

struct BundleProblem {
    // Both are indexed by view. A 1 in neighbours(v, w) means that view v is matched against view
    // w; the relation is directed.
    std::vector<Eigen::MatrixXd> points, poses;
    Eigen::MatrixXi neighbours;
};

BundleProblem ringProblem(int views, Eigen::Index perView) {
    BundleProblem p;
    const Eigen::MatrixXd world = scanSurface(perView, 10.0, 7);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int v = 0; v < views; ++v) {
        Eigen::MatrixXd pose = Eigen::MatrixXd::Identity(4, 4);
        // View 0 keeps the identity as the fixed reference. As all views share one cloud, the
        // identity is also the exact answer for the others.
        if (v > 0) {
            pose.topLeftCorner<3, 3>() =
                Eigen::AngleAxisd(M_PI / 180, TolvTest::randomVector(u, rng).normalized())
                    .toRotationMatrix();
            // Up to 0.1 along each axis, which is 1 % of the surface's side of 10.
            pose.block<3, 1>(0, 3) << 0.1 * u(rng), 0.1 * u(rng), 0.1 * u(rng);
        }
        p.points.push_back(world);  // the same surface seen by every view
        p.poses.push_back(pose);
    }
    p.neighbours = Eigen::MatrixXi::Zero(views, views);
    // Row 0 stays zero because view 0 is fixed. The modulo closes the ring: with 10 views, view 9
    // is matched against 0 and 8, which makes 18 directed pairs in all.
    for (int v = 1; v < views; ++v) {
        p.neighbours(v, (v + 1) % views) = 1;
        p.neighbours(v, v - 1) = 1;
    }
    return p;
}

void BM_LMIteration(benchmark::State& state) {
    const int views = int(state.range(0));
    const Eigen::Index perView = state.range(1);
    TolvCore::setNumberOfThreads(allThreads());
    BundleProblem problem = ringProblem(views, perView);
    double peak = 0, setup = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The optimizer is handed a pointer to the poses, so it gets a copy and the perturbed
        // start in problem stays intact.
        std::vector<Eigen::MatrixXd> poses = problem.poses;
        // Placed after the copy and before the constructor, so the peak covers what the optimizer
        // allocates during setup as well as during the solve.
        resetPeakMemory();
        // Setup gets its own clock because the benchmark timer is paused here; it is reported
        // separately as setup_s.
        const auto start = std::chrono::steady_clock::now();
        TolvSBA::ICPBundleOptimizer o(1, &problem.points, nullptr, &poses, &problem.neighbours, 0.5,
                                      180, 0, nullptr);
        setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        o.verbose = false;
        o.setIterations(1, 0);
        state.ResumeTiming();
        TolvSBA::SparseLM(&o);
        state.PauseTiming();
        peak = peakMemoryMB();
        state.counters["correspondences"] = double(o.correspondenceCount);
        state.ResumeTiming();
    }
    state.counters["peakMB"] = peak;
    state.counters["setup_s"] = setup;
    // Seven per free view: 63 for 10 views, 693 for 100.
    state.counters["unknowns"] = 7.0 * (views - 1);
}
// Both shapes hold 2 million points in total, so they differ in how these are divided among views.
BENCHMARK(BM_LMIteration)
    ->ArgNames({"views", "pointsPerView"})
    ->Args({10, 200000})
    ->Args({100, 20000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The damped normal system is solved dense: n = 7 × free views unknowns, n² doubles,
// O(n³) work. A block-tridiagonal N (ring of views) stands in for JᵀJ.
void BM_DenseLDLT(benchmark::State& state) {
    // The argument counts free views here, not all views as in BM_LMIteration. 1000 gives 7000
    // unknowns, and a matrix of about 374 MB.
    const Eigen::Index n = 7 * state.range(0);
    Eigen::MatrixXd a = Eigen::MatrixXd::Identity(n, n) * 10;
    // Each row has at most two off-diagonal ones against a diagonal of 10, so the matrix is
    // positive definite and the factorization is well conditioned.
    for (Eigen::Index i = 0; i + 7 < n; ++i) a(i, i + 7) = a(i + 7, i) = 1;
    const Eigen::VectorXd g = Eigen::VectorXd::Ones(n);
    // Called once a and g exist, so the peak shows what the factorization and solve add, chiefly
    // the solver's own copy of the matrix.
    resetPeakMemory();
    for (auto _ : state) {
        Eigen::LDLT<Eigen::MatrixXd> ldlt(a);
        Eigen::VectorXd step = ldlt.solve(g);
        benchmark::DoNotOptimize(step.data());
    }
    state.counters["peakMB"] = peakMemoryMB();
    state.counters["unknowns"] = double(n);
}
BENCHMARK(BM_DenseLDLT)
    ->ArgName("views")
    ->Arg(10)
    ->Arg(100)
    ->Arg(300)
    ->Arg(600)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------
// The ten bunny scans, full resolution, from bun.conf perturbed by 2 degrees and 2 mm.

void BM_BunnyBundle(benchmark::State& state) {
    TolvTest::BunnyScans bunny;
    const bool found = TolvTest::readBunnyScans(1, bunny);
    const std::vector<Eigen::MatrixXd>& points = bunny.points;
    const std::vector<Eigen::MatrixXd>& truth = bunny.truth;
    // Must come before anything indexes the scans, since the code below assumes ten of them.
    if (!found) {
        state.SkipWithError("bunny scans not found");
        return;
    }
    TolvCore::setNumberOfThreads(allThreads());
    // Pairs from the overlap under the true poses: a quarter of the points within 3 mm.
    const int n = 10;
    Eigen::MatrixXi nb = Eigen::MatrixXi::Zero(n, n);
    {
        // Sized up front so the clouds do not move while the trees built from them are in use. The
        // enclosing block frees both before the memory peak is reset.
        std::vector<Eigen::MatrixXd> world(n);
        std::vector<std::unique_ptr<TolvCore::NFPointCloud<double>>> trees;
        for (int v = 0; v < n; ++v) {
            world[v] = (truth[v].topLeftCorner<3, 3>() * points[v]).colwise() +
                       Eigen::Vector3d(truth[v].block<3, 1>(0, 3));
            trees.emplace_back(new TolvCore::NFPointCloud<double>(world[v], 10));
        }
        for (int j = 1; j < n; ++j)  // bun000 (view 0) stays fixed
            for (int k = 0; k < n; ++k) {
                if (j == k) continue;
                long close = 0;
#pragma omp parallel for reduction(+ : close) num_threads(TolvCore::numberOfThreads())
                for (Eigen::Index i = 0; i < world[j].cols(); ++i) {
                    // Declared inside the loop so that each thread writes to its own result
                    // buffers.
                    std::vector<double> d(1);
                    std::vector<std::int64_t> idx(1);
                    TolvCore::computeKNN(*trees[k], world[j].col(i).data(), d, idx, 1, 0.0f);
                    // Compared with the square of 3 mm, in metres, so no root is needed.
                    close += d[0] < 0.003 * 0.003;
                }
                // The quarter test in integers: a scan of 40000 points needs 10000 close ones. The
                // count is taken over j's points, so nb(j, k) and nb(k, j) can differ.
                nb(j, k) = close * 4 >= world[j].cols();
            }
    }
    int iterations = 0;
    double worstRotation = 0, worstTranslation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Eigen::MatrixXd> poses = truth;
        // Seeded inside the loop so that every iteration starts from the same perturbation.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(-1, 1);
        for (int v = 1; v < n; ++v) {
            const Eigen::Vector3d axis = TolvTest::randomVector(u, rng).normalized();
            const Eigen::Vector3d dir = TolvTest::randomVector(u, rng).normalized();
            poses[v].topLeftCorner<3, 3>() =
                Eigen::AngleAxisd(2 * M_PI / 180, axis).toRotationMatrix() *
                truth[v].topLeftCorner<3, 3>();
            // dir has unit length, so each origin moves by exactly 2 mm.
            poses[v].block<3, 1>(0, 3) += 0.002 * dir;
        }
        resetPeakMemory();
        iterations = 0;
        state.ResumeTiming();
        // Each pass builds a new optimizer on the same poses, so it starts where the previous one
        // ended, first with the wider threshold and then with the tighter one.
        for (double threshold : {0.002, 0.001, 0.001, 0.001}) {
            TolvSBA::ICPBundleOptimizer o(1, &points, nullptr, &poses, &nb, threshold, 180, 0,
                                          nullptr);
            o.setIterations(50, 1);
            o.setThresholds(1e-8, 1e-6, 1e-8);
            o.verbose = false;
            TolvSBA::SparseLM(&o);
            iterations += o.iteration;
        }
        state.PauseTiming();
        worstRotation = worstTranslation = 0;
        for (int v = 1; v < n; ++v) {
            // The relative rotation, which is the identity when the pose matches the truth. Its
            // angle is the error: the perturbed start would score 2 degrees, and 2 mm in
            // translation.
            const Eigen::Matrix3d d =
                poses[v].topLeftCorner<3, 3>().transpose() * truth[v].topLeftCorner<3, 3>();
            worstRotation = std::max(worstRotation, Eigen::AngleAxisd(d).angle() * 180 / M_PI);
            worstTranslation =
                std::max(worstTranslation,
                         (poses[v].block<3, 1>(0, 3) - truth[v].block<3, 1>(0, 3)).norm() * 1000);
        }
        state.ResumeTiming();
    }
    state.counters["iterations"] = iterations;
    state.counters["pairs"] = nb.sum();
    state.counters["worstDeg"] = worstRotation;
    state.counters["worstMM"] = worstTranslation;
    state.counters["peakMB"] = peakMemoryMB();
}
BENCHMARK(BM_BunnyBundle)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

// Stays outside the unnamed namespace because the macro defines main().
BENCHMARK_MAIN();
