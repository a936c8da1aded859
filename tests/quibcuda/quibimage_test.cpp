/*
 * Checks the host image: how handles share, view and copy one counted pixel buffer, which sizes
 * are refused, and how pixels are addressed and sampled. Most value checks rest on images whose
 * pixels are computed from their position, so a wrong offset shows up as a wrong number. The
 * reference count is read directly to prove that each copy, view, assignment and release changes
 * it by the right amount. The colour map tables are compared at a few entries.
 */
#include "quibcuda/quibimage/quibimage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "quibcuda/quibimage/quibimageutils.h"

namespace {

// Stores in each element its own linear index, ((z * h + y) * w + x) * c + channel, so a value
// read back tells where it came from.
QuibImage<float> rampImage(uint32_t w, uint32_t h, uint32_t d, uint32_t c) {
    QuibImage<float> image(w, h, d, c, -1.0f);
    for (uint64_t i = 0; i < image.elementCount(); ++i) image.mPixels[i] = float(i);
    return image;
}

}  // namespace

TEST(QuibImage, EmptyAndZeroSizedImages) {
    QuibImage<float> empty;
    EXPECT_EQ(empty.elementCount(), 0u);
    EXPECT_EQ(empty.mRefCount, nullptr);
    EXPECT_EQ(empty.mBuffer, nullptr);
    EXPECT_FALSE(empty.mOwner);
    QuibImage<float> copy(empty);
    EXPECT_EQ(copy.mRefCount, nullptr);
    EXPECT_TRUE(copy.isEmpty());

    // A zero height leaves no elements, yet this constructor still sets up a count, unlike the
    // default one.
    QuibImage<float> zero(10, 0, 1, 1, -1.0f);
    EXPECT_TRUE(zero.isEmpty());
    ASSERT_NE(zero.mRefCount, nullptr);
    EXPECT_EQ(*zero.mRefCount, 1);
}

TEST(QuibImage, SharingCountsAndDeepCopies) {
    QuibImage<float> a = rampImage(4, 3, 2, 2);
    {
        QuibImage<float> b(a);
        EXPECT_EQ(a.refCount(), 2);
        b = b;  // self-assignment
        EXPECT_EQ(a.refCount(), 2);
        QuibImage<float> c(a);
        // Both sides already share the buffer, so the count must end unchanged: a, b and c make 3.
        b = c;  // same buffer
        EXPECT_EQ(a.refCount(), 3);
        *b.at(1, 1, 1, 1) = 99.0f;  // no copy-on-write
        EXPECT_EQ(*a.at(1, 1, 1, 1), 99.0f);
    }
    EXPECT_EQ(a.refCount(), 1);
    QuibImage<float> deep = a.clone();
    EXPECT_NE(deep.mBuffer, a.mBuffer);
    EXPECT_EQ(deep.refCount(), 1);
    *deep.at(0, 0, 0, 0) = 7.0f;
    EXPECT_EQ(*a.at(0, 0, 0, 0), 0.0f);

    // An explicit release leaves an empty image; the destructor does not release twice.
    QuibImage<float> shared(a);
    // The handle is released by hand and then destroyed at the end of the test; a second decrement
    // would take the count of a below its true value.
    shared.release();
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(a.refCount(), 1);

    float data[6] = {1, 2, 3, 4, 5, 6};
    // With the owner flag false the image points at the caller's array and has no count, so the
    // array must outlive the image and its copies.
    QuibImage<float> wrap(data, 3, 2, 1, 1, false, -1.0f);
    EXPECT_EQ(wrap.mRefCount, nullptr);
    QuibImage<float> wrapCopy(wrap);
    EXPECT_FALSE(wrapCopy.mOwner);
    EXPECT_EQ(*wrapCopy.at(2, 1, 0, 0), 6.0f);
    // With the flag true the pixels are copied into a buffer of the image's own, which starts with
    // a count of 1.
    QuibImage<float> owned(data, 3, 2, 1, 1, true, -1.0f);
    EXPECT_NE(owned.mPixels, data);
    EXPECT_EQ(owned.refCount(), 1);
    EXPECT_EQ(*owned.at(1, 1, 0, 0), 5.0f);
}

