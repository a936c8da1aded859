#include "platform/posix/crashdump.h"
#include "tests/support/scratchfiles.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <cerrno>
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

char gDumpFolder[4096];
std::atomic<int> gReady{0};

// Writes one dump per call, named by the calling thread, after a pause long enough for
// every other thread to fault meanwhile.
void writeDumpSlowly(const TolvPlatform::CrashContext& crash, void*) {
    const struct timespec pause = {0, 200 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    char path[4096];
    TolvPlatform::crashDumpPath(path, sizeof(path), gDumpFolder,
                                static_cast<std::uint64_t>(::syscall(SYS_gettid)));
    TolvPlatform::writeCrashDump(crash, path, nullptr);
}

std::vector<std::string> dumpsIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Eight threads fault at the same moment: the first one writes the dump, the others wait
// for it, and the process ends with one complete dump.
TEST(CrashDumpDeathTest, ThreadsFaultingTogetherLeaveOneCompleteDump) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = TolvTest::scratchFolder("crashdump_test/together");
    std::snprintf(gDumpFolder, sizeof(gDumpFolder), "%s/", folder.c_str());
    EXPECT_EXIT(
        {
            TolvPlatform::installCrashHandler(writeDumpSlowly, nullptr);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([] {
                    ++gReady;
                    while (gReady.load() < 8) {
                    }
                    crashHere();
                });
            for (auto& t : threads) t.join();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::vector<std::string> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = readText(folder / dumps[0]);
    EXPECT_EQ(dump.rfind("TVK Lumarin crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u);
    EXPECT_EQ(dump.substr(dump.size() - 12), "end of dump\n");
}

__attribute__((noinline)) int overflowStack(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    if (gBadAddress == 0) return frame[0];  // never: keeps the recursion finite in form
    return overflowStack(depth + 1) + frame[0];
}

// A thread that overflows its stack after giving itself an alternate stack leaves a dump.
TEST(CrashDumpDeathTest, StackOverflowOnAnotherThreadIsReported) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = TolvTest::scratchFolder("crashdump_test/overflow");
    std::snprintf(gDumpFolder, sizeof(gDumpFolder), "%s/", folder.c_str());
    EXPECT_EXIT(
        {
            TolvPlatform::installCrashHandler(writeDumpSlowly, nullptr);
            std::thread([] {
                TolvPlatform::installAlternateStack();
                overflowStack(0);
            }).join();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    const std::vector<std::string> dumps = dumpsIn(folder);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(
        readText(folder / dumps[0]).rfind("TVK Lumarin crash dump 1\nsignal: 11 SIGSEGV\n", 0), 0u);
}

// A thread's own alternate stack is unmapped when it ends, and the one it had before is
// back in place.
TEST(CrashDump, AlternateStackOfAThreadIsItsOwnAndGoesWithIt) {
    stack_t mainStack;
    ASSERT_EQ(::sigaltstack(nullptr, &mainStack), 0);
    void* threadStack = nullptr;
    std::thread([&threadStack] {
        stack_t before, during;
        ASSERT_EQ(::sigaltstack(nullptr, &before), 0);
        ASSERT_TRUE(TolvPlatform::installAlternateStack());
        ASSERT_TRUE(TolvPlatform::installAlternateStack());  // once per thread
        ASSERT_EQ(::sigaltstack(nullptr, &during), 0);
        EXPECT_FALSE(during.ss_flags & SS_DISABLE);
        EXPECT_EQ(during.ss_size, TolvPlatform::kAlternateStackSize);
        EXPECT_NE(during.ss_sp, before.ss_sp);
        threadStack = during.ss_sp;
    }).join();
    ASSERT_NE(threadStack, nullptr);
    // Unmapped: mincore refuses an address range that is not mapped.
    unsigned char resident = 0;
    errno = 0;
    EXPECT_EQ(::mincore(threadStack, 4096, &resident), -1);
    EXPECT_EQ(errno, ENOMEM);
    stack_t mainAfter;
    ASSERT_EQ(::sigaltstack(nullptr, &mainAfter), 0);
    EXPECT_EQ(mainAfter.ss_sp, mainStack.ss_sp);  // another thread's stack is not this one's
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

TEST(CrashDump, APlantedPartFileOrLinkIsNeverWrittenThrough) {
    const fs::path folder = scratchFolder("crashdump_test/planted");
    TolvPlatform::CrashContext crash;
    crash.signal = SIGSEGV;
    const fs::path victim = folder / "victim.txt";
    const struct {
        const char* name;
        bool link;  // else a regular file of mode 0644 sits at the part name
    } cases[] = {{"linked.dmp", true}, {"regular.dmp", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / c.name;
        const fs::path part = path.string() + ".part";
        fs::remove(path);
        fs::remove(part);
        std::ofstream(victim) << "must survive";
        if (c.link)
            fs::create_symlink(victim, part);
        else
            std::ofstream(part) << "must survive";
        int error = 0;
        EXPECT_EQ(TolvPlatform::writeCrashDump(crash, path.c_str(), &error),
                  TolvPlatform::DumpStatus::CreateFailed);
        EXPECT_EQ(error, EEXIST);
        EXPECT_EQ(readText(victim), "must survive");
        EXPECT_EQ(readText(part), "must survive");
        EXPECT_FALSE(fs::exists(path));
    }

    // A fresh dump is the user's alone, whatever the umask.
    const fs::path path = folder / "fresh.dmp";
    fs::remove(path);
    const mode_t mask = ::umask(0);
    const TolvPlatform::DumpStatus status =
        TolvPlatform::writeCrashDump(crash, path.c_str(), nullptr);
    ::umask(mask);
    ASSERT_EQ(status, TolvPlatform::DumpStatus::Written);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// Whoever can write the dump folder may take the dump's name, or plant a link at its
// ".part": the dump then goes under another unique name, and nothing planted is touched.
TEST(CrashDump, ATakenNameGivesTheDumpAnotherUniqueName) {
    constexpr std::uint64_t ms = 1767225600123ull;
    const std::string stem = "TVKLumarinCrashDump_1767225600123";
    TolvPlatform::CrashContext crash;
    crash.signal = SIGSEGV;
    const struct {
        const char* name;
        bool plantDump, plantPartLink;
    } cases[] = {{"a file at the dump's name", true, false},
                 {"a link at its part name", false, true},
                 {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = TolvTest::scratchFolder("crashdump_taken");
        const fs::path victim = folder / "victim.txt";
        std::ofstream(victim) << "must survive";
        if (c.plantDump) std::ofstream(folder / (stem + ".dmp")) << "someone else's";
        if (c.plantPartLink) fs::create_symlink(victim, folder / (stem + ".dmp.part"));
        char written[4096];
        int error = -1;
        ASSERT_EQ(TolvPlatform::writeCrashDumpInFolder(crash, (folder.string() + "/").c_str(), ms,
                                                       written, sizeof written, &error),
                  TolvPlatform::DumpStatus::Written);
        EXPECT_EQ(error, 0);
        const fs::path dump(written);
        EXPECT_EQ(dump.parent_path(), folder);
        const std::string name = dump.filename().string();
        ASSERT_EQ(name.size(), stem.size() + 7 + 4) << name;
        EXPECT_EQ(name.rfind(stem + "_", 0), 0u) << name;
        EXPECT_EQ(dump.extension(), ".dmp");
        EXPECT_EQ(readText(dump).rfind("TVK Lumarin crash dump 1\n", 0), 0u);
        EXPECT_EQ(readText(victim), "must survive");
        if (c.plantDump) {
            EXPECT_EQ(readText(folder / (stem + ".dmp")), "someone else's");
        }
        if (c.plantPartLink) {
            EXPECT_TRUE(fs::is_symlink(folder / (stem + ".dmp.part")));
        }
    }

    // A free name is used as it is; a folder that cannot take a file is no taken name.
    const fs::path folder = TolvTest::scratchFolder("crashdump_free");
    char written[4096];
    ASSERT_EQ(TolvPlatform::writeCrashDumpInFolder(crash, (folder.string() + "/").c_str(), ms,
                                                   written, sizeof written, nullptr),
              TolvPlatform::DumpStatus::Written);
    EXPECT_EQ(fs::path(written), folder / (stem + ".dmp"));
    int error = 0;
    EXPECT_EQ(TolvPlatform::writeCrashDumpInFolder(
                  crash, (folder.string() + "/missing/").c_str(), ms, written, sizeof written,
                  &error),
              TolvPlatform::DumpStatus::CreateFailed);
    EXPECT_EQ(error, ENOENT);
    EXPECT_STREQ(written, "");
}

TEST(CrashDump, PathName) {
    char buffer[128];
    ASSERT_TRUE(TolvPlatform::crashDumpPath(buffer, sizeof(buffer), "/tmp/", 1767225600123ull));
    EXPECT_STREQ(buffer, "/tmp/TVKLumarinCrashDump_1767225600123.dmp");
    ASSERT_TRUE(TolvPlatform::crashDumpPath(buffer, sizeof(buffer), "", 0));
    EXPECT_STREQ(buffer, "TVKLumarinCrashDump_0.dmp");
    EXPECT_FALSE(TolvPlatform::crashDumpPath(buffer, 20, "/tmp/", 5));
    ASSERT_TRUE(TolvPlatform::crashDumpPath(buffer, sizeof(buffer), "/tmp/", 42, "k3j2h1"));
    EXPECT_STREQ(buffer, "/tmp/TVKLumarinCrashDump_42_k3j2h1.dmp");
}

}  // namespace
