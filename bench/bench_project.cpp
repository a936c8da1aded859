// Project file speed: reading, writing and autosaving a project of 2000 scans and 500
// constraints. The autosave runs on the GUI thread after every user action and should stay
// under 50 ms. Baselines in the same run: writing the same bytes through the same safe file
// writer, and reading them back as plain bytes.
#include "app/workspace/atomicfilewriter.h"
#include "app/workspace/workspacedocument.h"
#include "app/workspace/workspacexmlreader.h"
#include "app/workspace/workspacexmlwriter.h"
#include "tests/support/randomvector.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

// The project holds 100 groups of 20 scans, 500 constraints and 100 alignment operations.
// Constraints and operations refer to scans by raw pointer, so they stay valid only while the
// groups in the same WorkspaceData keep those scans alive.
WorkspaceData makeProject() {
    // The fixed seed makes every run of one build measure the same project. Adding or reordering
    // calls that draw from rng changes all values after them.
    std::mt19937 rng(0);
    std::uniform_real_distribution<double> u(-100.0, 100.0);
    WorkspaceData d;
    d.version = "1.01";
    d.accuracy = 0.02;
    d.unitOfMeasurement = "m";
    std::vector<TolvOmbrin::Scan*> all;
    for (int g = 0; g < 100; ++g) {
        auto group = std::make_shared<TolvOmbrin::ScansGroup>("Group " + std::to_string(g));
        for (int s = 0; s < 20; ++s) {
            auto scan = std::make_shared<TolvOmbrin::Scan>(
                nullptr,
                "/home/user/projects/site/Data/scan_" + std::to_string(g * 20 + s) + ".kcl",
                g * 20 + s);
            // Drops the four characters of ".kcl", so ".../scan_21.kcl" gives ".../scan_21.qbx".
            scan->bubbleViewFilePath = scan->filePath.substr(0, scan->filePath.size() - 4) + ".qbx";
            // Only the upper three rows get random numbers; the fourth row keeps what the Scan
            // constructor put there. The values are not rotations, they only give the file
            // full-length decimals.
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) {
                    scan->transform(r, c) = u(rng);
                    scan->poseTransform(r, c) = u(rng);
                }
            for (int i = 0; i < 3; ++i) {
                scan->smartBoundingBox.center[i] = u(rng);
                // The absolute value keeps the box size from going negative, as u also draws below
                // zero.
                scan->smartBoundingBox.size[i] = std::abs(u(rng));
            }
            all.push_back(group->addScan(scan));
        }
        d.groups.push_back(group);
    }
    for (int i = 0; i < 500; ++i) {
        auto c = std::make_shared<Constraint>();
        // The largest product, 499 * 7919 = 3951581, fits in 24 bits, so the top byte stays ff and
        // the 500 colours all differ.
        c->color = 0xff000000u | static_cast<uint32_t>(i * 7919);
        for (auto& p : c->points) {
            // The index runs over all 2000 scans, so points of one constraint may fall on the same
            // scan.
            p.scan = all[rng() % all.size()];
            p.position = TolvTest::randomVector(u, rng);
        }
        d.constraints.push_back(c);
    }
    for (int i = 0; i < 100; ++i) {
        auto a = std::make_shared<AlignmentOperation>();
        a->snapshots[0].scan = all[rng() % all.size()];
        a->snapshots[1].scan = all[rng() % all.size()];
        d.operations.push_back(a);
    }
    return d;
}

// Members are initialised in the order of declaration: dir has to stay above path, which is built
// from it. The constructor writes the file, so the read benchmark finds it even when run alone
// through a filter.
struct Fixture {
    Fixture() : data(makeProject()), path(dir.filePath("project.xml")) {
        WorkspaceXmlWriter::write(data, path.toStdString());
    }
    QTemporaryDir dir;
    WorkspaceData data;
    QString path;
};

Fixture& fixture() {
    // Built on the first call and shared by all benchmarks; each calls it before its loop, so the
    // set-up is not timed.
    static Fixture f;
    return f;
}

void BM_ProjectWrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) WorkspaceXmlWriter::write(f.data, f.path.toStdString());
    state.SetBytesProcessed(state.iterations() * QFile(f.path).size());
}
BENCHMARK(BM_ProjectWrite)->Unit(benchmark::kMillisecond);

void BM_ProjectRead(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(WorkspaceXmlReader::read(f.path.toStdString()));
    state.SetBytesProcessed(state.iterations() * QFile(f.path).size());
}
BENCHMARK(BM_ProjectRead)->Unit(benchmark::kMillisecond);

// The document's autosave: backup copy, new autosave through a temporary file, rename.
void BM_ProjectAutosave(benchmark::State& state) {
    Fixture& f = fixture();
    WorkspaceDocument doc;
    doc.load(f.path);
    for (auto _ : state)
        if (!doc.autosave()) state.SkipWithError("autosave failed");
    // Counts the size of one autosave file per iteration; the backup copy is not included.
    state.SetBytesProcessed(state.iterations() * QFile(f.dir.filePath("~autosave.xml")).size());
}
BENCHMARK(BM_ProjectAutosave)->Unit(benchmark::kMillisecond);

void BM_BaselineSafeWriteOfSameBytes(benchmark::State& state) {
    Fixture& f = fixture();
    QFile in(f.path);
    in.open(QIODevice::ReadOnly);
    const QByteArray bytes = in.readAll();
    // A file of its own, so that project.xml stays as the fixture wrote it.
    const QString target = f.dir.filePath("plain.xml");
    for (auto _ : state) AtomicFileWriter::write(target, bytes);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BaselineSafeWriteOfSameBytes)->Unit(benchmark::kMillisecond);

void BM_BaselineReadOfSameBytes(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        // Opening the file is part of each iteration, since the project reader also starts from a
        // path.
        QFile in(f.path);
        in.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(in.readAll());
    }
}
BENCHMARK(BM_BaselineReadOfSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
