/*
 * Produces a camera's grey and colour images at a target size with the lens distortion removed,
 * and keeps the results in cache files. All the work runs in the constructor: it settles the scale
 * and whether there is distortion, obtains the lookup table, then makes the requested images. Each
 * step tries its cache first and computes only when that is absent or rejected. An image passes
 * through channel conversion, reduction to the target size and the warp, in that order, because
 * the table holds coordinates of the reduced photograph. Tables and images share one compressed
 * block format, whose reader throws on any mismatch.
 */
#include "tolvdax/camera/undistortimage.h"

#include <zstd.h>

#include <Eigen/LU>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <vector>

#include "quibcuda/imagefiles/quibimagefiles.h"
#include "quibcuda/resize/quibimageboxresizer.h"
#include "quibcuda/warp/quibimagewarperlut.h"
#include "tolvcore/threads/threading.h"
#include "tolvcore/utils/log.h"
#include "tolvdax/camera/camera.h"
#include "tolvdax/camera/cameracachefile.h"

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "cache files are written in the host's byte order, which must be little-endian"
#endif

namespace TolvDax {

namespace {

// When the calibration's largest distortion is below this, the warp is skipped and the images are
// only resized.
constexpr double kDistortionThreshold = 1e-7;
constexpr uint32_t kPreviewLimit = 256;
// First bytes of a table file: the calibration header follows.
constexpr char kLutMagic[8] = {'T', 'o', 'l', 'v', 'L', 'u', 't', '1'};

// The one lock of all table work in the process.
std::mutex& lutMutex() {
    // A function-local static is initialised once even if several threads arrive together, and
    // every instance gets the same mutex.
    static std::mutex mutex;
    return mutex;
}

// What a table is computed from: K column by column, k1, k2, p1, p2, k3, and s.
struct LutKey {
    double values[15];
    bool operator==(const LutKey& other) const {
        // Compares values, not bytes, so a key holding a NaN equals nothing, not even itself, and
        // its table is computed again rather than loaded.
        for (int i = 0; i < 15; ++i)
            if (!(values[i] == other.values[i])) return false;
        return true;
    }
};

// The key serves twice: its hash goes into the table's file name, and its full values go into the
// file header, where loadLut compares them. The target width and height are not part of it; the
// file name and the block's shape cover those.
LutKey lutKeyOf(const Camera& camera, float scale) {
    LutKey key;
    const Eigen::Matrix3d K = camera.calibration->getCalibrationMatrix();
    // Eigen stores a Matrix3d by columns, so values[1] is K(1,0) and values[6] is K(0,2). Changing
    // this order would make existing table files unusable.
    for (int i = 0; i < 9; ++i) key.values[i] = K.data()[i];
    camera.calibration->distortionCoefficients(key.values + 9);
    // This must stay the same expression that ensureLut passes to computeUndistortionLut as s. A
    // photograph 4000 wide at target width 1000 has scale 4 and s 0.25.
    key.values[14] = 1.0 / double(scale);
    // -0 and +0 give the same table and compare equal; give them the same name too.
    for (double& value : key.values)
        if (value == 0.0) value = 0.0;
    return key;
}

// 64-bit FNV-1a over the key's bytes.
uint64_t hashOf(const LutKey& key) {
    // Covers all 120 bytes of the fifteen doubles. A collision does no harm, because loadLut
    // compares the stored values themselves.
    uint64_t hash = 14695981039346656037ull;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(key.values);
    for (size_t i = 0; i < sizeof(key.values); ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

bool readBytes(std::FILE* file, void* data, size_t size) {
    return std::fread(data, 1, size, file) == size;
}

// Bytes from the current position to the end of the file.
uint64_t remainingBytes(std::FILE* file) {
    // A failed query returns 0, which makes readCache refuse any block that claims to have data.
    struct stat status;
    const long position = std::ftell(file);
    if (position < 0 || ::fstat(fileno(file), &status) != 0) return 0;
    return uint64_t(status.st_size) > uint64_t(position) ? uint64_t(status.st_size) - position : 0;
}

// Both callers of readCache catch this exception and treat the cache as absent, so the data is
// made again.
[[noreturn]] void damaged(const char* what) {
    throw std::runtime_error(std::string("Damaged cache block: ") + what);
}

// v / 255 for one or two channels, (c0 + c1 + c2) / 765 for three or more; non-finite
// values give 0.
QuibImage<float> toGrayscale(const QuibImage<float>& source) {
    QuibImage<float> gray(source.width(), source.height(), 1, 1, -1.0f);
    const uint32_t channels = source.channels();
    int64_t rows = source.height();
    // The region marks its fork and join for the race detector.
    TOLV_TSAN_RELEASE(&rows);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&rows);
#pragma omp for
        for (int64_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < source.width(); ++x) {
                const float* p = source.at(x, uint32_t(y), 0, 0);
                float value;
                // One or two channels use the first channel only. For three, 255, 0 and 255 give
                // 510 / 765, about 0.667; a single bad channel turns the whole pixel to 0.
                if (channels < 3)
                    value = std::isfinite(p[0]) ? p[0] / 255.0f : 0.0f;
                else
                    value = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])
                                ? (p[0] + p[1] + p[2]) / 765.0f
                                : 0.0f;
                *gray.at(x, uint32_t(y), 0, 0) = value;
            }
        }
        TOLV_TSAN_RELEASE(&rows);
    }
    TOLV_TSAN_ACQUIRE(&rows);
    return gray;
}

