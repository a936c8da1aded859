// Camera projection over a large cloud, and keypoint descriptor similarity.
//
// Projection: 10^7 points against the six faces of a cube camera rig (2000 x 2000 pixels,
// masks of the image size), on all threads, as the visibility test of a stereo point cloud
// runs it. The anchor is the bare projection (P X, division, bounds) in the same loop; the
// counters give nanoseconds per point and camera and the allocations made inside the loop.
//
// Similarity: dot products of 128-float descriptors, the scalar path against the SSE4.1 and
// the SSE3 paths, as comparisons per second.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <Eigen/Geometry>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "tolvdax/camera/camera.h"
#include "tolvdax/features/featurepointframe.h"

// Counts every allocation of the process, to show that the projection loop makes none.
namespace {
std::atomic<long long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

const size_t kPoints = 10000000;
const int kSide = 2000;

struct Rig {
    std::vector<std::unique_ptr<TolvDax::Camera>> cameras;
    Eigen::Matrix<double, 3, Eigen::Dynamic> points;
};

Rig& rig() {
    static Rig* r = [] {
        Rig* rig = new Rig;
        TolvCore::SmartPointer<TolvDax::CameraCalibration> calibration(
            new TolvDax::CameraCalibration);
        calibration->setFocalLength(kSide / 2.0, kSide / 2.0);
        calibration->setPrincipalPoint(kSide / 2.0, kSide / 2.0);
        calibration->setDistortion(-0.05, 0.01, 0.0001, -0.0002, 0.0);
        const Eigen::Matrix3d faces[6] = {
            Eigen::Matrix3d::Identity(),
            Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitY()).matrix(),
            Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitY()).matrix(),
            Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitY()).matrix(),
            Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).matrix(),
            Eigen::AngleAxisd(-M_PI / 2, Eigen::Vector3d::UnitX()).matrix()};
        for (const Eigen::Matrix3d& R : faces) {
            std::unique_ptr<TolvDax::Camera> camera(new TolvDax::Camera);
            camera->width = kSide;
            camera->height = kSide;
            camera->setCalibration(calibration);
            camera->setRotation(R);
            camera->setTranslation(Eigen::Vector3d(0.1, -0.2, 0.05));
            // Masks of the image size, a clear border of 20 pixels.
            camera->mask = TolvDax::BitMask(kSide, kSide);
            for (int y = 20; y < kSide - 20; ++y)
                for (int x = 20; x < kSide - 20; ++x) camera->mask.set(x, y, true);
            camera->undistortedMask = camera->mask;
            rig->cameras.push_back(std::move(camera));
        }
        std::mt19937 random(3);
        std::normal_distribution<double> normal;
        std::uniform_real_distribution<double> radius(5.0, 50.0);
        rig->points.resize(3, Eigen::Index(kPoints));
        for (size_t i = 0; i < kPoints; ++i) {
            Eigen::Vector3d d(normal(random), normal(random), normal(random));
            rig->points.col(Eigen::Index(i)) = d.normalized() * radius(random);
        }
        return rig;
    }();
    return *r;
}

// Runs `project` for every point and camera on all threads; returns the number seen.
template <class Project>
long long projectAll(const Rig& r, Project project) {
    long long seen = 0;
    const long long n = (long long)kPoints;
#pragma omp parallel for schedule(static) reduction(+ : seen)
    for (long long i = 0; i < n; ++i) {
        const double* X = r.points.data() + 3 * i;
        for (const auto& camera : r.cameras) seen += project(*camera, X);
    }
    return seen;
}

void report(benchmark::State& state, long long allocationsInLoop) {
    const double pairs = double(kPoints) * 6.0;
    state.SetItemsProcessed(int64_t(state.iterations() * pairs));
    state.counters["ns_per_point_camera"] =
        benchmark::Counter(pairs * double(state.iterations()) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = double(allocationsInLoop);
    state.counters["threads"] = omp_get_max_threads();
}

// The anchor: the projection and the bounds alone.
void BM_ProjectBare(benchmark::State& state) {
    const Rig& r = rig();
    long long made = 0;
    for (auto _ : state) {
        const long long before = allocations.load();
        const long long seen = projectAll(r, [](const TolvDax::Camera& c, const double* X) {
            const double* P = c.projectionMatrix.data();
            const double w = P[2] * X[0] + P[5] * X[1] + P[8] * X[2] + P[11];
            const double x = (P[0] * X[0] + P[3] * X[1] + P[6] * X[2] + P[9]) / w;
            const double y = (P[1] * X[0] + P[4] * X[1] + P[7] * X[2] + P[10]) / w;
            return w >= 0 && x >= 1 && x < c.width - 1 && y >= 1 && y < c.height - 1;
        });
        made += allocations.load() - before;
        benchmark::DoNotOptimize(seen);
    }
    report(state, made);
}

void BM_ProjectVisible(benchmark::State& state) {
    const bool distort = state.range(0) != 0;
    const Rig& r = rig();
    long long made = 0;
    for (auto _ : state) {
        const long long before = allocations.load();
        const long long seen = projectAll(r, [distort](const TolvDax::Camera& c, const double* X) {
            double x, y;
            return c.projectVisible(X[0], X[1], X[2], x, y, distort);
        });
        made += allocations.load() - before;
        benchmark::DoNotOptimize(seen);
    }
    report(state, made);
}

BENCHMARK(BM_ProjectBare)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ProjectVisible)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("distort")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// --- Descriptor similarity ---

struct Descriptors {
    static const int kCount = 4096;
    float* data;  // kCount descriptors of 128 floats, 16-byte aligned
    Descriptors() {
        data = static_cast<float*>(std::aligned_alloc(16, sizeof(float) * 128 * kCount));
        std::mt19937 random(5);
        std::uniform_real_distribution<float> uniform(0.0f, 0.2f);
        for (int i = 0; i < 128 * kCount; ++i) data[i] = uniform(random);
    }
    ~Descriptors() { std::free(data); }
};

template <float (*Similarity)(const float*, const float*)>
void similarityLoop(benchmark::State& state) {
    static Descriptors d;
    const float* query = d.data;
    float sum = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < Descriptors::kCount; ++i) sum += Similarity(query, d.data + 128 * i);
        query = d.data + 128 * (int(sum) & 1023);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * Descriptors::kCount);
}

void BM_SimilarityScalar(benchmark::State& state) {
    similarityLoop<&TolvDax::FeaturePointFrame::descriptorSimilarityScalar>(state);
}
void BM_SimilaritySse41DotProduct(benchmark::State& state) {
    if (!TolvDax::FeaturePointFrame::hasSse41()) {
        state.SkipWithError("no SSE4.1");
        return;
    }
    similarityLoop<&TolvDax::FeaturePointFrame::descriptorSimilarityDotProduct>(state);
}
void BM_SimilaritySse3MultiplyAdd(benchmark::State& state) {
    if (!TolvDax::FeaturePointFrame::hasSse3()) {
        state.SkipWithError("no SSE3");
        return;
    }
    similarityLoop<&TolvDax::FeaturePointFrame::descriptorSimilarityMultiplyAdd>(state);
}

BENCHMARK(BM_SimilarityScalar);
BENCHMARK(BM_SimilaritySse41DotProduct);
BENCHMARK(BM_SimilaritySse3MultiplyAdd);

}  // namespace

BENCHMARK_MAIN();
