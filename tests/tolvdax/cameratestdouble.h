#pragma once

#include <stdexcept>

#include "tolvdax/camera/camera.h"

namespace TolvTest {

// Stands in for the image library's undistortion: makes images of the sizes a test asks for
// and records every request.
struct FakeUndistortionSetup {
    // Sizes of what the fake makes; 0 means the requested size.
    uint32_t grayWidth = 0, grayHeight = 0;
    uint32_t colorWidth = 0, colorHeight = 0;
    uint32_t lutWidth = 0, lutHeight = 0;
    bool makeNothing = false;  // the factory returns none
    bool throwing = false;     // the factory throws
    float colorValue = 7.0f;
    // The lookup table maps undistorted pixel (x, y) to (x + shiftX, y).
    float shiftX = 0.0f;

    int requests = 0;
    uint32_t lastWidth = 0, lastHeight = 0;
    TolvDax::UndistortOptions lastOptions;
};

inline FakeUndistortionSetup& fakeUndistortion() {
    static FakeUndistortionSetup setup;
    return setup;
}

class FakeUndistortion : public TolvDax::CameraUndistortion {
public:
    // Makes only what the options ask for, as the real one does.
    FakeUndistortion(const TolvDax::Camera& camera, uint32_t width, uint32_t height,
                     const TolvDax::UndistortOptions& options) {
        const FakeUndistortionSetup& s = fakeUndistortion();
        auto pick = [](uint32_t wanted, uint32_t requested) { return wanted ? wanted : requested; };
        factor = float(camera.width) / float(width);
        if (options.wantGrayscale) {
            gray =
                QuibImage<float>(pick(s.grayWidth, width), pick(s.grayHeight, height), 1, 1, -1.0f);
            gray.fill(0.5f);
        }
        if (options.wantRgb) {
            color = QuibImage<float>(pick(s.colorWidth, width), pick(s.colorHeight, height), 1, 3,
                                     -1.0f);
            color.fill(s.colorValue);
        }
        if (!options.requireLut && options.skipUndistortion) return;
        const uint32_t lw = pick(s.lutWidth, width), lh = pick(s.lutHeight, height);
        lut = QuibImage<float>(lw, lh, 2, 1, -1.0f);
        for (uint32_t y = 0; y < lh; ++y)
            for (uint32_t x = 0; x < lw; ++x) {
                *lut.at(x, y, 0, 0) = float(x) + s.shiftX;
                *lut.at(x, y, 1, 0) = float(y);
            }
    }
    const QuibImage<float>& grayscaleImage() const override { return gray; }
    const QuibImage<float>& colorImage() const override { return color; }
    const QuibImage<float>& lookupTable() const override { return lut; }
    float scale() const override { return factor; }

    QuibImage<float> gray, color, lut;
    float factor = 1.0f;
};

inline TolvDax::CameraUndistortion* makeFakeUndistortion(const TolvDax::Camera& camera,
                                                         uint32_t width, uint32_t height,
                                                         const TolvDax::UndistortOptions& options) {
    FakeUndistortionSetup& s = fakeUndistortion();
    ++s.requests;
    s.lastWidth = width;
    s.lastHeight = height;
    s.lastOptions = options;
    if (s.throwing) throw std::runtime_error("no image");
    if (s.makeNothing) return nullptr;
    return new FakeUndistortion(camera, width, height, options);
}

// Installs the fake with the given setup for the life of the guard.
struct FakeUndistortionGuard {
    explicit FakeUndistortionGuard(const FakeUndistortionSetup& setup = FakeUndistortionSetup()) {
        fakeUndistortion() = setup;
        TolvDax::setCameraUndistortionFactory(&makeFakeUndistortion);
    }
    ~FakeUndistortionGuard() { TolvDax::setCameraUndistortionFactory(nullptr); }
};

}  // namespace TolvTest
