// Cube faces of a 10000 x 5000 bubble view, undistortion of a 24 MP colour photograph and
// its cache files. Splitting takes the thread count as its argument (0 = all hardware
// threads). The cache benchmarks count the image's uncompressed bytes, so their rates
// compare directly with the plain copy of the same bytes measured in the same run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <Eigen/Core>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/posix/safefile.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "tolvcore/threads/threading.h"
#include "tolvdax/camera/camera.h"
#include "tolvdax/camera/cameracachefile.h"
#include "tolvdax/camera/undistortimage.h"
#include "tolvmvs/src/tolvombrin/bubbleview/bubbleviewsplitter.h"

namespace fs = std::filesystem;

namespace {

// --- Bubble view ---

const QuibImage<float>& panorama() {
    // The image is built on the first call and shared afterwards, so a benchmark has to call this
    // before its timed loop to keep the filling out of the measurement.
    static const QuibImage<float> image = [] {
        QuibImage<float> p(10000, 5000, 1, 3, -1.0f);
        for (uint32_t y = 0; y < p.height(); ++y)
            for (uint32_t x = 0; x < p.width(); ++x) {
                float* v = p.at(x, y, 0, 0);
                // Integer division cuts the rows below 4600 into blocks of 300 columns, and every
                // fourth block is a hole: x = 1250 gives 1250 / 300 = 4 and 4 % 4 = 0, a hole,
                // while x = 300 gives 1, none. Only the first channel is set to -1 there; the
                // other two keep their pattern.
                const bool hole = y > 4600 && (x / 300) % 4 == 0;  // scanner foot
                v[0] = hole ? -1.0f : 120.0f + 80.0f * std::sin(x * 0.003f);
                v[1] = 100.0f + 60.0f * std::cos(y * 0.004f);
                // The exclusive or changes from pixel to pixel and stays within 0 to 255, for
                // example 5 ^ 3 = 6, in contrast to the slow waves of the other channels.
                v[2] = float((x ^ y) & 255);
            }
        return p;
    }();
    return image;
}

// The splitter is constructed and destroyed inside the loop, so both count towards the time along
// with fetching face 5.
void BM_SplitBubbleView(benchmark::State& state) {
    const QuibImage<float>& source = panorama();
    TolvCore::setNumberOfThreads(int(state.range(0)));
    // The count is read back instead of copied from the argument, because an argument of 0 would
    // say nothing about the threads in use.
    state.counters["threads"] = TolvCore::numberOfThreads();
    for (auto _ : state) {
        BubbleViewSplitter splitter(source, 92.0f);
        benchmark::DoNotOptimize(splitter.face(5).data());
    }
}

// --- Photograph ---

constexpr uint32_t kPhotoWidth = 6000, kPhotoHeight = 4000;

// Callers append file names directly to this path, so it has to end with a slash.
const std::string& folder() {
    static const std::string path = TolvPlatform::privateTemporaryFolder();
    return path;
}

// A 6000 x 4000 colour JPEG with texture and edges, written once.
const std::string& photoPath() {
    static const std::string path = [] {
        QuibImage<float> photo(kPhotoWidth, kPhotoHeight, 1, 3, -1.0f);
        for (uint32_t y = 0; y < kPhotoHeight; ++y)
            for (uint32_t x = 0; x < kPhotoWidth; ++x) {
                float* v = photo.at(x, y, 0, 0);
                const float grid = (x % 150 < 3 || y % 150 < 3) ? 0.0f : 1.0f;
                v[0] = grid * (128.0f + 100.0f * std::sin(x * 0.01f + y * 0.002f));
                v[1] = grid * (128.0f + 90.0f * std::cos(y * 0.013f));
                v[2] = grid * float((x * 7 + y * 3) % 256);
            }
        const std::string file = folder() + "photo.jpg";
        QuibImageUtils::save(photo, file, defaultImageOptions);
        return file;
    }();
    return path;
}

// Each call returns a new camera owned by the caller, with the same calibration and pose every
// time. The first call also creates the JPEG through photoPath(), so it belongs before the timed
// loop.
std::unique_ptr<TolvDax::Camera> photoCamera() {
    std::unique_ptr<TolvDax::Camera> camera(new TolvDax::Camera);
    camera->name = "IMG_0001";
    camera->setImageFile(photoPath(), int32_t(kPhotoWidth), int32_t(kPhotoHeight));
    TolvCore::SmartPointer<TolvDax::CameraCalibration> calibration(new TolvDax::CameraCalibration);
    calibration->setFocalLength(4800.0, 4805.0);
    calibration->setPrincipalPoint(3010.0, 1995.0);
    calibration->setDistortion(-0.12, 0.08, 0.0004, -0.0003, -0.01);
    camera->setCalibration(calibration);
    camera->setRotation(Eigen::Matrix3d::Identity());
    camera->setTranslation(Eigen::Vector3d::Zero());
    return camera;
}

// Empties the folder as well as creating it, since the library may run a benchmark function
// several times while it settles on an iteration count, and files left from an earlier run would
// change what is measured. The returned path ends with a slash.
std::string cacheFolder(const std::string& name) {
    const std::string path = folder() + name + "/";
    fs::remove_all(path);
    fs::create_directories(path);
    return path;
}

// Gives the cost of decoding alone, which is also part of the undistortion times that start from
// the photograph.
void BM_LoadPhotoBaseline(benchmark::State& state) {
    const std::string& path = photoPath();
    TolvCore::setNumberOfThreads(0);
    for (auto _ : state) {
        QuibImage<float> photo = QuibImageUtils::load(path, defaultImageOptions);
        benchmark::DoNotOptimize(photo.data());
    }
}

// The first call for a calibration: decode, compute and write the table, warp.
void BM_UndistortFirstCall(benchmark::State& state) {
    const auto camera = photoCamera();
    TolvDax::UndistortOptions options;
    options.wantRgb = true;
    options.writeLutCache = true;
    options.cacheDirectory = cacheFolder("first");
    TolvCore::setNumberOfThreads(0);
    for (auto _ : state) {
        state.PauseTiming();
        // Without emptying the folder in every iteration, only the first one would have to compute
        // the table. The timer is paused so that the file system work does not count.
        fs::remove_all(options.cacheDirectory);
        fs::create_directories(options.cacheDirectory);
        state.ResumeTiming();
        auto made = camera->createUndistortImage(options, kPhotoWidth, kPhotoHeight);
        if (!made) state.SkipWithError("no undistorted image");
    }
}

// Later calls: the table comes from its file; the photograph is decoded and warped.
void BM_UndistortCachedTable(benchmark::State& state) {
    const auto camera = photoCamera();
    TolvDax::UndistortOptions options;
    options.wantRgb = true;
    options.writeLutCache = true;
    options.cacheDirectory = cacheFolder("table");
    TolvCore::setNumberOfThreads(0);
    // This untimed call leaves the table in the emptied folder, so that the first timed iteration
    // already finds it.
    camera->createUndistortImage(options, kPhotoWidth, kPhotoHeight);
    for (auto _ : state) {
        auto made = camera->createUndistortImage(options, kPhotoWidth, kPhotoHeight);
        if (!made) state.SkipWithError("no undistorted image");
    }
}

// Later calls with the colour cache: the table and the undistorted image come from files.
void BM_UndistortCachedImage(benchmark::State& state) {
    const auto camera = photoCamera();
    TolvDax::UndistortOptions options;
    options.wantRgb = true;
    options.writeLutCache = true;
    options.writeImageCaches = true;
    options.cacheDirectory = cacheFolder("image");
    TolvCore::setNumberOfThreads(0);
    camera->createUndistortImage(options, kPhotoWidth, kPhotoHeight);
    // The untimed call above has written the image cache; switching the option off keeps the timed
    // calls from writing it again.
    options.writeImageCaches = false;
    for (auto _ : state) {
        auto made = camera->createUndistortImage(options, kPhotoWidth, kPhotoHeight);
        if (!made) state.SkipWithError("no undistorted image");
    }
}

// --- Cache files of the 24 MP colour image (288 MB of floats) ---

const QuibImage<float>& colourImage() {
    static const QuibImage<float> image = QuibImageUtils::load(photoPath(), defaultImageOptions);
    return image;
}

uint64_t imageBytes() {
    // 6000 x 4000 pixels x 3 channels x 4 bytes = 288,000,000 bytes. The copy, write and read
    // benchmarks all use this number, which keeps their rates comparable.
    return colourImage().elementCount() * sizeof(float);
}

// The same bytes in a plain file, for the copy baseline.
const std::string& rawPath() {
    static const std::string path = [] {
        const std::string file = folder() + "raw.bin";
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(colourImage().data()),
                  std::streamsize(imageBytes()));
        // The stream is local to the lambda, so it is flushed and closed before any caller gets
        // the path and copies the file.
        return file;
    }();
    return path;
}

