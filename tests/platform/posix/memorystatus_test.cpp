/*
 * Checks that this machine reports plausible memory figures, and that meminfo text is turned into
 * byte counts or refused when the total is missing or unusable.
 */
#include "platform/posix/memorystatus.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryStatus, ThisMachine) {
    std::uint64_t available = 0, total = 0;
    ASSERT_TRUE(TolvPlatform::readMemoryStatus(&available, &total));
    EXPECT_GT(total, 0u);
    EXPECT_GT(available, 0u);
    EXPECT_LE(available, total);
}

TEST(MemoryStatus, ParsesMeminfoText) {
    // Without MemAvailable the expected figure is free, buffers and cached together: 100 + 50 +
    // 200 = 350 kB, times 1024.
    const struct {
        const char* text;
        bool ok;
        std::uint64_t available;
        std::uint64_t total;
    } cases[] = {
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 600 kB\n", true, 600 * 1024,
         1000 * 1024},
        // An old kernel without MemAvailable.
        {"MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 200 kB\n", true, 350 * 1024,
         1000 * 1024},
        {"MemFree: 100 kB\n", false, 0, 0},
        {"MemTotal: lots\nMemAvailable: 1 kB\n", false, 0, 0},
        {"MemTotal: 99999999999999999999 kB\nMemAvailable: 1 kB\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        // Starting from 7 proves that a refused text sets both outputs to 0.
        std::uint64_t available = 7, total = 7;
        EXPECT_EQ(TolvPlatform::parseMemoryInfo(c.text, &available, &total), c.ok) << c.text;
        EXPECT_EQ(available, c.available) << c.text;
        EXPECT_EQ(total, c.total) << c.text;
    }
}

}  // namespace
