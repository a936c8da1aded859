// The Multi-ICP wizard: the overlap estimate behind its automatic pairings, one
// Levenberg-Marquardt iteration of its bundle adjustment, and the whole wizard on the ten
// Stanford bunny scans at its default settings.
//
//   bench_multiicp --benchmark_min_time=0.01
//
// Anchors in the same run: for the overlap estimate, one nearest-neighbour pass of the
// same points against a single tree (the floor of any "nearest scan elsewhere" search);
// for the LM iteration, the same optimizer on the landed bundle benchmark's 10 x 200k shape
// (bench_bundle's BM_LMIteration). The bunny runs report their worst pose error against
// bun.conf (goal: 0.3 degrees and 1 mm per scan) for the proposed pairings and for tables the
// user forms, at the defaults of a project of the default 20 mm accuracy, of a 10 mm and of a
// 1 mm one, all in one run:
//
//   TOLV_SHARED_DATA_DIR=/path/to/shared/data bench_multiicp --benchmark_filter=WizardBunny

#include <QApplication>
#include <QComboBox>
#include <QUndoStack>

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/dialogs/dialogservice.h"
#include "app/projectfiles/projectcreation.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "bench/benchsupport.h"
#include "gui/multiicp/multiicpwizard.h"
#include "gui/multiicp/multiicpwizardpairingspage.h"
#include "gui/multiicp/multiicpwizardrunpage.h"
#include "gui/multiicp/multiicpwizardselectgrouppage.h"
#include "gui/multiicp/scanoverlaps.h"
#include "tests/engine/support/kclwriter.h"
#include "tests/support/bunny.h"
#include "tests/support/randomvector.h"
#include "tolvcore/nanoflann/nanoflanneigen.h"
#include "tolvcore/sba/icpbundleoptimizer.h"
#include "tolvcore/sba/sparselm.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace fs = std::filesystem;