// Three channels: grey sources repeated, three channels copied as they are, more channels
// cut to the first three; non-finite values give black except in the plain copy.
QuibImage<float> toRgb(const QuibImage<float>& source) {
    // Unlike toGrayscale, this keeps the value range of the source and does not divide by 255.
    QuibImage<float> rgb(source.width(), source.height(), 1, 3, -1.0f);
    const uint32_t channels = source.channels();
    int64_t rows = source.height();
    // The region marks its fork and join for the race detector.
    TOLV_TSAN_RELEASE(&rows);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&rows);
#pragma omp for
        for (int64_t y = 0; y < rows; ++y) {
            for (uint32_t x = 0; x < source.width(); ++x) {
                const float* p = source.at(x, uint32_t(y), 0, 0);
                float* q = rgb.at(x, uint32_t(y), 0, 0);
                if (channels == 3) {
                    q[0] = p[0], q[1] = p[1], q[2] = p[2];
                } else if (channels < 3) {
                    const float v = std::isfinite(p[0]) ? p[0] : 0.0f;
                    q[0] = q[1] = q[2] = v;
                } else {
                    const bool finite =
                        std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
                    q[0] = finite ? p[0] : 0.0f;
                    q[1] = finite ? p[1] : 0.0f;
                    q[2] = finite ? p[2] : 0.0f;
                }
            }
        }
        TOLV_TSAN_RELEASE(&rows);
    }
    TOLV_TSAN_ACQUIRE(&rows);
    return rgb;
}

}  // namespace

// --- Construction ---

UndistortImage::UndistortImage(const Camera& camera, uint32_t width, uint32_t height,
                               const UndistortOptions& options)
    : camera(&camera), width(width), height(height), options(&options) {
    // The scale comes from the widths alone and is applied to rows as well as columns, so the
    // target is expected to keep the photograph's proportions.
    scaleFactor = float(camera.width) / float(width);
    // The comparison is negated so that a NaN also counts as free of distortion.
    distortionFree = options.skipUndistortion || !camera.calibration ||
                     !(camera.calibration->largestDistortion() >= kDistortionThreshold);
    // lutFileSuffix reads scaleFactor and distortionFree, so both must be set before this line.
    lutPath = options.cacheDirectory + lutFileSuffix() + ".lut";
    if (!distortionFree || options.requireLut) ensureLut();
    QuibImage<float> source;  // loaded at most once for both images
    if (options.wantGrayscale) createGrayscale(source);
    if (options.wantRgb) createRgb(source);
    // The options belong to the caller and are only borrowed during construction. Methods that
    // read them, such as ensureLut and createRgb, must not run after this point.
    this->options = nullptr;
}

UndistortImage::~UndistortImage() = default;

