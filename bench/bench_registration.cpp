// Benchmarks of the registration mathematics: the kd-tree adaptor against nanoflann used
// directly, one ICP iteration on a million points at several thread counts, and a whole
// ICP run on a real scan pair.
//
// Compare builds in one session: BM_IcpIteration/1 and /8 (and their setup_ms) against
// BM_IcpIterationLeanReference/1 and /8 and BM_KdBuild_Interleaved's nanoflann_ms, the
// anchors measured in the same run; BM_IcpSetup/1 and /8, a run's cost before its first
// iteration, against nanoflann's build in the same loop; BM_IcpIterationUnderLoad, both
// iterations in one loop while another process keeps 0, 2 or 4 cores busy, and their ratio.

#include "bench/competingload.h"
#include "tolvcore/math/icp.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/nanoflann/subsampling.h"
#include "tolvcore/threads/threading.h"
#include "tests/support/bunny.h"

#ifdef TOLV_HAVE_LEAN_ICP
#include "ref_icp.hpp"
#endif

#include <omp.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <benchmark/benchmark.h>
#include <nanoflann.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Uniform random points in the unit cube, in random order (the hard case for locality).
const Eigen::MatrixXd& randomCloud(int n, std::uint32_t seed) {
    static std::map<std::pair<int, std::uint32_t>, Eigen::MatrixXd> cache;
    auto& m = cache[{n, seed}];
    if (m.cols() != n) {
        std::mt19937_64 engine(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        m.resize(3, n);
        for (int j = 0; j < n; ++j) m.col(j) << u(engine), u(engine), u(engine);
    }
    return m;
}

// nanoflann over an Eigen matrix, written the way its examples do.
struct DirectAdaptor {
    const Eigen::MatrixXd& m;
    std::size_t kdtree_get_point_count() const { return static_cast<std::size_t>(m.cols()); }
    double kdtree_get_pt(std::size_t i, std::size_t d) const { return m.data()[i * 3 + d]; }
    template <class B>
    bool kdtree_get_bbox(B&) const {
        return false;
    }
};
using DirectTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, DirectAdaptor>,
                                        DirectAdaptor, 3, std::size_t>;

void BM_KdBuild_Adaptor(benchmark::State& state) {
    const auto& points = randomCloud(static_cast<int>(state.range(0)), 1);
    // One unmeasured build first, in both benchmarks of the pair: the first large
    // allocations of a process pay for fresh pages, whichever benchmark runs first.
    { TolvCore::NFPointCloud<double> warm(points, 10); }
    for (auto _ : state) {
        TolvCore::NFPointCloud<double> cloud(points, 10);
        benchmark::DoNotOptimize(cloud.size());
    }
}

void BM_KdBuild_Nanoflann(benchmark::State& state) {
    const auto& points = randomCloud(static_cast<int>(state.range(0)), 1);
    const DirectAdaptor adaptor{points};
    { DirectTree warm(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10)); }
    for (auto _ : state) {
        DirectTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
        benchmark::DoNotOptimize(&tree);
    }
}

// Both builds alternately in one loop, so that the machine's load and the allocator's
// state hit both alike; the counters give the mean time of each and their ratio. The
// second argument is the adaptor's thread count (nanoflann builds on one thread).
void BM_KdBuild_Interleaved(benchmark::State& state) {
    const auto& points = randomCloud(static_cast<int>(state.range(0)), 1);
    const DirectAdaptor adaptor{points};
    const int saved = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(static_cast<int>(state.range(1)));
    double adaptorSeconds = 0.0, directSeconds = 0.0;
    { TolvCore::NFPointCloud<double> warm(points, 10); }
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        { TolvCore::NFPointCloud<double> cloud(points, 10); }
        const auto t1 = std::chrono::steady_clock::now();
        { DirectTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10)); }
        const auto t2 = std::chrono::steady_clock::now();
        adaptorSeconds += std::chrono::duration<double>(t1 - t0).count();
        directSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["adaptor_ms"] = adaptorSeconds / n * 1000.0;
    state.counters["nanoflann_ms"] = directSeconds / n * 1000.0;
    state.counters["ratio"] = adaptorSeconds / directSeconds;
    TolvCore::setNumberOfThreads(saved);
}

