// Reading ".qbx" bubble views against a plain read() of the same bytes in the same run: a
// 256 MiB view (the reader should stay within 1.3x of the plain read) and a sparse file of a
// few KB whose header claims 1 GiB (read as zeros, within the memory the program may use).
// Both the reader and the plain read put the bytes into a newly allocated buffer each time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "peakmemory.h"
#include "platform/posix/safefile.h"
#include "quibcuda/quibimage/quibimage.h"

namespace {

constexpr uint64_t MiB = uint64_t(1) << 20;

// 4096 x 4096 x 4 floats: 256 MiB of pixels, written once.
const std::string& denseFile() {
    static const std::string path = [] {
        const std::string file = TolvPlatform::privateTemporaryFolder() + "dense.qbx";
        QuibImage<float> image(4096, 4096, 1, 4, -1.0f);
        for (uint64_t i = 0; i < image.elementCount(); ++i) image.mPixels[i] = float(i % 1000);
        if (!saveQbxImage(image, file)) std::abort();
        return file;
    }();
    return path;
}

// 16384 x 8192 x 2 floats claimed (1 GiB), a bare header on disk.
const std::string& sparseFile() {
    static const std::string path = [] {
        const std::string file = TolvPlatform::privateTemporaryFolder() + "sparse.qbx";
        QuibImage<float> header(0, 0, 0, 0, -1.0f);
        if (!saveQbxImage(header, file)) std::abort();
        // Patch the sizes in: width, height, depth, channels, byte count.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        const uint32_t sizes[4] = {16384, 8192, 1, 2};
        const uint64_t bytes = uint64_t(16384) * 8192 * 2 * 4;
        f.seekp(7);
        f.write(reinterpret_cast<const char*>(sizes), sizeof sizes);
        f.seekp(27);
        f.write(reinterpret_cast<const char*>(&bytes), sizeof bytes);
        f.close();
        if (::truncate(file.c_str(), off_t(63 + bytes)) != 0) std::abort();
        return file;
    }();
    return path;
}

const std::string& fileFor(int64_t which) {
    return which == 0 ? denseFile() : sparseFile();
}

void BM_QbxRead(benchmark::State& state) {
    const std::string& path = fileFor(state.range(0));
    BenchMemory::resetPeak();
    const int64_t before = BenchMemory::statusField("VmRSS:");
    uint64_t bytes = 0;
    for (auto _ : state) {
        const QuibImage<float> image(path);
        if (image.isEmpty()) state.SkipWithError("the bubble view was not read");
        bytes = image.elementCount() * sizeof(float);
        benchmark::DoNotOptimize(image.mPixels);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["extra_peak_MiB"] =
        double(BenchMemory::statusField("VmHWM:") - before) / double(MiB);
}

// The anchor: open, fstat, allocate, pread() the pixels past the header.
void BM_PlainRead(benchmark::State& state) {
    const std::string& path = fileFor(state.range(0));
    BenchMemory::resetPeak();
    const int64_t before = BenchMemory::statusField("VmRSS:");
    uint64_t bytes = 0;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0) {
            state.SkipWithError("cannot open the file");
            break;
        }
        bytes = uint64_t(st.st_size) - 63;
        // Allocated as an image's pixels are, so both sides pay the same for the memory.
        std::unique_ptr<float[]> pixels(QuibImage<float>::allocateHost(bytes / sizeof(float)));
        char* out = reinterpret_cast<char*>(pixels.get());
        uint64_t done = 0;
        off_t offset = 63;
        while (done < bytes) {
            const ssize_t n = ::pread(fd, out + done, size_t(bytes - done), offset);
            if (n <= 0) break;
            done += uint64_t(n);
            offset += n;
        }
        ::close(fd);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["extra_peak_MiB"] =
        double(BenchMemory::statusField("VmHWM:") - before) / double(MiB);
}

}  // namespace

// Argument 0: the 256 MiB view; 1: the sparse 1 GiB claim.
BENCHMARK(BM_PlainRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QbxRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
