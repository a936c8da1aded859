// The project procedures of the File menu:
//  - creating a project from 500 scan files in the real main window: the longest stall of
//    the GUI thread's event loop (a 1 ms timer measures the gaps between its ticks) and the
//    time until the first scan is in the project, against the anchor of asking the scan
//    reader about the same 500 files;
//  - cloning a project of converted scans: copy throughput against `cp` of the same files
//    (and `cp` followed by `sync` of the copies, since the clone syncs every file it writes).
// Offscreen: build/bench/bench/bench_projectfiles
#include "app/application/application.h"
#include "app/projectfiles/projectclone.h"
#include "app/scanfiles/scanfilesupport.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "gui/mainwindow/mainwindow.h"
#include "gui/menus/filemenu.h"
#include "tolvcore/objectsystems/functionlist.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kScanFiles = 500;

// Holds the inputs and results of all benchmarks here, in the subfolders "scans", "project",
// "source", "cp" and "clone". The folder is deleted when the static object is destroyed at exit.
QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// 500 small PLY scans, "scan0.ply" ... "scan499.ply".
QStringList scanFiles() {
    // The files are written on the first call only; later calls return the same list. Callers
    // fetch it before their timing loop.
    static QStringList files = [] {
        QStringList list;
        const QString folder = QDir(scratch().path()).absoluteFilePath("scans");
        QDir().mkpath(folder);
        for (int i = 0; i < kScanFiles; ++i) {
            const QString path = QDir(folder).absoluteFilePath(QStringLiteral("scan%1.ply").arg(i));
            std::ofstream out(path.toStdString());
            // A single vertex per file keeps the reading of points small beside the work done per
            // file.
            out << "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                   "property float z\nend_header\n0 0 0\n";
            list << path;
        }
        return list;
    }();
    return files;
}

void BM_Anchor_ReaderChecks500Files(benchmark::State& state) {
    const QStringList files = scanFiles();
    for (auto _ : state) benchmark::DoNotOptimize(canReadScanFiles(files));
    state.SetItemsProcessed(state.iterations() * kScanFiles);
}
BENCHMARK(BM_Anchor_ReaderChecks500Files)->Unit(benchmark::kMillisecond);

