#pragma once

#include <QString>

// Capture of fatal crashes on Linux.
//
// A fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT; std::terminate ends in SIGABRT)
// runs the crash-dump writer on an alternate stack: it writes
// "TVKLumarinCrashDump_<ms>.dmp" into the dump folder, then a small marker file naming the
// dump, the autosave of the open project and the log file of the run, and ends the process
// with _exit(1). When no dump can be written the marker still records the autosave, so the
// work is offered for restore. Nothing else runs in the handler: no dialog, no settings
// write, no allocation. The next start reads the marker (takePendingCrash) and offers the
// report and the restore.
class CrashCapture {
public:
    // Installs the fatal-signal handler and the terminate handler. The paths are copied.
    static bool install(const QString& dumpFolder, const QString& markerPath);

    // The autosave file the handler records with the dump (empty: none). GUI thread; the
    // handler reads the value published last.
    static void setAutosavePath(const QString& path);

    // The log file of this run, recorded with the dump so that the report sends the log of
    // the run that crashed. Set once the log file is open, before any worker thread runs.
    static void setLogPath(const QString& path);

    // Reads and deletes the marker a crashed run left. False when there is none. The dump
    // path is empty when the run could not write its dump; the log path may be null.
    static bool takePendingCrash(const QString& markerPath, QString* dumpPath,
                                 QString* autosavePath, QString* logPath = nullptr);

    // The marker's content for a dump (empty: none written), an autosave and a log path, as
    // the handler writes it.
    static QByteArray markerText(const char* dumpPath, const char* autosavePath,
                                 const char* logPath = "");
};
