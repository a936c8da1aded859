// The application shell: start-up to the first drawn frame and shut-down of the real
// program (under X), a flood of log lines into the log view, and one system-information
// snapshot. Each is measured against an anchor in the same run:
//  - start-up and shut-down: a bare Qt program that shows one window and quits;
//  - the log flood: the same lines logged with no view listening;
//  - collectSystemInfo: one read of /proc/meminfo.
// Under Xvfb: xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bench/bench_shell
#include "app/application/application.h"
#include "app/systeminfo/systeminfoworkflow.h"
#include "gui/log/findtextedit.h"
#include "gui/log/logwidget.h"
#include "gui/mainwindow/shellstartup.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/utils/log.h"
#include "tolvcore/utils/memorystatus.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::chrono::steady_clock::time_point gProcessStart;

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Child: the real program's start-up; prints "<ms to first frame> <ms to shut down>".
int runShellChild(int argc, char** argv) {
    TolvCore::initList().runAll();
    double firstFrame = -1.0;
    std::chrono::steady_clock::time_point quitAt;
    {
        Application app(argc, argv);
        Application::StartupParts parts = shellStartupParts();
        auto render = parts.renderAllTargets;
        parts.renderAllTargets = [&] {
            render();
            if (firstFrame < 0.0 && app.mainWidget() && app.mainWidget()->isVisible()) {
                // The first frame drawn once the main scene exists (after initialized()).
                if (app.mainWidget()
                        ->findChild<QWidget*>(QStringLiteral("MWRenderWidget"))
                        ->testAttribute(Qt::WA_NativeWindow)) {
                    firstFrame = msSince(gProcessStart);
                    quitAt = std::chrono::steady_clock::now();
                    QCoreApplication::quit();
                }
            }
        };
        app.start(parts);
        QApplication::exec();
    }
    TolvCore::termList().runAll();
    std::printf("%f %f\n", firstFrame, msSince(quitAt));
    return firstFrame < 0.0 ? 1 : 0;
}

// Child: the anchor, a bare Qt program that shows one window and quits after its first paint.
int runBareChild(int argc, char** argv) {
    std::chrono::steady_clock::time_point quitAt;
    double shown = -1.0;
    {
        QApplication app(argc, argv);
        QWidget window;
        window.resize(1280, 800);
        window.show();
        QTimer::singleShot(0, [&] {
            shown = msSince(gProcessStart);
            quitAt = std::chrono::steady_clock::now();
            QCoreApplication::quit();
        });
        QApplication::exec();
    }
    std::printf("%f %f\n", shown, msSince(quitAt));
    return 0;
}

std::string gSelf;

// Runs a child mode in empty user folders; false when it did not report.
bool runChild(const char* mode, double* startMs, double* stopMs) {
    QTemporaryDir home;
    const std::string command = "env HOME='" + home.path().toStdString() + "' XDG_CONFIG_HOME='" +
                                home.path().toStdString() + "/.config' XDG_DATA_HOME='" +
                                home.path().toStdString() + "/.local/share' QT_QPA_PLATFORM=xcb '" +
                                gSelf + "' " + mode + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    const int n = std::fscanf(pipe, "%lf %lf", startMs, stopMs);
    pclose(pipe);
    return n == 2 && *startMs >= 0.0;
}

void startupBenchmark(benchmark::State& state, const char* mode) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("needs an X display (run under xvfb-run)");
        return;
    }
    std::vector<double> starts, stops;
    for (auto _ : state) {
        double start = 0, stop = 0;
        if (!runChild(mode, &start, &stop)) {
            state.SkipWithError("the child run failed");
            return;
        }
        starts.push_back(start);
        stops.push_back(stop);
        state.SetIterationTime(start / 1000.0);
    }
    std::sort(starts.begin(), starts.end());
    std::sort(stops.begin(), stops.end());
    state.counters["startup_median_ms"] = starts[starts.size() / 2];
    state.counters["shutdown_median_ms"] = stops[stops.size() / 2];
}

void BM_StartupToFirstFrame(benchmark::State& state) {
    startupBenchmark(state, "--child-shell");
}
void BM_Anchor_BareQtWindow(benchmark::State& state) {
    startupBenchmark(state, "--child-bare");
}
BENCHMARK(BM_Anchor_BareQtWindow)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToFirstFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

long residentKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

constexpr int kThreads = 8;
constexpr int kLines = 100000;

// Logs kLines lines from kThreads threads while the GUI thread runs its loop; measures the
// longest gap between two passes of a 1 ms timer.
void logFlood(benchmark::State& state, bool withView) {
    for (auto _ : state) {
        state.PauseTiming();
        auto* view = withView ? new LogWidget(1000, 0) : nullptr;
        if (view) view->show();
        QCoreApplication::processEvents();
        const long rssBefore = residentKb();
        long rssPeak = rssBefore;
        state.ResumeTiming();

        std::atomic<int> done{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t, &done] {
                for (int i = 0; i < kLines / kThreads; ++i)
                    TOLV_LOG(i % 7 == 0 ? 1 : 0,
                             "thread " << t << " line " << i << " of the flood into the log view");
                ++done;
            });
        double longestStall = 0.0;
        QElapsedTimer sinceTick;
        sinceTick.start();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
            rssPeak = std::max(rssPeak, residentKb());
        });
        tick.start();
        while (done.load() < kThreads) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        for (std::thread& t : threads) t.join();
        // Everything queued reaches the view.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        tick.stop();
        state.PauseTiming();
        state.counters["longest_stall_ms"] = longestStall;
        state.counters["rss_growth_MB"] = double(rssPeak - rssBefore) / 1024.0;
        if (view)
            state.counters["lines_in_view"] =
                view->findTextEdit()->textEdit()->document()->lineCount();
        delete view;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_Anchor_LogFloodWithoutView(benchmark::State& state) {
    logFlood(state, false);
}
void BM_LogFloodIntoLogView(benchmark::State& state) {
    logFlood(state, true);
}
BENCHMARK(BM_Anchor_LogFloodWithoutView)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LogFloodIntoLogView)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_Anchor_ReadMeminfo(benchmark::State& state) {
    for (auto _ : state) {
        std::uint64_t available = 0, total = 0;
        TolvCore::getMemoryStatus(&available, &total);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_Anchor_ReadMeminfo)->Unit(benchmark::kMicrosecond);

void BM_CollectSystemInfo(benchmark::State& state) {
    SystemInfoWorkflow workflow;
    for (auto _ : state) benchmark::DoNotOptimize(workflow.collectSystemInfo());
}
BENCHMARK(BM_CollectSystemInfo)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    gProcessStart = std::chrono::steady_clock::now();
    if (argc > 1 && std::strcmp(argv[1], "--child-shell") == 0) return runShellChild(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--child-bare") == 0) return runBareChild(argc, argv);
    gSelf = argv[0];
    // The in-process benchmarks run offscreen; the children use X.
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    // The log file goes to a scratch folder, not the user's.
    QTemporaryDir logs;
    TolvCore::theLog().openLogFile(logs.path().toStdString());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
