/*
 * Writes crash dumps through TolvPlatform, either on request with save or from a fatal-signal
 * handler set up by installCrashDumps. The handler takes no arguments of its own, so the installer
 * leaves the folder prefix, callback and user pointer in file-level variables and registers the
 * handler last. When a signal arrives, writeDumpFromHandler reads those variables, writes the dump
 * and reports the result through the callback.
 */
#include "tolvcore/utils/minidumphelper.h"

#include "tolvcore/utils/log.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxPath = 4096;

// Copied at installation; read by the handler only.
char gFolder[kMaxPath];
// Null means that nobody is told about the dump; the handler tests for it.
MiniDumpHelper::AfterDump gAfterDump = nullptr;
void* gUserData = nullptr;

// Works with a stack buffer and the stored globals. The error number is collected but not logged,
// since logging is not for a signal handler.
void writeDumpFromHandler(const TolvPlatform::CrashContext& crash, void*) {
    char path[kMaxPath];
    int error = 0;
    const bool written =
        TolvPlatform::writeCrashDumpInFolder(crash, gFolder, TolvPlatform::millisecondsSinceEpoch(),
                                             path, sizeof(path),
                                             &error) == TolvPlatform::DumpStatus::Written &&
        path[0] != '\0';
    // The callback runs after a failed dump too, with a null path, so it can still react to the
    // crash.
    if (gAfterDump) gAfterDump(written ? path : nullptr, gUserData);
}

}  // namespace

bool MiniDumpHelper::save(const TolvPlatform::CrashContext* crash, const std::string& path) {
    // Stands in for a null crash pointer, so a dump can also be requested without a crash.
    TolvPlatform::CrashContext none;
    int error = 0;
    switch (TolvPlatform::writeCrashDump(crash ? *crash : none, path.c_str(), &error)) {
        case TolvPlatform::DumpStatus::Written:
            return true;
        case TolvPlatform::DumpStatus::CreateFailed:
            TOLV_LOG(0, "MiniDumpHelper::save error: "
                            << "CreateFile failed with error code: " << error << ".");
            return false;
        case TolvPlatform::DumpStatus::WriteFailed:
            TOLV_LOG(0, "MiniDumperHelper::save error: "
                            << "MiniDumpWriteDump failed with error code: " << error << ".");
            return false;
    }
    // Reached only for a status outside the three cases, which counts as failure.
    return false;
}

bool MiniDumpHelper::installCrashDumps(const std::string& folder, AfterDump afterDump,
                                       void* userData) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    // Keeps 64 bytes free for the file name and its terminator in the handler's equally large path
    // buffer, so the longest accepted prefix is 4032 characters. A refused folder leaves the
    // earlier settings as they were.
    if (prefix.size() + 64 > kMaxPath) return false;
    std::memcpy(gFolder, prefix.c_str(), prefix.size() + 1);
    gAfterDump = afterDump;
    gUserData = userData;
    // Comes after the three globals are set, because a signal may arrive as soon as the handler is
    // in place.
    return TolvPlatform::installCrashHandler(writeDumpFromHandler, nullptr);
}