constexpr int kQueries = 1000000;

// 1-NN of one million random queries on one thread.
void BM_Query1NN_Adaptor(benchmark::State& state) {
    const auto& points = randomCloud(static_cast<int>(state.range(0)), 1);
    const auto& queries = randomCloud(kQueries, 2);
    const TolvCore::NFPointCloud<double> cloud(points, 10);
    std::vector<double> d(1);
    std::vector<std::int64_t> i(1);
    for (auto _ : state) {
        double sum = 0.0;
        for (int q = 0; q < kQueries; ++q) {
            TolvCore::computeKNN(cloud, queries.col(q).data(), d, i, 1, 0.0f);
            sum += d[0];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

void BM_Query1NN_Nanoflann(benchmark::State& state) {
    const auto& points = randomCloud(static_cast<int>(state.range(0)), 1);
    const auto& queries = randomCloud(kQueries, 2);
    const DirectAdaptor adaptor{points};
    DirectTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    for (auto _ : state) {
        double sum = 0.0;
        for (int q = 0; q < kQueries; ++q) {
            std::size_t index;
            double distance;
            nanoflann::KNNResultSet<double> result(1);
            result.init(&index, &distance);
            tree.findNeighbors(result, queries.col(q).data(), nanoflann::SearchParams(32, 0.0f));
            sum += distance;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}

// A scan-like surface: a bumpy sheet 10 m across, sampled at random positions and stored
// in random order.
Eigen::MatrixXd surfaceCloud(int n, std::uint32_t seed) {
    std::mt19937_64 engine(seed);
    std::uniform_real_distribution<double> u(0.0, 10.0);
    Eigen::MatrixXd m(3, n);
    for (int j = 0; j < n; ++j) {
        const double x = u(engine), y = u(engine);
        m.col(j) << x, y, 0.5 * std::sin(x) * std::cos(0.7 * y) + 0.05 * x;
    }
    return m;
}

struct IcpPair {
    Eigen::MatrixXd target, source;
};

const IcpPair& millionPair() {
    static const IcpPair pair = [] {
        IcpPair p;
        p.target = surfaceCloud(1000000, 3);
        Eigen::Matrix3d r =
            Eigen::AngleAxisd(0.01, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
        p.source = (r * surfaceCloud(1000000, 4)).colwise() + Eigen::Vector3d(0.02, -0.01, 0.01);
        return p;
    }();
    return pair;
}

// Seconds of one ICP run of the program with default parameters (no scale, never stopping
// early) over the pair, at the current thread count; inliers, its last selection's size.
double icpRunSeconds(const IcpPair& pair, int iterations, int& inliers) {
    const Eigen::MatrixXf none;
    TolvCore::Icp icp;
    icp.estimateScale = false;
    icp.epsilon = -1.0;  // never stop early
    icp.maxIterations = iterations;
    const auto start = std::chrono::steady_clock::now();
    icp.run(pair.target, pair.source, none, none);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    inliers = icp.inlierCount;
    return seconds;
}

// One ICP iteration (correspondences, automatic selection, orientation) on 1M x 1M points:
// the difference between runs of 6 and 1 iterations, divided by 5, so that the kd-tree
// build and the ordering of the source, done once per run, are left out. Counters:
// setup_ms, a run of no iteration (kd-tree build and source ordering); first_extra_ms, what
// the 1-iteration run costs beyond one iteration (the setup, the first touch of the
// iteration's memory and the first search, which has no previous match to start from);
// inliers, the last selection's size of the 6-iteration run, for comparing builds.
void BM_IcpIteration(benchmark::State& state) {
    const IcpPair& pair = millionPair();
    const int threads = static_cast<int>(state.range(0));
    const int saved = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(threads);
    double setupSeconds = 0.0, firstExtraSeconds = 0.0;
    int inliers = 0;
    for (auto _ : state) {
        double seconds[3];
        const int iterations[3] = {0, 1, 6};
        for (int k = 0; k < 3; ++k) seconds[k] = icpRunSeconds(pair, iterations[k], inliers);
        const double iteration = (seconds[2] - seconds[1]) / 5.0;
        setupSeconds += seconds[0];
        firstExtraSeconds += seconds[1] - iteration;
        state.SetIterationTime(iteration);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["setup_ms"] = setupSeconds / n * 1000.0;
    state.counters["first_extra_ms"] = firstExtraSeconds / n * 1000.0;
    state.counters["inliers"] = inliers;
    TolvCore::setNumberOfThreads(saved);
}

// Anchor: a lean ICP of the same method written directly on nanoflann and Eigen: the tree
// over the target, one 1-NN query per source point in the source's order, the median band
// of 3.5 MADs by nth_element, Eigen's umeyama on the kept pairs. One iteration measured as
// in BM_IcpIteration (runs of 6 and 1 iterations; setup_ms is the tree build alone).
void leanIcp(const Eigen::MatrixXd& target, const Eigen::MatrixXd& source, int iterations,
             int threads, int& inliers) {
    const DirectAdaptor adaptor{target};
    const DirectTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10));
    const Eigen::Index m = source.cols();
    Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
    std::vector<double> distances(static_cast<std::size_t>(m)), scratch;
    std::vector<std::size_t> nearest(static_cast<std::size_t>(m));
    for (int iteration = 0; iteration < iterations; ++iteration) {
        const Eigen::Matrix3d l = transform.topLeftCorner<3, 3>();
        const Eigen::Vector3d t = transform.topRightCorner<3, 1>();
#pragma omp parallel for schedule(static) num_threads(threads)
        for (Eigen::Index j = 0; j < m; ++j) {
            const Eigen::Vector3d q = l * source.col(j) + t;
            std::size_t index = 0;
            double distance = 0.0;
            nanoflann::KNNResultSet<double> result(1);
            result.init(&index, &distance);
            tree.findNeighbors(result, q.data(), nanoflann::SearchParams(32, 0.0f));
            distances[static_cast<std::size_t>(j)] = std::sqrt(distance);
            nearest[static_cast<std::size_t>(j)] = index;
        }
        scratch = distances;
        const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(m / 2);
        std::nth_element(scratch.begin(), middle, scratch.end());
        const double median = *middle;
        for (double& d : scratch) d = std::abs(d - median);
        std::nth_element(scratch.begin(), middle, scratch.end());
        const double band = *middle * 3.5 + 2.220446049250313e-16;
        std::vector<Eigen::Index> kept;
        kept.reserve(static_cast<std::size_t>(m));
        for (Eigen::Index j = 0; j < m; ++j)
            if (std::abs(distances[static_cast<std::size_t>(j)] - median) <= band)
                kept.push_back(j);
        Eigen::Matrix3Xd from(3, static_cast<Eigen::Index>(kept.size())), to(3, from.cols());
        for (Eigen::Index c = 0; c < from.cols(); ++c) {
            const Eigen::Index j = kept[static_cast<std::size_t>(c)];
            from.col(c) = l * source.col(j) + t;
            to.col(c) = target.col(static_cast<Eigen::Index>(nearest[static_cast<std::size_t>(j)]));
        }
        transform = Eigen::Matrix4d(Eigen::umeyama(from, to, false)) * transform;
        inliers = static_cast<int>(kept.size());
    }
}

double leanRunSeconds(const IcpPair& pair, int iterations, int threads, int& inliers) {
    const auto start = std::chrono::steady_clock::now();
    leanIcp(pair.target, pair.source, iterations, threads, inliers);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IcpIterationLeanReference(benchmark::State& state) {
    const IcpPair& pair = millionPair();
    const int threads = static_cast<int>(state.range(0));
    double setupSeconds = 0.0;
    int inliers = 0;
    for (auto _ : state) {
        double seconds[3];
        const int iterations[3] = {0, 1, 6};
        for (int k = 0; k < 3; ++k)
            seconds[k] = leanRunSeconds(pair, iterations[k], threads, inliers);
        setupSeconds += seconds[0];
        state.SetIterationTime((seconds[2] - seconds[1]) / 5.0);
    }
    state.counters["setup_ms"] = setupSeconds / static_cast<double>(state.iterations()) * 1000.0;
    state.counters["inliers"] = inliers;
}

// Runs the program's ICP and a reference side by side at `threads` threads while another
// process keeps `busy` threads busy (0: quiet), started before the loop and stopped after
// it. One iteration of each is measured as above (runs of 6 and 1 iterations), alternately
// in one loop, so that whatever else the machine does hits both alike; the time reported is
// the program's. `reference(iterations, inliers)` runs the reference and answers its
// seconds. Counters: project_ms, reference_ms, ratio (project over reference), the inliers
// of both, and loadavg, the machine's one-minute load average at the end (other programs
// included), to tell how quiet "quiet" was.
template <typename Reference>
void compareWithReference(benchmark::State& state, const IcpPair& pair, int threads, int busy,
                          const Reference& reference) {
    const int saved = TolvCore::numberOfThreads();
    const TolvBench::CompetingLoad load(busy);
    if (!load.ok()) {
        state.SkipWithError("the competing load could not be started");
        return;
    }
    TolvCore::setNumberOfThreads(threads);
    double projectSeconds = 0.0, referenceSeconds = 0.0;
    int inliers = 0, referenceInliers = 0;
    for (auto _ : state) {
        const double projectOne = icpRunSeconds(pair, 1, inliers);
        const double project = (icpRunSeconds(pair, 6, inliers) - projectOne) / 5.0;
        const double referenceOne = reference(1, referenceInliers);
        const double referenceIteration = (reference(6, referenceInliers) - referenceOne) / 5.0;
        projectSeconds += project;
        referenceSeconds += referenceIteration;
        state.SetIterationTime(std::max(project, 0.0));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["project_ms"] = projectSeconds / n * 1000.0;
    state.counters["reference_ms"] = referenceSeconds / n * 1000.0;
    state.counters["ratio"] = projectSeconds / referenceSeconds;
    state.counters["inliers"] = inliers;
    state.counters["reference_inliers"] = referenceInliers;
    state.counters["loadavg"] = TolvBench::loadAverage();
    TolvCore::setNumberOfThreads(saved);
}

// One ICP iteration of the program against one of the lean reference above, at the first
// argument's thread count, with the second argument's number of busy threads beside them.
void BM_IcpIterationUnderLoad(benchmark::State& state) {
    const IcpPair& pair = millionPair();
    const int threads = static_cast<int>(state.range(0));
    compareWithReference(state, pair, threads, static_cast<int>(state.range(1)),
                         [&](int iterations, int& inliers) {
                             return leanRunSeconds(pair, iterations, threads, inliers);
                         });
}

#ifdef TOLV_HAVE_LEAN_ICP
// Two scans of one room as a scanner writes them: from each station a spherical grid of
// 1440 azimuth steps by 720 elevation steps (-60 to +90 degrees), stored one vertical
// profile after another, each point the first hit of its ray on the room (24 x 16 x 5 m,
// three boxes on the floor), every surface bumped a few centimetres so that no two places
// look alike. About a million points each, densest near the station; the second scan is
// moved off its place by a small rotation and translation, as a rough registration leaves
// it.
struct RoomBox {
    Eigen::Vector3d low, high;
};

// The first hit of the ray from `origin` along `direction` (unit) on the room's inside or on
// a box's outside, as the distance; the axis of the surface hit in `axis`.
double castInRoom(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction,
                  const std::vector<RoomBox>& boxes, int& axis) {
    const Eigen::Vector3d roomLow(-12.0, -8.0, 0.0), roomHigh(12.0, 8.0, 5.0);
    double best = HUGE_VAL;
    for (int a = 0; a < 3; ++a) {
        if (direction[a] == 0.0) continue;
        const double wall = direction[a] > 0.0 ? roomHigh[a] : roomLow[a];
        const double t = (wall - origin[a]) / direction[a];
        if (t > 0.0 && t < best) {
            best = t;
            axis = a;
        }
    }
    for (const RoomBox& box : boxes) {
        double enter = 0.0, leave = HUGE_VAL;
        int enterAxis = -1;
        for (int a = 0; a < 3; ++a) {
            if (direction[a] == 0.0) {
                if (origin[a] < box.low[a] || origin[a] > box.high[a]) enter = HUGE_VAL;
                continue;
            }
            double t0 = (box.low[a] - origin[a]) / direction[a];
            double t1 = (box.high[a] - origin[a]) / direction[a];
            if (t0 > t1) std::swap(t0, t1);
            if (t0 > enter) {
                enter = t0;
                enterAxis = a;
            }
            leave = std::min(leave, t1);
        }
        if (enterAxis >= 0 && enter <= leave && enter > 0.0 && enter < best) {
            best = enter;
            axis = enterAxis;
        }
    }
    return best;
}

Eigen::MatrixXd scannerCloud(const Eigen::Vector3d& station) {
    const std::vector<RoomBox> boxes = {{{-6.0, -3.0, 0.0}, {-4.0, -1.5, 1.2}},
                                        {{3.0, -6.0, 0.0}, {5.5, -4.0, 2.0}},
                                        {{6.0, 3.0, 0.0}, {7.0, 5.0, 3.0}}};
    constexpr int columns = 1440, rows = 720;
    constexpr double pi = 3.141592653589793;
    Eigen::MatrixXd m(3, columns * rows);
    Eigen::Index n = 0;
    for (int c = 0; c < columns; ++c) {
        const double azimuth = 2.0 * pi * c / columns;
        for (int r = 0; r < rows; ++r) {
            const double elevation = (-60.0 + 150.0 * r / (rows - 1)) * pi / 180.0;
            const Eigen::Vector3d direction(std::cos(elevation) * std::cos(azimuth),
                                            std::cos(elevation) * std::sin(azimuth),
                                            std::sin(elevation));
            int axis = 0;
            const double t = castInRoom(station, direction, boxes, axis);
            if (!std::isfinite(t)) continue;
            Eigen::Vector3d p = station + t * direction;
            const double u = p[(axis + 1) % 3], v = p[(axis + 2) % 3];
            p[axis] += 0.04 * std::sin(1.7 * u) * std::cos(1.3 * v) + 0.01 * std::sin(7.0 * u + 5.0 * v);
            m.col(n++) = p;
        }
    }
    m.conservativeResize(3, n);
    return m;
}

const IcpPair& scannerPair() {
    static const IcpPair pair = [] {
        IcpPair p;
        p.target = scannerCloud(Eigen::Vector3d(-2.0, -1.0, 1.5));
        const Eigen::Matrix3d r =
            Eigen::AngleAxisd(0.01, Eigen::Vector3d(1, 2, 3).normalized()).toRotationMatrix();
        p.source = (r * scannerCloud(Eigen::Vector3d(2.5, 1.5, 1.4))).colwise() +
                   Eigen::Vector3d(0.02, -0.01, 0.01);
        return p;
    }();
    return pair;
}

// The same comparison against the shared lean reference ICP (../shared/anchors/lean-icp,
// float points, nanoflann queries on the OpenMP team, SVD orientation), the yardstick a
// reviewer uses: one iteration of each = (run of 6 iterations - run of 1) / 5, the target's
// tree built inside both runs, alternated in one loop while another process keeps the second
// argument's number of threads busy. The third argument chooses the points: 0 the
// million-point pair in random order (which costs a search in storage order most), 1 the
// two room scans in the order a scanner writes them (scannerPair). Counters as in
// BM_IcpIterationUnderLoad (ratio: the program's iteration over the reference's; goal 0.80
// quiet at 8 threads, 1.0 beside four busy threads), and points, the source's size.
double sharedReferenceSeconds(const bench::Points<float>& source,
                              const bench::Points<float>& target, int iterations,
                              int& inliers) {
    const auto start = std::chrono::steady_clock::now();
    const bench::RefIcpResult result =
        bench::reference_icp(source, target, Eigen::Matrix4d::Identity(), iterations, -1.0);
    benchmark::DoNotOptimize(result.mse);
    inliers = static_cast<int>(result.inliers);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bench::Points<float> floatPoints(const Eigen::MatrixXd& m) {
    bench::Points<float> points(static_cast<std::size_t>(m.cols()));
    for (Eigen::Index j = 0; j < m.cols(); ++j)
        points[static_cast<std::size_t>(j)] = m.col(j).cast<float>();
    return points;
}

void BM_IcpIterationSharedReference(benchmark::State& state) {
    const bool scannerOrder = state.range(2) != 0;
    const IcpPair& pair = scannerOrder ? scannerPair() : millionPair();
    static const bench::Points<float> randomSource = floatPoints(millionPair().source);
    static const bench::Points<float> randomTarget = floatPoints(millionPair().target);
    static const bench::Points<float> scannerSource = floatPoints(scannerPair().source);
    static const bench::Points<float> scannerTarget = floatPoints(scannerPair().target);
    const bench::Points<float>& source = scannerOrder ? scannerSource : randomSource;
    const bench::Points<float>& target = scannerOrder ? scannerTarget : randomTarget;
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    compareWithReference(state, pair, threads, static_cast<int>(state.range(1)),
                         [&](int iterations, int& inliers) {
                             return sharedReferenceSeconds(source, target, iterations, inliers);
                         });
    state.counters["points"] = static_cast<double>(pair.source.cols());
}
BENCHMARK(BM_IcpIterationSharedReference)
    ->Args({8, 0, 0})
    ->Args({8, 4, 0})
    ->Args({8, 0, 1})
    ->Args({8, 4, 1})
    ->ArgNames({"threads", "load", "scanner"})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
#endif

// What a run costs before its first iteration, measured as a run of no iteration (the
// kd-tree over the target, the ordering of the source along the curve): the time reported.
// Counters from the same loop, alternated with it: tree_ms, the adaptor's kd-tree alone;
// nanoflann_ms, nanoflann's own build over the target on one thread (the lean reference's
// setup). Thread count as argument.
void BM_IcpSetup(benchmark::State& state) {
    const IcpPair& pair = millionPair();
    const int saved = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(static_cast<int>(state.range(0)));
    const DirectAdaptor adaptor{pair.target};
    const Eigen::MatrixXf none;
    double treeSeconds = 0.0, directSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            TolvCore::Icp icp;
            icp.maxIterations = 0;
            icp.run(pair.target, pair.source, none, none);
        }
        const auto t1 = std::chrono::steady_clock::now();
        { TolvCore::NFPointCloud<double> tree(pair.target, 10); }
        const auto t2 = std::chrono::steady_clock::now();
        { DirectTree tree(3, adaptor, nanoflann::KDTreeSingleIndexAdaptorParams(10)); }
        const auto t3 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        treeSeconds += std::chrono::duration<double>(t2 - t1).count();
        directSeconds += std::chrono::duration<double>(t3 - t2).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tree_ms"] = treeSeconds / n * 1000.0;
    state.counters["nanoflann_ms"] = directSeconds / n * 1000.0;
    TolvCore::setNumberOfThreads(saved);
}

// The correspondence step alone (search of every source point), for its thread scaling;
// the public call also orders the source along the space-filling curve each time, which a
// run does only once.
void BM_IcpCorrespondences(benchmark::State& state) {
    const IcpPair& pair = millionPair();
    const int threads = static_cast<int>(state.range(0));
    const int saved = TolvCore::numberOfThreads();
    const TolvCore::NFPointCloud<double> tree(pair.target, 10);
    TolvCore::Icp icp;
    std::vector<double> d;
    std::vector<int> n;
    TolvCore::setNumberOfThreads(threads);
    for (auto _ : state) icp.findCorrespondences(tree, pair.source, d, n);
    TolvCore::setNumberOfThreads(saved);
    state.SetItemsProcessed(state.iterations() * pair.source.cols());
}

// The automatic inlier selection of one iteration (the median band over all distances),
// at the default thread count.
void BM_IcpAutomaticInliers(benchmark::State& state) {
    const IcpPair& pair = millionPair();
    const TolvCore::NFPointCloud<double> tree(pair.target, 10);
    TolvCore::Icp icp;
    std::vector<double> d;
    std::vector<int> n;
    icp.findCorrespondences(tree, pair.source, d, n);
    for (auto _ : state) benchmark::DoNotOptimize(icp.automaticInliers(d).size());
}

// The whole ICP on bun045 onto bun000, started 5 degrees and 5 mm from the ground truth of
// bun.conf (world = R(q)^T p + t); counters give the final errors.
void BM_IcpBunny(benchmark::State& state) {
    const std::string folder = TolvTest::sharedDataDir() + "/stanford-bunny/";
    const Eigen::MatrixXd target = TolvTest::readAsciiPlyVertices(folder + "bun000.ply");
    const Eigen::MatrixXd raw = TolvTest::readAsciiPlyVertices(folder + "bun045.ply");
    if (target.cols() == 0 || raw.cols() == 0) {
        state.SkipWithError("Stanford bunny scans not found");
        return;
    }
    const Eigen::Quaterniond q(0.955586, 0.00548449, -0.294635, -0.0038555);
    Eigen::Matrix4d truth = Eigen::Matrix4d::Identity();
    truth.topLeftCorner<3, 3>() = q.normalized().toRotationMatrix().transpose();
    truth.topRightCorner<3, 1>() << -0.0520211, -0.000383981, -0.0109223;
    Eigen::Matrix4d start = Eigen::Matrix4d::Identity();
    start.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(5.0 * M_PI / 180.0, Eigen::Vector3d(1, 2, -1).normalized())
            .toRotationMatrix();
    start.topRightCorner<3, 1>() = Eigen::Vector3d(3, -4, 0).normalized() * 0.005;
    const Eigen::Matrix4d moved = start * truth;
    const Eigen::MatrixXd source =
        (moved.topLeftCorner<3, 3>() * raw).colwise() + moved.topRightCorner<3, 1>();
    const Eigen::MatrixXf none;
    TolvCore::Icp icp;
    for (auto _ : state) {
        icp = TolvCore::Icp();
        icp.estimateScale = false;
        icp.run(target, source, none, none);
    }
    const Eigen::Matrix4d estimate = Eigen::Matrix4d(icp.transform) * moved;
    const Eigen::Matrix3d r =
        estimate.topLeftCorner<3, 3>() * truth.topLeftCorner<3, 3>().transpose();
    state.counters["rot_err_deg"] = Eigen::AngleAxisd(r).angle() * 180.0 / M_PI;
    state.counters["trans_err_mm"] =
        (estimate.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm() * 1000.0;
    state.counters["inliers"] = icp.inlierCount;
    state.counters["rms_mm"] = std::sqrt(icp.error) * 1000.0;
}

// Thinning a million scan-like points to 10,000 (single-threaded by design).
void BM_SubsampleKNN(benchmark::State& state) {
    static const Eigen::MatrixXf points = surfaceCloud(1000000, 5).cast<float>();
    TolvCore::SampledPoints<float> result;
    for (auto _ : state) TolvCore::subsampleKNN(result, points, 10000);
    state.counters["kept"] = static_cast<double>(result.indices.size());
}

}  // namespace

BENCHMARK(BM_KdBuild_Adaptor)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdBuild_Nanoflann)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KdBuild_Interleaved)
    ->Args({1000000, 1})
    ->Args({1000000, 8})
    ->Args({10000000, 8})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query1NN_Adaptor)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Query1NN_Nanoflann)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcpIteration)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcpIterationLeanReference)
    ->Arg(1)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcpIterationUnderLoad)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({8, 2})
    ->Args({8, 4})
    ->ArgNames({"threads", "load"})
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcpSetup)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcpCorrespondences)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcpAutomaticInliers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IcpBunny)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubsampleKNN)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    TolvBench::serveCompetingLoad(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
