#include "quibcuda/imagefiles/quibimagefiles.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/imagecodecs/decoders/imagedecoder.h"
#include "platform/imagecodecs/decoders/rawdecoder.h"
#include "platform/imagecodecs/files/binaryfile.h"
#include "platform/imagecodecs/magick/magickcodec.h"
#include "platform/imagecodecs/pixelbuffer/pixelbuffer.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"

using ImageCodecs::BinaryFile;
using ImageCodecs::DecodeStage;
using ImageCodecs::ImageDecoder;
using ImageCodecs::MagickCodec;
using ImageCodecs::PixelBuffer;
using ImageCodecs::WorkingFormat;

namespace QuibImageUtils {

namespace {

// loadNative, also telling whether the samples were floating-point (and so may hold
// infinite or NaN values).
QuibImage<float> loadNativeChecked(const std::string& path, bool& floatSamples);

// Below this many elements a loop runs on the calling thread: waking a team costs more.
constexpr int64_t kParallelElements = 1 << 18;

// Every element and the undefined value converted to float.
template <typename T>
QuibImage<float> toFloat(const QuibImage<T>& image) {
    QuibImage<float> out(image.width(), image.height(), image.depth(), image.channels(),
                         float(image.undefined()));
    ImageCodecs::adviseHugePages(out.data(), out.elementCount() * sizeof(float));
    const T* s = image.data();
    float* d = out.data();
    const int64_t rows = int64_t(image.height()) * image.depth();
    const int64_t row = int64_t(image.rowElements());
#pragma omp parallel for num_threads(TolvCore::numberOfThreads()) if (rows * row >= \
                                                                      kParallelElements)
    for (int64_t y = 0; y < rows; ++y) {
        const T* sr = s + y * row;
        float* dr = d + y * row;
        for (int64_t i = 0; i < row; ++i) dr[i] = float(sr[i]);
    }
    return out;
}

// The pixels as a new float image, each sample divided by `divisor` (1: as stored)
// then multiplied by `factor`, with the given undefined value. The source rows are
// given back to the system band by band as they are converted, so that the decoded
// and the float image do not occupy memory in full at the same time.
template <typename T>
QuibImage<float> convertConsuming(PixelBuffer& pixels, float divisor, float factor,
                                  float undefined) {
    const uint32_t width = pixels.width();
    const uint32_t height = pixels.height();
    QuibImage<float> out(width, height, 1, pixels.channels(), undefined);
    ImageCodecs::adviseHugePages(out.data(), out.elementCount() * sizeof(float));
    const int64_t row = int64_t(width) * pixels.channels();
    const uint32_t band = 256;
    for (uint32_t y0 = 0; y0 < height; y0 += band) {
        const int64_t rows = std::min(band, height - y0);
#pragma omp parallel for num_threads(TolvCore::numberOfThreads()) if (rows * row >= \
                                                                      kParallelElements)
        for (int64_t r = 0; r < rows; ++r) {
            const T* s = reinterpret_cast<const T*>(pixels.row(uint32_t(y0 + r)));
            float* d = out.data() + (y0 + r) * row;
            for (int64_t i = 0; i < row; ++i) d[i] = float(s[i]) / divisor * factor;
        }
        pixels.discardRows(y0, uint32_t(rows));
    }
    pixels.clear();
    return out;
}

void replaceNonFinite(QuibImage<float>& image) {
    float* p = image.data();
    const int64_t rows = int64_t(image.height()) * image.depth();
    const int64_t row = int64_t(image.rowElements());
#pragma omp parallel for num_threads(TolvCore::numberOfThreads()) if (rows * row >= \
                                                                      kParallelElements)
    for (int64_t y = 0; y < rows; ++y) {
        float* r = p + y * row;
        for (int64_t i = 0; i < row; ++i)
            if (!std::isfinite(r[i])) r[i] = 0.0f;
    }
}

const char* stagePrefix(DecodeStage stage) {
    switch (stage) {
        case DecodeStage::ColorProfile:
            return "Image decoder: colour transform failed. ";
        case DecodeStage::Pixels:
            return "Image decoder: copying the pixels failed. ";
        default:
            return "Image decoder: creating the decoder failed. ";
    }
}

}  // namespace

const std::vector<std::string>& magickExtensions() {
    static const std::vector<std::string> extensions = {
        ".dng", ".heif", ".heifs", ".heic", ".heics", ".avci", ".avcs", ".avif", ".avisfs"};
    return extensions;
}

bool goesStraightToMagick(const std::string& extension) {
    // Camera files keep a small preview in their first TIFF directory: the native TIFF
    // decoder would load that preview instead of the raw image.
    if (ImageCodecs::RawDecoder::isRawFormat(MagickCodec::formatForExtension(extension)))
        return true;
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const auto& magick = magickExtensions();
    return std::find(magick.begin(), magick.end(), lower) != magick.end();
}

int orientationQuarterTurns(int orientation) {
    switch (orientation) {
        case 2:
        case 3:
        case 4:
            return 2;
        case 5:
        case 8:
            return 1;
        case 6:
        case 7:
            return 3;
        default:
            return 0;
    }
}

QuibImage<float> convertToFloat(const QuibImage<uint8_t>& image) {
    return toFloat(image);
}
QuibImage<float> convertToFloat(const QuibImage<uint16_t>& image) {
    return toFloat(image);
}

