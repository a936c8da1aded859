#pragma once

#include <cmath>
#include <vector>

#include "quibcuda/quibimage/quibimage.h"

namespace TolvTest {

struct Blob {
    float x, y, sigma, amplitude;
};

// A one-plane image of Gaussian blobs on a flat background.
inline QuibImage<float> blobImage(uint32_t width, uint32_t height, const std::vector<Blob>& blobs,
                                  float background = 0.0f) {
    QuibImage<float> image(width, height, 1, 1, -1.0f);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            double v = background;
            for (const Blob& b : blobs) {
                const double dx = x - b.x, dy = y - b.y;
                v += b.amplitude * std::exp(-(dx * dx + dy * dy) / (2.0 * b.sigma * b.sigma));
            }
            *image.at(x, y, 0, 0) = float(v);
        }
    return image;
}

// The image turned by 90 degrees: pixel (x, y) moves to (y, width - 1 - x) of a
// height x width image.
inline QuibImage<float> rotated90(const QuibImage<float>& image) {
    QuibImage<float> out(image.height(), image.width(), 1, 1, image.undefined());
    for (uint32_t y = 0; y < image.height(); ++y)
        for (uint32_t x = 0; x < image.width(); ++x)
            *out.at(y, image.width() - 1 - x, 0, 0) = *image.at(x, y, 0, 0);
    return out;
}

}  // namespace TolvTest