void BM_PlainCopyBaseline(benchmark::State& state) {
    const std::string& source = rawPath();
    const std::string target = folder() + "copy.bin";
    for (auto _ : state) {
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        if (state.range(0)) {  // and on disk, as the cache writer makes sure
            // fsync works on the file, not just on what was written through this descriptor, so
            // reopening the finished copy read-only is enough.
            const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            ::fsync(fd);
            ::close(fd);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * imageBytes()));
}

// The steps run in order and stop at the first failure, so commit is reached only after the file
// was opened and the image written. Any failure throws, which ends the program rather than
// reporting a rate for an incomplete write.
void writeColourCache(const TolvDax::Camera& camera, const std::string& directory) {
    TolvDax::CameraCacheFile file(&camera, directory, "_6000.rgb", 1);
    file.extras = {double(kPhotoHeight), double(kPhotoWidth)};
    if (!file.open() || !TolvDax::UndistortImage::writeCache(file.output(), colourImage()) ||
        !file.commit())
        throw std::runtime_error("cache not written");
}

void BM_CacheWrite(benchmark::State& state) {
    const auto camera = photoCamera();
    const std::string directory = cacheFolder("write");
    // Called only for its effect: it decodes the photograph now, which would otherwise happen
    // inside the first timed write.
    colourImage();
    for (auto _ : state) writeColourCache(*camera, directory);
    state.SetBytesProcessed(int64_t(state.iterations() * imageBytes()));
}

