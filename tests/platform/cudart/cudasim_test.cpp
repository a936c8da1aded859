/*
 * Checks a simulator of the CUDA runtime by making the cuda* calls an application makes and
 * comparing errors and results. CudaSim's static functions set up the devices, inject failures and
 * read counters; that state outlives a single test, so the fixture configures two default devices
 * before each of its tests and resets them afterwards. Most kernel tests copy input to device
 * memory, run a launcher from testkernels.h, copy the output back and compare it with values
 * computed by hand. A launcher returns the launch's error by reading it, so a non-sticky error is
 * already gone when the test looks again.
 */
#include "platform/cudart/cudart.h"
#include "platform/cudart/sim/cudasim.h"
#include "testkernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// Under ThreadSanitizer its runtime answers the calls the test kernels make before each load
// and store, so the simulator's threads cannot change hands there.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
// The feature test sits under its own #elif because a compiler that lacks __has_feature could not
// parse the call, even behind a defined() check in the same condition.
constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kThreadSanitizer = false;
#endif

class CudaSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two devices let a test tell state kept per device from state shared by all. A test that
        // needs other devices calls configure again, which replaces these.
        CudaSim::configure({CudaSim::DeviceConfig(), CudaSim::DeviceConfig()});
    }
    // After a reset the simulator behaves as if no driver were installed, so a device set up by
    // one test cannot carry over into the next.
    void TearDown() override { CudaSim::reset(); }
};

// A plain TEST, since the fixture's SetUp would install devices and with them a driver.
TEST(CudaSimNoDriver, EveryCallReportsTheMissingDriverAndLeavesOutputsAlone) {
    CudaSim::reset();
    // The 7 is a sentinel: a failing call that wrote 0 or a default into its output would change
    // it and be noticed.
    int count = 7;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorInsufficientDriver);
    EXPECT_EQ(count, 7);
    int device = 7;
    EXPECT_EQ(cudaGetDevice(&device), cudaErrorInsufficientDriver);
    EXPECT_EQ(device, 7);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorInsufficientDriver);
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorInsufficientDriver);
    EXPECT_EQ(p, nullptr);
    size_t freeBytes = 0, total = 0;
    EXPECT_EQ(cudaMemGetInfo(&freeBytes, &total), cudaErrorInsufficientDriver);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorInsufficientDriver);
    int arch = 0;
    EXPECT_EQ(launchReportArch(&arch), cudaErrorInsufficientDriver);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // read and cleared by the launcher
    EXPECT_STREQ(cudaGetErrorString(cudaErrorInsufficientDriver),
                 "CUDA driver version is insufficient for CUDA runtime version");
}

TEST(CudaSimNoDevice, DriverWithoutDevicesCountsZero) {
    // An empty list means a driver with no device, which differs from the state after reset: the
    // error is another one, and the count is written as 0 although the call fails.
    CudaSim::configure({});
    int count = 7;
    EXPECT_EQ(cudaGetDeviceCount(&count), cudaErrorNoDevice);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cudaSetDevice(0), cudaErrorNoDevice);
    // No fixture cleans up here, so the test has to drop its configuration itself.
    CudaSim::reset();
}

TEST_F(CudaSimTest, CurrentDeviceBelongsToTheCallingThread) {
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    int other = -1;
    // A new thread starts on device 0 whatever its creator selected. Joining at once makes the
    // read of other below well ordered.
    std::thread([&] { cudaGetDevice(&other); }).join();
    EXPECT_EQ(other, 0);
    int mine = -1;
    ASSERT_EQ(cudaGetDevice(&mine), cudaSuccess);
    EXPECT_EQ(mine, 1);
    // Valid indices are 0 and 1. The refused call must leave device 1 current and keep its error
    // for cudaGetLastError, which the successful cudaGetDevice in between must not wipe out.
    EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);
    ASSERT_EQ(cudaGetDevice(&mine), cudaSuccess);
    EXPECT_EQ(mine, 1);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // non-sticky: read once
}