std::string UndistortImage::lutFileSuffix() const {
    std::ostringstream text;
    double fx = 0.0, k1 = 0.0;
    uint64_t key = 0;
    if (camera->calibration) {
        fx = camera->calibration->getCalibrationMatrix()(0, 0);
        double coefficients[5];
        camera->calibration->distortionCoefficients(coefficients);
        k1 = coefficients[0];
        key = hashOf(lutKeyOf(*camera, scaleFactor));
    }
    // Precision 0 in the default float format prints one significant digit, so an fx of 2345.6
    // appears as 2e+03. That and k1 are too coarse to tell calibrations apart; the 16 hex digits
    // of the hash do that.
    text << "_" << width << "_" << height << "_" << std::setprecision(0) << fx << "_"
         << std::setprecision(8) << k1 << "_" << std::hex << std::setw(16) << std::setfill('0')
         << key;
    if (distortionFree) text << "_Z";
    return text.str();
}

// --- Look-up table ---

bool UndistortImage::ensureLut() {
    // Held through loading, computing and writing, so a second thread that needs the same table
    // waits and can then load the file the first one wrote.
    std::lock_guard<std::mutex> lock(lutMutex());
    if (!camera->imageExists || !camera->calibration) return false;
    if (loadLut()) return true;
    double coefficients[5];
    camera->calibration->distortionCoefficients(coefficients);
    lut = computeUndistortionLut(camera->calibration->getCalibrationMatrix(), coefficients, width,
                                 height, 1.0 / double(scaleFactor));
    // A failed write returns false but leaves the computed table in lut, so the images can still
    // be warped with it.
    if (options->writeLutCache && !writeLut()) {
        TOLV_LOG(2, "+++ DISK WRITE ERROR +++");
        return false;
    }
    return true;
}

// The order is magic, key, then image block, and loadLut reads them in that order. An exception,
// for example from a failed allocation, becomes false here, so a cache that cannot be written does
// not end the construction.
bool UndistortImage::writeLut() const {
    try {
        TolvPlatform::SafeFileWriter output;
        if (!output.open(lutPath)) return false;
        const LutKey key = lutKeyOf(*camera, scaleFactor);
        output.write(kLutMagic, sizeof(kLutMagic));
        output.write(key.values, sizeof(key.values));
        return writeCache(output, lut) && output.commit();
    } catch (const std::exception&) {
        return false;
    }
}

bool UndistortImage::loadLut() {
    std::string error;
    std::FILE* input = TolvPlatform::openRegularFileStream(lutPath, &error);
    if (!input) return false;
    bool accepted = false;
    try {
        char magic[sizeof(kLutMagic)];
        LutKey stored;
        // A table of another calibration or scale, or one without this header, is never
        // used: it would undistort the image wrongly.
        if (readBytes(input, magic, sizeof(magic)) &&
            std::memcmp(magic, kLutMagic, sizeof(magic)) == 0 &&
            readBytes(input, stored.values, sizeof(stored.values)) &&
            stored == lutKeyOf(*camera, scaleFactor)) {
            readCache(input, lut, width, height, 2, 1);
            // readCache takes an expected extent of 0 as a wildcard, so the shape is checked once
            // more against the real target.
            accepted = lut.width() == width && lut.height() == height && lut.depth() == 2 &&
                       lut.channels() == 1;
        }
    } catch (const std::exception&) {
        TOLV_LOG(2, "+++ DISK WRITE ERROR +++");
    }
    std::fclose(input);
    // An empty table is what createGrayscale and createRgb recognise by its size as missing.
    if (!accepted) lut = QuibImage<float>();
    return accepted;
}

