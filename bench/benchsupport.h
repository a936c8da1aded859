#pragma once

// What the benchmarks that drive the program's windows share: a log that keeps the info
// lines out of the way, and a dialog service that never waits for a user.

#include <QMessageBox>

#include <cstdio>
#include <string>

#include "app/dialogs/dialogservice.h"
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

}  // namespace TolvBench
