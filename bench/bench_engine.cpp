// The automatic registration engine: descriptor matching of one scan pair for every matching
// preset, the matching stage over all pairs of 10 scans on 1 and on all threads, RANSAC on
// 2000 correspondences with 20 % inliers, loading the 3D points of a 2e7-point scan, and a
// 10-scan synthetic site from its files to the merge records, stage by stage.
//
// Anchors measured in the same run: exhaustive matching without clusters (MatchingBreakup 0,
// no pre-selection) for the matching presets; the matching stage on one thread for the
// stage; one 2000-column absolute orientation for RANSAC; reading the cloud file alone for
// the point loading.
#include <benchmark/benchmark.h>

#include <Eigen/Geometry>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "engine/matching/descriptormatching.h"
#include "engine/matching/drevantisviewmatch.h"
#include "engine/matching/drevantisviewmatchworker.h"
#include "engine/matching/preemptivesignatures.h"
#include "engine/matching/ransac.h"
#include "engine/merging/drevantismergegraph.h"
#include "engine/records/drevantisscan.h"
#include "engine/records/drevantisscandata.h"
#include "engine/records/drevantisscansgroup.h"
#include "engine/run/drevantisengine.h"
#include "tests/engine/support/enginefixtures.h"
#include "tests/engine/support/kclwriter.h"
#include "tests/engine/support/syntheticsite.h"
#include "tests/support/memorysettings.h"
#include "tests/support/randomvector.h"
#include "tolvcore/math/absoluteorientation.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace {

using TolvOmbrin::DrevantisScan;

constexpr int kKeypoints = 7500;

