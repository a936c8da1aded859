/*
 * Checks the NVML queries against a fake NVML library and simulated CUDA devices. A test describes
 * both sides, calls NvmlUtils::instance() to load the library and match the devices, then uses the
 * static queries by CUDA ordinal. The library path, the NVML instance and the simulator are shared
 * by the whole process, so the fixture resets them around each test. The captured log shows which
 * failures are reported and which stay silent.
 */
#include "quibcuda/cuda/cudadevicestate.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"

#include "fakenvml.h"
#include "platform/cudart/sim/cudasim.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <vector>

namespace {

// The fake NVML stays loaded by the test for the whole process, so its set-up outlives the
// loads and unloads of the code under test.
struct FakeNvml {
    FakeNvmlSetupFn setup = nullptr;
    FakeNvmlCallsFn initCalls = nullptr;
    FakeNvmlCallsFn shutdownCalls = nullptr;

    static FakeNvml& get() {
        static FakeNvml fake;
        return fake;
    }

private:
    FakeNvml() {
        // The handle is deliberately not closed: the loader counts references, so a later dlopen
        // of the same file gets this same module with its state intact. If loading fails, the
        // function pointers stay null and the fixture's SetUp stops the test.
        void* module = dlopen(TOLV_FAKE_NVML, RTLD_NOW | RTLD_LOCAL);
        if (!module) return;
        setup = reinterpret_cast<FakeNvmlSetupFn>(dlsym(module, "fakeNvmlSetup"));
        initCalls = reinterpret_cast<FakeNvmlCallsFn>(dlsym(module, "fakeNvmlInitCalls"));
        shutdownCalls = reinterpret_cast<FakeNvmlCallsFn>(dlsym(module, "fakeNvmlShutdownCalls"));
    }
};

// Sizes are given in MB and stored in bytes; 8192 << 20 needs the 64-bit type. The fixed fan,
// utilization and limit values reappear in the expected device texts.
FakeNvmlDevice nvmlDevice(unsigned domain, unsigned bus, unsigned long long totalMb,
                          unsigned long long freeMb, unsigned temperature) {
    FakeNvmlDevice d{};
    d.domain = domain;
    d.bus = bus;
    d.total = totalMb << 20;
    d.free = freeMb << 20;
    d.fanSpeed = 30;
    d.temperature = temperature;
    d.utilization = 42;
    d.slowdown = 90;
    d.shutdown = 95;
    return d;
}

CudaSim::DeviceConfig cudaDevice(int domain, int bus) {
    CudaSim::DeviceConfig d;
    d.pciDomain = domain;
    d.pciBus = bus;
    return d;
}

class NvmlUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, which would otherwise call
        // through a null pointer.
        ASSERT_NE(FakeNvml::get().setup, nullptr) << "fake NVML not loadable: " << TOLV_FAKE_NVML;
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath(TOLV_FAKE_NVML);
    }
    void TearDown() override {
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath("");
        CudaSim::reset();
    }

    // Has to run before NvmlUtils::instance(), which is when the init status takes effect; the
    // shutdown status shows at the next reset. Zero means success for both.
    static void setup(const std::vector<FakeNvmlDevice>& devices, int initStatus = 0,
                      int shutdownStatus = 0) {
        FakeNvml::get().setup(devices.data(), int(devices.size()), initStatus, shutdownStatus);
    }

    TolvTest::LogCapture log;
};

TEST_F(NvmlUtilsTest, WithoutTheLibraryEveryQueryFailsWithZerosAndSilently) {
    NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
    CudaSim::configure({cudaDevice(0, 1)});
    // Starting from 5 shows that a failed query really writes 0 and does not leave the caller's
    // value alone.
    float value = 5.0f;
    int freeMemory = 5, totalMemory = 5;
    EXPECT_FALSE(NvmlUtils::getFanSpeed(0, &value));  // before any instance
    EXPECT_EQ(value, 0.0f);
    NvmlUtils::instance();
    value = 5.0f;
    EXPECT_FALSE(NvmlUtils::getTemperature(0, &value));
    EXPECT_EQ(value, 0.0f);
    EXPECT_FALSE(NvmlUtils::getMemoryInfo(0, &freeMemory, &totalMemory, true));
    EXPECT_EQ(freeMemory, 0);
    EXPECT_EQ(totalMemory, 0);
    EXPECT_TRUE(log.lines().empty());
    // Parts whose query fails are left out of the text, leaving just the ID and the name.
    EXPECT_EQ(CudaDeviceState(0).text(), "ID = 0 [Simulated GPU]  ");
}