QuibImage<float> load(const std::string& path, const QuibImageOptions& /*options*/) {
    QuibImage<float> image;
    // Images made from integer samples cannot hold infinite or NaN values.
    bool mayHoldNonFinite = true;
    try {
        if (goesStraightToMagick(BinaryFile::extension(path))) {
            image = loadMagick(path);
        } else {
            image = loadNativeChecked(path, mayHoldNonFinite);
            if (image.isEmpty()) {
                mayHoldNonFinite = true;
                image = loadMagick(path);
            }
        }
    } catch (const std::exception& e) {
        TOLV_LOG(2, "Failed to load image " << path << ". Reason: " << e.what());
        return QuibImage<float>();
    } catch (...) {
        TOLV_LOG(2, "Failed to load image " << path);
        return QuibImage<float>();
    }
    if (mayHoldNonFinite) replaceNonFinite(image);
    image.mUndefined = std::numeric_limits<float>::quiet_NaN();
    return image;
}

QuibImage<float> loadNative(const std::string& path) {
    bool floatSamples = true;
    return loadNativeChecked(path, floatSamples);
}

namespace {

QuibImage<float> loadNativeChecked(const std::string& path, bool& floatSamples) {
    floatSamples = true;
    ImageCodecs::FileBytes bytes;
    if (!BinaryFile::readRegularFile(path, bytes)) return QuibImage<float>();

    ImageDecoder decoder;
    if (!decoder.open(bytes.data.get(), bytes.size)) {
        TOLV_LOG(2, stagePrefix(decoder.failedStage()) << "Error: " << decoder.error());
        return QuibImage<float>();
    }
    const WorkingFormat format = decoder.workingFormat();
    if (format == WorkingFormat::Gray16) {
        TOLV_LOG(2, "Unknown destination format. ");
        return QuibImage<float>();
    }
    PixelBuffer pixels;
    if (!decoder.decode(pixels)) {
        TOLV_LOG(2, stagePrefix(decoder.failedStage()) << "Error: " << decoder.error());
        return QuibImage<float>();
    }
    bytes.clear();

    // Turn by the EXIF orientation; when memory for the turned copy runs out the image
    // stays as stored.
    const int turns = orientationQuarterTurns(decoder.orientation());
    if (turns != 0) {
        PixelBuffer turned = pixels.rotatedClockwise(turns);
        if (!turned.empty()) pixels = std::move(turned);
    }

    floatSamples = format == WorkingFormat::RgbFloat96 || format == WorkingFormat::GrayFloat32;
    // 8-bit samples are taken as they are, 16-bit samples divided by 257 and floats
    // multiplied by 255 (the decoder gives three channels for RgbFloat96 and one for
    // GrayFloat32).
    switch (format) {
        case WorkingFormat::Rgb24:
            return convertConsuming<uint8_t>(pixels, 1.0f, 1.0f, 255.0f);
        case WorkingFormat::Rgb48:
            return convertConsuming<uint16_t>(pixels, 257.0f, 1.0f, 65535.0f);
        case WorkingFormat::RgbFloat96:
        case WorkingFormat::GrayFloat32:
            return convertConsuming<float>(pixels, 1.0f, 255.0f, -1.0f);
        default:
            TOLV_LOG(2, "Unknown destination format. ");
            return QuibImage<float>();
    }
}

}  // namespace

QuibImage<float> loadMagick(const std::string& path) {
    const std::string format = MagickCodec::formatForExtension(BinaryFile::extension(path));
    if (format.empty()) return QuibImage<float>();
    ImageCodecs::FileBytes bytes;
    if (!BinaryFile::readRegularFile(path, bytes)) return QuibImage<float>();
    PixelBuffer pixels;
    if (!MagickCodec::read(bytes.data.get(), bytes.size, format, pixels)) return QuibImage<float>();
    bytes.clear();
    return convertConsuming<float>(pixels, 1.0f, 255.0f / MagickCodec::quantumRange(), -1.0f);
}

bool save(QuibImage<float> image, const std::string& path, const QuibImageOptions& options) {
    const uint32_t channels = image.channels();
    if (image.isEmpty()) return false;
    if (image.depth() > 1) {
        TOLV_ASSERT(false, "QuibImageUtils, invalid image");
        return false;
    }
    const uint32_t outChannels = channels < 3 ? 1 : 3;
    PixelBuffer prepared;
    if (!prepared.allocate(image.width(), image.height(), outChannels,
                           ImageCodecs::SampleType::Float32))
        throw std::bad_alloc();
    // Output channel k takes source channel min(k, channels - 1): a 2-channel image
    // keeps channel 0, 4 or more channels keep the first three.
    const float scale = MagickCodec::quantumRange() / options.maxValue;
    const int64_t rows = image.height();
    const uint32_t width = image.width();
    const int64_t row = int64_t(width) * channels;
#pragma omp parallel for num_threads(TolvCore::numberOfThreads()) if (rows * row >= \
                                                                      kParallelElements)
    for (int64_t y = 0; y < rows; ++y) {
        const float* s = image.at(0, uint32_t(y), 0, 0);
        float* d = reinterpret_cast<float*>(prepared.row(uint32_t(y)));
        for (uint32_t x = 0; x < width; ++x, s += channels, d += outChannels)
            for (uint32_t k = 0; k < outChannels; ++k) d[k] = s[std::min(k, channels - 1)] * scale;
    }
    image.release();

    std::vector<unsigned char> encoded;
    if (!MagickCodec::write(prepared, options.bitDepth,
                            MagickCodec::formatForExtension(BinaryFile::extension(path)), encoded))
        return false;
    return BinaryFile::writeReplacing(path, encoded.data(), encoded.size());
}

}  // namespace QuibImageUtils
