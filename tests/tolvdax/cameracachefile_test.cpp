// Camera cache files: the header layout and its checks, the calibration tolerance, the
// image block and what a damaged block does.

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

#include "../support/logcapture.h"
#include "../support/scratchfiles.h"
#include "../support/targetkinds.h"
#include "tolvdax/camera/cameracachefile.h"
#include "tolvdax/camera/undistortimage.h"
#include "undistortfixture.h"

namespace fs = std::filesystem;
using TolvDax::Camera;
using TolvDax::CameraCacheFile;
using TolvDax::UndistortImage;

namespace {

// The sum of the fixed fields: 9 doubles of K (72 bytes), 5 distortion coefficients (40), 12
// doubles of the projection matrix (96), the 8-byte stamp and two 4-byte integers, the second
// being the number of extra values. 72 + 40 + 96 + 8 + 4 + 4 = 224.
constexpr size_t kHeaderBytes = 224;  // before the extra values

// A 4 x 3 image of distinct values.
QuibImage<float> smallImage() {
    QuibImage<float> image(4, 3, 1, 1, 7.0f);
    // The values run from -1.0 to 4.5 in steps of a half, which a float holds exactly, so the
    // tests can compare images with memcmp instead of a tolerance.
    for (uint32_t i = 0; i < 12; ++i) image.data()[i] = 0.5f * float(i) - 1.0f;
    return image;
}

// Holds one photo, the camera made from it and the folder in which the caches land. write() and
// read() each build a new CameraCacheFile from the camera's current state, so a test can change
// the camera between the two calls and see whether the old cache is still accepted.
struct CacheFolder {
    fs::path folder;
    std::unique_ptr<Camera> camera;

    explicit CacheFolder(const std::string& name) {
        folder = TolvTest::scratchFolder("cachefile/" + name);
        QuibImage<float> photo(40, 30, 1, 1, -1.0f);
        photo.fill(100.0f);
        TolvTest::savePhoto(photo, folder / "photo.png");
        camera = TolvTest::photoCamera(folder / "photo.png", 40, 30, TolvTest::Lens(), "IMG:1");
    }
    std::string directory() const { return folder.string() + "/"; }

