#pragma once

#include <cstdint>
#include <string>

#include "quibcuda/quibimage/quibimage.h"

namespace TolvDax {

class Camera;

// What a camera asks of the undistortion of its photograph: seven flags, then the text put in
// front of every cache file name (it ends in a separator to name a folder; empty means the
// current folder).
struct UndistortOptions {
    bool wantRgb = false;           // make the colour image
    bool wantGrayscale = false;     // make the grey image
    bool writeImageCaches = false;  // write the grey and colour caches
    bool writeLutCache = false;     // write the lookup-table cache
    bool skipUndistortion = false;  // treat the lens as free of distortion
    bool requireLut = false;        // make the lookup table even without distortion
    bool rgbPreview = false;        // make the colour image a small preview
    std::string cacheDirectory;
};

// The undistorted images of one camera at one target size, as the camera reads them. The
// image library's undistortion implements it; the camera makes one through the factory
// installed with setCameraUndistortionFactory. Deleted through the core smart pointer.
class CameraUndistortion {
public:
    virtual ~CameraUndistortion() = default;

    // Single channel, values 0 to 1; empty when not asked for or not made.
    virtual const QuibImage<float>& grayscaleImage() const = 0;
    // Three channels at the target size, or a smaller preview.
    virtual const QuibImage<float>& colorImage() const = 0;
    // Two planes of the target size: for every undistorted pixel the column (plane 0) and the
    // row (plane 1) of the photograph's pixel it comes from.
    virtual const QuibImage<float>& lookupTable() const = 0;
    // The camera's image width divided by the target width.
    virtual float scale() const = 0;
};

// Builds the undistortion of a camera at width x height; may throw. Returns a new object (the
// caller takes it into a smart pointer) or none.
typedef CameraUndistortion* (*CameraUndistortionFactory)(const Camera& camera, uint32_t width,
                                                         uint32_t height,
                                                         const UndistortOptions& options);

// Installs the factory every camera uses (none: cameras make no undistortion). Set once at
// start-up by the image library, before cameras are used on several threads.
void setCameraUndistortionFactory(CameraUndistortionFactory factory);
CameraUndistortionFactory cameraUndistortionFactory();

}  // namespace TolvDax
