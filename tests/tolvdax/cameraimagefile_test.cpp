// The camera's image file: the handle it holds, and images embedded in a stream.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "../support/logcapture.h"
#include "../support/scratchfiles.h"
#include "platform/posix/safefile.h"
#include "streambytes.h"
#include "tests/platform/imagecodecs/testimagewriters.h"
#include "tolvdax/camera/camera.h"

namespace fs = std::filesystem;
using TolvDax::Camera;
using TolvTest::StreamBytes;

namespace {

// The process's private folder, placed under a scratch folder of the first test that asks for
// it (before first use): tests of this file may run in parallel processes.
const std::string& privateFolder() {
    static const std::string folder = [] {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const fs::path cache = TolvTest::scratchFolder("cameraimage/cache-" + test);
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        return TolvPlatform::privateTemporaryFolder();
    }();
    return folder;
}

void putFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The newest camera record with an embedded image stored under `path`.
std::string embeddedStream(const std::string& path, int32_t imageIndex, const std::string& image) {
    StreamBytes s("Tolvek_0458");
    s.record("TolvDax.Camera", 1, true, "cam");
    s.matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}).matrix(3, 1, {0, 0, 0});
    s.matrix(3, 4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0});
    s.i32(0).str(path).str(path).boolean(false).boolean(true).i32(100).i32(80).f32(0);
    s.i32(0);
    s.i32(-1).i32(0).i32(0).i32(0).i32(-1).i32(0).i32(0).i32(0);
    s.i32(imageIndex).i32(0);
    s.i32(int32_t(image.size())).raw(image.data(), image.size());
    return s.bytes;
}

std::unique_ptr<Camera> loadCamera(const std::string& bytes, const std::string& directory) {
    std::vector<TolvCore::Object*> loaded;
    if (!TolvTest::loadStream(bytes, loaded, directory) || loaded.size() != 1) return nullptr;
    return std::unique_ptr<Camera>(dynamic_cast<Camera*>(loaded.front()));
}

size_t entriesIn(const std::string& folder) {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(folder)) n += !entry.path().empty();
    return n;
}

bool isInside(const std::string& path, const std::string& folder) {
    return path.compare(0, folder.size(), folder) == 0 &&
           path.find('/', folder.size()) == std::string::npos;
}

}  // namespace

TEST(CameraImageFile, HandleSizeAndTime) {
    const fs::path folder = TolvTest::scratchFolder("cameraimage/handle");
    const fs::path image = folder / "photo.jpg";
    putFile(image, std::string(1234, 'x'));
    // A modification time beyond 32 bits: the low 32 bits are kept.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0x123456789LL, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, image.c_str(), times, 0), 0);

    std::unique_ptr<Camera> camera(new Camera);
    EXPECT_TRUE(camera->setImageFile(image.string(), 640, 480));
    EXPECT_TRUE(camera->imageExists);
    EXPECT_EQ(camera->width, 640);
    EXPECT_EQ(camera->imageFileSize, 1234u);
    EXPECT_EQ(camera->imageFileTime, 0x23456789u);
    const int fd = camera->fileHandle();
    ASSERT_GE(fd, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

    // A missing file: false, and what was known stays.
    EXPECT_FALSE(camera->setImageFile((folder / "missing.jpg").string(), 10, 10));
    EXPECT_FALSE(camera->imageExists);
    EXPECT_EQ(camera->imageFileSize, 1234u);
    // A refresh that cannot open the file leaves no handle and size 0.
    camera->refreshFileInfo();
    EXPECT_EQ(camera->fileHandle(), -1);
    EXPECT_EQ(camera->imageFileSize, 0u);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the old handle was closed

    // A FIFO is not an image file and must not block.
    const fs::path pipe = folder / "pipe.jpg";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(camera->setImageFile(pipe.string(), 10, 10));

    // The destructor closes the handle.
    camera->setImageFile(image.string(), 640, 480);
    const int held = camera->fileHandle();
    ASSERT_GE(held, 0);
    camera.reset();
    EXPECT_EQ(::fcntl(held, F_GETFD), -1);
}

TEST(CameraImageFile, EmbeddedImageRoundTripsThroughThePrivateFolder) {
    const std::string folder = privateFolder();
    ASSERT_FALSE(folder.empty());
    const fs::path scratch = TolvTest::scratchFolder("cameraimage/embed");
    std::string content;
    for (int i = 0; i < 70000; ++i) content += char(i * 7);
    putFile(scratch / "IMG_1.JPG", content);

    Camera camera;
    camera.imageIndex = 3;
    camera.embedImage = true;
    ASSERT_TRUE(camera.setImageFile((scratch / "IMG_1.JPG").string(), 100, 80));
    TolvTest::LogCapture log;
    bool saved = false;
    const std::string bytes = TolvTest::saveStream({&camera}, &saved);
    ASSERT_TRUE(saved);
    EXPECT_GT(bytes.size(), content.size());

    const auto loaded = loadCamera(bytes, "/some/project/");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->imagePath, folder + "3IMG_1.JPG");
    EXPECT_TRUE(readFile(loaded->imagePath) == content);
    EXPECT_TRUE(loaded->embedImage);
    EXPECT_TRUE(loaded->embeddedImage.empty());
    EXPECT_EQ(loaded->imageFileSize, content.size());
    EXPECT_GE(loaded->fileHandle(), 0);

    // A second load of the same stream finds the name taken and picks a free one; the
    // first file stays as it is.
    const auto second = loadCamera(bytes, "/some/project/");
    ASSERT_TRUE(second);
    EXPECT_NE(second->imagePath, loaded->imagePath);
    EXPECT_TRUE(isInside(second->imagePath, folder));
    EXPECT_TRUE(readFile(second->imagePath) == content);
    EXPECT_TRUE(readFile(loaded->imagePath) == content);

    // The loaded camera embeds its file again.
    bool savedAgain = false;
    const std::string again = TolvTest::saveStream({loaded.get()}, &savedAgain);
    EXPECT_TRUE(savedAgain);
    const auto third = loadCamera(again, "x");
    ASSERT_TRUE(third);
    EXPECT_TRUE(readFile(third->imagePath) == content);
    EXPECT_FALSE(log.contains("Mismatched bytes"));
}

