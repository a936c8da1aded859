#include "platform/posix/crashdump.h"
#include "tests/support/scratchfiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using TolvTest::readText;

// Kept, not emptied: the tests share it and may run side by side.
fs::path scratchFolder(const char* name) {
    const fs::path folder = fs::path(TOLV_TEST_BINARY_DIR) / name;
    fs::create_directories(folder);
    return folder;
}

char gDumpPath[4096];

void writeDump(const TolvPlatform::CrashContext& crash, void*) {
    TolvPlatform::writeCrashDump(crash, gDumpPath, nullptr);
}

// Read at run time, so the compiler cannot see the bad access.
volatile std::uintptr_t gBadAddress = 16;

__attribute__((noinline)) void crashHere() {
    *reinterpret_cast<volatile int*>(gBadAddress) = 1;
}

TEST(CrashDumpDeathTest, SegfaultingProcessLeavesADumpWithABacktrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path path = scratchFolder("crashdump_test") / "segv.dmp";
    std::snprintf(gDumpPath, sizeof(gDumpPath), "%s", path.c_str());
    fs::remove(path);
    EXPECT_EXIT(
        {
            fs::remove(path);
            TolvPlatform::installCrashHandler(writeDump, nullptr);
            crashHere();
        },
        ::testing::KilledBySignal(SIGSEGV), "");

    const std::string dump = readText(path);
    ASSERT_FALSE(dump.empty()) << "no dump at " << path;
    EXPECT_EQ(dump.rfind("TVK Lumarin crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u);
    EXPECT_NE(dump.find("fault address: 0x0000000000000010\n"), std::string::npos);
    EXPECT_NE(dump.find("\nregisters:\n"), std::string::npos);
    const auto backtrace = dump.find("\nbacktrace:\n#0 0x");
    const auto symbols = dump.find("\nsymbols:\n");
    ASSERT_NE(backtrace, std::string::npos);
    ASSERT_NE(symbols, std::string::npos);
    // Several frames, and the symbol lines name the test program, whose code crashed.
    EXPECT_NE(dump.find("\n#3 0x", backtrace), std::string::npos);
    EXPECT_NE(dump.find("platform_posix_tests", symbols), std::string::npos);
    EXPECT_NE(dump.find("\nmaps:\n"), std::string::npos);
    EXPECT_NE(dump.find("[stack]"), std::string::npos);
    EXPECT_EQ(dump.substr(dump.size() - 12), "end of dump\n");
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
}

TEST(CrashDumpDeathTest, AbortIsReportedToo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path path = scratchFolder("crashdump_test") / "abort.dmp";
    std::snprintf(gDumpPath, sizeof(gDumpPath), "%s", path.c_str());
    fs::remove(path);
    EXPECT_EXIT(
        {
            TolvPlatform::installCrashHandler(writeDump, nullptr);
            std::abort();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(readText(path).rfind("TVK Lumarin crash dump 1\nsignal: 6 SIGABRT\n", 0), 0u);
}

TEST(CrashDump, WriteOutsideAHandlerAndItsFailures) {
    const fs::path folder = scratchFolder("crashdump_test");
    const fs::path path = folder / "direct.dmp";
    std::ofstream(path) << "old content";
    TolvPlatform::CrashContext crash;
    crash.signal = SIGSEGV;
    int error = -1;
    EXPECT_EQ(TolvPlatform::writeCrashDump(crash, path.c_str(), &error),
              TolvPlatform::DumpStatus::Written);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(readText(path).rfind("TVK Lumarin crash dump 1\n", 0), 0u);  // replaced

    const fs::path missing = folder / "no such folder" / "x.dmp";
    EXPECT_EQ(TolvPlatform::writeCrashDump(crash, missing.c_str(), &error),
              TolvPlatform::DumpStatus::CreateFailed);
    EXPECT_EQ(error, ENOENT);
}

TEST(CrashDump, PathName) {
    char buffer[128];
    ASSERT_TRUE(TolvPlatform::crashDumpPath(buffer, sizeof(buffer), "/tmp/", 1767225600123ull));
    EXPECT_STREQ(buffer, "/tmp/TVKLumarinCrashDump_1767225600123.dmp");
    ASSERT_TRUE(TolvPlatform::crashDumpPath(buffer, sizeof(buffer), "", 0));
    EXPECT_STREQ(buffer, "TVKLumarinCrashDump_0.dmp");
    EXPECT_FALSE(TolvPlatform::crashDumpPath(buffer, 20, "/tmp/", 5));
}

}  // namespace