TEST_F(CudaSimTest, MemoryIsCountedPerDeviceAndPitchesAreMultiplesOf512) {
    size_t freeBytes = 0, total = 0;
    ASSERT_EQ(cudaMemGetInfo(&freeBytes, &total), cudaSuccess);
    EXPECT_EQ(total, size_t(1) << 30);
    EXPECT_EQ(freeBytes, total);

    void* p = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&p, &pitch, 1560, 10), cudaSuccess);
    // Rows are rounded up to a multiple of 512: 1560 bytes do not fit in 3 * 512 = 1536, so the
    // pitch becomes 2048.
    EXPECT_EQ(pitch, 1536u + 512u);
    // The charge is the padded size, 2048 * 10 = 20480 bytes, not the 15600 that were asked for,
    // and it falls on the current device alone.
    EXPECT_EQ(CudaSim::bytesInUse(0), pitch * 10);
    EXPECT_EQ(CudaSim::bytesInUse(1), 0u);
    ASSERT_EQ(cudaMemGetInfo(&freeBytes, &total), cudaSuccess);
    EXPECT_EQ(freeBytes, total - pitch * 10);
    ASSERT_EQ(cudaMallocPitch(&p, &pitch, 512, 1), cudaSuccess);
    // A width that is already a multiple stays as it is and does not grow to the next one.
    EXPECT_EQ(pitch, 512u);

    void* tooBig = nullptr;
    // The two pitched allocations hold 20480 + 512 bytes, so a request for the device's whole
    // memory can no longer fit.
    EXPECT_EQ(cudaMalloc(&tooBig, total), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaGetLastError(), cudaErrorMemoryAllocation);
}