// For each target pixel, goes up to full photograph scale, through the inverse of K to normalised
// coordinates, applies the distortion, and returns through K to target scale. Take s 0.25, fx
// 2000, cx 2000 and no skew: column 100 becomes u 400 and a / c becomes -0.8. If distortNormalized
// moves that to -0.79, the pixel lies at 420 in the photograph and the entry is 105.
QuibImage<float> computeUndistortionLut(const Eigen::Matrix3d& K, const double distortion[5],
                                        uint32_t width, uint32_t height, double s) {
    QuibImage<float> lut(width, height, 2, 1, -1.0f);
    const Eigen::Matrix3d Kinv = K.inverse();
    // The way back uses only these five entries, while the inverse uses all of K. The two agree
    // only if K is upper triangular with a last row of 0, 0, 1.
    const double fx = K(0, 0), skew = K(0, 1), cx = K(0, 2), fy = K(1, 1), cy = K(1, 2);
    int64_t rows = height;
    // The region marks its fork and join for the race detector.
    TOLV_TSAN_RELEASE(&rows);
#pragma omp parallel num_threads(TolvCore::numberOfThreads())
    {
        TOLV_TSAN_ACQUIRE(&rows);
#pragma omp for
        for (int64_t j = 0; j < rows; ++j) {
            // With a single channel, the columns of a row lie next to each other, so one pointer
            // per plane serves the whole row.
            float* xs = lut.at(0, uint32_t(j), 0, 0);
            float* ys = lut.at(0, uint32_t(j), 1, 0);
            const double v = double(j) / s;
            for (uint32_t i = 0; i < width; ++i) {
                const double u = double(i) / s;
                const double a = Kinv(0, 0) * u + Kinv(0, 1) * v + Kinv(0, 2);
                const double b = Kinv(1, 0) * u + Kinv(1, 1) * v + Kinv(1, 2);
                const double c = Kinv(2, 0) * u + Kinv(2, 1) * v + Kinv(2, 2);
                double xd, yd;
                distortNormalized(a / c, b / c, distortion, xd, yd);
                xs[i] = float((fx * xd + skew * yd + cx) * s);
                ys[i] = float((fy * yd + cy) * s);
            }
        }
        TOLV_TSAN_RELEASE(&rows);
    }
    TOLV_TSAN_ACQUIRE(&rows);
    return lut;
}

// --- Images ---

bool UndistortImage::loadSourceImage(QuibImage<float>& source) {
    auto usable = [&] {
        return source.width() > 0 && source.height() > 0 && source.channels() > 0 &&
               source.depth() == 1;
    };
    // The grey pass may already have filled the shared source; the colour pass then reuses it
    // instead of decoding the file again.
    if (usable()) return true;
    try {
        source = QuibImageUtils::load(camera->imagePath, defaultImageOptions);
        return usable();
    } catch (const std::bad_alloc&) {
        TOLV_LOG(2, "+++ BAD ALLOC ERROR +++");
        TOLV_LOG(1, "Error loading " << camera->imagePath);
    } catch (const std::exception&) {
        TOLV_LOG(1, "Error loading " << camera->imagePath);
    }
    return false;
}

void UndistortImage::resizeToTarget(QuibImage<float>& image) const {
    if (image.width() == width && image.height() == height) return;
    // Large reductions average through the box downscale first.
    const uint32_t factor = uint32_t(scaleFactor);
    if (factor > 1) image = QuibImageBoxResizer::resize(image, factor);
    if (image.width() != width || image.height() != height)
        image = resizeImage(image, width, height, true);
}

// The image must already have the target size, because the table's coordinates are in target
// pixels, not in those of the full photograph.
void UndistortImage::undistort(QuibImage<float>& image) const {
    // Pixels that come from outside the photograph end as 0.
    image.mUndefined = 0.0f;
    image = warpImageWithLut(image, lut, width, height, true, true);
    image.mUndefined = -1.0f;
}

// A valid cache ends the work before the photograph is opened, leaving source empty for createRgb
// to load itself. The conversion comes first so that only one channel has to be resized and
// warped.
bool UndistortImage::createGrayscale(QuibImage<float>& source) {
    if (loadGrayscaleCache()) return true;
    // The constructor has already asked for the table; this tries again only if that left none of
    // the target size.
    if (!distortionFree && (lut.width() != width || lut.height() != height)) ensureLut();
    if (!loadSourceImage(source)) return false;
    if (source.channels() == 0) return false;
    grayscale = toGrayscale(source);
    resizeToTarget(grayscale);
    if (!distortionFree) undistort(grayscale);
    // A failed cache write returns false, but the finished image stays in grayscale.
    if (options->writeImageCaches &&
        !writeImageCache(grayscale, "_" + std::to_string(width) + ".grayscale")) {
        TOLV_LOG(2, "+++ DISK WRITE ERROR +++");
        return false;
    }
    return true;
}

