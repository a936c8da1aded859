/*
 * Drives the CUDA helper functions against a simulated runtime and checks return values,
 * exceptions, the runtime's last error and the logged lines. A test configures the simulator,
 * often through twoDevices, runs a helper and compares the captured messages. The simulator, the
 * NVML state and its library path outlive a test, so the fixture resets them around each one.
 * Order matters in many checks, because an injected failure acts on the calls made after it.
 */
#include "quibcuda/cuda/cudautils.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"

#include "platform/cudart/sim/cudasim.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Messages of the finished lines, without their time stamps.
std::vector<std::string> messages(const TolvTest::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& line : log.lines()) out.push_back(line.message());
    return out;
}

class CudaUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No NVML here: the reports hold only what the runtime tells.
        NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
        NvmlUtils::reset();
        selectCudaDevices("");  // the once-per-process build note, out of the way
        log.clear();
    }
    void TearDown() override {
        CudaSim::reset();
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath("");
    }

    // Device 0 keeps the simulator's defaults, which the reports show as 1024 of memory and
    // capability 7.5. Device 1 differs in name, capability and memory, so a mix-up between the two
    // shows.
    static void twoDevices() {
        CudaSim::DeviceConfig a;
        a.name = "Sim A";
        CudaSim::DeviceConfig b;
        b.name = "Sim B";
        b.major = 8;
        b.minor = 6;
        b.totalMemory = size_t(8) << 30;
        CudaSim::configure({a, b});
        // CUDA packs a version as major * 1000 + minor * 10, so 10020 is reported as 10.2.
        CudaSim::setVersions(10000, 10020);
    }

    TolvTest::LogCapture log;
};

TEST_F(CudaUtilsTest, CheckCudaErrorThrowsTheRuntimeTextAndLogsOnlyWhenVerbose) {
    twoDevices();
    EXPECT_NO_THROW(checkCudaError(cudaSuccess, true));
    try {
        checkCudaError(cudaErrorMemoryAllocation, false);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "out of memory");
    }
    EXPECT_TRUE(log.lines().empty());

    // One TiB exceeds the simulated 1024 MiB, so the allocation fails and its error stays pending
    // until it is read. The report must still name the launch failure passed in, not this one.
    void* p = nullptr;
    cudaMalloc(&p, size_t(1) << 40);  // leaves a last error behind
    EXPECT_THROW(checkCudaError(cudaErrorLaunchFailure, true), std::runtime_error);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // cleared before the report
    // Without NVML the state line holds only the identity.
    EXPECT_EQ(messages(log),
              (std::vector<std::string>{"ID = 0 [Sim A]  ",
                                        "*** ERROR *** (unspecified launch failure)"}));
}

// With the simulator reset there is no device: the queries answer with -1, 0 or false, whereas the
// two safe wrappers throw.
TEST_F(CudaUtilsTest, DeviceQueriesNeverThrowWithoutADriver) {
    CudaSim::reset();
    EXPECT_EQ(getCurrentCudaDevice(), -1);
    EXPECT_EQ(getCudaDeviceCount(), 0);
    EXPECT_FALSE(setCudaDevice(0));
    EXPECT_EQ(queryRuntimeCapabilities(), 0);
    EXPECT_THROW(safeCudaMalloc(16), std::runtime_error);
    EXPECT_THROW(safeCudaDeviceSynchronize(), std::runtime_error);
}

TEST_F(CudaUtilsTest, SetCudaDeviceRangeAndCurrentDevice) {
    twoDevices();
    EXPECT_TRUE(setCudaDevice(1));
    EXPECT_EQ(getCurrentCudaDevice(), 1);
    EXPECT_FALSE(setCudaDevice(2));
    EXPECT_FALSE(setCudaDevice(-1));
    EXPECT_EQ(getCurrentCudaDevice(), 1);
    // Already current: no call, so a device failing now still answers true.
    CudaSim::failDevice(1, cudaErrorDevicesUnavailable);
    EXPECT_TRUE(setCudaDevice(1));
}

