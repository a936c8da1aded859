// Benchmarks of the pairwise alignment tools on full-resolution scans (2 x 1M points):
// the fine alignment's sampling and its ICP schedule timed apart and together, and the
// group residual job (plane-point distances over ten neighbours).
//
// Anchor, measured in the same run: BM_SampleRolePerColumnTasks fetches every column as its
// own thread-pool task, the way a per-point loop over the core pool does; BM_SampleRole is
// the batched sampling the tool uses. Goals on 8 threads: BM_FineAlign (sampling + ICP)
// under 2 s, BM_GroupResidualJob under 1.5 s.

#include "gui/alignment/finealignmentwidget.h"
#include "gui/residuals/residualstatistics.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/threads/threadpool.h"
#include "tolvmvs/src/tolvombrin/scan/scan.h"
#include "tolvmvs/src/tolvombrin/stereo/stereopointcloud.h"

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kThreads = 8;

// CPU seconds the whole process has used (all threads): on a shared machine the wall time
// depends on the other users, the work does not. cpu_s / 8 is the wall time 8 free cores
// would need at best.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Reports the process CPU time per iteration since `start`.
void reportCpu(benchmark::State& state, double start) {
    state.counters["cpu_s"] = (processCpuSeconds() - start) / double(state.iterations());
}

// A 20 m x 20 m terrain with waves, 1000 x 1000 jittered samples in row order (2 cm
// spacing, stored along rows as a scanner records them): 1M points, the first 600000 main
// points with normals, the rest dense points whose parent is another main point.
TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud> terrainCloud(unsigned seed) {
    const int side = 1000, mainCount = 600000;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    auto height = [](double x, double y) {
        return 0.8 * std::sin(0.61 * x) * std::cos(0.47 * y) + 0.2 * std::sin(1.9 * x + 0.7 * y);
    };
    auto* cloud = new TolvOmbrin::StereoPointCloud;
    cloud->transform = Eigen::MatrixXd::Identity(4, 4);
    cloud->points.resize(3, mainCount);
    cloud->normals.resize(3, mainCount);
    cloud->densePoints.resize(3, side * side - mainCount);
    cloud->denseParents.resize(size_t(side * side - mainCount));
    // Three columns of five are main points; the other two are dense points whose parent is
    // the main point just before them in the row.
    int mainIndex = 0, denseIndex = 0;
    for (int row = 0; row < side; ++row)
        for (int col = 0; col < side; ++col) {
            const double x = 0.02 * (col + jitter(rng)), y = 0.02 * (row + jitter(rng));
            const double z = height(x, y);
            if (col % 5 < 3) {
                cloud->points.col(mainIndex) << float(x), float(y), float(z);
                const double e = 1e-4;
                const Eigen::Vector3d g((height(x + e, y) - z) / e, (height(x, y + e) - z) / e,
                                        -1.0);
                cloud->normals.col(mainIndex) = (-g.normalized()).cast<float>();
                ++mainIndex;
            } else {
                cloud->densePoints.col(denseIndex) << float(x), float(y), float(z);
                cloud->denseParents[size_t(denseIndex)] = uint32_t(mainIndex - 1);
                ++denseIndex;
            }
        }
    return TolvCore::SmartPointer<TolvOmbrin::StereoPointCloud>(cloud);
}

struct Pair {
    std::shared_ptr<TolvOmbrin::Scan> fixed, moving;
    RoleScans roles;
};

const Pair& scanPair() {
    static const Pair pair = [] {
        Pair p;
        p.fixed = std::make_shared<TolvOmbrin::Scan>(nullptr, "fixed.kcl", 0);
        p.moving = std::make_shared<TolvOmbrin::Scan>(nullptr, "moving.kcl", 1);
        // What is left after a coarse alignment: 5 cm and half a degree.
        p.moving->transform.topLeftCorner<3, 3>() =
            Eigen::AngleAxisd(0.5 * M_PI / 180, Eigen::Vector3d(0.1, 0.2, 1).normalized())
                .toRotationMatrix();
        p.moving->transform.block<3, 1>(0, 3) << 0.03, -0.03, 0.025;
        p.roles[0] = {p.fixed.get(), terrainCloud(1)};
        p.roles[1] = {p.moving.get(), terrainCloud(2)};
        return p;
    }();
    return pair;
}