// Takes the same path as createGrayscale, except that a preview is only reduced: it is not brought
// to the target size and keeps the lens distortion.
bool UndistortImage::createRgb(QuibImage<float>& source) {
    if (loadRgbCache()) return true;
    if (!distortionFree && (lut.width() != width || lut.height() != height)) ensureLut();
    if (!loadSourceImage(source)) return false;
    if (source.channels() == 0) return false;
    color = toRgb(source);
    if (options->rgbPreview) {
        const uint32_t longer = std::max(color.width(), color.height());
        // The added 1 brings the longer side below the limit: 4000 / 256 + 1 is 16, giving about
        // 250. A side of exactly 256 is halved, and one of 255 is left alone.
        if (longer >= kPreviewLimit)
            color = QuibImageBoxResizer::resize(color, longer / kPreviewLimit + 1);
    } else {
        resizeToTarget(color);
        if (!distortionFree) undistort(color);
    }
    if (options->writeImageCaches &&
        !writeImageCache(color, "_" + std::to_string(width) + ".rgb")) {
        TOLV_LOG(2, "+++ DISK WRITE ERROR +++");
        return false;
    }
    return true;
}

bool UndistortImage::writeImageCache(const QuibImage<float>& image,
                                     const std::string& suffix) const {
    try {
        CameraCacheFile file(camera, options->cacheDirectory, suffix, 1);
        // loadImageCache sets the same two values in the same order, also before open(); change
        // both places together.
        file.extras = {double(height), double(width)};
        if (!file.open()) return false;
        return writeCache(file.output(), image) && file.commit();
    } catch (const std::exception&) {
        return false;
    }
}

bool UndistortImage::loadImageCache(QuibImage<float>& image, const std::string& suffix,
                                    uint32_t channels) {
    CameraCacheFile file(camera, options->cacheDirectory, suffix, 0);
    file.extras = {double(height), double(width)};
    if (!file.open() || !file.matchesCalibration()) return false;
    try {
        readCache(file.input(), image, width, height, 1, channels);
    } catch (const std::exception&) {
        if (channels == 1) TOLV_LOG(1, "Readed Raw Image is corrupted");
        // Each rejection leaves the image empty, so a partly accepted cache is never taken for a
        // result.
        image = QuibImage<float>();
        return false;
    }
    if (image.width() == width && image.height() == height && image.depth() == 1 &&
        image.channels() == channels)
        return true;
    image = QuibImage<float>();
    return false;
}

bool UndistortImage::loadGrayscaleCache() {
    return loadImageCache(grayscale, "_" + std::to_string(width) + ".grayscale", 1);
}

bool UndistortImage::loadRgbCache() {
    return loadImageCache(color, "_" + std::to_string(width) + ".rgb", 3);
}

// --- Image blocks ---

bool UndistortImage::writeCache(TolvPlatform::SafeFileWriter& output,
                                const QuibImage<float>& image) {
    const uint32_t shape[4] = {image.width(), image.height(), image.depth(), image.channels()};
    const size_t bytes = size_t(image.elementCount()) * sizeof(float);
    // The bound is the largest size zstd can need for this input, so the buffer also suffices for
    // data that does not compress.
    std::vector<char> compressed(ZSTD_compressBound(bytes));
    // Level 1 with the frame's content checksum, so that a damaged file is found when read.
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (!context) throw std::bad_alloc();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
    // Large images compress on worker threads of zstd's own; the result is still one frame.
    // A library built without them refuses the setting and compresses on this thread.
    if (bytes >= (size_t(8) << 20) && TolvCore::numberOfThreads() > 1)
        ZSTD_CCtx_setParameter(context, ZSTD_c_nbWorkers, TolvCore::numberOfThreads());
    const size_t size =
        ZSTD_compress2(context, compressed.data(), compressed.size(), image.data(), bytes);
    // Freed before the result is examined, so the error path does not leak the context.
    ZSTD_freeCCtx(context);
    if (ZSTD_isError(size)) return output.fail(ZSTD_getErrorName(size));
    const uint64_t count = size;
    // The layout is four 32-bit extents, the 64-bit compressed size, then the frame. The frame
    // header also records the uncompressed size, which readCache relies on.
    output.write(shape, sizeof(shape));
    output.write(&count, sizeof(count));
    output.write(compressed.data(), size);
    return output.ok();
}