    // Writes the cache with the extra values and the small image; true when it is in place.
    bool write(const std::vector<double>& extras, const std::string& suffix = ".grayscale") {
        // The last argument is 1 for writing here and 0 for reading in read(). The extra values
        // must be assigned before open(), because they are part of the header that has to stand in
        // front of the block that writeCache appends.
        CameraCacheFile file(camera.get(), directory(), suffix, 1);
        file.extras = extras;
        return file.open() && UndistortImage::writeCache(file.output(), smallImage()) &&
               file.commit();
    }
    // Opens for reading with the extra values; the image read when the header passes.
    bool read(const std::vector<double>& extras, QuibImage<float>* image = nullptr,
              const std::string& suffix = ".grayscale") {
        CameraCacheFile file(camera.get(), directory(), suffix, 0);
        file.extras = extras;
        // A refused header gives false and leaves the image alone, while a damaged block makes
        // readCache throw. TruncatedFilesAreRejected relies on telling the two apart.
        if (!file.open()) return false;
        if (image) UndistortImage::readCache(file.input(), *image);
        return true;
    }
};

std::string bytesOf(const fs::path& path) {
    return TolvTest::readText(path);
}

void putBytes(const fs::path& path, const std::string& bytes) {
    // Truncation matters when a shorter text replaces a longer one, since a leftover tail would
    // make the file look whole. Binary mode keeps newline bytes inside the compressed data from
    // being translated.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

template <class T>
T valueAt(const std::string& bytes, size_t offset) {
    // Copied with memcpy because an offset into the string need not be aligned for T. There is no
    // range check: the caller must keep offset + sizeof(T) within the bytes.
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

}  // namespace

// Reads raw bytes at fixed offsets, so a field that moves or changes type fails here even if the
// writer and the reader still agree with each other.
TEST(CameraCacheFile, HeaderAndBlockLayout) {
    CacheFolder cache("layout");
    Camera& camera = *cache.camera;
    // Set before the write because the header depends on it: HeaderChecks shows that a cache
    // written without a full-size mask is refused once the camera has one.
    camera.mask = TolvDax::BitMask(40, 30);
    ASSERT_TRUE(cache.write({768, 1024}));
    const std::string stamp = std::to_string(CameraCacheFile::imageFileStamp(camera));
    EXPECT_NE(camera.imageFileSize, 0u);
    // File size in the upper 32 bits, file time below. A size of 2 and a time of 3 give 2 *
    // 4294967296 + 3 = 8589934595. The cast comes before the shift so that the size is not shifted
    // within a narrower type.
    EXPECT_EQ(CameraCacheFile::imageFileStamp(camera),
              (uint64_t(camera.imageFileSize) << 32) | camera.imageFileTime);
    // The camera's name made safe for a file name, the stamp and the suffix.
    const fs::path path = cache.folder / ("IMGg1_" + stamp + ".grayscale");
    ASSERT_TRUE(fs::exists(path));
    // A third file would mean that the writer left its temporary file behind after the commit.
    EXPECT_EQ(TolvTest::filesIn(cache.folder).size(), 2u);  // the photo and the cache

    const std::string bytes = bytesOf(path);
    // Eigen stores a MatrixXd column by column, and the file keeps that order: K(1, 0) is at
    // offset 8 and the principal point's x, K(0, 2), is element 6 at offset 48. The projection
    // matrix below follows the same order.
    const Eigen::MatrixXd K = camera.getCalibrationMatrix();
    for (int i = 0; i < 9; ++i) EXPECT_EQ(valueAt<double>(bytes, 8 * i), K.data()[i]) << i;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(valueAt<double>(bytes, 72 + 8 * i), camera.calibration->distortion[i]) << i;
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(valueAt<double>(bytes, 112 + 8 * i), camera.projectionMatrix.data()[i]) << i;
    EXPECT_EQ(valueAt<uint64_t>(bytes, 208), CameraCacheFile::imageFileStamp(camera));
    EXPECT_EQ(valueAt<int32_t>(bytes, 216), 5 * 30 + 16);
    EXPECT_EQ(valueAt<uint32_t>(bytes, 220), 2u);
    EXPECT_EQ(valueAt<double>(bytes, 224), 768.0);
    EXPECT_EQ(valueAt<double>(bytes, 232), 1024.0);
    // The image block: shape, compressed count, one zstd frame of 48 bytes of floats.
    const size_t block = 240;
    EXPECT_EQ(valueAt<uint32_t>(bytes, block), 4u);
    EXPECT_EQ(valueAt<uint32_t>(bytes, block + 4), 3u);
    EXPECT_EQ(valueAt<uint32_t>(bytes, block + 8), 1u);
    EXPECT_EQ(valueAt<uint32_t>(bytes, block + 12), 1u);
    const uint64_t count = valueAt<uint64_t>(bytes, block + 16);
    // The file has to end exactly where the frame ends. This is an ASSERT because the next line
    // hands count to zstd as the readable length, and a wrong count could lead it past the string.
    ASSERT_EQ(bytes.size(), block + 24 + count);
    EXPECT_EQ(ZSTD_getFrameContentSize(bytes.data() + block + 24, count), 48u);

    QuibImage<float> read;
    ASSERT_TRUE(cache.read({768, 1024}, &read));
    ASSERT_EQ(read.width(), 4u);
    ASSERT_EQ(read.height(), 3u);
    // The block has no place for the undefined value. The image was created with 7, yet the one
    // read back reports -1.
    EXPECT_EQ(read.undefined(), -1.0f);
    EXPECT_EQ(std::memcmp(read.data(), smallImage().data(), 48), 0);
}

TEST(CameraCacheFile, HeaderChecks) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything; what
        // they need comes in through the two parameters.
        void (*change)(Camera&, const fs::path& folder);
        std::vector<double> extras;
        bool accepted;
    };
    // The copy is what makes this case reach the header check. The new time changes the stamp and
    // with it the file name, so without a file under that name read() would fail merely because
    // nothing is there. The old stamp has to be taken before the time changes.
    auto sameStampOtherFile = [](Camera& camera, const fs::path& folder) {
        // The cache of the old file under the name of a replaced one.
        const std::string old = std::to_string(CameraCacheFile::imageFileStamp(camera));
        camera.imageFileTime += 5;
        const std::string now = std::to_string(CameraCacheFile::imageFileStamp(camera));
        fs::copy_file(folder / ("IMGg1_" + old + ".grayscale"),
                      folder / ("IMGg1_" + now + ".grayscale"));
    };
    // The NaN case guards against a check that only asks whether a difference is too large:
    // comparisons with NaN are false, so such a check would let it pass.
    const Case cases[] = {
        {"unchanged", [](Camera&, const fs::path&) {}, {768, 1024}, true},
        {"the camera moved (the images do not depend on the pose)",
         [](Camera& c, const fs::path&) { c.setTranslation(Eigen::Vector3d(5, 0, 0)); },
         {768, 1024},
         true},
        {"the image file was replaced", sameStampOtherFile, {768, 1024}, false},
        {"a full-size mask was set",
         [](Camera& c, const fs::path&) { c.mask = TolvDax::BitMask(40, 30); },
         {768, 1024},
         false},
        {"other extra values", [](Camera&, const fs::path&) {}, {768, 1000}, false},
        {"fewer extra values", [](Camera&, const fs::path&) {}, {768}, false},
        {"a NaN extra value",
         [](Camera&, const fs::path&) {},
         {768, std::numeric_limits<double>::quiet_NaN()},
         false},
        {"four coefficients",
         [](Camera& c, const fs::path&) { c.calibration->distortion.conservativeResize(4); },
         {768, 1024},
         false},
    };
    for (const Case& c : cases) {
        // A new folder and camera for each case, since the change alters the camera and may add a
        // file.
        CacheFolder cache("checks");
        ASSERT_TRUE(cache.write({768, 1024}));
        c.change(*cache.camera, cache.folder);
        EXPECT_EQ(cache.read(c.extras), c.accepted) << c.what;
    }
    // Written with a full-size mask, read without one.
    CacheFolder masked("mask");
    masked.camera->mask = TolvDax::BitMask(40, 30);
    ASSERT_TRUE(masked.write({1}));
    EXPECT_TRUE(masked.read({1}));
    // A 20 x 15 mask does not fit the 40 x 30 image and so counts as no mask, which no longer
    // agrees with the header written under the full-size one.
    masked.camera->mask = TolvDax::BitMask(20, 15);
    EXPECT_FALSE(masked.read({1}));
    // No coefficients of the right count: nothing is written either.
    masked.camera->calibration->distortion.resize(6);
    // The separate suffix keeps this apart from the valid cache already in the folder, so the
    // count of 0 below can only concern this attempt.
    EXPECT_FALSE(masked.write({1}, ".other"));
    EXPECT_EQ(
        TolvTest::filesIn(masked.folder)
            .count("IMGg1_" + std::to_string(CameraCacheFile::imageFileStamp(*masked.camera)) +
                   ".other"),
        0u);
}