namespace {

int allThreads() {
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

using TolvBench::MutedLog;

fs::path benchFolder() {
    static const fs::path folder = [] {
        const fs::path f = fs::temp_directory_path() / "tolv_bench_multiicp";
        fs::remove_all(f);
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// A gently curved sheet of `count` points, rows of `width`, starting at x0 (scanner order).
Eigen::MatrixXd sheet(Eigen::Index count, double x0, double extent, unsigned seed) {
    const Eigen::Index width = Eigen::Index(std::ceil(std::sqrt(double(count))));
    const double step = extent / double(width);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.25, 0.25);
    Eigen::MatrixXd p(3, count);
    for (Eigen::Index i = 0; i < count; ++i) {
        const double x = x0 + (double(i % width) + jitter(rng)) * step;
        const double y = (double(i / width) + jitter(rng)) * step;
        p.col(i) << x, y, 0.3 * std::sin(0.7 * x) * std::cos(0.5 * y);
    }
    return p;
}

// A project whose one group holds a scan per cloud, files written into `name`.
std::shared_ptr<TolvOmbrin::ScansGroup> newProject(const std::string& name,
                                                   const std::vector<Eigen::MatrixXd>& clouds,
                                                   const std::vector<Eigen::Matrix4d>& poses,
                                                   double accuracy = 0.01) {
    Application& app = *Application::instance();
    app.setUndoStack(new QUndoStack);
    app.setWorkspaceDocument(new WorkspaceDocument);
    app.setPointCloudCache(new PointCloudCache(0));
    WorkspaceDocument& document = *app.workspaceDocument();
    const fs::path folder = benchFolder() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    document.setFilePath(QString::fromStdString((folder / "project.xml").string()));
    document.setAccuracy(accuracy);
    document.setUnitOfMeasurement(QStringLiteral("m"));
    auto group = std::make_shared<TolvOmbrin::ScansGroup>(name);
    for (size_t i = 0; i < clouds.size(); ++i) {
        const std::string path = (folder / ("scan" + std::to_string(i) + ".kcl")).string();
        if (!TolvTest::writeKcl(path, clouds[i])) std::abort();
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), path, int(i));
        scan->poseTransform.setIdentity();
        scan->transform = i < poses.size() ? poses[i] : Eigen::Matrix4d::Identity();
        group->addScan(scan);
    }
    document.insertGroup(0, group);
    return group;
}

// ---------------------------------------------------------------------------------------
// Overlap estimate: 50 scans of 10k points along a corridor, none connected yet.

constexpr int kOverlapScans = 50;
constexpr Eigen::Index kOverlapPoints = 10000;

std::vector<Eigen::MatrixXd> corridorScans() {
    std::vector<Eigen::MatrixXd> scans;
    for (int s = 0; s < kOverlapScans; ++s)
        scans.push_back(sheet(kOverlapPoints, 4.0 * s, 10.0, s));
    return scans;
}

std::vector<ScanPairGraph::Component> singletons(size_t n) {
    std::vector<ScanPairGraph::Component> c;
    for (size_t i = 0; i < n; ++i) c.push_back({i});
    return c;
}

// The job as the pairings page runs it: loading from native files, decimation, labels.
void BM_ComputeOverlapsJob(benchmark::State& state) {
    TolvCore::setNumberOfThreads(allThreads());
    const auto group = newProject("overlaps", corridorScans(), {});
    const auto components = singletons(group->scans.size());
    size_t candidates = 0;
    for (auto _ : state) {
        std::vector<double> table = ScanOverlaps::emptyTable(group->scans.size());
        if (!MultiICPWizardPairingsPage::computeOverlaps(group->scans, components, table))
            state.SkipWithError("the overlap job failed");
        candidates = ScanOverlaps::overlapCandidates(table, group->scans.size()).size();
    }
    state.counters["candidates"] = double(candidates);
    state.counters["threads"] = allThreads();
}
BENCHMARK(BM_ComputeOverlapsJob)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The labelling and counting alone, on clouds already decimated.
void BM_ComputeOverlapTable(benchmark::State& state) {
    TolvCore::setNumberOfThreads(allThreads());
    const std::vector<Eigen::MatrixXd> scans = corridorScans();
    const auto components = singletons(scans.size());
    for (auto _ : state) {
        std::vector<double> table = ScanOverlaps::emptyTable(scans.size());
        ScanOverlaps::computeOverlapTable(scans, components, table);
        benchmark::DoNotOptimize(table.data());
    }
    state.counters["points"] = double(kOverlapScans) * kOverlapPoints;
}
BENCHMARK(BM_ComputeOverlapTable)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Anchor: every point once against one tree of all points.
void BM_AnchorOneTreeNearestPass(benchmark::State& state) {
    TolvCore::setNumberOfThreads(allThreads());
    const std::vector<Eigen::MatrixXd> scans = corridorScans();
    Eigen::MatrixXd all(3, kOverlapScans * kOverlapPoints);
    for (int s = 0; s < kOverlapScans; ++s)
        all.middleCols(s * kOverlapPoints, kOverlapPoints) = scans[size_t(s)];
    for (auto _ : state) {
        TolvCore::NFPointCloud<double> tree(all, 10);
        double sum = 0;
#pragma omp parallel num_threads(allThreads()) reduction(+ : sum)
        {
            std::vector<double> d(1);
            std::vector<std::int64_t> idx(1);
#pragma omp for schedule(static)
            for (Eigen::Index i = 0; i < all.cols(); ++i) {
                TolvCore::computeKNN(tree, all.col(i).data(), d, idx, 1, 0.0f);
                sum += d[0];
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_AnchorOneTreeNearestPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---------------------------------------------------------------------------------------
// One LM iteration as the wizard's job builds it: views along a chain of pairings (view
// i + 1 moving onto view i), 1 degree and 1 cm off, threshold 0.05, matches capped at 100k.

void BM_MultiICPIteration(benchmark::State& state) {
    const int views = int(state.range(0));
    const Eigen::Index perView = state.range(1);
    TolvCore::setNumberOfThreads(allThreads());
    MultiICPJob job;
    const Eigen::MatrixXd world = sheet(perView, 0.0, 20.0, 5);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int v = 0; v < views; ++v) {
        Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
        if (v > 0) {
            pose.topLeftCorner<3, 3>() =
                Eigen::AngleAxisd(M_PI / 180, TolvTest::randomVector(u, rng).normalized())
                    .toRotationMatrix();
            pose.block<3, 1>(0, 3) << 0.01 * u(rng), 0.01 * u(rng), 0.01 * u(rng);
        }
        job.points.push_back(world);
        job.normals.emplace_back();
        job.poses.push_back(pose);
    }
    job.neighbours = Eigen::MatrixXi::Zero(views, views);
    for (int v = 1; v < views; ++v) job.neighbours(v, v - 1) = 1;
    double setup = 0;
    std::int64_t correspondences = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Eigen::MatrixXd> poses = job.poses;
        const auto start = std::chrono::steady_clock::now();
        TolvSBA::ICPBundleOptimizer o(1, &job.points, &job.normals, &poses, &job.neighbours, 0.05,
                                      45.0, 100000, nullptr);
        setup = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        o.setIterations(1, 0);
        o.verbose = false;
        state.ResumeTiming();
        TolvSBA::SparseLM(&o);
        correspondences = o.correspondenceCount;
    }
    state.counters["setup_s"] = setup;
    state.counters["correspondences"] = double(correspondences);
}
BENCHMARK(BM_MultiICPIteration)
    ->ArgNames({"views", "pointsPerView"})
    ->Args({20, 100000})
    ->Args({10, 200000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// ---------------------------------------------------------------------------------------
// The whole wizard on the ten bunny scans (full resolution) at its default settings: every
// scan but bun000 moved 2 degrees and 2 mm from bun.conf, no history, so the pairings come
// from the overlap estimate; then Finish. The table is either the page's own proposal or
// one the user forms from it (what the page's Add button allows):
//   proposal          the spanning tree of greatest overlap, the lower scan fixed in each
//   tree both ways    each tree pair in both directions: every scan free, bun000 too
//   overlaps          every pair the overlap estimate names a candidate (>= 0.01), in both
//                     directions, except that bun000 is only ever the fixed scan
//   overlaps all free the same with bun000 moving too
//   every pair        every pair of scans in both directions, bun000 only ever fixed (no
//                     overlap knowledge needed)
// The settings are the wizard's defaults for a project of the given accuracy (the thresholds
// follow it; a new project's is 20 mm, resources/DefaultSettings.xml). Reported per run: the
// worst scan's angle and offset from bun.conf, and the same after moving the whole result so
// that bun000 sits on its reference (for the runs whose every scan is free); one line per
// run on stderr lists every scan.

enum BunnyPairs { kProposal, kTreeBothWays, kOverlaps, kOverlapsAllFree, kEveryPair };

const char* bunnyPairsName(int option) {
    static const char* const names[] = {"proposal", "tree both ways", "overlaps",
                                        "overlaps all free", "every pair"};
    return names[option];
}

PairingVector bothWays(const PairingVector& pairs, bool referenceMoves) {
    PairingVector out;
    for (const Pairing& p : pairs) {
        out.push_back(p);
        if (referenceMoves || p.fixed != 0) out.push_back({p.moving, p.fixed});
    }
    return out;
}

// The table the user forms for `option` on the page that holds the proposal.
PairingVector bunnyTable(int option, const PairingVector& proposal,
                         const std::vector<std::shared_ptr<TolvOmbrin::Scan>>& scans) {
    if (option == kProposal) return proposal;
    if (option == kTreeBothWays) return bothWays(proposal, true);
    if (option == kEveryPair) {
        PairingVector all;
        for (int a = 0; a < int(scans.size()); ++a)
            for (int b = a + 1; b < int(scans.size()); ++b) all.push_back({a, b});
        return bothWays(all, false);
    }
    std::vector<double> table = ScanOverlaps::emptyTable(scans.size());
    if (!MultiICPWizardPairingsPage::computeOverlaps(scans, singletons(scans.size()), table))
        return {};
    PairingVector candidates;
    for (const auto& c : ScanOverlaps::overlapCandidates(table, scans.size()))
        candidates.push_back(c.first);
    return bothWays(candidates, option == kOverlapsAllFree);
}

struct PoseErrors {
    std::vector<double> degrees, millimetres;
    double worstDegrees() const { return *std::max_element(degrees.begin(), degrees.end()); }
    double worstMillimetres() const {
        return *std::max_element(millimetres.begin(), millimetres.end());
    }
};

// Errors of scans 1..n-1; `anchor` first maps every found pose (identity: as found).
PoseErrors poseErrors(const std::vector<Eigen::Matrix4d>& found,
                      const std::vector<Eigen::MatrixXd>& truth, const Eigen::Matrix4d& anchor) {
    PoseErrors e;
    for (size_t v = 1; v < truth.size(); ++v) {
        const Eigen::Matrix4d f = anchor * found[v];
        const Eigen::Matrix3d d =
            f.topLeftCorner<3, 3>().transpose() * truth[v].topLeftCorner<3, 3>();
        e.degrees.push_back(Eigen::AngleAxisd(d).angle() * 180 / M_PI);
        e.millimetres.push_back((f.block<3, 1>(0, 3) - truth[v].block<3, 1>(0, 3)).norm() * 1000);
    }
    return e;
}

void BM_WizardBunny(benchmark::State& state) {
    const int option = int(state.range(0));
    const double accuracy = double(state.range(1)) * 1e-3;
    state.SetLabel(bunnyPairsName(option));
    TolvTest::BunnyScans bunny;
    if (!TolvTest::readBunnyScans(1, bunny)) {
        state.SkipWithError("bunny scans not found");
        return;
    }
    TolvCore::setNumberOfThreads(allThreads());
    ProjectCreation::applyAccuracyDefaults(*Application::instance()->settings(), accuracy);
    MutedLog muted;
    TolvCore::theLog().addListener(&muted);
    double proposal = 0, run = 0;
    PoseErrors absolute, anchored;
    int pairs = 0, free = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto group =
            newProject("bunny", bunny.points, TolvTest::perturbedBunnyPoses(bunny), accuracy);
        MultiICPWizard wizard;
        wizard.restart();
        static_cast<MultiICPWizardSelectGroupPage*>(wizard.page(MultiICPWizard::SelectGroupPage))
            ->groupComboBox()
            ->setCurrentIndex(0);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        wizard.next();  // proposes the pairings
        const auto t1 = std::chrono::steady_clock::now();
        state.PauseTiming();
        auto* page = static_cast<MultiICPWizardPairingsPage*>(wizard.currentPage());
        page->setPairings(bunnyTable(option, page->pairings(), group->scans));
        wizard.next();
        wizard.next();
        const PairingVector pairings = wizard.field("pairings").value<PairingVector>();
        state.ResumeTiming();
        const auto t2 = std::chrono::steady_clock::now();
        const bool ok =
            wizard.currentId() == MultiICPWizard::RunPage && wizard.currentPage()->validatePage();
        const auto t3 = std::chrono::steady_clock::now();
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("the run failed");
            break;
        }
        proposal = std::chrono::duration<double>(t1 - t0).count();
        run = std::chrono::duration<double>(t3 - t2).count();
        pairs = int(pairings.size());
        std::vector<bool> moving(bunny.truth.size(), false);
        for (const Pairing& p : pairings) moving[size_t(p.moving)] = true;
        free = int(std::count(moving.begin(), moving.end(), true));
        std::vector<Eigen::Matrix4d> found;
        for (const auto& scan : group->scans) found.push_back(scan->transform);
        absolute = poseErrors(found, bunny.truth, Eigen::Matrix4d::Identity());
        anchored =
            poseErrors(found, bunny.truth, Eigen::Matrix4d(bunny.truth[0]) * found[0].inverse());
        std::fprintf(stderr, "bunny, %s, accuracy %g mm, %d pairs; deg/mm per scan:",
                     bunnyPairsName(option), accuracy * 1000, pairs);
        for (size_t v = 0; v < absolute.degrees.size(); ++v)
            std::fprintf(stderr, " %s %.2f/%.2f", bunny.names[v + 1].c_str(), absolute.degrees[v],
                         absolute.millimetres[v]);
        std::fputc('\n', stderr);
        state.ResumeTiming();
    }
    TolvCore::theLog().removeListener(&muted);
    state.counters["proposal_s"] = proposal;
    state.counters["run_s"] = run;
    state.counters["pairs"] = pairs;
    state.counters["freeScans"] = free;
    if (!absolute.degrees.empty()) {
        state.counters["worstDeg"] = absolute.worstDegrees();
        state.counters["worstMM"] = absolute.worstMillimetres();
        state.counters["anchoredWorstDeg"] = anchored.worstDegrees();
        state.counters["anchoredWorstMM"] = anchored.worstMillimetres();
    }
}
BENCHMARK(BM_WizardBunny)
    ->ArgNames({"pairs", "accuracyMM"})
    ->ArgsProduct({{kProposal, kTreeBothWays, kOverlaps, kOverlapsAllFree, kEveryPair},
                   {20, 10, 1}})
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return TolvBench::runWindowBenchmarks(
        argc, argv, [](Application&) {}, [] { fs::remove_all(benchFolder()); });
}