// Needs the Application that main sets up, with its document and undo stack. Each iteration
// empties the project untimed, then creates it with two observers attached: a timer that records
// gaps in the event loop, and a slot that notes the first inserted group.
void BM_CreateProjectFrom500Files(benchmark::State& state) {
    Application* app = Application::instance();
    MainWindow window;
    // The menus are made on the first pass of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    auto* menu = window.findChild<FileMenu*>(QStringLiteral("FileMenu"));
    if (!menu) {
        state.SkipWithError("no File menu");
        return;
    }
    FileMenu::NewProject project;
    project.folder = QDir(scratch().path()).absoluteFilePath("project");
    QDir().mkpath(project.folder);
    project.name = QStringLiteral("site");
    project.accuracy = 0.02;
    project.unitOfMeasurement = QStringLiteral("m");
    project.filePaths = scanFiles();

    double longestStall = 0.0;
    double firstScan = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        // Every iteration has to start from an empty project, or the group count checked at its
        // end would include earlier groups.
        menu->resetProject();
        QElapsedTimer sinceStart;
        QElapsedTimer sinceTick;
        double stall = 0.0;
        // Negative means that no group has arrived yet. If none ever does, the maximum taken below
        // ignores the value.
        double first = -1.0;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            // Each tick compares the time since the previous one with the longest so far: ticks at
            // 1, 2 and 42 ms give a stall of 40 ms. An idle loop already shows about 1 ms, the
            // timer's interval.
            stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        // The document outlives the iteration while the slot refers to its local variables, so the
        // connection is kept and cut before they go out of scope.
        auto connection =
            QObject::connect(app->workspaceDocument(), &WorkspaceDocument::groupInserted, [&] {
                // Later groups leave the value alone, so it stays the time of the first one.
                if (first < 0.0) first = double(sinceStart.nsecsElapsed()) / 1e6;
            });
        tick.start();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        // Both clocks start right before the call, so the untimed preparation counts neither as a
        // stall nor towards the first scan.
        sinceStart.start();
        sinceTick.start();
        menu->createProject(project);
        QCoreApplication::processEvents();
        // The last gap: from the last tick to the end of the procedure's work.
        stall = std::max(stall, double(sinceTick.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        tick.stop();
        QObject::disconnect(connection);
        // Both counters keep the worst of all iterations, not the mean, so one slow pass decides
        // them.
        longestStall = std::max(longestStall, stall);
        firstScan = std::max(firstScan, first);
        // One group per file is expected; a project that took in fewer would look faster than it
        // is.
        if (app->workspaceDocument()->groupCount() != kScanFiles)
            state.SkipWithError("not every file became a group");
        state.ResumeTiming();
    }
    // Empties the project again while the window still exists, and leaves nothing behind for the
    // benchmarks that follow.
    menu->resetProject();
    state.counters["longest_stall_ms"] = longestStall;
    state.counters["first_scan_ms"] = firstScan;
    state.SetItemsProcessed(state.iterations() * kScanFiles);
}
BENCHMARK(BM_CreateProjectFrom500Files)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- clone ----

constexpr int kClouds = 4;
// 64 MiB per cloud and 4 MiB per bubble view: with four of each, one clone copies 272 MiB.
constexpr std::size_t kCloudBytes = std::size_t(64) << 20;
constexpr std::size_t kBubbleBytes = std::size_t(4) << 20;

// What both sides of the comparison share: the clone works from the document, cp from the list of
// the same files, and both report throughput from the same byte count.
struct CloneSource {
    std::unique_ptr<WorkspaceDocument> document;
    QStringList files;
    std::size_t bytes = 0;
};

// Made once, on first use. The document inside would live until the static objects are destroyed,
// so main releases it earlier, while the Application still exists.
CloneSource& cloneSource() {
    static CloneSource source = [] {
        CloneSource s;
        s.document = std::make_unique<WorkspaceDocument>();
        const QString data = QDir(scratch().path()).absoluteFilePath("source/Data");
        QDir().mkpath(data);
        s.document->setFilePath(QDir(scratch().path()).absoluteFilePath("source/site.xml"));
        std::vector<char> bytes(kCloudBytes);
        // Fills the buffer with varied bytes instead of zeros. The product is formed before the
        // shift and char keeps the low eight bits: i = 1 gives 2654435761 >> 13 = 324027, stored
        // as the byte 0xbb.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 2654435761u >> 13);
        for (int i = 0; i < kClouds; ++i) {
            const std::string cloud =
                QDir(data).absoluteFilePath(QString("s%1.kcl").arg(i)).toStdString();
            const std::string bubble =
                QDir(data).absoluteFilePath(QString("s%1.qbx").arg(i)).toStdString();
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before anything refers to it.
            std::ofstream(cloud, std::ios::binary)
                .write(bytes.data(), std::streamsize(kCloudBytes));
            std::ofstream(bubble, std::ios::binary)
                .write(bytes.data(), std::streamsize(kBubbleBytes));
            auto group = std::make_shared<TolvOmbrin::ScansGroup>("G");
            // addScan returns a plain pointer to the scan, used here only to set its second path;
            // the group goes to the document as a shared pointer.
            auto* scan = group->addScan(std::make_shared<TolvOmbrin::Scan>(group.get(), cloud, 0));
            scan->bubbleViewFilePath = bubble;
            s.document->insertGroup(i, group);
            s.files << QString::fromStdString(cloud) << QString::fromStdString(bubble);
            s.bytes += kCloudBytes + kBubbleBytes;
        }
        return s;
    }();
    return source;
}

// Removes what the previous iteration left, so that every copy creates new files instead of
// overwriting old ones. Call it with the timing paused.
QString freshTarget(const char* name) {
    const QString target = QDir(scratch().path()).absoluteFilePath(name);
    QDir(target).removeRecursively();
    QDir().mkpath(target + "/Data");
    return target;
}

// Builds one command for all files, in the form cp 'a' 'b' '<target>/Data/', and times only its
// execution, including the start of the shell. The quotes keep paths with spaces in one piece.
void cpBenchmark(benchmark::State& state, bool sync) {
    CloneSource& source = cloneSource();
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = freshTarget("cp");
        std::string command = "cp";
        for (const QString& f : source.files) command += " '" + f.toStdString() + "'";
        command += " '" + target.toStdString() + "/Data/'";
        // The star stands outside the quotes so that the shell expands it to the copied files; &&
        // runs sync only if cp succeeded.
        if (sync) command += " && sync -f '" + target.toStdString() + "/Data/'*";
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.bytes));
}

void BM_Anchor_CpSameFiles(benchmark::State& state) {
    cpBenchmark(state, false);
}
void BM_Anchor_CpAndSyncSameFiles(benchmark::State& state) {
    cpBenchmark(state, true);
}
void BM_CloneProject(benchmark::State& state) {
    CloneSource& source = cloneSource();
    for (auto _ : state) {
        state.PauseTiming();
        const QString target = freshTarget("clone");
        // The plan is made with the clock stopped, so the time covers the cloning itself, as it
        // covers only the command for cp.
        const ProjectClone::Plan plan = ProjectClone::plan(*source.document, target);
        state.ResumeTiming();
        if (!ProjectClone::cloneProject(*source.document, plan))
            state.SkipWithError("clone failed");
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(source.bytes));
}
// Wall-clock time is needed here: cp works in a child process, and the CPU time of this process
// would miss nearly all of it.
BENCHMARK(BM_Anchor_CpSameFiles)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Anchor_CpAndSyncSameFiles)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CloneProject)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Has to be set before the Application is constructed, as Qt picks its platform plugin then. A
    // value already in the environment wins, so the run can also use a real display.
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Runs before the Application exists; its counterpart termList runs after the inner block has
    // destroyed it. The block's braces keep that order.
    TolvCore::initList().runAll();
    {
        Application app(argc, argv);
        app.setSettings(new Settings(false, true));
        registerWorkspaceMetaTypes();
        app.setWorkspaceDocument(new WorkspaceDocument);
        app.setUndoStack(new QUndoStack);
        benchmark::Initialize(&argc, argv);
        // The benchmarks run inside the block because they use Application::instance() and create
        // a window.
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        // The source document is destroyed here, before the Application and before termList runs.
        cloneSource().document.reset();
    }
    TolvCore::termList().runAll();
    return 0;
}
