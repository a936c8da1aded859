#pragma once

// ImageMagick (Magick++ 6.9) for every format the native decoders do not read and
// for all writing. Paths never reach ImageMagick: callers read and write the bytes
// themselves and name the format, so a path cannot select a coder ("coder:name"),
// run a command ("|cmd") or pull in other files ("@list").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/imagecodecs/pixelbuffer/pixelbuffer.h"

namespace ImageCodecs {

class MagickCodec {
public:
    // The ImageMagick format for a file extension (".jpg", ".HEIC", any case), or ""
    // when the extension is not one of the raster image formats handed to ImageMagick.
    // Script-like coders (MSL, MVG, SVG, text, PostScript, URLs) are never named.
    static std::string formatForExtension(const std::string& extension);

    // The largest sample value of ImageMagick's pixels (its quantum range).
    static float quantumRange();

    // Reads the first frame of an encoded file held in memory in the given format (raw
    // camera formats are developed by LibRaw when the build has it).
    // ImageMagick's warnings are ignored and what it read is used. Returns false when
    // the read itself fails. After a successful read the image is made true-colour
    // sRGB and its samples are copied as floats on the quantum scale into `out` (three
    // channels); ImageMagick's exceptions from these steps are thrown on.
    static bool read(const unsigned char* data, size_t size, const std::string& format,
                     PixelBuffer& out);

    // Encodes float samples on the quantum scale (one channel: grey, three: sRGB
    // colour; values are clamped to the quantum range, NaN becomes 0) in the given
    // format. bitDepth 0 leaves the depth to the format. Exceptions while the image is
    // built are thrown on; a failed encoding returns false, a warning does not.
    static bool write(const PixelBuffer& pixels, uint64_t bitDepth, const std::string& format,
                      std::vector<unsigned char>& encoded);
};

}  // namespace ImageCodecs
