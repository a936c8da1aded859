#include "tests/support/logcapture.h"
#include "tests/support/scratchfiles.h"
#include "tolvcore/utils/memorystatus.h"
#include "tolvcore/utils/minidumphelper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using TolvTest::readText;
using TolvTest::scratchFolder;

TEST(MiniDumpHelper, SaveReplacesAFileAndReportsFailures) {
    const fs::path folder = scratchFolder("minidump_test");
    const fs::path path = folder / "TVKLumarinCrashDump_1.dmp";
    std::ofstream(path) << "stale";
    TolvTest::LogCapture log;
    EXPECT_TRUE(MiniDumpHelper::save(nullptr, path.string()));
    EXPECT_EQ(readText(path).rfind("TVK Lumarin crash dump 1\n", 0), 0u);
    EXPECT_EQ(log.text(), "");

    // A folder that does not exist: no file, false, and the error line with errno 2.
    EXPECT_FALSE(MiniDumpHelper::save(nullptr, (folder / "missing" / "x.dmp").string()));
    EXPECT_NE(
        log.text().find("MiniDumpHelper::save error: CreateFile failed with error code: 2.\n"),
        std::string::npos)
        << log.text();
}

TEST(MiniDumpHelper, FailedWriteGivesFalseAndLeavesNoFile) {
    // A file-size limit makes every write past 100 bytes fail with EFBIG.
    const fs::path path = scratchFolder("minidump_limit") / "TVKLumarinCrashDump_2.dmp";
    TolvTest::LogCapture log;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ok = MiniDumpHelper::save(nullptr, path.string());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path.string() + ".part"));
    EXPECT_NE(log.text().find("MiniDumperHelper::save error: MiniDumpWriteDump failed with error "
                              "code: 27.\n"),
              std::string::npos)
        << log.text();
}

void recordDump(const char* dumpPath, void*) {
    // Async-signal-safe: tell the parent where the dump went through stdout.
    static const char kNone[] = "no dump";
    const char* text = dumpPath ? dumpPath : kNone;
    size_t n = 0;
    while (text[n]) ++n;
    ssize_t ignored = ::write(STDERR_FILENO, text, n);
    (void)ignored;
}

TEST(MiniDumpHelperDeathTest, CrashingProcessLeavesANamedDump) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = fs::path(TOLV_TEST_BINARY_DIR) / "minidump_crash";
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EXIT(
        {
            MiniDumpHelper::installCrashDumps(folder.string(), recordDump, nullptr);
            std::raise(SIGBUS);
        },
        ::testing::KilledBySignal(SIGBUS), "TVKLumarinCrashDump_[0-9]+\\.dmp");
    int dumps = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.rfind("TVKLumarinCrashDump_", 0), 0u) << name;
        EXPECT_EQ(fs::path(name).extension(), ".dmp");
        EXPECT_NE(readText(entry.path()).find("signal: 7 SIGBUS\n"), std::string::npos);
        ++dumps;
    }
    EXPECT_EQ(dumps, 1);
}

// Whoever can write the temporary folder may plant links at the names the coming seconds'
// dumps would take: the dump still gets written, under another name.
TEST(MiniDumpHelperDeathTest, PlantedNamesCannotSuppressTheDump) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = fs::path(TOLV_TEST_BINARY_DIR) / "minidump_planted";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path victim = folder / "victim.txt";
    std::ofstream(victim) << "must survive";
    EXPECT_EXIT(
        {
            // Planted right before the crash, for every millisecond of the next two seconds.
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            for (long long ms = now; ms < now + 2000; ++ms)
                fs::create_symlink(victim, folder / ("TVKLumarinCrashDump_" + std::to_string(ms) +
                                                     ".dmp.part"));
            MiniDumpHelper::installCrashDumps(folder.string(), recordDump, nullptr);
            std::raise(SIGBUS);
        },
        ::testing::KilledBySignal(SIGBUS), "TVKLumarinCrashDump_[0-9]+_[0-9a-z]{6}\\.dmp");
    int dumps = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_symlink() || entry.path() == victim) continue;
        EXPECT_EQ(entry.path().extension(), ".dmp") << entry.path();
        EXPECT_NE(readText(entry.path()).find("signal: 7 SIGBUS\n"), std::string::npos);
        ++dumps;
    }
    EXPECT_EQ(dumps, 1);
    EXPECT_EQ(readText(victim), "must survive");
    fs::remove_all(folder);
}

TEST(MemoryStatus, HealthySystem) {
    std::uint64_t available = 1, total = 1;
    ASSERT_TRUE(TolvCore::getMemoryStatus(&available, &total));
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
}

// The memory a large read may take: the smaller of the user's budget and what the machine
// has available, each only where there is one.
TEST(MemoryStatus, UsableMemoryIsTheSmallerOfBudgetAndAvailable) {
    constexpr std::uint64_t GB = std::uint64_t(1) << 30;
    const struct {
        std::uint64_t budget;
        bool availableKnown;
        std::uint64_t available;
        std::uint64_t usable;
    } cases[] = {
        {4 * GB, true, 16 * GB, 4 * GB},       // the budget is smaller
        {32 * GB, true, 6 * GB, 6 * GB},       // the machine has less available
        {0, true, 6 * GB, 6 * GB},             // no budget ("unlimited")
        {4 * GB, false, 0, 4 * GB},            // no figures from the system
        {0, false, 0, UINT64_MAX},             // neither
    };
    for (const auto& c : cases)
        EXPECT_EQ(TolvCore::usableMemory(c.budget, c.availableKnown, c.available), c.usable)
            << c.budget << " " << c.availableKnown << " " << c.available;

    const std::uint64_t saved = TolvCore::memoryBudget();
    TolvCore::setMemoryBudget(1);
    EXPECT_EQ(TolvCore::usableMemory(), 1u);
    TolvCore::setMemoryBudget(saved);
}

}  // namespace
