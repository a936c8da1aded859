/*
 * Checks how a device image sizes, allocates, copies and shares its memory, on the CudaSim device
 * instead of real hardware. The fixture gives each test a fresh 512 MiB device and then requires
 * that no allocation is left, so a leaked handle fails the test that caused it. Requests far above
 * 512 MiB tell a refusal by the size limit apart from an allocation that was tried and failed.
 */
#include "quibcuda/deviceimage/quibdeviceimage.h"
#include "quibcuda/nvml/nvmlutils.h"
#include "quibcuda/nvml/nvmlutilsimpl.h"

#include "platform/cudart/sim/cudasim.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class QuibDeviceImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        NvmlUtilsImpl::setLibraryPath("/nonexistent/libnvidia-ml.so.1");
        NvmlUtils::reset();
        CudaSim::DeviceConfig d;
        d.totalMemory = size_t(512) << 20;
        CudaSim::configure({d});
    }
    void TearDown() override {
        // Images local to a test body are already destroyed here, so anything still counted is a
        // leak. The count is read before the simulator is reset.
        EXPECT_EQ(CudaSim::liveAllocations(), 0u);
        CudaSim::reset();
        NvmlUtils::reset();
        NvmlUtilsImpl::setLibraryPath("");
    }
};

// Turns the outcome into text: the size message, "passed the check" when the limit allowed the
// size but the device had no room, or "allocated".
template <typename T>
std::string sizeError(uint32_t w, uint32_t h, uint32_t d, uint32_t c, bool pitched) {
    try {
        QuibDeviceImage<T>(w, h, d, c, T(0), pitched).checkAllocation(pitched);
    } catch (const quib_device_image_size_exception& e) {
        return e.what();
    } catch (const device_memory_exception&) {
        return "passed the check";
    }
    return "allocated";
}

TEST_F(QuibDeviceImageTest, SizeLimitCountsPaddedPitchedRows) {
    const std::string prefix = "quib device image - size exceeds the allowable limit - ";
    EXPECT_EQ(sizeError<float>(100000, 100000, 1, 8, false),
              prefix + "3200000 x 100000 [320000000000]");
    // 130 floats x 3 channels count as 256 x 3 x 4 = 3072 bytes a row when pitched.
    EXPECT_EQ(sizeError<float>(130, 89478486, 1, 3, true),
              prefix + "3072 x 89478486 [274877908992]");
    // Without padding a row is 130 x 3 x 4 = 1560 bytes, about 140 GB in all, which is under the
    // limit.
    EXPECT_EQ(sizeError<float>(130, 89478486, 1, 3, false), "passed the check");
    // 2^38 - 1 = 524287 x 524289 bytes is the largest image; one more byte is refused.
    EXPECT_EQ(sizeError<char>(524287, 524289, 1, 1, false), "passed the check");
    EXPECT_EQ(sizeError<char>(524288, 524288, 1, 1, false),
              prefix + "524288 x 524288 [274877906944]");
    // Products that overflow 64 bits are refused, not wrapped.
    EXPECT_NE(sizeError<double>(0xFFFFFFFFu, 1, 1, 0xFFFFFFFFu, true).find(prefix),
              std::string::npos);
}

TEST_F(QuibDeviceImageTest, PitchedAllocationAsksForTheUnpaddedRow) {
    QuibDeviceImage<float> image(130, 4, 2, 3, -1.0f, true);
    // Asking for the padded 3072 bytes would give a pitch of 3072. The 1560 bytes round up to 4 x
    // 512.
    EXPECT_EQ(image.mPitch, 2048u);  // 1560 bytes asked, rows start every 512 bytes
    EXPECT_EQ(CudaSim::bytesInUse(0), 2048u * 8);
    QuibDeviceImage<float> linear(130, 4, 2, 3, -1.0f, false);
    EXPECT_EQ(linear.mPitch, 1560u);
}

