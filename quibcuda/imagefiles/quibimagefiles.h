#pragma once

// Image files to float images and back.
//
// Loading goes through two engines. The native decoders (JPEG, PNG, TIFF) read frame
// 0, turn it by its EXIF orientation, convert embedded colour profiles to sRGB and
// deliver one of four working formats (8-bit RGB, 16-bit RGB, float RGB, float grey).
// ImageMagick reads the files `goesStraightToMagick` names (raw camera files, HEIF,
// AVIF; raw files are developed by LibRaw where the build has it) and every file the
// native decoders give up on. ImageMagick is handed bytes and a format named by the
// extension, never a path. A loaded image has values on a
// 0..255 scale, no infinite or NaN values, one plane and a quiet NaN as its undefined
// value; an empty image stands for any failure. Saving writes one- or three-channel
// files through ImageMagick in the format the extension names.

#include <string>
#include <vector>

#include "quibcuda/imagefiles/quibimageoptions.h"
#include "quibcuda/quibimage/quibimage.h"

namespace QuibImageUtils {

// Extensions that go straight to ImageMagick, in lower case.
const std::vector<std::string>& magickExtensions();

// Whether a file with the extension (the text from the path's last "." on) skips the
// native decoders: an extension of `magickExtensions` or of any raw camera format, in
// any mix of case (".DNG" as cameras name their files, ".dng", ".Nef").
bool goesStraightToMagick(const std::string& extension);

// The loaded image, or an empty image on any failure (never throws; failures that
// raise exceptions are logged as "Failed to load image <path>...").
QuibImage<float> load(const std::string& path, const QuibImageOptions& options);

// Writes the image (one plane) to the path in the format its extension names, through
// a temporary file. Values are scaled so that options.maxValue is full intensity.
// True on success; false for a multi-plane or empty image, an unknown extension or a
// failed write. Exceptions while the file image is built reach the caller.
bool save(QuibImage<float> image, const std::string& path, const QuibImageOptions& options);

// The native engine; an empty image on failure, with a log line saying why (none when
// the file cannot be opened).
QuibImage<float> loadNative(const std::string& path);

// The ImageMagick engine; an empty image when reading fails, without a log line.
QuibImage<float> loadMagick(const std::string& path);

// A new float image of the same sizes; every element and the undefined value converted.
QuibImage<float> convertToFloat(const QuibImage<uint8_t>& image);
QuibImage<float> convertToFloat(const QuibImage<uint16_t>& image);

// The rotation, in clockwise quarter turns, that loading applies for an EXIF
// orientation value: 1 none; 2, 3, 4 a half turn; 5, 8 a quarter turn; 6, 7 three
// quarter turns; any other value none. Mirrored orientations are turned, not mirrored.
int orientationQuarterTurns(int orientation);

}  // namespace QuibImageUtils
