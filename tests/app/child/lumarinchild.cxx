// A child run of the program for the tests that must end a process or start from empty
// user folders: the real start-up sequence without the main window, then one action.
// (Kept out of the test suite's sources by its extension.)
//
//   lumarinchild quit      start, decline every question, quit; prints the
//                          texts of the questions asked, one per line
//   lumarinchild restore   as quit, but accept the first question (the session restore
//                          when no crash report is pending)
//   lumarinchild segfault  start, then fault on the first pass of the event loop
//   lumarinchild throw     start, then let an exception escape a worker thread
//
// With LUMARIN_CHILD_PROJECT set, the project file it names is opened after the start.
#include "app/application/application.h"
#include "app/workspace/workspacedocument.h"

#include <QPushButton>
#include "tests/support/recordingdialogs.h"
#include "tolvcore/objectsystems/functionlist.h"

#include <QTimer>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "quit";
    TolvCore::initList().runAll();
    int result = 0;
    {
        TolvTest::RecordingDialogs dialogs;
        // Declines the crash report and the session restore (or accepts the restore).
        if (std::strcmp(mode, "restore") == 0) {
            dialogs.answer(QMessageBox::Yes);
        } else {
            dialogs.answer(QMessageBox::No);
            dialogs.answer(QMessageBox::No);
        }
        Application app(argc, argv);
        app.start(Application::StartupParts());
        if (const char* project = std::getenv("LUMARIN_CHILD_PROJECT"))
            app.workspaceDocument()->load(QString::fromLocal8Bit(project));
        if (std::strcmp(mode, "segfault") == 0) {
            QTimer::singleShot(0, [] {
                // An address in the unmapped first page, not null: a real fault, not a
                // sanitizer report.
                volatile std::uintptr_t address = 16;
                *reinterpret_cast<volatile int*>(address) = 1;
            });
        } else if (std::strcmp(mode, "throw") == 0) {
            QTimer::singleShot(0, [] {
                std::thread([] { throw std::runtime_error("escaped a worker"); }).join();
            });
        } else {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
        result = QApplication::exec();
        for (const QString& text : dialogs.texts()) std::printf("%s\n", qPrintable(text));
    }
    TolvCore::termList().runAll();
    return result;
}
