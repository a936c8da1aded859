#pragma once

// What the benchmarks that drive the program's windows share: a log that keeps the info
// lines out of the way, and a dialog service that never waits for a user.

#include <QMessageBox>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/application/application.h"
#include "app/dialogs/dialogservice.h"
#include "app/settings/settings.h"
#include "app/workspace/workspacedocument.h"
#include "tolvcore/objectsystems/functionlist.h"
#include "tolvcore/utils/log.h"

namespace TolvBench {

// Warnings and errors go to stderr; information lines are dropped.
struct MutedLog : TolvCore::LogListener {
    void write(const std::string& piece) override {
        if (level >= 1) std::fputs(piece.c_str(), stderr);
    }
    void setLevel(int l) override { level = l; }
    int level = 0;
};

// Prints every message box's text and answers Yes where it asks, else OK.
class PrintedDialogs : public InteractiveDialogService {
public:
    int execMessageBox(QMessageBox& box) override {
        std::fprintf(stderr, "message box: %s\n", box.text().toStdString().c_str());
        return box.standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok;
    }
};

// The main of a benchmark program that drives windows: the application offscreen (unless a
// platform is set), the persistent classes, an in-memory settings store and the answering
// dialogs; `setUp` runs before the benchmarks, `tearDown` after them, both while the
// application lives.
template <class SetUp, class TearDown>
int runWindowBenchmarks(int argc, char** argv, SetUp setUp, TearDown tearDown) {
    if (!std::getenv("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    registerWorkspaceMetaTypes();
    TolvCore::initList().runAll();
    app.setSettings(new Settings(false, true));
    PrintedDialogs dialogs;
    DialogService::install(&dialogs);
    setUp(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    DialogService::install(nullptr);
    tearDown();
    return 0;
}

}  // namespace TolvBench