// Images travel between worker threads by value: copies of one image made and dropped on
// several threads at once keep its count and its pixels.
TEST(QuibImage, CopiesOnSeveralThreadsKeepTheCount) {
    const QuibImage<float> shared = rampImage(3, 3, 1, 1);
    const float* pixels = shared.data();
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 100000; ++i) {
                // Each round takes and drops references by copy, view and assignment. A count that
                // is not updated atomically would lose steps over 6 x 100000 rounds and end wrong,
                // or free the buffer while it is in use.
                QuibImage<float> copy(shared);
                QuibImage<float> view = copy.planes(0, 1);
                view = shared;
            }
        });
    }
    // The threads hold a reference to the local image, so they must end before it is checked or
    // destroyed.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared.refCount(), 1);
    EXPECT_EQ(shared.data(), pixels);
    for (uint64_t i = 0; i < shared.elementCount(); ++i) EXPECT_EQ(shared.mPixels[i], float(i));
}

TEST(QuibImage, PlaneViewOutlivesItsSource) {
    QuibImage<float> view;
    {
        QuibImage<float> source = rampImage(3, 2, 4, 2);
        // Takes two planes from plane 1 on. The source dies at the end of this block, and the
        // view's reference alone keeps the pixels.
        view = source.planes(1, 2);
        EXPECT_EQ(source.refCount(), 2);
    }
    ASSERT_EQ(view.refCount(), 1);
    EXPECT_EQ(view.mDepth, 2u);
    // Element (x, y, z, c) of the view is element (x, y, z + 1, c) of the source.
    for (uint32_t z = 0; z < 2; ++z)
        for (uint32_t y = 0; y < 2; ++y)
            for (uint32_t x = 0; x < 3; ++x)
                for (uint32_t c = 0; c < 2; ++c)
                    EXPECT_EQ(*view.at(x, y, z, c), float((((z + 1) * 2 + y) * 3 + x) * 2 + c));
    QuibImage<float> copy = view.clone();
    EXPECT_EQ(copy.mDepth, 2u);
    // The clone starts at the view's first plane: 1 x 2 x 3 x 2 = 12 elements into the source.
    EXPECT_EQ(*copy.at(0, 0, 0, 0), 12.0f);
}

TEST(QuibImage, SizeLimits) {
    // Passing sizes are checked on non-owning images, which allocate nothing.
    EXPECT_NO_THROW(
        (QuibImage<uint8_t>(nullptr, 0xFFFFFFFFu, 1, 1, 1, false, 0).checkAllocation()));
    EXPECT_NO_THROW((QuibImage<uint8_t>(nullptr, 524287, 524289, 1, 1, false, 0)
                         .checkAllocation()));  // exactly 256 GiB - 1
    struct Case {
        uint32_t width, height, depth, channels;
        const char* text;
    };
    // Different limits are hit in turn: the first two rows are 2^32 bytes or longer, the third has
    // 2^32 rows, and the last is 2^40 bytes in total. The first three stay below the total limit
    // of 2^38. The text gives row bytes, rows and total, so a width of 1073741824 floats reads as
    // 4294967296.
    const Case cases[] = {
        {1073741824u, 1, 1, 1, "4294967296 x 1 [4294967296]"},
        {2147483648u, 1, 1, 1, "8589934592 x 1 [8589934592]"},
        {1, 0x10000u, 0x10000u, 1, "4 x 4294967296 [17179869184]"},
        {524288, 524288, 1, 1, "2097152 x 524288 [1099511627776]"},
    };
    for (const Case& c : cases) {
        try {
            QuibImage<float> image(c.width, c.height, c.depth, c.channels, -1.0f);
            FAIL() << "no exception for " << c.text;
        } catch (const quib_image_size_exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("quib image - size exceeds the allowable limit - ") + c.text);
        }
    }
    // One byte over the total limit.
    EXPECT_THROW((QuibImage<uint8_t>(524288, 524288, 1, 1, 0)), quib_image_size_exception);
}