TEST_F(CudaSimTest, CopiesCheckTheDeviceRangeAndFreedMemory) {
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(float)), cudaSuccess);
    const float in[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(cudaMemcpy(d, in, sizeof(float) * 4, cudaMemcpyHostToDevice), cudaSuccess);
    // 20 bytes into a 16-byte allocation: the copy is refused by the range check instead of being
    // cut short.
    EXPECT_EQ(cudaMemcpy(d, in, sizeof(float) * 5, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
    // A pointer inside an allocation is accepted when the range ends within it: offset 4 plus 12
    // bytes reaches exactly 16. The device now holds 1, 1, 2, 3, which is why out[3] is 3 below.
    EXPECT_EQ(cudaMemcpy(d + 1, in, sizeof(float) * 3, cudaMemcpyHostToDevice), cudaSuccess);
    float out[4] = {};
    EXPECT_EQ(cudaMemcpy(out, d, sizeof(out), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[3], 3.0f);
    EXPECT_EQ(cudaFree(d), cudaSuccess);
    // A freed pointer no longer belongs to a live allocation, so copying from it and freeing it
    // again both fail, while freeing null succeeds and does nothing.
    EXPECT_EQ(cudaMemcpy(out, d, sizeof(out), cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(d), cudaErrorInvalidValue);
    EXPECT_EQ(cudaFree(nullptr), cudaSuccess);
    EXPECT_EQ(CudaSim::liveAllocations(), 0u);
}

TEST_F(CudaSimTest, TwoDimensionalCopyAndSetWalkThePitch) {
    char* d = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&d, &pitch, 3, 2), cudaSuccess);
    // Clears the full pitch, not just the 3 bytes of each row, so that the padding has a known
    // value for the check of d[3].
    ASSERT_EQ(cudaMemset2D(d, pitch, 0, pitch, 2), cudaSuccess);
    const char host[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(cudaMemcpy2D(d, pitch, host, 3, 3, 2, cudaMemcpyHostToDevice), cudaSuccess);
    // The simulator's device memory can be read directly by the host. With a pitch of 512 this is
    // byte 514, the third byte of the second row; d[3], the first padding byte, must stay 0
    // because the copy writes only 3 bytes per row.
    EXPECT_EQ(d[pitch + 2], 6);
    EXPECT_EQ(d[3], 0);
    // Sets two bytes in each of two rows, so the third column keeps its 3 and 6. A set that
    // ignored the pitch would write into the first row's padding instead of the second row.
    ASSERT_EQ(cudaMemset2D(d, pitch, 9, 2, 2), cudaSuccess);
    char back[6] = {};
    ASSERT_EQ(cudaMemcpy2D(back, 3, d, pitch, 3, 2, cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(std::vector<char>(back, back + 6), (std::vector<char>{9, 9, 3, 9, 9, 6}));
    // A destination pitch of 2 cannot hold rows of 3 bytes, since they would overlap.
    EXPECT_EQ(cudaMemcpy2D(d, 2, host, 3, 3, 2, cudaMemcpyHostToDevice),
              cudaErrorInvalidPitchValue);
    cudaFree(d);
}

TEST_F(CudaSimTest, SyncthreadsIsABarrierForTheThreadsOfABlock) {
    const unsigned blocks = 3, blockSize = 64;
    std::vector<int> values(blocks * blockSize);
    // The values are 1 to 192, so each block has a different sum and a mix-up between blocks
    // shows.
    std::iota(values.begin(), values.end(), 1);
    int* dValues = nullptr;
    int* dSums = nullptr;
    ASSERT_EQ(cudaMalloc(&dValues, values.size() * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dSums, blocks * sizeof(int)), cudaSuccess);
    cudaMemcpy(dValues, values.data(), values.size() * sizeof(int), cudaMemcpyHostToDevice);
    ASSERT_EQ(launchBlockSums(dValues, dSums, blocks, blockSize), cudaSuccess);
    int sums[blocks] = {};
    cudaMemcpy(sums, dSums, sizeof(sums), cudaMemcpyDeviceToHost);
    for (unsigned b = 0; b < blocks; ++b) {
        const int first = int(b * blockSize) + 1, last = int((b + 1) * blockSize);
        // Sum of an arithmetic run: block 0 holds 1 to 64 and gives 65 * 64 / 2 = 2080, block 1
        // holds 65 to 128 and gives 193 * 64 / 2 = 6176.
        EXPECT_EQ(sums[b], (first + last) * int(blockSize) / 2) << "block " << b;
    }
    // Launches are counted under the kernel's name, not the launcher's.
    EXPECT_EQ(CudaSim::launchCount("BlockSumsKernel"), 1);
    cudaFree(dValues);
    cudaFree(dSums);
}

TEST_F(CudaSimTest, ThreadsThatReturnEarlyDoNotHoldTheBarrierOfTheOthers) {
    const int n = 100;  // blocks of 32: the last block has 4 threads with work
    std::vector<int> values(n);
    std::iota(values.begin(), values.end(), 0);
    int* dIn = nullptr;
    int* dOut = nullptr;
    ASSERT_EQ(cudaMalloc(&dIn, n * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dOut, n * sizeof(int)), cudaSuccess);
    cudaMemcpy(dIn, values.data(), n * sizeof(int), cudaMemcpyHostToDevice);
    // 4 blocks of 32 make 128 threads for 100 elements, so 28 threads of the last block return at
    // once. A barrier that still waited for all 32 would never open for the 4 that remain.
    ASSERT_EQ(launchReverseInBlocks(dIn, dOut, n, 4, 32), cudaSuccess);
    std::vector<int> out(n);
    cudaMemcpy(out.data(), dOut, n * sizeof(int), cudaMemcpyDeviceToHost);
    for (int i = 0; i < n; ++i) {
        // Index 97 lies in the block that starts at 96 with 4 valid elements, so it must hold 96 +
        // 4 - 1 - 1 = 98. In a full block, index 33 must hold 32 + 32 - 1 - 1 = 62.
        const int first = i / 32 * 32, valid = std::min(32, n - first);
        EXPECT_EQ(out[size_t(i)], first + valid - 1 - (i - first)) << i;
    }
    cudaFree(dIn);
    cudaFree(dOut);
}

TEST_F(CudaSimTest, LaunchConfigurationBeyondTheDeviceLimitsIsRefused) {
    CudaSim::DeviceConfig small;
    small.maxThreadsPerBlock = 128;
    // Replaces the fixture's two devices with one that allows at most 128 threads per block.
    CudaSim::configure({small});
    float* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 256 * sizeof(float)), cudaSuccess);
    EXPECT_EQ(launchAddOne(d, 256, 1, 256), cudaErrorInvalidConfiguration);
    // Zero blocks is an invalid configuration too, not an empty launch that succeeds.
    EXPECT_EQ(launchAddOne(d, 256, 0, 128), cudaErrorInvalidConfiguration);
    // 2 * 128 covers the same 256 elements within the limit. Only this launch is counted below, as
    // the refused ones never ran.
    EXPECT_EQ(launchAddOne(d, 256, 2, 128), cudaSuccess);
    EXPECT_EQ(CudaSim::launchCount("AddOneKernel"), 1);
    cudaFree(d);
}

TEST_F(CudaSimTest, OccupancyAnswerIsTheConfiguredOne) {
    CudaSim::DeviceConfig d;
    d.occupancyBlockSize = 16;  // below a warp, as some drivers answer
    d.occupancyMinGridSize = 3;
    CudaSim::configure({d});
    int minGrid = 0, block = 0;
    // The answer is taken from the configuration and not worked out from the function, so the
    // address of a launcher is enough here.
    ASSERT_EQ(cudaOccupancyMaxPotentialBlockSize(&minGrid, &block, &launchAddOne), cudaSuccess);
    EXPECT_EQ(block, 16);
    EXPECT_EQ(minGrid, 3);
}

TEST_F(CudaSimTest, InjectedAllocationFailureHitsOnceAfterTheSkippedOnes) {
    // The 1 is the number of allocations let through first: a succeeds, b fails, and c succeeds
    // because the injected failure is used up.
    CudaSim::failAllocation(0, 1);
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    EXPECT_EQ(cudaMalloc(&a, 8), cudaSuccess);
    EXPECT_EQ(cudaMalloc(&b, 8), cudaErrorMemoryAllocation);
    EXPECT_EQ(cudaMalloc(&c, 8), cudaSuccess);
    cudaFree(a);
    cudaFree(c);
}

TEST_F(CudaSimTest, NonStickyKernelFaultIsReadOnceStickyFaultSpoilsOnlyItsDevice) {
    int* arch = nullptr;
    ASSERT_EQ(cudaMalloc(&arch, sizeof(int)), cudaSuccess);
    // The last argument chooses between a non-sticky fault and one that stays with the device.
    CudaSim::failKernel("ReportArchKernel", 0, cudaErrorLaunchFailure, false);
    EXPECT_EQ(launchReportArch(arch), cudaErrorLaunchFailure);
    // The launcher has already read the error and, as it is not sticky, cleared it. The device
    // goes on working, and the failed launch is not counted.
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
    EXPECT_EQ(CudaSim::launchCount("ReportArchKernel"), 0);

    // Configuring again gives fresh devices, so the sticky part does not depend on what the first
    // part left behind.
    CudaSim::configure({CudaSim::DeviceConfig(), CudaSim::DeviceConfig()});
    CudaSim::failKernel("ReportArchKernel", 0, cudaErrorIllegalAddress, true);
    int* buffer = nullptr;
    ASSERT_EQ(cudaMalloc(&buffer, sizeof(int)), cudaSuccess);
    EXPECT_EQ(launchReportArch(buffer), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);  // sticky: never cleared
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    void* p = nullptr;
    // Once a sticky fault has struck, calls that have nothing to do with the kernel return it too,
    // here an allocation of 4 bytes.
    EXPECT_EQ(cudaMalloc(&p, 4), cudaErrorIllegalAddress);

    // Selecting another device works although the current one is spoilt. The error still pending
    // belongs to the thread, so it is seen once more on device 1 and then cleared.
    ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);  // the thread's leftover, once
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    int* other = nullptr;
    ASSERT_EQ(cudaMalloc(&other, sizeof(int)), cudaSuccess);
    EXPECT_EQ(launchReportArch(other), cudaSuccess);
    int value = 0;
    cudaMemcpy(&value, other, sizeof(int), cudaMemcpyDeviceToHost);
    // The architecture that the kernel reports on a device with the default configuration; it
    // shows that the kernel really ran on device 1.
    EXPECT_EQ(value, 750);
    cudaFree(other);
}

TEST_F(CudaSimTest, FailedDeviceRefusesToBecomeCurrent) {
    CudaSim::failDevice(1, cudaErrorDevicesUnavailable);
    EXPECT_EQ(cudaSetDevice(1), cudaErrorDevicesUnavailable);
    int device = -1;
    cudaGetDevice(&device);
    // The refused switch leaves the thread on device 0, which can still be selected.
    EXPECT_EQ(device, 0);
    EXPECT_EQ(cudaSetDevice(0), cudaSuccess);
}

TEST_F(CudaSimTest, DeviceWithoutKernelImageRefusesLaunches) {
    CudaSim::DeviceConfig old;
    old.major = 6;
    old.minor = 1;
    // With no code architecture to run, launches are refused, while the allocation below still
    // works because it needs no kernel code.
    old.codeArch = 0;
    CudaSim::configure({old});
    int* arch = nullptr;
    ASSERT_EQ(cudaMalloc(&arch, sizeof(int)), cudaSuccess);
    EXPECT_EQ(launchReportArch(arch), cudaErrorNoKernelImageForDevice);
    cudaFree(arch);
}

TEST_F(CudaSimTest, PropertiesAndVersionsAreTheConfiguredOnes) {
    CudaSim::DeviceConfig d;
    d.name = "Fake RTX";
    d.major = 8;
    d.minor = 6;
    d.pciDomain = 2;
    d.pciBus = 65;
    d.clockRate = 1755000;
    d.multiProcessorCount = 68;
    CudaSim::configure({d});
    // The runtime version comes first, the driver version second. The two differ so that swapped
    // getters would fail the checks at the end.
    CudaSim::setVersions(12040, 12080);
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_STREQ(prop.name, "Fake RTX");
    EXPECT_EQ(prop.major * 10 + prop.minor, 86);
    EXPECT_EQ(prop.pciDomainID, 2);
    EXPECT_EQ(prop.pciBusID, 65);
    // Only one device is configured now, so index 1, valid under the fixture's setup, is out of
    // range.
    EXPECT_EQ(cudaGetDeviceProperties(&prop, 1), cudaErrorInvalidDevice);
    // The clock rate is reported only as an attribute, in kHz.
    int attribute = 0;
    ASSERT_EQ(cudaDeviceGetAttribute(&attribute, cudaDevAttrClockRate, 0), cudaSuccess);
    EXPECT_EQ(attribute, 1755000);
    ASSERT_EQ(cudaDeviceGetAttribute(&attribute, cudaDevAttrMultiProcessorCount, 0), cudaSuccess);
    EXPECT_EQ(attribute, 68);
    EXPECT_EQ(cudaDeviceGetAttribute(&attribute, cudaDevAttrClockRate, 1), cudaErrorInvalidDevice);
    (void)cudaGetLastError();
    int v = 0;
    cudaRuntimeGetVersion(&v);
    EXPECT_EQ(v, 12040);
    cudaDriverGetVersion(&v);
    EXPECT_EQ(v, 12080);
}

}  // namespace

namespace {

// Sampling settings shared by both texture helpers. The zero initialisation leaves
// normalizedCoords at 0, so coordinates count pixels; point filtering and the element read mode
// return stored floats without blending or scaling.
cudaTextureDesc pointClamp() {
    cudaTextureDesc d = {};
    d.addressMode[0] = d.addressMode[1] = cudaAddressModeClamp;
    d.filterMode = cudaFilterModePoint;
    d.readMode = cudaReadModeElementType;
    return d;
}

// Width and height count elements, the pitch counts bytes. The creation error is returned
// unchecked so that tests can expect a refusal.
cudaError_t makePitchTexture(cudaTextureObject_t* t, void* data, size_t w, size_t h, size_t pitch) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypePitch2D;
    r.res.pitch2D.devPtr = data;
    r.res.pitch2D.desc = cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindFloat);
    r.res.pitch2D.width = w;
    r.res.pitch2D.height = h;
    r.res.pitch2D.pitchInBytes = pitch;
    const cudaTextureDesc d = pointClamp();
    return cudaCreateTextureObject(t, &r, &d, nullptr);
}

