// Opening a project in the real main window and showing it, for projects of 10^3, 10^4 and
// 10^5 groups of one scan each: File > Open up to the project tree drawn, then File > Close.
// The time per group must stay about the same from size to size (counter "us_per_group").
// Anchor in the same run: reading the same file alone (BM_ReadProjectFile), the least any
// open can cost.
// Offscreen the window has no 3D view; under Xvfb it has the real one:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/release/bench/bench_projectopen
#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspacexmlreader.h"
#include "app/workspace/workspacexmlwriter.h"
#include "gui/mainwindow/shellstartup.h"
#include "gui/menus/filemenu.h"
#include "gui/scenetree/standardscenegroupstreeview.h"
#include "tolvcore/objectsystems/functionlist.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

namespace {

// A project as a site of many stations: `groups` groups of one converted scan each, with
// their own transforms, poses and boxes.
WorkspaceData makeProject(int groups) {
    WorkspaceData d;
    d.version = "1.01";
    d.accuracy = 0.02;
    d.unitOfMeasurement = "m";
    d.groups.reserve(size_t(groups));
    for (int g = 0; g < groups; ++g) {
        const std::string n = std::to_string(g);
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("Station " + n);
        auto scan = std::make_shared<TolvOmbrin::Scan>(
            nullptr, "/survey/site/Data/station_" + n + "_0.kcl", 0);
        scan->bubbleViewFilePath = "/survey/site/Data/station_" + n + "_0.qbx";
        const double x = 10.0 * (g % 1000), y = 10.0 * (g / 1000);
        scan->transform(0, 3) = x;
        scan->transform(1, 3) = y;
        scan->poseTransform(0, 3) = 0.25;
        scan->poseTransform(2, 3) = 1.5;
        scan->smartBoundingBox.center = {x, y, 2.0};
        scan->smartBoundingBox.size = {40.0, 40.0, 12.0};
        scan->smartBoundingBox.orientation = {0.0, 0.0, 0.0, 1.0};
        group->addScan(scan);
        d.groups.push_back(group);
    }
    return d;
}

QTemporaryDir& folder() {
    static QTemporaryDir dir;
    return dir;
}

// The project file of that many groups, written once per run.
QString projectFile(int groups) {
    static std::map<int, QString> files;
    auto found = files.find(groups);
    if (found != files.end()) return found->second;
    const QString path =
        folder().filePath(QStringLiteral("site_%1.xml").arg(groups));
    WorkspaceXmlWriter::write(makeProject(groups), path.toStdString());
    return files[groups] = path;
}

// No question may stop a benchmark: every box is answered with its default and counted.
class CountingDialogs : public DialogService {
public:
    int execMessageBox(QMessageBox& box) override {
        ++boxes;
        lastText = box.text();
        QAbstractButton* b = box.defaultButton();
        if (!b) b = box.escapeButton();
        if (b) b->click();
        return box.result();
    }
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&, QString*,
                            QFileDialog::Options) override {
        return {};
    }
    QStringList getOpenFileNames(QWidget*, const QString&, const QString&, const QString&,
                                 QString*, QFileDialog::Options) override {
        return {};
    }
    QString getSaveFileName(QWidget*, const QString&, const QString&, const QString&, QString*,
                            QFileDialog::Options) override {
        return {};
    }
    QString getExistingDirectory(QWidget*, const QString&, const QString&,
                                 QFileDialog::Options) override {
        return {};
    }
    int boxes = 0;
    QString lastText;
};

Application* gApp = nullptr;

void BM_OpenAndShowProject(benchmark::State& state) {
    const int groups = int(state.range(0));
    const QString path = projectFile(groups);
    QWidget* window = gApp->mainWidget();
    FileMenu* menu = window ? window->findChild<FileMenu*>() : nullptr;
    auto* tree = window ? window->findChild<StandardSceneGroupsTreeView*>() : nullptr;
    if (!menu || !tree) {
        state.SkipWithError("the main window has no File menu or project tree");
        return;
    }
    CountingDialogs dialogs;
    DialogService* previous = DialogService::install(&dialogs);
    double openMs = 0.0, closeMs = 0.0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        menu->openProject(path);
        QCoreApplication::processEvents();
        tree->viewport()->repaint();
        openMs += double(clock.nsecsElapsed()) * 1e-6;
        if (gApp->workspaceDocument()->groupCount() != groups) {
            const std::string why = "the project did not open: " + dialogs.lastText.toStdString();
            state.SkipWithError(why.c_str());
            break;
        }
        clock.restart();
        menu->closeProject();
        QCoreApplication::processEvents();
        closeMs += double(clock.nsecsElapsed()) * 1e-6;
    }
    DialogService::install(previous);
    const double n = double(state.iterations());
    state.counters["groups"] = groups;
    state.counters["open_ms"] = openMs / n;
    state.counters["close_ms"] = closeMs / n;
    state.counters["us_per_group"] = 1e3 * (openMs + closeMs) / n / groups;
    state.counters["boxes"] = dialogs.boxes;
}
BENCHMARK(BM_OpenAndShowProject)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The anchor: the same file read into memory by the project reader, nothing shown.
void BM_ReadProjectFile(benchmark::State& state) {
    const int groups = int(state.range(0));
    const std::string path = projectFile(groups).toStdString();
    double ms = 0.0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(WorkspaceXmlReader::read(path));
        ms += double(clock.nsecsElapsed()) * 1e-6;
    }
    state.counters["groups"] = groups;
    state.counters["us_per_group"] = 1e3 * ms / double(state.iterations()) / groups;
}
BENCHMARK(BM_ReadProjectFile)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The program's settings and log stay in a folder of this run.
    const QString home = folder().filePath(QStringLiteral("home"));
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    TolvCore::initList().runAll();
    int result = 0;
    {
        Application app(argc, argv);
        gApp = &app;
        app.start(shellStartupParts());
        // The window finishes its set-up on the first passes of the event loop.
        QObject::connect(&app, &Application::initialized, &app, [&] {
            QTimer::singleShot(0, &app, [&] {
                benchmark::Initialize(&argc, argv);
                benchmark::RunSpecifiedBenchmarks();
                benchmark::Shutdown();
                QCoreApplication::quit();
            });
        });
        result = QApplication::exec();
        gApp = nullptr;
    }
    TolvCore::termList().runAll();
    return result;
}
