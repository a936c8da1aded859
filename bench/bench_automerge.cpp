// The automatic registration wizard's Finish on the engine's synthetic 10-station site, from
// scanner files to the applied merges, CPU only on 8 threads, with the wall time of each
// stage: conversion of the scan files, keypoints and 3D points, matching, group merging, and
// applying the merges to the project (undo macro, autosave). It runs with the settings of a
// new project of 10 mm accuracy and then of the default 20 mm (resources/DefaultSettings.xml):
// a tighter accuracy must not leave more groups (counter groups_left).
//
// Anchor measured in the same run: the engine's own run (DrevantisEngine::run) on the same
// converted scans, without the wizard around it, at the default accuracy.
//
// Then Multi-ICP on the merged site as a new user runs it: the wizard's proposed pairings and
// the settings of a new project of the default accuracy, with the worst station's error
// against the true poses before and after, the run's wall time and its solver iterations
// (goal: 0.1 degree, 2 cm).
//
// TOLV_BENCH_WIDTH sets the panorama width (default 2048; the height is half of it).
// TOLV_BENCH_SAMPLING and TOLV_BENCH_ITERATIONS override Multi-ICP's sampling limit and its
// iteration limit (to time a few iterations of a long run). TOLV_BENCH_POSES names a file that
// receives Multi-ICP's final poses (station, then the 4 x 4 pose row by row, 17 digits), to
// compare two builds. TOLV_BENCH_EXPORT names a folder that receives what Multi-ICP starts
// from, for multiway_registration.py beside this file: per station its sampled points and
// normals in its own frame ("station<n>.bin", doubles x y z nx ny nz per point), and
// "site.txt" with the start and true poses and the pairings.
// TOLV_BENCH_KEEP names a folder that receives the station files and a project "site.xml"
// holding them unconverted, one group each, and is left in place (for trying the wizard by
// hand).

#include <QApplication>
#include <QComboBox>
#include <QUndoStack>

#include <Eigen/Geometry>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "app/dialogs/dialogservice.h"
#include "app/projectfiles/projectcreation.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "bench/benchsupport.h"
#include "engine/merging/drevantismergegraph.h"
#include "engine/run/drevantisengine.h"
#include "gui/automerge/automergewizard.h"
#include "gui/automerge/automergewizardrunpage.h"
#include "gui/multiicp/multiicpwizard.h"
#include "gui/multiicp/multiicpwizardpairingspage.h"
#include "gui/multiicp/multiicpwizardrunpage.h"
#include "gui/multiicp/multiicpwizardselectgrouppage.h"
#include "platform/tolvio/meshwriter.h"
#include "tests/engine/support/syntheticsite.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStations = 10;
constexpr int kThreads = 8;
constexpr double kDefaultAccuracy = 0.02;  // a new project's, resources/DefaultSettings.xml

uint32_t panoramaWidth() {
    const char* v = std::getenv("TOLV_BENCH_WIDTH");
    return v && *v ? uint32_t(std::atoi(v)) : 2048u;
}

using TolvBench::MutedLog;