TEST_F(NvmlUtilsTest, QueriesOfAMatchedDevice) {
    setup({nvmlDevice(0, 1, 8192, 6144, 65)});
    CudaSim::configure({cudaDevice(0, 1)});
    NvmlUtils::instance();
    int freeMemory = 0, totalMemory = 0;
    ASSERT_TRUE(NvmlUtils::getMemoryInfo(0, &freeMemory, &totalMemory, true));
    EXPECT_EQ(totalMemory, 8192);
    EXPECT_EQ(freeMemory, 6144);
    // The last argument selects the unit: true gives MB, false gives KB, so 8192 * 1024 = 8388608.
    // Either output pointer may be null.
    ASSERT_TRUE(NvmlUtils::getMemoryInfo(0, nullptr, &totalMemory, false));
    EXPECT_EQ(totalMemory, 8388608);
    EXPECT_TRUE(NvmlUtils::getMemoryInfo(0, nullptr, nullptr, true));
    float fan = 0, usage = 0;
    EXPECT_TRUE(NvmlUtils::getFanSpeed(0, &fan));
    EXPECT_EQ(fan, 30.0f);
    EXPECT_TRUE(NvmlUtils::getUtilizationRates(0, &usage));
    EXPECT_EQ(usage, 42.0f);
    EXPECT_FALSE(NvmlUtils::getFanSpeed(-1, &fan));
    EXPECT_EQ(fan, 0.0f);
    EXPECT_FALSE(NvmlUtils::getFanSpeed(1, &fan));  // ordinal = CUDA device count
    EXPECT_EQ(CudaDeviceState(0).text(),
              "ID = 0 [Simulated GPU]  Memory = 6144/8192  Usage = 42.0%  "
              "Temperature = 65.0 [90.0 / 95.0]  Fan speed = 30.0%  ");
}

TEST_F(NvmlUtilsTest, DevicesOnOneBusNumberInDifferentDomainsMatchTheirOwnNvmlDevice) {
    setup({nvmlDevice(0, 3, 8192, 100, 50), nvmlDevice(1, 3, 16384, 200, 60)});
    // The CUDA order is the reverse of the NVML order and both share bus 3, so neither the index
    // nor the bus number alone finds the right device: CUDA 0 in domain 1 must report 16384 MB.
    CudaSim::configure({cudaDevice(1, 3), cudaDevice(0, 3), cudaDevice(0, 4)});
    NvmlUtils::instance();
    int total = 0;
    ASSERT_TRUE(NvmlUtils::getMemoryInfo(0, nullptr, &total, true));
    EXPECT_EQ(total, 16384);
    ASSERT_TRUE(NvmlUtils::getMemoryInfo(1, nullptr, &total, true));
    EXPECT_EQ(total, 8192);
    EXPECT_FALSE(NvmlUtils::getMemoryInfo(2, nullptr, &total, true));  // no NVML device there
}

TEST_F(NvmlUtilsTest, InitialisationRunsOnceAndAFailureIsFinal) {
    setup({nvmlDevice(0, 1, 8192, 100, 50)}, 999);
    CudaSim::configure({cudaDevice(0, 1)});
    NvmlUtils::instance();
    // The second call must neither retry the failed init nor log again, and the query below fails
    // without adding a line.
    NvmlUtils::instance();
    EXPECT_EQ(FakeNvml::get().initCalls(), 1);
    EXPECT_EQ(log.count("Init NVML failed! [error 999]"), 1);
    float value = 1;
    EXPECT_FALSE(NvmlUtils::getFanSpeed(0, &value));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(NvmlUtilsTest, LibraryWithoutInitIsReportedAndUnloaded) {
    NvmlUtilsImpl::setLibraryPath(TOLV_FAKE_NVML_NOINIT);
    NvmlUtils::instance();
    EXPECT_EQ(log.count("Init NVML function error!"), 1);
    // Guards the shared instance pointer while it is read and used. A std::mutex is not recursive,
    // so nothing called in this scope may lock it again.
    std::lock_guard<std::mutex> lock(nvmlMutex);
    // The instance still exists after the failed load; isLoaded() tells the two states apart.
    ASSERT_NE(NvmlUtils::current(), nullptr);
    EXPECT_FALSE(NvmlUtils::current()->isLoaded());
}

TEST_F(NvmlUtilsTest, ShutdownFailureIsLoggedAndTheLibraryStillFreed) {
    setup({}, 0, 3);
    NvmlUtils::instance();
    // Dropping the instance is what triggers the shutdown call, and its status 3 ends up in the
    // log.
    NvmlUtils::reset();
    EXPECT_EQ(FakeNvml::get().shutdownCalls(), 1);
    EXPECT_EQ(log.count("Shutdown NVML error!"), 1);
}

}  // namespace