TEST(QuibImage, CheckedAccessRefusesOutOfRange) {
    QuibImage<int32_t> image(2, 2, 1, 1, -1);
    EXPECT_EQ(image.atChecked(1, 1, 0, 0), image.at(1, 1, 0, 0));
    // x, z and channel are in turn set to their extent, the first index that is out of range.
    EXPECT_THROW(image.atChecked(2, 0, 0, 0), std::out_of_range);
    EXPECT_THROW(image.atChecked(0, 0, 1, 0), std::out_of_range);
    EXPECT_THROW(image.atChecked(0, 0, 0, 1), std::out_of_range);
}

TEST(QuibImage, SampleBilinearClampsToTheImage) {
    QuibImage<float> image(4, 3, 1, 1, -1.0f);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) *image.at(x, y, 0, 0) = float(10 * y + x);
    struct Case {
        float x, y, expected;
    };
    // Pixels hold 10 * y + x, which bilinear sampling reproduces exactly inside the image: (1.5,
    // 0.5) gives 5 + 1.5 = 6.5. Outside, the nearest edge counts: (2.5, 9) is sampled at y = 2 and
    // gives 22.5.
    const Case cases[] = {
        {2.0f, 0.0f, 2.0f}, {3.0f, 1.0f, 13.0f},   {7.5f, 1.0f, 13.0f}, {-2.0f, -3.0f, 0.0f},
        {1.5f, 0.5f, 6.5f}, {0.25f, 2.0f, 20.25f}, {3.0f, 2.0f, 23.0f}, {2.5f, 9.0f, 22.5f},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(image.sampleBilinear(c.x, c.y, 0, 0), c.expected);
    QuibImage<float> single(1, 1, 1, 1, -1.0f);
    single.fill(4.0f);
    // A single pixel has no neighbour to blend with, so every position must give its value.
    EXPECT_EQ(single.sampleBilinear(-3.0f, 8.0f, 0, 0), 4.0f);
}

TEST(QuibImage, ColourMaps) {
    const QuibImage<float> jet = QuibImageUtils::jetColormap();
    ASSERT_EQ(jet.mWidth, 256u);
    ASSERT_EQ(jet.mChannels, 3u);
    EXPECT_EQ(jet.mUndefined, -1.0f);
    EXPECT_FLOAT_EQ(*jet.at(0, 0, 0, 0), 0.0f);
    // Map entries are on the 0 to 255 scale, so the first one is half-strength blue, 127.5.
    EXPECT_FLOAT_EQ(*jet.at(0, 0, 0, 2), 127.5f);
    EXPECT_NEAR(*jet.at(128, 0, 0, 0), 125.0f, 1e-3f);
    EXPECT_FLOAT_EQ(*jet.at(128, 0, 0, 1), 255.0f);
    EXPECT_NEAR(*jet.at(128, 0, 0, 2), 121.774f, 1e-3f);
    EXPECT_FLOAT_EQ(*jet.at(255, 0, 0, 0), 127.5f);
    EXPECT_FLOAT_EQ(*jet.at(255, 0, 0, 2), 0.0f);

    const QuibImage<float> viridis = QuibImageUtils::viridisColormap();
    ASSERT_EQ(viridis.mWidth, 256u);
    // The reference figures are fractions of 1 and are multiplied by 255 to match the map.
    EXPECT_NEAR(*viridis.at(0, 0, 0, 0), 0.267004f * 255, 1e-3f);
    EXPECT_NEAR(*viridis.at(0, 0, 0, 2), 0.329415f * 255, 1e-3f);
    EXPECT_NEAR(*viridis.at(255, 0, 0, 1), 0.906157f * 255, 1e-3f);
    EXPECT_NEAR(*viridis.at(255, 0, 0, 2), 0.143936f * 255, 1e-3f);
}