TEST_F(QuibDeviceImageTest, FailedAllocationNamesRequestAndFreeMemory) {
    try {
        QuibDeviceImage<char> image(1024, 1024 * 1024, 1, 1, 0, false);
        FAIL() << "allocated";
    } catch (const device_memory_exception& e) {
        EXPECT_STREQ(e.what(), "out of memory (device alloc failed) [1073741824] [536870912]");
    }
    // Makes an allocation fail although there is room. The message gives the 16 x 16 x 4 = 1024
    // bytes of pixels, without row padding.
    CudaSim::failAllocation(0);
    try {
        QuibDeviceImage<float> image(16, 16, 1, 1, 0.0f, true);
        FAIL() << "allocated";
    } catch (const device_memory_exception& e) {
        EXPECT_EQ(std::string(e.what()), "out of memory (device alloc failed) [1024] [536870912]");
    }
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
}

TEST_F(QuibDeviceImageTest, UploadAndDownloadKeepEveryElement) {
    QuibImage<float> host(7, 5, 3, 2, -1.0f);
    for (uint64_t i = 0; i < host.elementCount(); ++i) host.data()[i] = float(i);
    for (const bool pitched : {true, false}) {
        // A row holds 7 x 2 x 4 = 56 bytes, so the pitched round trip must skip the padding
        // between rows.
        QuibDeviceImage<float> device(host, pitched);
        EXPECT_EQ(device.mUndefined, -1.0f);
        QuibImage<float> back(device);
        ASSERT_EQ(back.elementCount(), host.elementCount());
        for (uint64_t i = 0; i < host.elementCount(); ++i)
            ASSERT_EQ(back.data()[i], float(i)) << "element " << i << (pitched ? " pitched" : "");
        // A view of the last plane downloads that plane.
        QuibImage<float> plane(device.planes(2, 1));
        EXPECT_EQ(plane.mDepth, 1u);
        EXPECT_EQ(*plane.at(0, 0, 0, 0), *host.at(0, 0, 2, 0));
        EXPECT_EQ(*plane.at(6, 4, 0, 1), *host.at(6, 4, 2, 1));
    }
    QuibImage<char> mask(9, 3, 1, 1, char(-1));
    mask.fill(5);
    QuibDeviceImage<char> deviceMask(mask, false);
    EXPECT_EQ(*QuibImage<char>(deviceMask).at(8, 2, 0, 0), 5);
}

TEST_F(QuibDeviceImageTest, HandlesShareOneAllocationUntilTheLastGoes) {
    QuibDeviceImage<int> empty;
    QuibDeviceImage<int> emptyCopy(empty);
    EXPECT_EQ(emptyCopy.mRefCount, nullptr);
    empty.release();

    QuibDeviceImage<int> image(8, 8, 4, 1, 0, true);
    EXPECT_EQ(image.refCount(), 1);
    // Dropping the old reference before taking the new one would free the buffer here, as the
    // count is 1.
    image = image;
    EXPECT_EQ(image.refCount(), 1);
    QuibDeviceImage<int> view = image.planes(1, 3);
    EXPECT_EQ(image.refCount(), 2);
    EXPECT_EQ(view.mBase, image.mBase);
    // The view starts one plane in: 8 rows of 512 / 4 = 128 ints, or 1024 elements. mBase stays at
    // the start of the allocation.
    EXPECT_EQ(view.mData, image.mData + 8 * (image.mPitch / sizeof(int)));
    EXPECT_THROW(image.planes(2, 3), std::out_of_range);
    image.release();
    EXPECT_EQ(CudaSim::liveAllocations(), 1u);  // the view keeps it
    EXPECT_EQ(image.mWidth, 8u);                // sizes stay
    QuibDeviceImage<int> other(4, 4, 1, 1, 0, false);
    // The view held the last reference to the first allocation, so this frees it and only the
    // buffer of other remains.
    view = other;
    EXPECT_EQ(CudaSim::liveAllocations(), 1u);
    EXPECT_EQ(other.refCount(), 2);
}

}  // namespace