TEST(CameraImageFile, CraftedNamesStayInThePrivateFolder) {
    const std::string folder = privateFolder();
    ASSERT_FALSE(folder.empty());
    const fs::path scratch = TolvTest::scratchFolder("cameraimage/crafted");
    const fs::path victim = scratch / "victim";
    putFile(victim, "victim");
    // A link placed where the extracted file would go.
    fs::create_symlink(victim, folder + "7evil.jpg");

    const struct {
        std::string stored;
        std::string expectedName;  // empty: any fresh name inside the folder
    } cases[] = {
        {"../x", "7x"},
        {"/etc/passwd", "7passwd"},
        {"C:\\photos\\..\\..\\y.jpg", "7y.jpg"},
        {"a/b\\..\\z", "7z"},
        {"evil.jpg", ""},
        {".", ""},
        {"..", ""},
        {"dir/..", ""},
        {"", ""},
        {"trailing/", ""},
    };
    for (const auto& c : cases) {
        const auto camera = loadCamera(embeddedStream(c.stored, 7, "payload"), "/project/");
        ASSERT_TRUE(camera) << c.stored;
        EXPECT_TRUE(isInside(camera->imagePath, folder)) << c.stored << " -> " << camera->imagePath;
        if (!c.expectedName.empty()) {
            EXPECT_EQ(camera->imagePath, folder + c.expectedName);
        }
        EXPECT_NE(camera->imagePath, folder + "7evil.jpg");
        EXPECT_EQ(readFile(camera->imagePath), "payload") << c.stored;
        struct stat st;
        ASSERT_EQ(::lstat(camera->imagePath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(readFile(victim), "victim");
    EXPECT_FALSE(fs::exists(scratch / "x"));
}

TEST(CameraImageFile, ReadingOnlyNeverExtracts) {
    const std::string folder = privateFolder();
    ASSERT_FALSE(folder.empty());
    const size_t before = entriesIn(folder);
    const auto camera = loadCamera(embeddedStream("C:/photos/IMG_2.JPG", 4, "data"), "");
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->imagePath, "C:/photos/IMG_2.JPG");
    EXPECT_TRUE(camera->embeddedImage.empty());
    EXPECT_EQ(entriesIn(folder), before);
    // Such a camera has no file to embed and saves a record without one.
    bool saved = false;
    TolvTest::saveStream({camera.get()}, &saved);
    EXPECT_TRUE(saved);
}

TEST(CameraImageFile, OrientationFromExif) {
    const fs::path folder = TolvTest::scratchFolder("cameraimage/orientation");
    const std::vector<uint8_t> pixels(16 * 16 * 3, 128);
    const struct {
        int orientation;  // 0: no EXIF at all
        float angle;      // from a start of 0.5
    } cases[] = {{1, 0.0f}, {8, 1.5707964f}, {3, 3.1415927f}, {6, -1.5707964f}, {2, 0.5f},
                 {4, 0.5f}, {5, 0.5f},       {7, 0.5f},       {0, 0.5f}};
    for (const auto& c : cases) {
        const std::string path = (folder / ("o" + std::to_string(c.orientation) + ".jpg")).string();
        TestImages::JpegFields fields;
        if (c.orientation) {
            TestImages::ExifFields exif;
            exif.orientation = c.orientation;
            fields.exif = TestImages::exifBlock(exif);
        }
        ASSERT_TRUE(TestImages::writeJpeg(path, 16, 16, pixels.data(), fields));
        Camera camera;
        camera.orientationAngle = 0.5f;
        ASSERT_TRUE(camera.setImageFile(path, 16, 16));
        EXPECT_EQ(camera.orientationAngle, c.angle) << c.orientation;
    }
}