TEST(CameraCacheFile, TruncatedFilesAreRejected) {
    CacheFolder cache("truncated");
    ASSERT_TRUE(cache.write({768, 1024}));
    const fs::path path =
        cache.folder /
        ("IMGg1_" + std::to_string(CameraCacheFile::imageFileStamp(*cache.camera)) + ".grayscale");
    const std::string whole = bytesOf(path);
    // Tries each proper prefix, from the empty file to one byte short. With two extra values the
    // header ends at 224 + 16 = 240: at 239 bytes open() refuses the file, at 240 the header
    // passes and the empty block makes readCache throw.
    for (size_t length = 0; length < whole.size(); ++length) {
        putBytes(path, whole.substr(0, length));
        bool read = false;
        try {
            QuibImage<float> image;
            read = cache.read({768, 1024}, &image);
            // A header that passed is followed by a block that cannot be whole.
            EXPECT_LT(length, kHeaderBytes + 16) << "header passed at " << length;
        } catch (const std::runtime_error&) {
            EXPECT_GE(length, kHeaderBytes + 16) << length;
            // After a throw the check below is skipped; it covers the lengths at which the header
            // itself was refused.
            continue;
        }
        EXPECT_FALSE(read) << length;
    }
}

TEST(CameraCacheFile, CalibrationTolerance) {
    struct Case {
        const char* what;
        void (*change)(TolvDax::CameraCalibration&, double);
    };
    const Case cases[] = {
        {"fx", [](TolvDax::CameraCalibration& c, double d) { c.calibrationMatrix(0, 0) += d; }},
        {"cy", [](TolvDax::CameraCalibration& c, double d) { c.calibrationMatrix(1, 2) -= d; }},
        {"k1", [](TolvDax::CameraCalibration& c, double d) { c.distortion[0] += d; }},
        {"k3", [](TolvDax::CameraCalibration& c, double d) { c.distortion[4] -= d; }},
    };
    for (const Case& c : cases)
        for (const double delta : {1e-7, 1e-5}) {
            // The calibration is changed after the write, so the stored values and the camera's
            // differ by delta.
            CacheFolder cache("tolerance");
            ASSERT_TRUE(cache.write({1}));
            c.change(*cache.camera->calibration, delta);
            CameraCacheFile file(cache.camera.get(), cache.directory(), ".grayscale", 0);
            file.extras = {1};
            ASSERT_TRUE(file.open()) << c.what;
            // open() accepts both deltas; closeness of the calibration is a separate question that
            // the caller has to ask. The two deltas lie on either side of the limit, and the cases
            // with a minus sign show that the size of the difference counts, not its direction.
            EXPECT_EQ(file.matchesCalibration(), delta < 1e-6) << c.what << " " << delta;
        }
}