void BM_SampleRolePerColumnTasks(benchmark::State& state) {
    TolvCore::setNumberOfThreads(kThreads);
    const RoleScan& role = scanPair().roles[1];
    const TolvOmbrin::StereoPointCloud& c = *role.cloud;
    const Eigen::Index n = FineAlignmentWidget::sampleCount(
        uint32_t(c.points.cols()), uint32_t(c.densePoints.cols()), 1000000);
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        Eigen::MatrixXd points(3, n);
        Eigen::MatrixXf normals = Eigen::MatrixXf::Zero(3, n);
        TolvCore::ThreadPool pool;
        for (Eigen::Index i = 0; i < n; ++i)
            pool.schedule(
                [&c, &points, i]() { c.getTransformedPoint(uint32_t(i), &points(0, i)); });
        pool.wait();
        for (Eigen::Index i = 0; i < n; ++i)
            pool.schedule(
                [&c, &normals, i]() { c.getTransformedNormal(uint32_t(i), &normals(0, i)); });
        pool.wait();
        const Eigen::Matrix3d r = role.scan->transform.topLeftCorner<3, 3>();
        points = r * points;
        points.colwise() += Eigen::Vector3d(role.scan->transform.block<3, 1>(0, 3));
        benchmark::DoNotOptimize(points.data());
        benchmark::DoNotOptimize(normals.data());
    }
    reportCpu(state, cpuStart);
}

void BM_SampleRole(benchmark::State& state) {
    TolvCore::setNumberOfThreads(kThreads);
    const RoleScan& role = scanPair().roles[1];
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        Eigen::MatrixXd points = FineAlignmentWidget::sampleRolePoints(role, 1000000);
        Eigen::MatrixXf normals = FineAlignmentWidget::sampleRoleNormals(role, 1000000);
        benchmark::DoNotOptimize(points.data());
        benchmark::DoNotOptimize(normals.data());
    }
    reportCpu(state, cpuStart);
}

FineAlignmentParameters defaults() {
    return FineAlignmentParameters();  // the factory values of the panel
}

void BM_FineAlignIcp(benchmark::State& state) {
    TolvCore::setNumberOfThreads(kThreads);
    const Pair& pair = scanPair();
    const Eigen::MatrixXd fixed = FineAlignmentWidget::sampleRolePoints(pair.roles[0], 1000000);
    const Eigen::MatrixXf fixedNormals =
        FineAlignmentWidget::sampleRoleNormals(pair.roles[0], 1000000);
    const Eigen::MatrixXd moving0 = FineAlignmentWidget::sampleRolePoints(pair.roles[1], 1000000);
    const Eigen::MatrixXf movingNormals0 =
        FineAlignmentWidget::sampleRoleNormals(pair.roles[1], 1000000);
    Eigen::Matrix4d result;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        state.PauseTiming();
        Eigen::MatrixXd moving = moving0;
        Eigen::MatrixXf movingNormals = movingNormals0;
        state.ResumeTiming();
        result = FineAlignmentWidget::runSchedule(fixed, fixedNormals, moving, movingNormals,
                                                  defaults());
    }
    reportCpu(state, cpuStart);
    const Eigen::Matrix4d residual = result * pair.moving->transform;
    state.counters["residual_mm"] = 1000.0 * residual.block<3, 1>(0, 3).norm();
}

void BM_FineAlign(benchmark::State& state) {
    TolvCore::setNumberOfThreads(kThreads);
    const Pair& pair = scanPair();
    Eigen::Matrix4d result;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) result = FineAlignmentWidget::align(pair.roles, defaults());
    reportCpu(state, cpuStart);
    const Eigen::Matrix4d residual = result * pair.moving->transform;
    state.counters["residual_mm"] = 1000.0 * residual.block<3, 1>(0, 3).norm();
}

void BM_GroupResidualJob(benchmark::State& state) {
    TolvCore::setNumberOfThreads(kThreads);
    const Pair& pair = scanPair();
    ResidualRequest request;
    request.scans = {pair.fixed, pair.moving};
    request.pairs = {{0, 1}};
    request.distanceType = 4;
    request.threshold = 0.1;
    request.loader = [&pair](const TolvOmbrin::Scan& scan) {
        const RoleScan& role = &scan == pair.fixed.get() ? pair.roles[0] : pair.roles[1];
        Eigen::MatrixXd points = role.cloud->getAllTransformedPoints();
        points = scan.transform.topLeftCorner<3, 3>() * points;
        points.colwise() += Eigen::Vector3d(scan.transform.block<3, 1>(0, 3));
        return points;
    };
    Eigen::VectorXd residuals;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) residuals = computeGroupResiduals(request);
    reportCpu(state, cpuStart);
    state.counters["residuals"] = double(residuals.size());
    state.counters["median_mm"] = 1000.0 * median(residuals);
}

BENCHMARK(BM_SampleRolePerColumnTasks)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SampleRole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FineAlignIcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FineAlign)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GroupResidualJob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