// Takes its length in bytes. The clamp mode set by pointClamp has no effect on fetches from it:
// the test below reads 0 past either end.
cudaError_t makeLinearTexture(cudaTextureObject_t* t, void* data, size_t bytes) {
    cudaResourceDesc r = {};
    r.resType = cudaResourceTypeLinear;
    r.res.linear.devPtr = data;
    r.res.linear.desc = cudaCreateChannelDesc(32, 0, 0, 0, cudaChannelFormatKindFloat);
    r.res.linear.sizeInBytes = bytes;
    const cudaTextureDesc d = pointClamp();
    return cudaCreateTextureObject(t, &r, &d, nullptr);
}

}  // namespace

TEST_F(CudaSimTest, TexturesReadClampedPixelsAndZeroPastALinearRange) {
    float* image = nullptr;
    size_t pitch = 0;
    ASSERT_EQ(cudaMallocPitch(&image, &pitch, 3 * sizeof(float), 2), cudaSuccess);
    const float host[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(cudaMemcpy2D(image, pitch, host, 12, 12, 2, cudaMemcpyHostToDevice), cudaSuccess);
    cudaTextureObject_t tex2 = 0;
    ASSERT_EQ(makePitchTexture(&tex2, image, 3, 2, pitch), cudaSuccess);
    float* io = nullptr;
    ASSERT_EQ(cudaMalloc(&io, 64 * sizeof(float)), cudaSuccess);
    // Five coordinate pairs on a 3 x 2 image. (1, 1) reads 5; (-3, 0) clamps to column 0 and reads
    // 1; (7, 1) clamps to column 2 and reads 6; (2.9, -1) takes column 2 of row 0 and reads 3; (0,
    // 5) clamps to row 1 and reads 4.
    const float xy[10] = {1, 1, -3, 0, 7, 1, 2.9f, -1, 0, 5};
    cudaMemcpy(io, xy, sizeof(xy), cudaMemcpyHostToDevice);
    // One buffer serves both directions: the 10 input floats lie at its start and the output
    // begins at float 32, so they do not overlap.
    ASSERT_EQ(launchTextureReads(tex2, io, io + 32, 5), cudaSuccess);
    float out[5] = {};
    cudaMemcpy(out, io + 32, sizeof(out), cudaMemcpyDeviceToHost);
    EXPECT_EQ(std::vector<float>(out, out + 5), (std::vector<float>{5, 1, 6, 3, 4}));

    // A linear texture over the first row: elements past either end read 0.
    cudaTextureObject_t tex1 = 0;
    ASSERT_EQ(makeLinearTexture(&tex1, image, 3 * sizeof(float)), cudaSuccess);
    // Fetches the indices -1 to 4. Indices 3 and 4 still lie in the row's padding inside the
    // allocation, yet they read 0 because the texture covers only 12 bytes.
    ASSERT_EQ(launchTextureFetches(tex1, -1, io + 32, 6), cudaSuccess);
    float fetched[6] = {};
    cudaMemcpy(fetched, io + 32, sizeof(fetched), cudaMemcpyDeviceToHost);
    EXPECT_EQ(std::vector<float>(fetched, fetched + 6), (std::vector<float>{0, 1, 2, 3, 0, 0}));
    EXPECT_EQ(CudaSim::liveTextures(), 2);
    EXPECT_EQ(cudaDestroyTextureObject(tex1), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(tex2), cudaSuccess);
    // A handle is good for one destroy; the second is refused and must not lower the count of live
    // textures again.
    EXPECT_EQ(cudaDestroyTextureObject(tex2), cudaErrorInvalidValue);
    EXPECT_EQ(CudaSim::liveTextures(), 0);
    cudaFree(io);
    cudaFree(image);
}

TEST_F(CudaSimTest, TextureMemoryMustBeAlignedAndInsideAnAllocation) {
    cudaDeviceProp prop;
    ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
    EXPECT_EQ(prop.textureAlignment, 512u);
    float* data = nullptr;
    ASSERT_EQ(cudaMalloc(&data, 4096), cudaSuccess);
    cudaTextureObject_t t = 0;
    // A pointer off the alignment, a pitch that is no multiple of 32, rows past the end.
    EXPECT_EQ(makeLinearTexture(&t, data + 1, 64), cudaErrorInvalidValue);
    // 5 floats fill exactly 20 bytes, so the row fits and only the pitch's alignment is at fault.
    EXPECT_EQ(makePitchTexture(&t, data, 5, 2, 20), cudaErrorInvalidValue);
    // Eight rows of 512 use up the 4096 bytes, so the ninth would start at the end of the
    // allocation.
    EXPECT_EQ(makePitchTexture(&t, data, 8, 9, 512), cudaErrorInvalidValue);
    EXPECT_EQ(makeLinearTexture(&t, data, 8192), cudaErrorInvalidValue);
    // 128 floats are 512 bytes, so the start is aligned, and 7 rows of 512 from there end exactly
    // at 4096. This is the largest height that fits.
    EXPECT_EQ(makePitchTexture(&t, data + 128, 8, 7, 512), cudaSuccess);
    EXPECT_EQ(cudaDestroyTextureObject(t), cudaSuccess);
    cudaFree(data);
}

TEST_F(CudaSimTest, AtomicAdditionsOfManyThreadsAllCount) {
    float* sum = nullptr;
    ASSERT_EQ(cudaMalloc(&sum, sizeof(float)), cudaSuccess);
    ASSERT_EQ(cudaMemset2D(sum, 4, 0, 4, 1), cudaSuccess);
    ASSERT_EQ(launchAtomicCount(sum, 4, 256), cudaSuccess);
    float host = 0;
    cudaMemcpy(&host, sum, sizeof(float), cudaMemcpyDeviceToHost);
    // 4 * 256 threads add 1 each. Whole numbers of this size are exact in a float, so the
    // comparison can be exact.
    EXPECT_EQ(host, 1024.0f);
    cudaFree(sum);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(CudaSimTest, AKernelAccessPastItsAllocationIsReportedByTheAddressSanitizer) {
    // The kernels are built without the sanitizer (their loads and stores are the simulator's
    // switch points); the simulator checks each access in its place.
    float* data = nullptr;
    ASSERT_EQ(cudaMalloc(&data, 64 * sizeof(float)), cudaSuccess);
    // One element too many: thread 64 touches the float just past the end. EXPECT_DEATH runs the
    // launch in a child process, so data is intact here for the launch that stays in range.
    EXPECT_DEATH(launchAddOne(data, 65, 1, 65), "heap-buffer-overflow");
    EXPECT_EQ(launchAddOne(data, 64, 1, 64), cudaSuccess);
    cudaFree(data);
}
#endif

TEST_F(CudaSimTest, InjectedCopyFailureCopiesNothingOnce) {
    // Lets one copy through and fails the next. The failed copy must leave back at 0, and the same
    // copy succeeds when repeated, so the device is not spoilt.
    CudaSim::failCopy(0, 1);
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    int v = 5, back = 0;
    EXPECT_EQ(cudaMemcpy(d, &v, sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(&back, d, sizeof(int), cudaMemcpyDeviceToHost), cudaErrorLaunchFailure);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(cudaMemcpy(&back, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(back, 5);
    cudaFree(d);
}

TEST_F(CudaSimTest, AReductionThatSkipsItsBarriersGivesAWrongSum) {
    // Threads run to their next barrier one after another, so a step that reads a partner's
    // value before the partner wrote it is caught on every run, not by chance.
    std::vector<int> values(64, 1);
    int* dValues = nullptr;
    int* dSums = nullptr;
    ASSERT_EQ(cudaMalloc(&dValues, values.size() * sizeof(int)), cudaSuccess);
    ASSERT_EQ(cudaMalloc(&dSums, sizeof(int)), cudaSuccess);
    cudaMemcpy(dValues, values.data(), values.size() * sizeof(int), cudaMemcpyHostToDevice);
    int sum = 0;
    // The correct kernel runs first on the same input, so a wrong sum from the second launch can
    // only come from the missing barriers.
    ASSERT_EQ(launchBlockSums(dValues, dSums, 1, 64), cudaSuccess);
    cudaMemcpy(&sum, dSums, sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_EQ(sum, 64);
    ASSERT_EQ(launchBlockSumsWithoutBarriers(dValues, dSums, 1, 64), cudaSuccess);
    cudaMemcpy(&sum, dSums, sizeof(int), cudaMemcpyDeviceToHost);
    EXPECT_NE(sum, 64);
    cudaFree(dValues);
    cudaFree(dSums);
}

// Kernels that are wrong on a device although a run of their threads one after another
// gives the intended result: on the simulator each must fail, by a launch error or by a
// result that is not the intended one.
TEST_F(CudaSimTest, KernelsWithDeviceOnlyFaultsFail) {
    // The launch error or, after the launch, cudaDeviceSynchronize's.
    auto launchError = [](cudaError_t launched) {
        // A fault may be reported by the launch or only once the device is synchronized, and
        // either counts.
        return launched != cudaSuccess ? launched : cudaDeviceSynchronize();
    };
    struct Case {
        const char* fault;
        // Returns void because the ASSERT macros leave the enclosing function with a plain return.
        std::function<void()> run;  // asserts that the fault shows
    };
    const std::vector<Case> cases{
        {"a plain += of many threads into one counter",
         [] {
             if (kThreadSanitizer) {
                 std::printf(
                     "Not checked under ThreadSanitizer: no switch between a thread's "
                     "read and write.\n");
                 return;
             }
             float* sum = nullptr;
             ASSERT_EQ(cudaMalloc(&sum, sizeof(float)), cudaSuccess);
             ASSERT_EQ(cudaMemset2D(sum, 4, 0, 4, 1), cudaSuccess);
             ASSERT_EQ(launchPlainCount(sum, 4, 256), cudaSuccess);
             float host = 0;
             cudaMemcpy(&host, sum, sizeof(float), cudaMemcpyDeviceToHost);
             // Threads that read the same count lose each other's additions.
             EXPECT_LT(host, 1024.0f);
         }},
        {"a read of shared memory no thread of the block wrote",
         [] {
             const unsigned blocks = 4, size = 64;
             int* out = nullptr;
             ASSERT_EQ(cudaMalloc(&out, blocks * size * sizeof(int)), cudaSuccess);
             // A launch that writes every slot, then one that writes only the first half:
             // the second half must not show what the first launch (or block) left there.
             ASSERT_EQ(launchMirrorThroughShared(out, size, blocks, size), cudaSuccess);
             // Threads 0 to 31 now read the mirror slots 32 to 63, which no thread writes in this
             // launch.
             ASSERT_EQ(launchMirrorThroughShared(out, size / 2, blocks, size), cudaSuccess);
             std::vector<int> host(blocks * size);
             cudaMemcpy(host.data(), out, host.size() * sizeof(int), cudaMemcpyDeviceToHost);
             for (unsigned b = 0; b < blocks; ++b)
                 for (unsigned t = 0; t < size / 2; ++t) {
                     const int read = host[b * size + t];
                     // The first launch stored global indices 0 to 255, so a value in that range
                     // would be a leftover passed off as a result.
                     EXPECT_FALSE(read >= 0 && read < int(blocks * size))
                         << "block " << b << " thread " << t << " read " << read;
                 }
         }},
        {"__syncthreads() in divergent code",
         [&] {
             int* out = nullptr;
             ASSERT_EQ(cudaMalloc(&out, 64 * sizeof(int)), cudaSuccess);
             EXPECT_NE(launchError(launchDivergentBarrier(out, 64)), cudaSuccess);
         }},
        {"a write through a host pointer",
         [&] {
             std::vector<float> host(64, 1.0f);
             EXPECT_NE(launchError(launchAddOne(host.data(), 64, 2, 32)), cudaSuccess);
             // The launch must fail before it changes anything: a write that reached host memory
             // would leave a 2 here.
             EXPECT_EQ(host, std::vector<float>(64, 1.0f));
         }},
        {"a block reading another block's writes of the same launch",
         [] {
             const unsigned blocks = 64;
             int* out = nullptr;
             ASSERT_EQ(cudaMalloc(&out, blocks * sizeof(int)), cudaSuccess);
             // The launch itself reports no error; this fault shows only in the values.
             ASSERT_EQ(launchChainAcrossBlocks(out, blocks, 32), cudaSuccess);
             std::vector<int> host(blocks);
             cudaMemcpy(host.data(), out, host.size() * sizeof(int), cudaMemcpyDeviceToHost);
             // 1 to 64 is what blocks run strictly in index order would give, so matching it would
             // hide the dependence between blocks.
             std::vector<int> chain(blocks);
             std::iota(chain.begin(), chain.end(), 1);
             EXPECT_NE(host, chain);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        // A failed ASSERT ends only its own case's function, so the remaining cases still run,
        // each on a fresh device.
        CudaSim::configure({CudaSim::DeviceConfig()});  // a fault may spoil the device
        c.run();
    }
}