TEST_F(CudaUtilsTest, RuntimeCapabilitiesProbeLeavesNoErrorBehind) {
    twoDevices();
    EXPECT_EQ(queryRuntimeCapabilities(), 750);
    // The probe's buffer cannot be allocated: no launch, and no error for the next launcher.
    CudaSim::failAllocation(0);
    EXPECT_EQ(queryRuntimeCapabilities(), 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // Still 1 after two queries: the failed allocation stopped the second one before its launch.
    EXPECT_EQ(CudaSim::launchCount("RuntimeCapabilitiesCudaKernel"), 1);
    CudaSim::failKernel("RuntimeCapabilitiesCudaKernel", 0, cudaErrorLaunchFailure, false);
    EXPECT_EQ(queryRuntimeCapabilities(), 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // The probe's buffer is released even when its launch fails.
    EXPECT_EQ(CudaSim::liveAllocations(), 0u);
}

TEST_F(CudaUtilsTest, NoDeviceLogsTheCpuLineOnly) {
    // An empty list, a blank one and one full of indices all end in the same single line, since no
    // device exists to match any index.
    for (const char* list : {"", "   ", "0 1 2 3 4 5 6 7"}) {
        CudaSim::reset();
        log.clear();
        selectCudaDevices(list);
        EXPECT_EQ(
            messages(log),
            (std::vector<std::string>{"No CUDA device selected. Computation will run on CPU."}))
            << "list '" << list << "'";
    }
}

TEST_F(CudaUtilsTest, SelectionLogsEachSelectedDeviceInListOrder) {
    twoDevices();
    selectCudaDevices("0 x 1");
    const std::vector<std::string> lines = messages(log);
    ASSERT_EQ(lines.size(), 21u);
    EXPECT_EQ(lines[0], "Selected CUDA device(s): ");
    const std::vector<std::string> device0 = {
        "CUDA device : 1/2",
        "CUDA device name : Sim A",
        "CUDA runtime version : 10.0",
        "CUDA driver version : 10.2",
        "CUDA free memory : 1024",
        "CUDA total memory : 1024",
        "CUDA blocks properties : 2147483647x65535x65535",
        "CUDA threads properties : 1024x1024x64 (max 1024)",
        "CUDA capabilities : 7.5",
        "CUDA runtime capabilities : 7.50",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 11), device0);
    EXPECT_EQ(lines[11], "CUDA device : 2/2");
    EXPECT_EQ(lines[12], "CUDA device name : Sim B");
    EXPECT_EQ(lines[16], "CUDA total memory : 8192");
    EXPECT_EQ(lines[19], "CUDA capabilities : 8.6");
    EXPECT_EQ(getCurrentCudaDevice(), 0);  // the reports restored the caller's device
}

TEST_F(CudaUtilsTest, SelectionTokensAreReadLikeStoi) {
    struct Case {
        const char* list;
        int selectionLines;
        int reports;
    };
    // -1 and 5 name no device, 99999999999 does not fit an int, and 1x is read as 1. A repeated 0
    // is reported twice below one heading.
    const std::vector<Case> cases = {
        {"-1 0", 1, 1}, {"5", 0, 0}, {"0 0", 1, 2}, {"99999999999", 0, 0}, {"1x", 1, 1},
    };
    for (const Case& c : cases) {
        twoDevices();
        log.clear();
        selectCudaDevices(c.list);
        EXPECT_EQ(log.count("Selected CUDA device(s): "), c.selectionLines) << c.list;
        EXPECT_EQ(log.count("CUDA device name : "), c.reports) << c.list;
        // The CPU line is expected exactly when no device is reported.
        EXPECT_EQ(log.count("No CUDA device selected."), c.reports ? 0 : 1) << c.list;
    }
}

TEST_F(CudaUtilsTest, DeviceReportOfUnknownOrOldDevices) {
    CudaSim::DeviceConfig old;
    old.codeArch = 300;
    CudaSim::configure({old});
    logCudaDevice(0);
    EXPECT_EQ(log.count("CUDA runtime capabilities : 3.0"), 1);
    log.clear();
    logCudaDevice(4);
    const std::vector<std::string> lines = messages(log);
    // Device 4 does not exist, yet the report keeps its ten lines and fills them with placeholder
    // values. The first line shows index + 1 over the device count, hence 5/1.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "CUDA device : 5/1");
    EXPECT_EQ(lines[1], "CUDA device name : unknown");
    EXPECT_EQ(lines[4], "CUDA free memory : 0");
    EXPECT_EQ(lines[6], "CUDA blocks properties : 0x0x0");
    EXPECT_EQ(lines[8], "CUDA capabilities : 0.0");
    EXPECT_EQ(lines[9], "CUDA runtime capabilities : 0.0");
}

}  // namespace