double secondsBetween(std::chrono::steady_clock::time_point a,
                      std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

const char* keptFolder() {
    const char* v = std::getenv("TOLV_BENCH_KEEP");
    return v && *v ? v : nullptr;
}

fs::path siteFolder() {
    static const fs::path folder = [] {
        const fs::path f = keptFolder() ? fs::path(keptFolder())
                                        : fs::temp_directory_path() / "tolv_bench_automerge";
        fs::remove_all(f);
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// The stations as gray-coloured ".ptx" scanner files in their own frames, written once.
const std::vector<Eigen::Isometry3d>& truePoses() {
    static const std::vector<Eigen::Isometry3d> poses =
        TolvTest::SyntheticSite::room(3).scannerPoses(kStations, 11);
    return poses;
}

const std::vector<std::string>& stationFiles() {
    static const std::vector<std::string> files = [] {
        const TolvTest::SyntheticSite scene = TolvTest::SyntheticSite::room(3);
        const auto& poses = truePoses();
        const uint32_t width = panoramaWidth();
        std::vector<std::string> paths;
        for (int i = 0; i < kStations; ++i) {
            const auto s = scene.scan(poses[size_t(i)], width, width / 2);
            // The cloud keeps every hit pixel in pixel order: its colour is that pixel's gray.
            std::vector<uint8_t> colours;
            colours.reserve(size_t(s.points.cols()) * 3);
            for (uint32_t v = 0; v < width / 2; ++v)
                for (uint32_t u = 0; u < width; ++u) {
                    const float* p = s.bubbleView.at(u, v, 0, 0);
                    if (p[3] < 255.0f) continue;
                    const auto g = uint8_t(p[0]);
                    colours.insert(colours.end(), {g, g, g});
                }
            const std::string path =
                (siteFolder() / ("station" + std::to_string(i + 1) + ".ptx")).string();
            std::unique_ptr<TolvIO::IMeshWriter> writer(TolvIO::CreateMeshWriter(nullptr));
            writer->setPoints({s.points.data(), 3, s.points.cols()});
            writer->setColors({colours.data(), 3, s.points.cols()});
            if (!writer->write(path.c_str(), "")) std::abort();
            paths.push_back(path);
        }
        return paths;
    }();
    return files;
}

// A fresh project with one group per station, scans not converted yet.
void newProject(Application& app, const std::string& name, double accuracy) {
    app.setUndoStack(new QUndoStack);
    app.setWorkspaceDocument(new WorkspaceDocument);
    WorkspaceDocument& document = *app.workspaceDocument();
    const fs::path folder = siteFolder() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    document.setFilePath(QString::fromStdString((folder / "site.xml").string()));
    document.setVersion(QStringLiteral("1.01"));
    document.setAccuracy(accuracy);
    document.setUnitOfMeasurement(QStringLiteral("m"));
    const auto& files = stationFiles();
    for (size_t i = 0; i < files.size(); ++i) {
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("station" + std::to_string(i + 1));
        auto scan = std::make_shared<TolvOmbrin::Scan>(group.get(), files[i], 0);
        scan->poseTransform.setIdentity();
        scan->transform.setIdentity();
        group->addScan(scan);
        document.insertGroup(int(i), group);
    }
}

// Per station 2 ... 10, the angle (degrees) and offset (m) of its registration relative to
// station 1 against the truth; empty when the stations are not in one group.
struct StationErrors {
    std::vector<double> angles, offsets;
};

// The scan of each station (1 ... 10 at 0 ... 9) in the first group; null when missing.
std::vector<const TolvOmbrin::Scan*> stationScans(WorkspaceDocument& document) {
    std::vector<const TolvOmbrin::Scan*> byStation(size_t(kStations), nullptr);
    if (document.groupCount() < 1) return byStation;
    for (const auto& scan : document.group(0)->scans) {
        const std::string name = fs::path(scan->filePath).filename().string();
        const int n = std::atoi(name.c_str() + std::min<size_t>(7, name.size()));
        if (n >= 1 && n <= kStations) byStation[size_t(n - 1)] = scan.get();
    }
    return byStation;
}

StationErrors stationErrors(WorkspaceDocument& document) {
    StationErrors errors;
    if (document.groupCount() != 1) return errors;
    const auto byStation = stationScans(document);
    for (const auto* scan : byStation)
        if (!scan) return errors;
    const Eigen::Matrix4d reference = byStation[0]->transform.inverse();
    for (size_t i = 1; i < byStation.size(); ++i) {
        const Eigen::Matrix4d found = reference * byStation[i]->transform;
        const Eigen::Matrix4d truth = (truePoses()[0].inverse() * truePoses()[i]).matrix();
        const Eigen::Matrix3d r =
            found.topLeftCorner<3, 3>().transpose() * truth.topLeftCorner<3, 3>();
        errors.angles.push_back(Eigen::AngleAxisd(r).angle() * 180.0 / M_PI);
        errors.offsets.push_back(
            (found.topRightCorner<3, 1>() - truth.topRightCorner<3, 1>()).norm());
    }
    return errors;
}

// The largest angle (degrees) and offset (m) of a station's registration against its true
// pose relative to station 1; infinite when the stations did not end in one group.
std::pair<double, double> worstError(WorkspaceDocument& document) {
    const StationErrors errors = stationErrors(document);
    if (errors.angles.empty()) {
        const double inf = std::numeric_limits<double>::infinity();
        return {inf, inf};
    }
    return {*std::max_element(errors.angles.begin(), errors.angles.end()),
            *std::max_element(errors.offsets.begin(), errors.offsets.end())};
}

double median(std::vector<double> v) {
    if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

const char* environment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// What Multi-ICP starts from, for the Open3D script (see the top of this file).
void exportSite(WorkspaceDocument& document, const PairingVector& pairings, unsigned sampling,
                const fs::path& folder) {
    fs::create_directories(folder);
    const auto byStation = stationScans(document);
    std::FILE* site = std::fopen((folder / "site.txt").string().c_str(), "w");
    if (!site) std::abort();
    for (int i = 0; i < kStations; ++i) {
        const TolvOmbrin::Scan* scan = byStation[size_t(i)];
        if (!scan) std::abort();
        const auto cloud = MultiICPWizardRunPage::loadScanCloud(scan, sampling);
        const Eigen::MatrixXd& points = cloud.first;
        Eigen::MatrixXd rows(6, points.cols());
        rows.topRows(3) = points;
        if (cloud.second.cols() == points.cols())
            rows.bottomRows(3) = cloud.second.cast<double>();
        else
            rows.bottomRows(3).setZero();
        const std::string name = "station" + std::to_string(i + 1) + ".bin";
        std::FILE* f = std::fopen((folder / name).string().c_str(), "wb");
        if (!f || std::fwrite(rows.data(), sizeof(double), size_t(rows.size()), f) !=
                      size_t(rows.size()))
            std::abort();
        std::fclose(f);
        const Eigen::Matrix4d start = scan->transform.matrix();
        const Eigen::Matrix4d truth = truePoses()[size_t(i)].matrix();
        std::fprintf(site, "station %d %s", i + 1, name.c_str());
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) std::fprintf(site, " %.17g", start(r, c));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) std::fprintf(site, " %.17g", truth(r, c));
        std::fprintf(site, "\n");
    }
    // Pairings as station numbers: moving, then fixed.
    const auto& scans = document.group(0)->scans;
    const auto station = [&](int index) {
        for (int i = 0; i < kStations; ++i)
            if (byStation[size_t(i)] == scans[size_t(index)].get()) return i + 1;
        return 0;
    };
    for (const Pairing& p : pairings)
        std::fprintf(site, "pair %d %d\n", station(p.moving), station(p.fixed));
    std::fclose(site);
}

TolvOmbrin::GroupPtrVector convertedGroups;  // the wizard's groups before its merges

// The argument: the project's accuracy in millimetres.
void BM_WizardRunTenStations(benchmark::State& state) {
    Application& app = *Application::instance();
    const double accuracy = double(state.range(0)) / 1000.0;
    // What a new project of this accuracy gets.
    ProjectCreation::applyAccuracyDefaults(*app.settings(), accuracy);
    TolvCore::setNumberOfThreads(kThreads);
    MutedLog muted;
    TolvCore::theLog().addListener(&muted);
    double conversion = 0, keypoints = 0, matching = 0, merging = 0, applying = 0;
    size_t merges = 0;
    int groupsLeft = 0;
    std::pair<double, double> error;
    for (auto _ : state) {
        state.PauseTiming();
        newProject(app, "wizard", accuracy);
        AutoMergeWizard wizard;
        auto* run = static_cast<AutoMergeWizardRunPage*>(wizard.page(AutoMergeWizard::RunPage));
        using Clock = std::chrono::steady_clock;
        Clock::time_point engineStart, featuresEnd, matchingEnd, engineEnd;
        run->setEngineRunner([&](DrevantisEngine& engine) {
            engineStart = Clock::now();
            bool ok = engine.extractFeatures();
            featuresEnd = Clock::now();
            ok = ok && engine.matchScans();
            matchingEnd = Clock::now();
            if (ok) {
                DrevantisMergeGraph graph(engine);
                extractGeometry(graph, nullptr);
                engine.merges = graph.merges;
            }
            engineEnd = Clock::now();
            return ok;
        });
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const bool finished = run->validatePage();
        const Clock::time_point end = Clock::now();
        state.PauseTiming();
        if (!finished) {
            state.SkipWithError("the run failed");
            break;
        }
        conversion = secondsBetween(start, engineStart);
        keypoints = secondsBetween(engineStart, featuresEnd);
        matching = secondsBetween(featuresEnd, matchingEnd);
        merging = secondsBetween(matchingEnd, engineEnd);
        applying = secondsBetween(engineEnd, end);
        groupsLeft = app.workspaceDocument()->groupCount();
        error = worstError(*app.workspaceDocument());
        merges = size_t(app.undoStack()->count());
        // The converted scans, unmerged, for the anchor.
        app.undoStack()->undo();
        convertedGroups = app.workspaceDocument()->groups();
        state.ResumeTiming();
    }
    TolvCore::theLog().removeListener(&muted);
    state.counters["conversion_s"] = conversion;
    state.counters["keypoints_s"] = keypoints;
    state.counters["matching_s"] = matching;
    state.counters["merging_s"] = merging;
    state.counters["applying_s"] = applying;
    state.counters["undo_steps"] = double(merges);
    state.counters["groups_left"] = groupsLeft;
    state.counters["max_angle_deg"] = error.first;
    state.counters["max_offset_m"] = error.second;
}
// The default accuracy last: the anchor and Multi-ICP below work on what it merged.
BENCHMARK(BM_WizardRunTenStations)
    ->ArgName("accuracy_mm")
    ->Arg(10)
    ->Arg(20)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_AnchorEngineRunTenStations(benchmark::State& state) {
    if (convertedGroups.empty()) {
        state.SkipWithError("needs the wizard's run first");
        return;
    }
    TolvCore::setNumberOfThreads(kThreads);
    MutedLog muted;
    TolvCore::theLog().addListener(&muted);
    size_t merges = 0;
    std::vector<int> all;
    for (int i = 0; i < int(convertedGroups.size()); ++i) all.push_back(i);
    for (auto _ : state) {
        DrevantisEngine engine(convertedGroups, all, Application::instance()->settings(), nullptr);
        if (!engine.run()) state.SkipWithError("the engine failed");
        merges = engine.merges.size();
    }
    TolvCore::theLog().removeListener(&muted);
    state.counters["merges"] = double(merges);
}
BENCHMARK(BM_AnchorEngineRunTenStations)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Multi-ICP on the site the wizard merged (its undo step redone), through the Multi-ICP wizard
// with its own proposal and the new-project settings; the solver's log lines give the
// iterations per threshold step and why each ended.
void BM_MultiICPAfterWizardTenStations(benchmark::State& state) {
    Application& app = *Application::instance();
    if (convertedGroups.empty() || !app.undoStack()->canRedo()) {
        state.SkipWithError("needs the wizard's run first");
        return;
    }
    TolvCore::setNumberOfThreads(kThreads);
    if (!app.pointCloudCache()) app.setPointCloudCache(new PointCloudCache(0));
    if (const char* v = environment("TOLV_BENCH_SAMPLING"))
        app.settings()->set("Application", "MultiICPSamplingLimit", std::atoi(v));
    if (const char* v = environment("TOLV_BENCH_ITERATIONS"))
        app.settings()->set("Application", "MultiICPMaxIterations", std::atoi(v));
    struct SolverLog : MutedLog {
        int iterations = 0;
        std::string stops;
        // When each iteration's line was written: the steady iterations lie between the
        // first and the last (the first one follows the loading and the first search).
        std::vector<std::chrono::steady_clock::time_point> lines;
        void write(const std::string& piece) override {
            MutedLog::write(piece);
            if (piece.find("SparseLM: Iteration") != std::string::npos) {
                ++iterations;
                lines.push_back(std::chrono::steady_clock::now());
            }
            // A stop line arrives in pieces up to the piece "\n": keep all of them.
            if (inStop) {
                stops += piece;
                inStop = piece != "\n";
                return;
            }
            const auto at = piece.find("LM Finished: ");
            if (at != std::string::npos) {
                stops += piece.substr(at + 13);
                inStop = true;
            }
        }
        bool inStop = false;
    } log;
    TolvCore::theLog().addListener(&log);
    std::pair<double, double> before, after;
    StationErrors errorsAfter;
    double seconds = 0, toFirstIteration = 0, perIteration = 0;
    int pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        app.undoStack()->redo();
        before = worstError(*app.workspaceDocument());
        MultiICPWizard wizard;
        wizard.restart();
        static_cast<MultiICPWizardSelectGroupPage*>(wizard.page(MultiICPWizard::SelectGroupPage))
            ->groupComboBox()
            ->setCurrentIndex(0);
        wizard.next();  // proposes the pairings
        wizard.next();
        wizard.next();
        const PairingVector pairings = wizard.field("pairings").value<PairingVector>();
        pairs = int(pairings.size());
        if (const char* folder = environment("TOLV_BENCH_EXPORT"))
            exportSite(*app.workspaceDocument(), pairings,
                       wizard.field("samplingLimit").toUInt(), folder);
        log.iterations = 0;
        log.stops.clear();
        log.inStop = false;
        log.lines.clear();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const bool ok =
            wizard.currentId() == MultiICPWizard::RunPage && wizard.currentPage()->validatePage();
        const auto end = std::chrono::steady_clock::now();
        state.PauseTiming();
        if (!ok) {
            state.SkipWithError("the run failed");
            break;
        }
        seconds = secondsBetween(start, end);
        after = worstError(*app.workspaceDocument());
        errorsAfter = stationErrors(*app.workspaceDocument());
        if (!log.lines.empty()) toFirstIteration = secondsBetween(start, log.lines.front());
        if (log.lines.size() > 1)
            perIteration = secondsBetween(log.lines.front(), log.lines.back()) /
                           double(log.lines.size() - 1);
        if (const char* file = environment("TOLV_BENCH_POSES")) {
            std::FILE* f = std::fopen(file, "w");
            const auto byStation = stationScans(*app.workspaceDocument());
            for (int i = 0; f && i < kStations; ++i) {
                if (!byStation[size_t(i)]) continue;
                const Eigen::Matrix4d m = byStation[size_t(i)]->transform.matrix();
                std::fprintf(f, "%d", i + 1);
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) std::fprintf(f, " %.17g", m(r, c));
                std::fprintf(f, "\n");
            }
            if (f) std::fclose(f);
        }
        std::fprintf(stderr, "Multi-ICP: %d pairs, %d iterations, ended by: %s", pairs,
                     log.iterations, log.stops.c_str());
        app.undoStack()->undo();  // the Multi-ICP run
        app.undoStack()->undo();  // the merges
        state.ResumeTiming();
    }
    TolvCore::theLog().removeListener(&log);
    state.counters["pairs"] = pairs;
    state.counters["run_s"] = seconds;
    state.counters["iterations"] = log.iterations;
    state.counters["before_angle_deg"] = before.first;
    state.counters["before_offset_m"] = before.second;
    state.counters["after_angle_deg"] = after.first;
    state.counters["after_offset_m"] = after.second;
    state.counters["median_angle_deg"] = median(errorsAfter.angles);
    state.counters["median_offset_m"] = median(errorsAfter.offsets);
    state.counters["first_iteration_s"] = toFirstIteration;
    state.counters["per_iteration_s"] = perIteration;
}
BENCHMARK(BM_MultiICPAfterWizardTenStations)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    return TolvBench::runWindowBenchmarks(
        argc, argv,
        [](Application& app) {
            // CPU only: no device is listed for the engine's pools.
            app.settings()->set("Cuda", "DeviceList", std::string());
            if (keptFolder()) {
                newProject(app, "kept", kDefaultAccuracy);
                app.workspaceDocument()->save(
                    QString::fromStdString((siteFolder() / "site.xml").string()));
            }
        },
        [] {
            convertedGroups.clear();
            if (!keptFolder()) fs::remove_all(siteFolder());
        });
}