TEST(CameraCacheFile, PathsAndWriters) {
    CacheFolder cache("paths");
    // An empty directory text leaves a bare file name.
    const CameraCacheFile bare(cache.camera.get(), "", "_1024.grayscale", 0);
    EXPECT_EQ(bare.path, "IMGg1_" + std::to_string(CameraCacheFile::imageFileStamp(*cache.camera)) +
                             "_1024.grayscale");
    // Whatever stands at the path, the writer replaces only regular files, through a
    // temporary name, and keeps an old file when the disk is full.
    TolvTest::checkWriterOverTargetKinds(cache.folder / "kinds", [&](const std::string& path) {
        CameraCacheFile file(cache.camera.get(), "", "", 1);
        // Replaces the path that the constructor derived from the camera. This has to happen
        // before open(), which uses it.
        file.path = path;
        file.extras = {3, 4};
        QuibImage<float> big(300, 200, 1, 3, -1.0f);
        for (uint64_t i = 0; i < big.elementCount(); ++i) big.data()[i] = float(i % 977);
        return file.open() && UndistortImage::writeCache(file.output(), big) && file.commit();
    });
}

TEST(CameraCacheFile, DamagedBlocksFailBeforeAllocating) {
    const fs::path folder = TolvTest::scratchFolder("cachefile/blocks");
    const fs::path path = folder / "block";
    {
        // Written without a CameraCacheFile, so there is no header and the block starts at offset
        // 0: the shape at 0, the count at 16, the frame at 24. The edits below use these offsets.
        TolvPlatform::SafeFileWriter output;
        ASSERT_TRUE(output.open(path.string()));
        ASSERT_TRUE(UndistortImage::writeCache(output, smallImage()));
        ASSERT_TRUE(output.commit());
    }
    const std::string good = bytesOf(path);
    auto withShape = [&](uint32_t w, uint32_t h, uint32_t d, uint32_t c) {
        std::string bytes = good;
        const uint32_t shape[4] = {w, h, d, c};
        std::memcpy(&bytes[0], shape, sizeof(shape));
        return bytes;
    };
    std::string longCount = good;
    const uint64_t huge = uint64_t(1) << 40;
    std::memcpy(&longCount[16], &huge, 8);
    std::string flipped = good;
    // Xor with a non-zero value is certain to change the byte. If the frame ends in zstd's 4-byte
    // checksum, the third byte from the end belongs to it.
    flipped[flipped.size() - 3] ^= 0x33;
    // A frame that declares a different size than the shape's.
    std::string otherFrame = good.substr(0, 24);
    {
        // 13 floats are 52 bytes, while the shape still asks for 12 floats or 48 bytes. The frame
        // is valid and its count is right, so only comparing the two sizes can reveal the
        // mismatch.
        const std::vector<float> values(13, 1.0f);
        std::vector<char> frame(ZSTD_compressBound(52));
        const size_t n = ZSTD_compress(frame.data(), frame.size(), values.data(), 52, 1);
        const uint64_t count = n;
        std::memcpy(&otherFrame[16], &count, 8);
        otherFrame.append(frame.data(), n);
    }
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t expectedWidth;
    };
    // 60000 to the fourth power is about 1.296e19 and still fits in 64 bits, but times 4 bytes it
    // does not. In the next case the product of the dimensions overflows by itself. A reader that
    // multiplies without checking could get a small, wrong size from either.
    const Case cases[] = {
        {"the header cut short", good.substr(0, 20), 0},
        {"a count beyond the file", longCount, 0},
        {"a damaged frame", flipped, 0},
        {"a frame of another size", otherFrame, 0},
        {"a huge shape behind a small frame", withShape(60000, 60000, 60000, 60000), 0},
        {"a shape 64-bit overflow", withShape(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4), 0},
        {"another width than expected", good, 5},
    };
    for (const Case& c : cases) {
        putBytes(path, c.bytes);
        std::string error;
        std::FILE* input = TolvPlatform::openRegularFileStream(path.string(), &error);
        ASSERT_NE(input, nullptr);
        QuibImage<float> image = smallImage();
        EXPECT_THROW(UndistortImage::readCache(input, image, c.expectedWidth), std::runtime_error)
            << c.what;
        // The stream stays with the caller even when readCache throws, so it is closed here in
        // both outcomes.
        std::fclose(input);
    }
    // The good block reads back.
    putBytes(path, good);
    std::string error;
    std::FILE* input = TolvPlatform::openRegularFileStream(path.string(), &error);
    QuibImage<float> image;
    // Same file and same reader with all four dimensions given, which shows that the failures
    // above come from the damage and not from the setup.
    UndistortImage::readCache(input, image, 4, 3, 1, 1);
    std::fclose(input);
    EXPECT_EQ(std::memcmp(image.data(), smallImage().data(), 48), 0);
}

