// Decoding of large image files: a 100-megapixel JPEG and a 16-bit RGB TIFF of the
// same size, through the native decoder alone (the baseline) and through the full
// load into a float image. Each run reports the peak resident memory above the
// resident memory before the call ("peak_extra_MB", from VmHWM after resetting it).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/imagecodecs/decoders/imagedecoder.h"
#include "platform/imagecodecs/files/binaryfile.h"
#include "quibcuda/imagefiles/quibimagefiles.h"
#include "tolvcore/threads/threading.h"
#include "tests/platform/imagecodecs/testimagewriters.h"

namespace {

// 12288 x 8192 is 100,663,296 pixels, so raw RGB takes 288 MiB at 8 bits per channel and 576 MiB
// at 16 bits, a scale to read peak_extra_MB against.
constexpr int kWidth = 12288;
constexpr int kHeight = 8192;  // 100.7 megapixels

// The key carries its colon and must match the start of a line. stol skips the blanks and stops at
// the unit, so "VmRSS:  2048 kB" gives 2048. If no line matches or the file cannot be opened, the
// result is 0.
long statusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(key), key) == 0)
            return std::stol(line.substr(std::strlen(key)));
    return 0;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void resetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    // The text is buffered until the stream's destructor flushes it on return, so the reset is
    // requested before the caller reads its baseline.
    out << "5";
}

struct Files {
    TestImages::TempDir dir;
    std::string jpeg, tiff;
    Files() {
        // A smooth gradient with fine texture: realistic entropy for a photo.
        std::vector<uint16_t> row16(size_t(kWidth) * 3);
        jpeg = dir.file("big.jpg");
        tiff = dir.file("big.tif");
        std::vector<uint8_t> all8(size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &all8[(size_t(y) * kWidth + x) * 3];
                // Integer scaling keeps the ramp within 8 bits: the last column gives 12287 * 255
                // / 12288 = 254.
                p[0] = uint8_t(x * 255 / kWidth);
                p[1] = uint8_t(y * 255 / kHeight);
                p[2] = uint8_t(((x ^ y) & 15) * 8 + 64);
            }
        TestImages::JpegFields js;
        js.quality = 90;
        TestImages::writeJpeg(jpeg, kWidth, kHeight, all8.data(), js);
        // clear() alone keeps the capacity; shrink_to_fit() asks for the 288 MiB back before the
        // TIFF is written, which needs just one row in memory.
        all8.clear();
        all8.shrink_to_fit();

        TIFF* tif = TIFFOpen(tiff.c_str(), "w");
        // TIFFSetField is variadic and cannot convert its arguments, so the casts spell out the
        // type that libtiff reads for each tag.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(16));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        // 16 rows per strip make 8192 / 16 = 512 strips of 16 * 12288 * 6 = 1,179,648 bytes each
        // before any compression.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint16_t* p = &row16[size_t(x) * 3];
                p[0] = uint16_t(x * 65535.0 / kWidth);
                p[1] = uint16_t(y * 65535.0 / kHeight);
                // The largest value is 255 * 200 = 51000, which still fits in 16 bits.
                p[2] = uint16_t(((x ^ y) & 255) * 200);
            }
            TIFFWriteScanline(tif, row16.data(), uint32_t(y), 0);
        }
        TIFFClose(tif);
    }
};

Files& files() {
    // Both files are written on the first call. The benchmarks call this while building the path
    // argument, before their timed loop starts, so the writing is not measured.
    static Files f;
    return f;
}

void reportPeak(benchmark::State& state, long beforeKb, long peakKb) {
    state.counters["peak_extra_MB"] = double(peakKb - beforeKb) / 1024.0;
    state.counters["Mpx"] = double(kWidth) * kHeight / 1e6;
}

void decodeOnly(benchmark::State& state, const std::string& path) {
    long before = 0, peak = 0;
    for (auto _ : state) {
        // The peak is lowered before the baseline is read, so that an earlier pass or benchmark
        // cannot show up in the difference.
        resetPeak();
        before = statusKb("VmRSS:");
        ImageCodecs::FileBytes bytes;
        ImageCodecs::BinaryFile::readRegularFile(path, bytes);
        ImageCodecs::ImageDecoder decoder;
        ImageCodecs::PixelBuffer pixels;
        const bool ok = decoder.open(bytes.data.get(), bytes.size) && decoder.decode(pixels);
        if (!ok) state.SkipWithError(decoder.error().c_str());
        benchmark::DoNotOptimize(pixels.data());
        // VmHWM is a high-water mark, so it also counts buffers that were already released during
        // decoding.
        peak = statusKb("VmHWM:");
    }
    reportPeak(state, before, peak);
}

// state.range(0): threads of the conversion loops (0: all cores).
void fullLoad(benchmark::State& state, const std::string& path) {
    const int previous = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(int(state.range(0)));
    long before = 0, peak = 0;
    for (auto _ : state) {
        resetPeak();
        before = statusKb("VmRSS:");
        QuibImage<float> image = QuibImageUtils::load(path, defaultImageOptions);
        if (image.isEmpty()) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(image.data());
        peak = statusKb("VmHWM:");
    }
    reportPeak(state, before, peak);
    // Must be read before the next line puts the previous thread count back.
    state.counters["threads"] = TolvCore::numberOfThreads();
    TolvCore::setNumberOfThreads(previous);
}

void BM_Jpeg100MP_DecodeOnly(benchmark::State& s) {
    decodeOnly(s, files().jpeg);
}
void BM_Jpeg100MP_LoadFloat(benchmark::State& s) {
    fullLoad(s, files().jpeg);
}
void BM_Tiff16_100MP_DecodeOnly(benchmark::State& s) {
    decodeOnly(s, files().tiff);
}
void BM_Tiff16_100MP_LoadFloat(benchmark::State& s) {
    fullLoad(s, files().tiff);
}

}  // namespace

BENCHMARK(BM_Jpeg100MP_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
// Runs with one thread and then with all cores. Real time is used because the main thread's CPU
// time would miss the work of other threads.
BENCHMARK(BM_Jpeg100MP_LoadFloat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff16_100MP_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Tiff16_100MP_LoadFloat)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
