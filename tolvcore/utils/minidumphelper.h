#pragma once

#include "platform/posix/crashdump.h"

#include <string>

// Crash dumps of the running process (format: platform/posix/crashdump.h).
class MiniDumpHelper {
public:
    // Writes the dump for the crash to the path (UTF-8), replacing a file of that name.
    // True only when a complete dump was written; a dump file that could not be created or
    // written is logged and gives false, and no partial file is left behind. It logs, so
    // it is not for the signal handler itself, which uses installCrashDumps.
    static bool save(const TolvPlatform::CrashContext* crash, const std::string& path);

    // Called in the signal handler after a dump was written (dumpPath is the file) or when
    // none could be (dumpPath is null). Must be async-signal-safe.
    using AfterDump = void (*)(const char* dumpPath, void* userData);

    // Installs the fatal-signal handler: on SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT it
    // writes "<folder>/TVKLumarinCrashDump_<ms>.dmp" (<ms>: milliseconds since the epoch
    // at the crash; another unique name when that one is taken, see writeCrashDumpInFolder),
    // calls afterDump, and lets the signal end the process. The folder is copied now; the handler allocates nothing.
    static bool installCrashDumps(const std::string& folder, AfterDump afterDump = nullptr,
                                  void* userData = nullptr);
};