TEST(CameraCacheFile, LargeBlocksRoundTrip) {
    // Large enough to be compressed on zstd's worker threads: still one frame that declares
    // its size and carries its checksum.
    const fs::path path = TolvTest::scratchFolder("cachefile/large") / "block";
    // 2048 * 1100 = 2,252,800 floats, or 9,011,200 bytes before compression.
    QuibImage<float> image(2048, 1100, 1, 1, -1.0f);
    for (uint64_t i = 0; i < image.elementCount(); ++i)
        image.data()[i] = float((i * 2654435761u) % 4099);
    {
        TolvPlatform::SafeFileWriter output;
        ASSERT_TRUE(output.open(path.string()));
        ASSERT_TRUE(UndistortImage::writeCache(output, image));
        ASSERT_TRUE(output.commit());
    }
    const std::string bytes = bytesOf(path);
    // Keeps the subtraction of 24 below from wrapping around, as size() is unsigned.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(ZSTD_getFrameContentSize(bytes.data() + 24, bytes.size() - 24),
              image.elementCount() * 4);
    // zstd reports the length of the first frame only. If it equals all the bytes after the
    // prefix, there is no second frame and nothing trails behind.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(bytes.data() + 24, bytes.size() - 24),
              bytes.size() - 24);
    std::string error;
    std::FILE* input = TolvPlatform::openRegularFileStream(path.string(), &error);
    ASSERT_NE(input, nullptr);
    QuibImage<float> read;
    UndistortImage::readCache(input, read, 2048, 1100, 1, 1);
    std::fclose(input);
    ASSERT_EQ(read.elementCount(), image.elementCount());
    EXPECT_EQ(std::memcmp(read.data(), image.data(), image.elementCount() * 4), 0);
}
