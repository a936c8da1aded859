#pragma once

#include <QString>

// Capture of fatal crashes on Linux.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; std::terminate ends in SIGABRT)
// runs the crash-dump writer on an alternate stack: it writes
// "TVKLumarinCrashDump_<ms>.dmp" into the dump folder, then a small marker file naming the
// dump and the autosave of the open project, and ends the process with _exit(1). Nothing
// else runs in the handler: no dialog, no settings write, no allocation. The next start reads
// the marker (takePendingCrash) and offers the report.
class CrashCapture {
public:
    // Installs the fatal-signal handler and the terminate handler. The paths are copied.
    static bool install(const QString& dumpFolder, const QString& markerPath);

    // The autosave file the handler records with the dump (empty: none). GUI thread; the
    // handler reads the value published last.
    static void setAutosavePath(const QString& path);

    // Reads and deletes the marker a crashed run left. False when there is none.
    static bool takePendingCrash(const QString& markerPath, QString* dumpPath,
                                 QString* autosavePath);

    // The marker's content for a dump and an autosave path, as the handler writes it.
    static QByteArray markerText(const char* dumpPath, const char* autosavePath);
};
