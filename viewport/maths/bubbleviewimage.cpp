/*
 * Prepares bubble-view images for drawing: as a small cached thumbnail, or as a colour texture
 * within the driver's size limit. Both uses rest on one layout, a single plane with 3 or 4
 * channels, which bubbleViewColourImage produces or refuses. The thumbnail path converts the
 * layout first, then resizes, then scales the values to 0 to 1. An empty image is the failure
 * result.
 */
#include "viewport/maths/bubbleviewimage.h"

#include "quibcuda/resize/quibimagescaler.h"
#include "quibcuda/warp/quibimagewarperlut.h"
#include "tolvcore/threads/threading.h"

#include <algorithm>
#include <cmath>

bool isValidBubbleViewThumbnail(const QuibImage<float>& image) {
    return !image.isEmpty() && image.width() == kBubbleViewThumbnailWidth &&
           image.height() == kBubbleViewThumbnailHeight && image.depth() == 1 &&
           (image.channels() == 3 || image.channels() == 4);
}

QuibImage<float> makeBubbleViewThumbnail(const QuibImage<float>& bubbleView) {
    if (bubbleView.isEmpty()) return {};
    QuibImage<float> colour = bubbleViewColourImage(bubbleView, nullptr);
    if (colour.isEmpty()) return {};
    // Shrinking first and dividing the 125 000 thumbnail pixels afterwards gives the same
    // values as dividing the whole panorama first, at a fraction of the work. The copy keeps
    // the caller's image untouched when it already has the thumbnail's size.
    QuibImage<float> thumbnail =
        resizeImage(colour, kBubbleViewThumbnailWidth, kBubbleViewThumbnailHeight, true).clone();
    // The factor is 1/255, so a stored 255 becomes 1 and 51 becomes 0.2.
    scaleImageValues(thumbnail, 0.003921569f);
    return thumbnail;
}

QuibImage<float> bubbleViewColourImage(const QuibImage<float>& image, std::string* reason) {
    // Returning the result of refuse both records the reason, if the caller asked for one, and
    // yields the empty image.
    auto refuse = [reason](const std::string& why) {
        if (reason) *reason = why;
        return QuibImage<float>();
    };
    if (image.isEmpty()) return refuse("the image is empty");
    if (image.depth() != 1)
        return refuse("the image has " + std::to_string(image.depth()) + " planes");
    const uint32_t channels = image.channels();
    if (channels == 3 || channels == 4) return image;
    if (channels > 4) return refuse("the image has " + std::to_string(channels) + " channels");
    // Only 1 or 2 channels reach this point, because the larger counts have returned above.
    const uint32_t outChannels = channels == 1 ? 3 : 4;
    QuibImage<float> out(image.width(), image.height(), 1, outChannels, image.undefined());
    const uint64_t pixels = uint64_t(image.width()) * image.height();
    const float* in = image.data();
    float* o = out.data();
#pragma omp parallel for schedule(static) num_threads(TolvCore::numberOfThreads())
    // Each pass writes only the outChannels floats of its own pixel, so the threads share no
    // output.
    for (int64_t p = 0; p < int64_t(pixels); ++p) {
        const float grey = in[p * channels];
        float* target = o + p * outChannels;
        target[0] = target[1] = target[2] = grey;
        if (outChannels == 4) target[3] = in[p * channels + 1];
    }
    return out;
}

QuibImage<float> fitTextureSize(const QuibImage<float>& image, uint32_t maxSide) {
    // The clamp turns a limit of 0 into 1, which keeps the factor below above zero.
    maxSide = std::min<uint32_t>(std::max<uint32_t>(maxSide, 1), 65535);
    const uint32_t w = image.width(), h = image.height();
    if (w <= maxSide && h <= maxSide) return image;
    const double factor = double(maxSide) / double(std::max(w, h));
    // The floor can reach 0 on a very narrow image, hence the lower bound of 1: 10000 x 5 with
    // maxSide 1000 gives factor 0.1 and a size of 1000 x 1.
    const uint32_t newW =
        std::max<uint32_t>(1, std::min<uint32_t>(maxSide, uint32_t(std::floor(w * factor))));
    const uint32_t newH =
        std::max<uint32_t>(1, std::min<uint32_t>(maxSide, uint32_t(std::floor(h * factor))));
    return resizeImage(image, newW, newH, true);
}
