#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/posix/safefile.h"
#include "quibcuda/quibimage/quibimage.h"
#include "tolvcore/objectsystems/object.h"
#include "tolvdax/camera/cameraundistortion.h"

namespace TolvDax {

class Camera;

// The undistorted grey and colour images of a camera's photograph at a target size, with
// the look-up table that undistorts it. Everything is made in the constructor; the camera
// creates the object (Camera::createUndistortImage) under its own lock and checks the
// sizes of what it asked for.
//
// The table, the grey and the colour image are cached in files whose names start with
// options.cacheDirectory:
//   table   lutFileSuffix() + ".lut": a header holding the calibration and the scale the
//           table was computed from, then one image block (writeCache);
//   grey    CameraCacheFile, suffix "_" + width + ".grayscale", extras (height, width);
//   colour  CameraCacheFile, suffix "_" + width + ".rgb", extras (height, width).
// Every file is written to a temporary name and renamed; any file that fails a check is
// treated as missing and its content computed again.
//
// All table work (loading, computing, writing) runs under one process-wide mutex, taken
// after the camera's lock, so cameras that share a calibration compute a table once.
class UndistortImage : public TolvCore::Object, public CameraUndistortion {
public:
    static const char* staticClassName() { return "TolvDax.UndistortImage"; }

    // The camera and the options must outlive the constructor; the options are read, not
    // copied. Exceptions of the computing steps (allocation, resampling) leave it.
    UndistortImage(const Camera& camera, uint32_t width, uint32_t height,
                   const UndistortOptions& options);
    ~UndistortImage() override;

    std::string className() const override { return staticClassName(); }

    const QuibImage<float>& grayscaleImage() const override { return grayscale; }
    const QuibImage<float>& colorImage() const override { return color; }
    const QuibImage<float>& lookupTable() const override { return lut; }
    float scale() const override { return scaleFactor; }

    // The table is in memory afterwards (read from its file or computed); false when it
    // cannot be made or its file cannot be written.
    bool ensureLut();
    // Reads the table file; true when it holds a width x height table for the camera's
    // current calibration and scale.
    bool loadLut();
    // "_" width "_" height "_" fx (one significant digit) "_" k1 (8 digits) "_" a 16-digit
    // hexadecimal key of the whole calibration (K, the five coefficients) and the scale,
    // then "_Z" when the camera counts as free of distortion.
    std::string lutFileSuffix() const;
    // Loads the camera's image file into source unless it holds an image already.
    bool loadSourceImage(QuibImage<float>& source);
    bool createGrayscale(QuibImage<float>& source);
    bool createRgb(QuibImage<float>& source);
    bool loadGrayscaleCache();
    bool loadRgbCache();

    // One image block: width, height, depth, channels (uint32 each), the compressed byte
    // count n (uint64), then n bytes of one zstd frame (level 1, with its content
    // checksum) of the float pixels.
    // False when the writer has failed.
    static bool writeCache(TolvPlatform::SafeFileWriter& output, const QuibImage<float>& image);
    // Reads one image block into image (undefined value -1). Throws std::runtime_error for
    // a short or damaged block, for a block whose shape differs from a non-zero expected
    // width, height, depth or channels, and for a frame whose declared size is not the
    // shape's byte count; all of these are checked before the pixels are allocated.
    static void readCache(std::FILE* input, QuibImage<float>& image, uint32_t expectedWidth = 0,
                          uint32_t expectedHeight = 0, uint32_t expectedDepth = 0,
                          uint32_t expectedChannels = 0);

    const Camera* camera;  // not owned
    std::string lutPath;
    uint32_t width;
    uint32_t height;
    QuibImage<float> lut;        // width x height, 2 planes (x, y), undefined -1
    QuibImage<float> grayscale;  // width x height, 1 channel, 0 to 1
    QuibImage<float> color;      // width x height (or a preview), 3 channels
    float scaleFactor = 1.0f;    // the camera's image width / target width
    bool distortionFree = true;
    const UndistortOptions* options;  // the caller's, only valid during construction

private:
    bool writeLut() const;
    bool loadImageCache(QuibImage<float>& image, const std::string& suffix, uint32_t channels);
    bool writeImageCache(const QuibImage<float>& image, const std::string& suffix) const;
    void undistort(QuibImage<float>& image) const;
    void resizeToTarget(QuibImage<float>& image) const;
};

// The look-up table of a camera with matrix K and coefficients k1, k2, p1, p2, k3 at a
// target of width x height, s target pixels per pixel of the photograph: for every target
// pixel, the position in the distorted image at target size that it shows.
QuibImage<float> computeUndistortionLut(const Eigen::Matrix3d& K, const double distortion[5],
                                        uint32_t width, uint32_t height, double s);

// Fits width x height into maximum x maximum keeping the aspect; scale receives the
// reduction (1 when it fits already).
void fitImageSize(uint32_t maximum, uint32_t& width, uint32_t& height, float& scale);

// floor(x + 0.5) for x > 0, else ceil(x - 0.5), in single precision.
int64_t roundHalfAwayFromZero(float value);

}  // namespace TolvDax