std::filesystem::path benchFolder(const std::string& name) {
    const auto folder = std::filesystem::temp_directory_path() / ("tolv_bench_engine_" + name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Quiets the engine's log lines while a benchmark runs.
struct MutedLog : TolvCore::LogListener {
    void write(const std::string&) override {}
    void setLevel(int) override {}
};

// Cluster of a keypoint orientation as each preset spreads them: one cluster, the 8 edge
// directions, or up to 128 direction, sector and ring cells (skewed as real scenes are).
uint8_t clusterFor(int breakup, std::mt19937& g) {
    if (breakup == 0) return 0;
    if (breakup == 1) return uint8_t(g() % 8);
    std::geometric_distribution<int> cell(0.04);
    return uint8_t(std::min(cell(g), 127));
}

// Two scans of 7500 keypoints each, 60 % of them views of the same scene points (scanB's
// points through a known motion), the lists in decreasing response, with signatures.
struct ScanPair {
    TolvTest::EngineScanFixture a{"north", 0};
    TolvTest::EngineScanFixture b{"south", 1};

    ScanPair(int breakup, uint32_t seed = 3) {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
        const Eigen::Isometry3d motion = TolvTest::someMotion();
        a.scan->points.resize(3, kKeypoints);
        b.scan->points.resize(3, kKeypoints);
        for (int i = 0; i < kKeypoints; ++i) {
            const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
            const uint8_t cluster = clusterFor(breakup, g);
            const bool shared = i % 5 < 3;
            const float response = float(kKeypoints - i);
            TolvTest::addFrame(*a.scan, d, response, cluster);
            TolvTest::addFrame(
                *b.scan, shared ? TolvTest::perturbed(d, 0.15f, g) : TolvTest::unitDescriptor(g),
                response, shared ? cluster : clusterFor(breakup, g));
            const Eigen::Vector3d p = TolvTest::randomVector(coordinate, g);
            a.scan->points.col(i) = p;
            b.scan->points.col(i) = shared ? Eigen::Vector3d(motion.inverse() * p)
                                           : TolvTest::randomVector(coordinate, g);
        }
        computePreemptiveSignatures(a.scan->keypoints);
        computePreemptiveSignatures(b.scan->keypoints);
    }
};

// Descriptor matching alone, and the whole pair worker (matching, RANSAC, links).
void BM_MatchPair(benchmark::State& state) {
    const int breakup = int(state.range(0));
    const int preemptive = int(state.range(1));
    const bool worker = state.range(2) != 0;
    ScanPair pair(breakup);
    TolvTest::MemorySettings settings;
    settings.set("Drevantis", "MatchingPreemptiveNeighborFeatures", preemptive);
    MutedLog muted;
    TolvCore::theLog().addListener(&muted);
    size_t matches = 0;
    int inliers = 0;
    for (auto _ : state) {
        if (worker) {
            state.PauseTiming();
            for (auto* f : pair.a.scan->keypoints) f->conjugates.clear();
            for (auto* f : pair.b.scan->keypoints) f->conjugates.clear();
            TolvOmbrin::DrevantisViewMatch record;
            record.scanA = pair.a.scan;
            record.scanB = pair.b.scan;
            bool flag = false;
            TolvOmbrin::DrevantisViewMatchWorker job(&record, &settings, nullptr, &flag, &flag);
            state.ResumeTiming();
            job.run();
            inliers = record.matchCount;
        } else {
            std::vector<FrameMatch> found;
            std::vector<float> scores;
            matchDescriptorsCpu(pair.a.scan->keypoints, pair.b.scan->keypoints, found, scores,
                                preemptive, kKeypoints);
            matches = found.size();
            benchmark::DoNotOptimize(scores.data());
        }
    }
    TolvCore::theLog().removeListener(&muted);
    state.counters["matches"] = double(matches);
    if (worker) state.counters["inliers"] = inliers;
}
BENCHMARK(BM_MatchPair)
    ->ArgNames({"breakup", "preemptive", "worker"})
    ->Args({0, 0, 0})
    ->Args({0, 8, 0})
    ->Args({1, 0, 0})
    ->Args({1, 8, 0})
    ->Args({2, 0, 0})
    ->Args({2, 8, 0})
    ->Args({1, 8, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The matching stage over all 45 pairs of 10 scans, one group each, on 1 and on 8 threads
// (the stage makes one CPU device per thread).
void BM_MatchingStageTenScans(benchmark::State& state) {
    const int threads = int(state.range(0));
    TolvTest::MemorySettings settings;
    MutedLog muted;
    TolvCore::theLog().addListener(&muted);
    TolvCore::setNumberOfThreads(threads);
    for (auto _ : state) {
        state.PauseTiming();
        TolvOmbrin::GroupPtrVector project;
        for (int i = 0; i < 10; ++i) {
            auto group = std::make_shared<TolvOmbrin::ScansGroup>("G" + std::to_string(i));
            auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(),
                                                           "s" + std::to_string(i) + ".kcl", 0);
            scan->poseTransform.setIdentity();
            scan->transform.setIdentity();
            group->addScan(scan);
            project.push_back(group);
        }
        std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        DrevantisEngine engine(project, all, &settings, nullptr);
        // Neighbouring scans share keypoints: scan i and i + 1 are a 7500-keypoint pair.
        std::vector<std::unique_ptr<ScanPair>> pairs;
        for (int i = 0; i < 10; ++i) {
            pairs.push_back(std::make_unique<ScanPair>(1, uint32_t(100 + i)));
            DrevantisScan* s =
                static_cast<DrevantisScan*>(engine.groups[size_t(i)]->scans[0].get());
            for (auto* f : pairs.back()->a.scan->keypoints) f->owner = s;
            std::swap(s->keypoints, pairs.back()->a.scan->keypoints);
            s->points = pairs.back()->a.scan->points;
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(engine.matchScans());
    }
    TolvCore::setNumberOfThreads(0);
    TolvCore::theLog().removeListener(&muted);
    state.counters["pairs"] = 45;
}
BENCHMARK(BM_MatchingStageTenScans)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// RANSAC on 2000 correspondences of which 20 % follow one rigid motion.
void BM_Ransac2000TwentyPercent(benchmark::State& state) {
    std::mt19937 g(9);
    std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
    const Eigen::Isometry3d motion = TolvTest::someMotion();
    Eigen::MatrixXd pairs(6, 2000);
    for (int i = 0; i < 2000; ++i) {
        const Eigen::Vector3d source = TolvTest::randomVector(coordinate, g);
        const Eigen::Vector3d target =
            i % 5 == 0 ? Eigen::Vector3d(motion * source) : TolvTest::randomVector(coordinate, g);
        pairs.col(i) << target, source;
    }
    RansacReport report;
    std::vector<int> inliers;
    for (auto _ : state) {
        TolvCore::AbsoluteOrientation solver(false);
        estimateRigidTransformRansac(solver, inliers, pairs, 0.01, 1000, &report);
    }
    state.counters["iterations"] = report.iterations;
    state.counters["inliers"] = double(inliers.size());
}
BENCHMARK(BM_Ransac2000TwentyPercent)->Unit(benchmark::kMillisecond);

void BM_AnchorAbsoluteOrientation2000(benchmark::State& state) {
    const Eigen::MatrixXd pairs = Eigen::MatrixXd::Random(6, 2000);
    for (auto _ : state) {
        TolvCore::AbsoluteOrientation solver(false);
        solver.compute(pairs);
        benchmark::DoNotOptimize(solver.transform.data());
    }
}
BENCHMARK(BM_AnchorAbsoluteOrientation2000)->Unit(benchmark::kMicrosecond);

// Peak resident memory (VmHWM) in MB; clear_refs 5 starts the peak over.
double peakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}
double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}
void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The 3D points of 7500 keypoints from a 2e7-point cloud file; the anchor reads the file.
struct BigCloud {
    std::filesystem::path folder = benchFolder("load");
    std::string cloud = (folder / "big.kcl").string();
    std::string bubble = (folder / "big.qbx").string();
    BigCloud() {
        TolvTest::registerNativeFileClasses();
        std::mt19937 g(1);
        std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
        Eigen::MatrixXd points(3, 20000000);
        for (Eigen::Index i = 0; i < points.cols(); ++i)
            points.col(i) << coordinate(g), coordinate(g), coordinate(g) * 0.2;
        TolvTest::writeKcl(cloud, points);
        std::ofstream out(bubble, std::ios::binary);
        const unsigned char header[15] = {'Q',  'B', 'X', '0',  '3',  '0', 2, 0x40,
                                          0x1F, 0,   0,   0xA0, 0x0F, 0,   0};
        out.write(reinterpret_cast<const char*>(header), 15);  // 8000 x 4000, header only
    }
    ~BigCloud() { std::filesystem::remove_all(folder); }
};
BigCloud& bigCloud() {
    static BigCloud c;
    return c;
}

void BM_LoadDataTwentyMillionPoints(benchmark::State& state) {
    BigCloud& big = bigCloud();
    const bool anchor = state.range(0) == 0;
    MutedLog muted;
    TolvCore::theLog().addListener(&muted);
    double peak = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        TolvTest::EngineScanFixture f("big");
        f.scan->filePath = big.cloud;
        f.scan->bubbleViewFilePath = big.bubble;
        std::mt19937 g(2);
        std::uniform_real_distribution<float> x(0.0f, 7999.0f), y(0.0f, 3999.0f);
        const TolvTest::Descriptor d = TolvTest::unitDescriptor(g);
        for (int i = 0; i < kKeypoints; ++i) TolvTest::addFrame(*f.scan, d, 1.0f, 0, x(g), y(g));
        const double before = residentMegabytes();
        resetPeak();
        state.ResumeTiming();
        if (anchor) {
            Eigen::MatrixXd points;
            TolvOmbrin::DrevantisScanData::nativeFiles().loadPoints(big.cloud, points);
            benchmark::DoNotOptimize(points.data());
        } else {
            benchmark::DoNotOptimize(f.scan->loadData());
        }
        state.PauseTiming();
        peak = peakMegabytes() - before;
        state.ResumeTiming();
    }
    TolvCore::theLog().removeListener(&muted);
    state.counters["peakMB"] = peak;
}
BENCHMARK(BM_LoadDataTwentyMillionPoints)
    ->ArgName("loadData")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Ten stations of the synthetic room, 2048 x 1024, one group each, from their files to the
// merge records with the default settings on 8 threads.
void BM_EndToEndTenScanSite(benchmark::State& state) {
    TolvTest::registerNativeFileClasses();
    const auto folder = benchFolder("site");
    const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(3);
    const auto poses = scene.scannerPoses(10, 11);
    TolvOmbrin::GroupPtrVector project;
    for (size_t i = 0; i < poses.size(); ++i) {
        const auto s = scene.scan(poses[i], 2048, 1024);
        const std::string name = "station" + std::to_string(i);
        const std::string cloud = (folder / (name + ".kcl")).string();
        const std::string bubble = (folder / (name + ".qbx")).string();
        TolvTest::writeKcl(cloud, s.points);
        saveQbxImage(s.bubbleView, bubble);
        project.push_back(TolvTest::oneScanGroup(name, cloud, bubble, int(i)));
    }
    TolvCore::setNumberOfThreads(8);
    TolvTest::MemorySettings settings;
    // The feature stage's two halves: the keypoints, then their 3D points (from the log
    // line that starts the second).
    struct StageLog : MutedLog {
        std::chrono::steady_clock::time_point pointsStart;
        void write(const std::string& piece) override {
            if (piece.find("Associating 3D points") != std::string::npos)
                pointsStart = std::chrono::steady_clock::now();
        }
    } muted;
    TolvCore::theLog().addListener(&muted);
    double features = 0, keypoints = 0, matching = 0, merging = 0;
    size_t merges = 0;
    for (auto _ : state) {
        std::vector<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        DrevantisEngine engine(project, all, &settings, nullptr);
        auto start = std::chrono::steady_clock::now();
        engine.extractFeatures();
        features = secondsSince(start);
        keypoints = std::chrono::duration<double>(muted.pointsStart - start).count();
        start = std::chrono::steady_clock::now();
        engine.matchScans();
        matching = secondsSince(start);
        start = std::chrono::steady_clock::now();
        DrevantisMergeGraph graph(engine);
        extractGeometry(graph, nullptr);
        merging = secondsSince(start);
        merges = graph.merges.size();
    }
    TolvCore::theLog().removeListener(&muted);
    TolvCore::setNumberOfThreads(0);
    state.counters["features_s"] = features;
    state.counters["keypoints_s"] = keypoints;
    state.counters["points3d_s"] = features - keypoints;
    state.counters["matching_s"] = matching;
    state.counters["merging_s"] = merging;
    state.counters["merges"] = double(merges);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_EndToEndTenScanSite)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
