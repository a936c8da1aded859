/*
 * Checks the system information shown by the program in two ways: with fixed input, where the log
 * line, the log interval and the processor counters have exact results, and with one real
 * measurement on the running machine. The real measurement can only be checked for plausible
 * ranges, and it needs two collections with work between them to see a processor load.
 */
#include "app/systeminfo/cpusampler.h"
#include "app/systeminfo/systeminfoworkflow.h"
#include "tests/app/testapplication.h"

#include <chrono>

#include <gtest/gtest.h>

namespace {

// Percentages are given apart from the megabyte figures and are printed as they are, with two
// decimals; the used disk space is the total minus the free part, 200 - 100 = 100.
TEST(SystemInfoLogLine, FillsTheTemplateExactly) {
    SystemInfo info;
    info.totalCpuPercent = 12.5;
    info.diskTotalMB = 200;
    info.diskFreeMB = 100;
    info.diskUsedPercent = 50.0;
    info.processPrivateMB = 1024;
    info.physTotalMB = 16384;
    info.physAvailMB = 8192;
    info.processMemoryPercent = 6.25;
    EXPECT_EQ(SystemInfoWorkflow::logLine(info, SystemInfoWorkflow::Megabytes).toStdString(),
              "SysInfo | Cpu: 12.50 %; Disk (U/T): 100/200 MB (100 MB free, 50.00 % used); "
              "Memory (U/T): 1024/16384 MB (8192 MB free, 6.25 % used)");

    // Gigabytes truncate, and the unit text is in all four places; GPUs never appear.
    info.processPrivateMB = 1536;
    // Division by 1024 drops the fraction: 1536 MB becomes 1 GB and 200 MB becomes 0 GB, while the
    // percentages stay the same.
    info.gpus.resize(2);
    EXPECT_EQ(SystemInfoWorkflow::logLine(info, SystemInfoWorkflow::Gigabytes).toStdString(),
              "SysInfo | Cpu: 12.50 %; Disk (U/T): 0/0 GB (0 GB free, 50.00 % used); "
              "Memory (U/T): 1/16 GB (8 GB free, 6.25 % used)");
}

// The limit lies at 1000: 999 is raised to 2000, 1000 is kept, and 0 also passes unchanged.
TEST(SystemInfoLogInterval, ShortIntervalsBecomeTwoSeconds) {
    const struct {
        int requested, used;
    } cases[] = {{500, 2000},  {1, 2000}, {999, 2000},     {1000, 1000},
                 {5000, 5000}, {0, 0},    {120000, 120000}};
    for (const auto& c : cases)
        EXPECT_EQ(SystemInfoWorkflow::effectiveInterval(c.requested), c.used) << c.requested;

    testApplication();
    SystemInfoWorkflow workflow;
    // The setter stores the adjusted interval, so the getter returns 2000 and not the requested
    // 500.
    workflow.setLogInterval(500);
    EXPECT_EQ(workflow.logInterval(), 2000);
    workflow.setLogEnabled(true);
    EXPECT_TRUE(workflow.isLogEnabled());
    workflow.setLogEnabled(false);
    EXPECT_FALSE(workflow.isLogEnabled());
}

TEST(CpuSampler, ReadsTheCpuLineOfProcStat) {
    std::uint64_t busy = 0, total = 0;
    ASSERT_TRUE(
        CpuSampler::parseProcStat("cpu  100 20 30 800 50 0 0 0 0 0\ncpu0 1 2 3\n", &busy, &total));
    // 100 + 20 + 30 + 800 + 50 = 1000; without 800 idle and 50 iowait, 150 are busy.
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(busy, 150u);  // idle and iowait are not busy
    // Four counters are enough, with iowait absent: 10 in total, less 4 idle, leaves 6.
    ASSERT_TRUE(CpuSampler::parseProcStat("cpu  1 2 3 4\n", &busy, &total));
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(busy, 6u);
    // A line for a single core is not accepted in place of the "cpu" line with the sums.
    EXPECT_FALSE(CpuSampler::parseProcStat("cpu0 1 2 3 4\n", &busy, &total));
    EXPECT_FALSE(CpuSampler::parseProcStat("cpu  1 2\n", &busy, &total));
    EXPECT_FALSE(CpuSampler::parseProcStat("", &busy, &total));
}

TEST(SystemInfoCollection, RealValuesOnLinuxAreNonZero) {
    testApplication();
    SystemInfoWorkflow workflow;
    workflow.collectSystemInfo();
    // Keep one processor busy for a while, so both loads have something to measure.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // volatile keeps the compiler from removing the loop, which would leave no load to measure.
    volatile double sink = 0.0;
    while (std::chrono::steady_clock::now() < until) sink = sink + 1.0;
    const SystemInfo info = workflow.collectSystemInfo();
    EXPECT_GT(info.processPrivateMB, 0u);
    EXPECT_GT(info.physTotalMB, 0u);
    EXPECT_GT(info.physAvailMB, 0u);
    EXPECT_LE(info.physAvailMB, info.physTotalMB);
    EXPECT_GT(info.physUsedPercent, 0.0);
    EXPECT_GT(info.processMemoryPercent, 0.0);
    EXPECT_GE(info.virtualTotalMB, info.physTotalMB);
    EXPECT_GT(info.diskTotalMB, 0u);
    EXPECT_GT(info.diskUsedPercent, 0.0);
    EXPECT_GT(info.processCpuPercent, 0.0);
    EXPECT_GT(info.totalCpuPercent, 0.0);
    EXPECT_LE(info.totalCpuPercent, 100.0);
    EXPECT_TRUE(info.gpus.empty());  // no CUDA device here
}

}  // namespace
