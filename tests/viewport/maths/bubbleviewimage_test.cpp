/*
 * Checks how panorama images are prepared for display: colour layout, cached thumbnail and fitting
 * to a texture size limit. The tests build synthetic images, mostly with ramp(), pass them through
 * one step and compare shape or samples with the source. Comparing data() pointers tells a shared
 * buffer from a copy, so the tests also fix when pixels are reused and that a source keeps its
 * values.
 */
#include "viewport/maths/bubbleviewimage.h"

#include <gtest/gtest.h>

namespace {

// Overwrites the -1 fill with each element's linear index modulo 256, so neighbouring samples
// differ and a mixed-up channel shows. Most values lie above 1, so thumbnail samples left unscaled
// would fail the 0 to 1 check.
QuibImage<float> ramp(uint32_t w, uint32_t h, uint32_t depth, uint32_t channels) {
    QuibImage<float> image(w, h, depth, channels, -1.0f);
    for (uint64_t i = 0; i < image.elementCount(); ++i) image.data()[i] = float(i % 256);
    return image;
}

}  // namespace

TEST(BubbleViewImage, ColourLayouts) {
    struct Case {
        uint32_t depth, channels;
        uint32_t expectedChannels;  // 0: refused
    };
    // Only a single plane with one to four channels is accepted. Five channels, or two or three
    // planes, must give an empty image together with a reason.
    for (const Case c : {Case{1, 1, 3}, Case{1, 2, 4}, Case{1, 3, 3}, Case{1, 4, 4}, Case{1, 5, 0},
                         Case{2, 3, 0}, Case{3, 1, 0}}) {
        SCOPED_TRACE(std::to_string(c.depth) + " planes, " + std::to_string(c.channels) +
                     " channels");
        const QuibImage<float> source = ramp(7, 5, c.depth, c.channels);
        std::string reason;
        const QuibImage<float> colour = bubbleViewColourImage(source, &reason);
        if (c.expectedChannels == 0) {
            EXPECT_TRUE(colour.isEmpty());
            EXPECT_FALSE(reason.empty());
            continue;
        }
        ASSERT_EQ(colour.channels(), c.expectedChannels);
        ASSERT_EQ(colour.depth(), 1u);
        ASSERT_EQ(colour.elementCount(), uint64_t(7) * 5 * c.expectedChannels);
        // Grey goes to all three colours; a second channel becomes alpha.
        for (uint32_t y = 0; y < 5; ++y) {
            for (uint32_t x = 0; x < 7; ++x) {
                const float grey = *source.at(x, y, 0, 0);
                if (c.channels <= 2) {
                    for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(*colour.at(x, y, 0, k), grey);
                    if (c.channels == 2) {
                        EXPECT_EQ(*colour.at(x, y, 0, 3), *source.at(x, y, 0, 1));
                    }
                } else {
                    EXPECT_EQ(colour.data(), source.data());  // shared, not copied
                }
            }
        }
    }
    EXPECT_TRUE(bubbleViewColourImage(QuibImage<float>(), nullptr).isEmpty());
}

TEST(BubbleViewImage, ThumbnailOfAGreyPanoramaIsAValidCacheImage) {
    const QuibImage<float> grey = ramp(1000, 500, 1, 1);
    const QuibImage<float> thumbnail = makeBubbleViewThumbnail(grey);
    EXPECT_TRUE(isValidBubbleViewThumbnail(thumbnail));
    EXPECT_EQ(thumbnail.channels(), 3u);
    for (uint64_t i = 0; i < thumbnail.elementCount(); ++i) {
        ASSERT_GE(thumbnail.data()[i], 0.0f);
        ASSERT_LE(thumbnail.data()[i], 1.0f);
    }
    // A thumbnail-sized source is copied, not divided in place.
    const QuibImage<float> small = ramp(500, 250, 1, 3);
    // Element 255 of the ramp holds 255, so scaling it to the 0 to 1 range inside the shared
    // buffer would change it.
    const float before = small.data()[255];
    makeBubbleViewThumbnail(small);
    EXPECT_EQ(small.data()[255], before);

    // Each image departs from the 500 by 250, one plane, three channel shape in one respect:
    // channels, planes, then width.
    EXPECT_FALSE(isValidBubbleViewThumbnail(ramp(500, 250, 1, 1)));
    EXPECT_FALSE(isValidBubbleViewThumbnail(ramp(500, 250, 2, 3)));
    EXPECT_FALSE(isValidBubbleViewThumbnail(ramp(501, 250, 1, 3)));
    EXPECT_EQ(bubbleViewThumbnailPath("/p/Data/a.qbx"), "/p/Data/a.qbx_thumbnail.qbx");
}

TEST(BubbleViewImage, TexturesAboveTheDriverLimitAreShrunkKeepingTheirShape) {
    const QuibImage<float> wide = ramp(1000, 400, 1, 3);
    const QuibImage<float> fitted = fitTextureSize(wide, 256);
    EXPECT_EQ(fitted.width(), 256u);
    // 400 * 256 / 1000 = 102.4, which becomes 102 whole rows.
    EXPECT_EQ(fitted.height(), 102u);
    // A width equal to the limit still fits, so the same buffer comes back.
    EXPECT_EQ(fitTextureSize(wide, 1000).data(), wide.data());
    // The 16-bit upload limit holds whatever the driver says.
    const QuibImage<float> tall(1, 70000, 1, 3, 0.0f);
    // 70000 rows are within the given 100000 but above 65535, the largest 16-bit value.
    EXPECT_EQ(fitTextureSize(tall, 100000).height(), 65535u);
}
