#include "tolvcore/utils/minidumphelper.h"

#include "tolvcore/utils/log.h"

#include <cstring>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxPath = 4096;

// Copied at installation; read by the handler only.
char gFolder[kMaxPath];
MiniDumpHelper::AfterDump gAfterDump = nullptr;
void* gUserData = nullptr;

void writeDumpFromHandler(const TolvPlatform::CrashContext& crash, void*) {
    char path[kMaxPath];
    const char* written = nullptr;
    if (TolvPlatform::crashDumpPath(path, sizeof(path), gFolder,
                                    TolvPlatform::millisecondsSinceEpoch()) &&
        ::access(path, F_OK) != 0) {
        int error = 0;
        if (TolvPlatform::writeCrashDump(crash, path, &error) == TolvPlatform::DumpStatus::Written)
            written = path;
    }
    if (gAfterDump) gAfterDump(written, gUserData);
}

}  // namespace

bool MiniDumpHelper::save(const TolvPlatform::CrashContext* crash, const std::string& path) {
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
    return false;
}

bool MiniDumpHelper::installCrashDumps(const std::string& folder, AfterDump afterDump,
                                       void* userData) {
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    if (prefix.size() + 64 > kMaxPath) return false;
    std::memcpy(gFolder, prefix.c_str(), prefix.size() + 1);
    gAfterDump = afterDump;
    gUserData = userData;
    return TolvPlatform::installCrashHandler(writeDumpFromHandler, nullptr);
}
