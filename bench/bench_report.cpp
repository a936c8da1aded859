// The processing report of a 20-group, 200-scan project (10 native scans a group, every
// neighbour pair aligned: 180 pairs), printed to PDF as the report dialog does: the job on a
// worker thread, each group's residual plot drawn on the GUI thread. Counters: the seconds
// of one report and the peak memory the report added (MiB), the PDF's size, and per group
// the size of the plot image the report draws (page width x half page height, taken as
// millimetres, at 300 dpi). The anchor is residualsAlone: the same two passes over the
// same pairs (residuals with the report's distance type, then point-to-point overlaps)
// without a document, a plot or a PDF, in the same run.
//   TOLV_BENCH_POINTS=20000 build/bench/bench/bench_report   (points per scan, default 20000)

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QPdfWriter>
#include <QUndoStack>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/application/application.h"
#include "app/cache/pointcloudcache.h"
#include "bench/peakmemory.h"
#include "app/jobs/runinworkerthread.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspaceutils.h"
#include "gui/report/processingreport.h"
#include "gui/report/safefiledevice.h"
#include "tests/gui/exportfixtures.h"
#include "tolvcore/math/pointcloudstats.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGroups = 20;
constexpr int kScansPerGroup = 10;

int pointsPerScan() {
    const char* env = std::getenv("TOLV_BENCH_POINTS");
    return env ? std::atoi(env) : 20000;
}

fs::path benchFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / "tolv_bench_report";
}

using BenchMemory::resetPeak;
using BenchMemory::statusField;

struct Project {
    Project() {
        Application* app = Application::instance();
        app->setWorkspaceDocument(new WorkspaceDocument);
        app->setUndoStack(new QUndoStack);
        app->setSettings(new Settings(false, true));
        app->setPointCloudCache(new PointCloudCache(0));
        WorkspaceDocument* doc = app->workspaceDocument();
        const fs::path folder = benchFolder();
        fs::remove_all(folder);
        fs::create_directories(folder / "data");
        doc->setFilePath(QString::fromStdString((folder / "bench.xml").u8string()));
        doc->setAccuracy(0.05);
        doc->setUnitOfMeasurement(QStringLiteral("m"));
        const int main = pointsPerScan() / 2, dense = pointsPerScan() - main;
        unsigned seed = 1;
        for (int g = 0; g < kGroups; ++g) {
            auto group = std::make_shared<TolvOmbrin::ScansGroup>("Site " + std::to_string(g));
            for (int s = 0; s < kScansPerGroup; ++s)
                ExportFixtures::addScan(
                    *group, folder / "data",
                    {"station_" + std::to_string(g) + "_" + std::to_string(s) + ".kcl", main, dense,
                     3, seed++, false},
                    ExportFixtures::rigid(0.0, Eigen::Vector3d(0.01 * s, 0, 0)));
            doc->insertGroup(g, group);
            for (int s = 0; s + 1 < kScansPerGroup; ++s) {
                auto op = std::make_shared<AlignmentOperation>();
                op->snapshots[0].scan = group->scans[size_t(s)].get();
                op->snapshots[1].scan = group->scans[size_t(s + 1)].get();
                doc->insertOperation(doc->operationCount(), op);
            }
        }
        // A project being worked on holds its clouds.
        for (const auto& group : doc->groups())
            for (const auto& scan : group->scans) WorkspaceUtils::loadScanPointCloud(scan.get(), 0);
    }
};

Project& project() {
    static Project p;
    return p;
}

// The dialog's page set-up: A4 at 72 dpi with the PDF printer's 10 pt margins.
void setUpPage(QPdfWriter& writer) {
    writer.setResolution(72);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(10, 10, 10, 10), QPageLayout::Point));
}

void report(benchmark::State& state) {
    project();
    const std::string path = (benchFolder() / "report.pdf").u8string();
    double peakMiB = 0, pdfMiB = 0;
    QSizeF plotPixels;
    for (auto _ : state) {
        SafeFileDevice output;
        if (!output.openTarget(QString::fromStdString(path))) state.SkipWithError("no target");
        QPdfWriter writer(&output);
        setUpPage(writer);
        ProcessingReport job;
        job.printer = &writer;
        job.skipUnregisteredGroups = true;
        job.inliersThreshold = 0.25;
        const QRectF page = job.pageRect();
        plotPixels = QSizeF(page.width(), 0.5 * page.height()) / 25.4 * 300;
        const int64_t before = statusField("VmRSS:");
        resetPeak();
        runInWorkerThread([&job]() { printProcessingReport(job); });
        peakMiB = double(statusField("VmHWM:") - before) / (1 << 20);
        if (!output.commit()) state.SkipWithError("report not written");
        pdfMiB = double(fs::file_size(path)) / (1 << 20);
    }
    state.counters["peak MiB"] = peakMiB;
    state.counters["pdf MiB"] = pdfMiB;
    state.counters["plot MiB"] = plotPixels.width() * plotPixels.height() * 4 / (1 << 20);
}

// The anchor: the report's two passes over the pairs alone.
void residualsAlone(benchmark::State& state) {
    project();
    const WorkspaceDocument& doc = *Application::instance()->workspaceDocument();
    for (auto _ : state) {
        size_t residuals = 0;
        for (const auto& group : doc.groups()) {
            const PairingVector pairs = residualPairsOfGroup(doc, group.get());
            for (int type : {4, 0})
                for (const Pairing& pair : pairs) {
                    TolvCore::PointCloudStats stats(loadScanWorldPoints(group->scans, pair.fixed),
                                                    loadScanWorldPoints(group->scans, pair.moving),
                                                    0.25, type);
                    stats.compute();
                    residuals += stats.distances().size();
                }
        }
        benchmark::DoNotOptimize(residuals);
    }
}

BENCHMARK(residualsAlone)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(report)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    registerWorkspaceMetaTypes();
    Application app(argc, argv);
    app.setApplicationName(QStringLiteral("TVK Lumarin"));
    app.setApplicationVersion(QStringLiteral("5.003"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