void BM_CacheRead(benchmark::State& state) {
    const auto camera = photoCamera();
    const std::string directory = cacheFolder("read");
    writeColourCache(*camera, directory);
    for (auto _ : state) {
        TolvDax::CameraCacheFile file(camera.get(), directory, "_6000.rgb", 0);
        // The same values in the same order as writeColourCache sets them, height before width;
        // change both places together.
        file.extras = {double(kPhotoHeight), double(kPhotoWidth)};
        // A fresh image in each iteration means that providing its memory is part of the measured
        // read.
        QuibImage<float> image;
        // The file must open and match the camera's calibration before any pixels are read;
        // otherwise the loop ends with an error instead of timing a rejected cache.
        if (!file.open() || !file.matchesCalibration()) {
            state.SkipWithError("cache not accepted");
            break;
        }
        TolvDax::UndistortImage::readCache(file.input(), image, kPhotoWidth, kPhotoHeight, 1, 3);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * imageBytes()));
}

}  // namespace

// Wall-clock time is used because the library's default, the CPU time of the main thread, would
// miss work done on other threads.
BENCHMARK(BM_SplitBubbleView)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPhotoBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UndistortFirstCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UndistortCachedTable)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UndistortCachedImage)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 0 times the copy alone, 1 adds the fsync. The wait for the disk uses hardly any CPU
// time, so only real time shows the difference.
BENCHMARK(BM_PlainCopyBaseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CacheRead)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