void UndistortImage::readCache(std::FILE* input, QuibImage<float>& image, uint32_t expectedWidth,
                               uint32_t expectedHeight, uint32_t expectedDepth,
                               uint32_t expectedChannels) {
    // Nothing read from the file is used as a size until it has been checked: first the shape,
    // then the bytes really left in the file, then the largest size compression could give. Only
    // after that are buffers allocated.
    uint32_t shape[4];
    uint64_t count = 0;
    if (!readBytes(input, shape, sizeof(shape)) || !readBytes(input, &count, sizeof(count)))
        damaged("the header is cut short");
    const uint32_t expected[4] = {expectedWidth, expectedHeight, expectedDepth, expectedChannels};
    for (int i = 0; i < 4; ++i)
        if (expected[i] != 0 && shape[i] != expected[i]) damaged("the image has another size");
    if (count > remainingBytes(input)) damaged("the compressed data is cut short");
    // The byte count of the shape, refusing sizes that do not fit in 64 bits.
    uint64_t bytes = sizeof(float);
    // Dividing first detects the overflow before it happens. A table of 1000 x 800 with 2 planes
    // and 1 channel comes to 4 * 1000 * 800 * 2 = 6400000 bytes.
    for (uint32_t extent : shape) {
        if (extent != 0 && bytes > UINT64_MAX / extent) damaged("the image size is impossible");
        bytes *= extent;
    }
    if (bytes > SIZE_MAX || count > ZSTD_compressBound(size_t(bytes)))
        damaged("the compressed size does not fit the image");
    std::vector<char> compressed(count);
    if (count && !readBytes(input, compressed.data(), count))
        damaged("the compressed data is cut short");
    const unsigned long long declared = ZSTD_getFrameContentSize(compressed.data(), count);
    // zstd reports an unknown size or a bad header as one of the two highest 64-bit values.
    // Neither is a multiple of 4, as bytes always is, so they fail here too.
    if (declared != bytes) damaged("the frame's size is not the image's");
    // Decompresses into a local image, so the caller's image is replaced only after the whole
    // block has passed.
    QuibImage<float> result(shape[0], shape[1], shape[2], shape[3], -1.0f);
    const size_t size = ZSTD_decompress(result.data(), size_t(bytes), compressed.data(), count);
    if (ZSTD_isError(size) || size != bytes) damaged("the frame cannot be decompressed");
    image = result;
}

// --- Sizes ---

int64_t roundHalfAwayFromZero(float value) {
    // 2.5 gives 3 and -2.5 gives -3; zero takes the second branch and stays 0.
    return int64_t(value > 0.0f ? std::floor(value + 0.5f) : std::ceil(value - 0.5f));
}

// Shrinks the size so that the longer side equals maximum, and never enlarges it. With maximum
// 1000, 3000 x 4000 gives scale 4 and 750 x 1000. A landscape image whose height is also too large
// fails the first test and is handled by its width. The scale is set on every path, to 1 when the
// size already fits.
void fitImageSize(uint32_t maximum, uint32_t& width, uint32_t& height, float& scale) {
    if (height > maximum && height >= width) {
        scale = float(height) / float(maximum);
        height = maximum;
        width = uint32_t(roundHalfAwayFromZero(float(width) / scale));
    } else if (width > maximum) {
        scale = float(width) / float(maximum);
        width = maximum;
        height = uint32_t(roundHalfAwayFromZero(float(height) / scale));
    } else {
        scale = 1.0f;
    }
}

}  // namespace TolvDax
